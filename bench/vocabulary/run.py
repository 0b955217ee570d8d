#!/usr/bin/env python3
"""Words added at run time against the same words compiled into the network.

    bench/vocabulary/run.py --words FILE --lexicon FILE --full SET --reduced SET
                            --corpus DIR [--corpus DIR ...] [--zento PATH]
                            [--warmup WAVE] [--out DIR]
                            [--rules-image IMAGE --g2p PATH]

--words names the test words (one a line); --full is a set whose network
holds them, --reduced the same build without them. The utterances of the
corpus folders whose transcripts hold a test word are recognised four
times, in one zento process each:

  compiled    the full set;
  absent      the reduced set as it is (the words cannot be recognised);
  lexicon     the reduced set with the words added by "--add-words" with
              their pronunciations from the lexicon;
  rules       the reduced set with the words added without pronunciations,
              so that the set's transcription image (rules and exception
              dictionary) transcribes them;
  rules-alone with --rules-image: the reduced set with the words added
              with the transcriptions of that image ("zento-g2p
              transcribe", for an image of the rules without exceptions).

For each run: how many of the test words' occurrences in the references
the alignment finds recognised (the recognition rate of the test words),
and the word error rate over the utterances. The rules' transcriptions are
compared with the lexicon's too. Prints a Markdown table and writes the
add-words files, the hypotheses and result.json into the output folder.
"""

from __future__ import annotations

import argparse
import json
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "accuracy"))

import corpus as corpora  # noqa: E402
import measure  # noqa: E402
import scoring  # noqa: E402
import zento_engine  # noqa: E402


def read_lexicon(path: str, words: set[str]) -> dict[str, list[str]]:
    prons: dict[str, list[str]] = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            word, _, phones = line.rstrip("\n").partition("\t")
            if word in words and phones:
                prons.setdefault(word, []).append(phones)
    return prons


def test_corpus(folders: list[str], words: set[str], normaliser: corpora.Normaliser,
                out: str) -> corpora.Corpus:
    """The utterances that hold a test word, as one corpus folder in out."""
    chosen = []
    for number, folder in enumerate(folders):
        for u in corpora.read_corpus(folder).utterances:
            if words & set(normaliser.words(u.text)):
                # Utterance names of two folders may coincide.
                u.utt = f"{number}-{u.utt}"
                chosen.append(u)
    folder = os.path.join(out, "corpus")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "wav.scp"), "w", encoding="utf-8") as scp, \
            open(os.path.join(folder, "text"), "w", encoding="utf-8") as text, \
            open(os.path.join(folder, "utt2spk"), "w", encoding="utf-8") as spk:
        for u in chosen:
            scp.write(f"{u.utt} {u.wave}\n")
            text.write(f"{u.utt} {u.text}\n")
            spk.write(f"{u.utt} {u.speaker or u.utt}\n")
    return corpora.read_corpus(folder)


def target_hits(refs: dict[str, list[str]], hyps: dict[str, list[str]],
                words: set[str]) -> tuple[int, int, int]:
    """(occurrences, recognised, inserted) of the test words."""
    occurrences = recognised = inserted = 0
    for utt, ref in refs.items():
        for op, r, h in scoring.align(ref, hyps.get(utt, [])):
            if r in words:
                occurrences += 1
                recognised += op == scoring.CORRECT
            elif h in words:
                inserted += 1
    return occurrences, recognised, inserted


def generated(zento: str, set_file: str, words: list[str]) -> dict[str, list[str]]:
    """The rules' transcriptions of the words (zento g2p)."""
    run = subprocess.run([zento, "g2p", "--set", set_file] + words, capture_output=True,
                         text=True, check=True)
    out: dict[str, list[str]] = {}
    for line in run.stdout.splitlines():
        word, _, phones = line.partition("\t")
        if phones:
            out.setdefault(word, []).append(phones)
    return out


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--words", required=True)
    parser.add_argument("--lexicon", required=True)
    parser.add_argument("--full", required=True)
    parser.add_argument("--reduced", required=True)
    parser.add_argument("--corpus", action="append", required=True)
    parser.add_argument("--zento", default=zento_engine.default_zento())
    parser.add_argument("--warmup")
    parser.add_argument("--rules-image", help="a transcription image for the rules-alone run")
    parser.add_argument("--g2p", help="the zento-g2p executable (with --rules-image)")
    parser.add_argument("--out", default=os.path.join(corpora.REPO, "out", "bench",
                                                      "vocabulary-" + time.strftime("%Y%m%d-%H%M%S")))
    args = parser.parse_args(argv)
    out = os.path.abspath(args.out)
    os.makedirs(out, exist_ok=True)

    with open(args.words, encoding="utf-8") as f:
        words = [w for w in f.read().split() if w]
    wordset = set(words)
    lexicon = read_lexicon(args.lexicon, wordset)
    missing = [w for w in words if w not in lexicon]
    if missing:
        print("not in the lexicon: " + " ".join(missing), file=sys.stderr)
        return 1
    with_prons = os.path.join(out, "words-lexicon.txt")
    with open(with_prons, "w", encoding="utf-8") as f:
        for w in words:
            f.write(w + " " + " ".join(lexicon[w]) + "\n")
    bare = os.path.join(out, "words-rules.txt")
    with open(bare, "w", encoding="utf-8") as f:
        f.write("".join(w + "\n" for w in words))

    rules = generated(args.zento, args.reduced, words)
    agree = sum(1 for w in words if set(rules.get(w, [])) & set(lexicon[w]))
    alone: dict[str, list[str]] = {}
    alone_file = os.path.join(out, "words-rules-alone.txt")
    if args.rules_image:
        run = subprocess.run([args.g2p, "transcribe", args.rules_image] + words,
                             capture_output=True, text=True, check=True)
        for line in run.stdout.splitlines():
            word, _, phones = line.partition("\t")
            if phones:
                alone.setdefault(word, []).append(phones)
        with open(alone_file, "w", encoding="utf-8") as f:
            for w in words:
                f.write(w + " " + " ".join(alone.get(w, [])) + "\n")
    agree_alone = sum(1 for w in words if set(alone.get(w, [])) & set(lexicon[w]))

    normaliser = corpora.Normaliser()
    test = test_corpus(args.corpus, wordset, normaliser, out)
    refs = {u.utt: normaliser.words(u.text) for u in test.utterances}
    runs = [("compiled", args.full, ""), ("absent", args.reduced, ""),
            ("lexicon", args.reduced, "--add-words " + with_prons),
            ("rules", args.reduced, "--add-words " + bare)]
    if args.rules_image:
        runs.append(("rules-alone", args.reduced, "--add-words " + alone_file))
    results = []
    for label, set_file, options in runs:
        hyps, usage = zento_engine.recognise(args.zento, set_file, test, os.path.join(out, label),
                                             options, label=label, warmup=args.warmup)
        hyp_words = {u: normaliser.words(h) for u, h in hyps.items()}
        total = scoring.score(refs, hyp_words).total
        occurrences, recognised, inserted = target_hits(refs, hyp_words, wordset)
        results.append({
            "run": label, "occurrences": occurrences, "recognised": recognised,
            "inserted": inserted, "words": total.words, "errors": total.errors,
            "wer": total.wer, "cpu_seconds": usage.cpu_seconds,
        })
        with open(os.path.join(out, label, "hyp.txt"), "w", encoding="utf-8") as f:
            for u in sorted(hyps):
                f.write(f"{u} {hyps[u]}\n")
    summary = {"words": words, "utterances": len(test.utterances),
               "rules_agree_with_lexicon": agree, "rules": rules,
               "rules_alone_agree_with_lexicon": agree_alone, "rules_alone": alone,
               "results": results}
    with open(os.path.join(out, "result.json"), "w", encoding="utf-8") as f:
        json.dump(summary, f, indent=1)

    print(f"{len(words)} test words, {len(test.utterances)} utterances, "
          f"{results[0]['occurrences']} occurrences; the rules give a lexicon pronunciation "
          f"for {agree} of the {len(words)} words"
          + (f", the rules alone for {agree_alone}" if args.rules_image else ""))
    print("| run | test words recognised | test words inserted | WER % |")
    print("|---|---|---|---|")
    for r in results:
        print(f"| {r['run']} | {r['recognised']}/{r['occurrences']} "
              f"({100.0 * r['recognised'] / max(r['occurrences'], 1):.1f} %) | {r['inserted']} "
              f"| {r['wer']:.1f} ({r['errors']}/{r['words']}) |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
