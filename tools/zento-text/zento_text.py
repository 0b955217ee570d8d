#!/usr/bin/env python3
"""ZENTO text normaliser.

One normaliser for corpus prompts, language-model text and scoring, so that
all three see the same words.  Output is lower case ASCII: numbers, years,
ordinals, currency, percentages and times are spelled out, common
abbreviations expanded, punctuation removed except apostrophes inside words,
hyphens and slashes turned into spaces, one sentence per line.  Tokens of the
form <word> (such as <noise>) pass through unchanged.  The result depends
only on the input text.

As a module:   normalise(line) -> list of sentences (strings)
               normalise_words(text) -> one string, no sentence splitting
As a command:  zento_text.py [--min-words N] [--max-words N] [--ids]
               reads lines on stdin, writes one normalised sentence per line.
"""

import argparse
import re
import sys
import unicodedata

__all__ = ["normalise", "normalise_words", "number_words", "ordinal_words", "year_words"]

_ONES = [
    "zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten",
    "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen",
    "eighteen", "nineteen",
]
_TENS = ["", "", "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"]
_SCALES = [
    (10**12, "trillion"), (10**9, "billion"), (10**6, "million"), (10**3, "thousand"),
]
_ORDINAL_IRREGULAR = {
    "one": "first", "two": "second", "three": "third", "five": "fifth", "eight": "eighth",
    "nine": "ninth", "twelve": "twelfth",
}


def _below_thousand(n):
    words = []
    if n >= 100:
        words += [_ONES[n // 100], "hundred"]
        n %= 100
    if n >= 20:
        words.append(_TENS[n // 10])
        if n % 10:
            words.append(_ONES[n % 10])
    elif n or not words:
        words.append(_ONES[n])
    return words


def number_words(n):
    """Cardinal number as a list of words (digit by digit beyond trillions)."""
    if n < 0:
        return ["minus"] + number_words(-n)
    if n >= 10**15:
        return [_ONES[int(d)] for d in str(n)]
    words = []
    for value, name in _SCALES:
        if n >= value:
            words += _below_thousand(n // value) + [name]
            n %= value
    if n or not words:
        words += _below_thousand(n)
    return words


def ordinal_words(n):
    words = number_words(n)
    last = words[-1]
    if last in _ORDINAL_IRREGULAR:
        words[-1] = _ORDINAL_IRREGULAR[last]
    elif last.endswith("y"):
        words[-1] = last[:-1] + "ieth"
    else:
        words[-1] = last + "th"
    return words


def year_words(n):
    """A year as people say it: nineteen eighty four, two thousand five."""
    if 2000 <= n <= 2009:
        return number_words(n)
    hi, lo = divmod(n, 100)
    if lo == 0:
        return number_words(hi) + ["hundred"]
    if lo < 10:
        return number_words(hi) + ["oh", _ONES[lo]]
    return number_words(hi) + number_words(lo)


def _digits(s):
    return [_ONES[int(d)] for d in s]


def _decimal_words(s):
    """'3.14' -> three point one four; '1,000' -> one thousand."""
    s = s.replace(",", "")
    if "." in s:
        whole, frac = s.split(".", 1)
        words = number_words(int(whole)) if whole else ["zero"]
        if frac:
            words += ["point"] + _digits(frac)
        return words
    return number_words(int(s))


def _plural(word, count_words):
    return word if count_words == ["one"] else word + "s"


# Abbreviations written with a period (matched case-insensitively, period
# required unless marked otherwise).  Expansions that depend on context are
# handled in _expand_abbreviations.
_ABBREVIATIONS = {
    "mr": "mister", "mrs": "missus", "ms": "miz", "messrs": "messieurs", "dr": "doctor",
    "prof": "professor", "jr": "junior", "sr": "senior", "capt": "captain",
    "col": "colonel", "lt": "lieutenant", "sgt": "sergeant", "cpl": "corporal",
    "gen": "general", "adm": "admiral", "rev": "reverend", "hon": "honourable",
    "gov": "governor", "sen": "senator", "rep": "representative", "pres": "president",
    "supt": "superintendent", "etc": "et cetera", "vs": "versus", "viz": "namely",
    "vol": "volume", "vols": "volumes", "ch": "chapter", "chap": "chapter",
    "fig": "figure", "approx": "approximately", "dept": "department",
    "inc": "incorporated", "ltd": "limited", "corp": "corporation", "co": "company",
    "bros": "brothers", "mt": "mount", "ave": "avenue", "blvd": "boulevard",
    "rd": "road", "esq": "esquire", "jan": "january", "feb": "february",
    "mar": "march", "apr": "april", "jun": "june", "jul": "july", "aug": "august",
    "sep": "september", "sept": "september", "oct": "october", "nov": "november",
    "dec": "december", "mon": "monday", "tue": "tuesday", "tues": "tuesday",
    "wed": "wednesday", "thu": "thursday", "thur": "thursday", "thurs": "thursday",
    "fri": "friday", "sat": "saturday", "sun": "sunday", "oz": "ounces",
    "lb": "pounds", "lbs": "pounds", "ft": "feet", "in": "inches", "yd": "yards",
    "yds": "yards", "mi": "miles", "hr": "hour", "hrs": "hours", "min": "minutes",
    "sec": "seconds", "km": "kilometres", "kg": "kilograms", "cm": "centimetres",
    "mm": "millimetres", "mph": "miles per hour", "pp": "pages", "cf": "compare",
    "ibid": "ibidem", "st": "saint", "no": "number", "nos": "numbers",
    "univ": "university", "assn": "association", "intl": "international",
}
# Abbreviations that are always expanded, with or without a period.
_ALWAYS = {"mr", "mrs", "dr", "vs", "etc", "jr", "sr", "messrs", "mph", "lbs"}
# Only expanded before a number: "no. 5", "vol 3", "ch. 2", "fig. 4", "pp. 10".
_BEFORE_NUMBER = {"no", "nos", "vol", "vols", "ch", "chap", "fig", "pp"}
# Units: only expanded after a number.
_AFTER_NUMBER = {"oz", "lb", "lbs", "ft", "in", "yd", "yds", "mi", "hr", "hrs", "min",
                 "sec", "km", "kg", "cm", "mm", "mph"}
# Ambiguous words that are only expanded when written with a period.
_NEED_PERIOD = {"in", "no", "co", "sun", "sat", "wed", "mar", "jan", "dec", "min",
                "sec", "gen", "col", "rev", "sen", "rep", "pres", "mon", "fri", "ch",
                "st", "rd", "ave", "fig", "vol", "ms", "mt", "hon", "gov", "capt",
                "prof", "lt", "sgt", "cpl", "adm", "supt", "ft", "mi", "hr", "cf",
                "approx", "dept", "inc", "ltd", "corp", "bros", "esq", "feb", "apr",
                "jun", "jul", "aug", "sep", "sept", "oct", "nov", "tue", "tues",
                "thu", "thur", "thurs", "oz", "lb", "yd", "yds", "hrs", "km", "kg",
                "cm", "mm", "pp", "ibid", "univ", "assn", "intl", "viz", "vols",
                "chap", "nos", "blvd"}

_DOTTED = {  # dotted forms such as e.g. and a.m.
    "e.g.": "for example", "i.e.": "that is", "a.m.": "a m", "p.m.": "p m",
    "b.c.": "b c", "a.d.": "a d", "u.s.": "u s", "u.s.a.": "u s a", "u.k.": "u k",
    "r.i.p.": "r i p", "n.b.": "note", "p.s.": "p s", "ph.d.": "p h d",
}

_CURRENCY = {"$": ("dollar", "cent"), "\u00a3": ("pound", "penny"),
             "\u20ac": ("euro", "cent"), "\u00a5": ("yen", None)}
_SCALE_WORDS = {"thousand", "million", "billion", "trillion"}
_FRACTIONS = {(1, 2): "one half", (1, 3): "one third", (2, 3): "two thirds",
              (1, 4): "one quarter", (3, 4): "three quarters"}
_SYMBOLS = {"&": " and ", "@": " at ", "+": " plus ", "=": " equals ", "%": " percent "}

_QUOTES = {
    "\u2018": "'", "\u2019": "'", "\u201a": "'", "\u201b": "'", "\u2032": "'",
    "\u201c": '"', "\u201d": '"', "\u201e": '"', "\u2033": '"', "`": "'",
    "\u2013": " - ", "\u2014": " -- ", "\u2015": " -- ", "\u2026": "...",
    "\u00bd": " 1/2 ", "\u00bc": " 1/4 ", "\u00be": " 3/4 ", "\u00e6": "ae",
    "\u00c6": "AE", "\u0153": "oe", "\u0152": "OE", "\u00df": "ss", "\u00a0": " ",
}


def _to_ascii(text):
    text = "".join(_QUOTES.get(c, c) for c in text)
    text = unicodedata.normalize("NFKD", text)
    out = []
    for c in text:
        if ord(c) < 128:
            out.append(c)
        elif unicodedata.combining(c):
            continue
        elif c in _CURRENCY:
            out.append(c)
        else:
            out.append(" ")
    return "".join(out)


_NUM = r"\d+(?:,\d{3})*(?:\.\d+)?|\.\d+"
_TIME_RE = re.compile(r"\b(\d{1,2}):(\d{2})(?::(\d{2}))?\s*([ap])\.?\s?m\b\.?|\b(\d{1,2}):(\d{2})\b",
                      re.IGNORECASE)
_AMPM_RE = re.compile(r"\b(\d{1,2})\s*([ap])\.?\s?m\b\.?", re.IGNORECASE)
_CURRENCY_RE = re.compile(r"([$\u00a3\u20ac\u00a5])\s?(" + _NUM + r")(?:\s+(thousand|million|billion|trillion)\b)?",
                          re.IGNORECASE)
_PERCENT_RE = re.compile(r"(" + _NUM + r")\s?%")
_ORDINAL_RE = re.compile(r"\b(\d+)(st|nd|rd|th)\b", re.IGNORECASE)
_FRACTION_RE = re.compile(r"(?<![\d/])(\d+)/(\d+)(?![\d/])")
_DECADE_RE = re.compile(r"\b(1\d|20)(\d)0'?s\b")
_SHORT_DECADE_RE = re.compile(r"(?<![\w'])'?([2-9])0'?s\b")  # the '70s, 60s
_PLURAL_RE = re.compile(r"(?<=[A-Za-z])\(s\)")  # diskette(s)
_NUMBER_RE = re.compile(r"(?<![\w.])-?(?:" + _NUM + r")")
_DOTTED_RE = re.compile(r"(?<![\w.])(" + "|".join(re.escape(k) for k in sorted(_DOTTED, key=len, reverse=True))
                        + r")(?!\w)", re.IGNORECASE)
_INITIALS_RE = re.compile(r"\b((?:[A-Za-z]\.){2,})")
_ABBREV_RE = re.compile(r"(?<![\w'])([A-Za-z]+)(\.)?(?=(\s+\S+)?)")
_TOKEN_RE = re.compile(r"<[a-z]+>|[a-z0-9]+(?:'[a-z0-9]+)*")
_SENTENCE_END_RE = re.compile(r"(?<=[.!?])[\"')\]]*\s+|(?<=[.!?][\"')\]])\s*|\n+")


def _words(ws):
    return " " + " ".join(ws) + " "


def _time_sub(m):
    if m.group(1) is not None:
        h, mi, ap = int(m.group(1)), int(m.group(2)), m.group(4).lower()
        suffix = [ap, "m"]
    else:
        h, mi, suffix = int(m.group(5)), int(m.group(6)), []
        if h > 24 or mi > 59:
            return _words(number_words(h) + ["to"] + number_words(mi))
    if h > 24 or mi > 59:
        return m.group(0)
    words = number_words(h)
    if mi == 0:
        words += [] if suffix else ["o'clock"]
    elif mi < 10:
        words += ["oh", _ONES[mi]]
    else:
        words += number_words(mi)
    return _words(words + suffix)


def _currency_sub(m):
    major, minor = _CURRENCY[m.group(1)]
    amount, scale = m.group(2).replace(",", ""), m.group(3)
    if scale:
        return _words(_decimal_words(amount) + [scale.lower(), major + ("s" if major != "yen" else "")])
    whole, _, frac = amount.partition(".")
    whole_words = number_words(int(whole)) if whole else ["zero"]
    words = whole_words + [major if major == "yen" else _plural(major, whole_words)]
    if frac and minor and len(frac) == 2 and int(frac):
        cents = number_words(int(frac))
        if minor == "penny":
            words += ["and"] + cents + ["penny" if cents == ["one"] else "pence"]
        else:
            words += ["and"] + cents + [_plural(minor, cents)]
    elif frac and int(frac):
        words = _decimal_words(amount) + [major + ("s" if major != "yen" else "")]
    return _words(words)


def _number_sub(m):
    s = m.group(0)
    negative = s.startswith("-")
    s = s.lstrip("-")
    if "," not in s and "." not in s:
        if len(s) > 1 and s.startswith("0"):
            words = _digits(s)
        elif len(s) == 4 and 1100 <= int(s) <= 2099 and not negative:
            words = year_words(int(s))
        else:
            words = number_words(int(s))
    else:
        words = _decimal_words(s)
    return _words((["minus"] if negative else []) + words)


def _fraction_sub(m):
    a, b = int(m.group(1)), int(m.group(2))
    if (a, b) in _FRACTIONS:
        return " " + _FRACTIONS[(a, b)] + " "
    return " " + m.group(1) + " " + m.group(2) + " "


def _decade_sub(m):
    century, decade = int(m.group(1)), int(m.group(2))
    if decade == 0:
        words = number_words(century) + ["hundreds"] if century != 20 else ["two", "thousands"]
    else:
        tens = _TENS[decade]
        words = (number_words(century) if century != 20 else ["twenty"]) + [tens[:-1] + "ies"]
    return _words(words)


def _expand_abbreviations(text):
    tokens = text.split()
    out = []
    for i, tok in enumerate(tokens):
        m = re.fullmatch(r"([(\"']*)([A-Za-z]+)(\.?)([,;:)\"']*)", tok)
        if not m:
            out.append(tok)
            continue
        lead, word, dot, trail = m.groups()
        key = word.lower()
        if key not in _ABBREVIATIONS or (key in _NEED_PERIOD and not dot) or (key not in _ALWAYS and not dot
                                                                                and key not in _AFTER_NUMBER):
            out.append(tok)
            continue
        nxt = tokens[i + 1] if i + 1 < len(tokens) else ""
        prev = tokens[i - 1] if i > 0 else ""
        if key in _BEFORE_NUMBER and not re.match(r"[\d#]", nxt):
            out.append(tok)
            continue
        if key in _AFTER_NUMBER and not re.search(r"\d$", prev):
            out.append(tok)
            continue
        expansion = _ABBREVIATIONS[key]
        if key == "st":
            # "St. Paul" is a saint, "Baker St." a street.
            expansion = "saint" if nxt[:1].isupper() else "street"
        elif key == "dr" and not nxt[:1].isupper() and prev[:1].isupper():
            expansion = "drive"
        # A period after an abbreviation ends the sentence only before a
        # capitalised word that the abbreviation does not usually precede.
        keep_dot = dot and (not nxt or (nxt[:1].isupper() and key in
                                        {"etc", "inc", "ltd", "co", "corp", "jr", "sr", "esq", "bros"}))
        out.append(lead + expansion + ("." if keep_dot else "") + trail)
    return " ".join(out)


def _prepare(text):
    """Expansions that must happen before sentence splitting (periods, colons)."""
    text = _to_ascii(text)
    text = _DOTTED_RE.sub(lambda m: " " + _DOTTED[m.group(1).lower()] + " ", text)
    text = _INITIALS_RE.sub(lambda m: " " + " ".join(m.group(1).replace(".", " ").split()) + " ", text)
    text = _TIME_RE.sub(_time_sub, text)
    text = _AMPM_RE.sub(lambda m: _words(number_words(int(m.group(1))) + [m.group(2).lower(), "m"]), text)
    text = _CURRENCY_RE.sub(_currency_sub, text)
    text = _PERCENT_RE.sub(lambda m: _words(_decimal_words(m.group(1)) + ["percent"]), text)
    text = _expand_abbreviations(text)
    text = _ORDINAL_RE.sub(lambda m: _words(ordinal_words(int(m.group(1)))), text)
    text = _DECADE_RE.sub(_decade_sub, text)
    text = _SHORT_DECADE_RE.sub(lambda m: " " + _TENS[int(m.group(1))][:-1] + "ies ", text)
    text = _PLURAL_RE.sub("s", text)
    text = _FRACTION_RE.sub(_fraction_sub, text)
    text = _NUMBER_RE.sub(_number_sub, text)
    return text


def _finish(sentence):
    """Lower case, symbols to words, punctuation removed, tokens joined."""
    s = sentence
    for sym, word in _SYMBOLS.items():
        s = s.replace(sym, word)
    s = s.replace("#", " number ")
    s = s.lower()
    # Letters and digits that are still glued together (mp3, 4x4) are split,
    # and remaining digits spelled out one by one.
    s = re.sub(r"(?<=[a-z])(?=\d)|(?<=\d)(?=[a-z])", " ", s)
    s = re.sub(r"\d+", lambda m: _words(number_words(int(m.group(0))) if len(m.group(0)) < 16
                                        else _digits(m.group(0))), s)
    return " ".join(_TOKEN_RE.findall(s))


def normalise_words(text):
    """Normalises text as one unit (no sentence splitting): for transcripts."""
    return _finish(_prepare(text))


def normalise(line):
    """Normalises a line of text into a list of sentences."""
    prepared = _prepare(line)
    sentences = []
    for part in _SENTENCE_END_RE.split(prepared):
        words = _finish(part)
        if words:
            sentences.append(words)
    return sentences


def main(argv=None):
    parser = argparse.ArgumentParser(description="Normalises English text: one sentence per output line.")
    parser.add_argument("--min-words", type=int, default=1, help="drop sentences with fewer words")
    parser.add_argument("--max-words", type=int, default=0, help="drop sentences with more words (0: no limit)")
    parser.add_argument("--ids", action="store_true",
                        help="each line starts with an utterance id that is kept; no sentence splitting")
    args = parser.parse_args(argv)
    out = sys.stdout
    for line in sys.stdin:
        line = line.rstrip("\n")
        if args.ids:
            uid, _, rest = line.partition(" ")
            if uid:
                out.write(uid + (" " + normalise_words(rest) if rest.strip() else "") + "\n")
            continue
        for sentence in normalise(line):
            n = sentence.count(" ") + 1
            if n < args.min_words or (args.max_words and n > args.max_words):
                continue
            out.write(sentence + "\n")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except BrokenPipeError:
        sys.exit(0)
    except KeyboardInterrupt:
        sys.exit(130)
