#!/usr/bin/env python3
"""Tests of the Flight of the Amazon Queen corpus script: python3 tests/recipes/en/fotaq_test.py
(needs python3-numpy)."""

import os
import struct
import sys
import tempfile
import unittest
from collections import Counter

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "recipes", "en", "local"))
import fotaq  # noqa: E402


def container(members):
    """A queen.1c-shaped file: QTBL, version, compression byte, count, 21-byte entries, then the members."""
    head = b"QTBL" + b"CEM10" + b"\0\0\0" + b"\1" + struct.pack(">H", len(members))
    offset = len(head) + 21 * len(members)
    table, body = b"", b""
    for name, data in members:
        table += name.encode().ljust(12, b"\0") + struct.pack(">BII", 1, offset + len(body), len(data))
        body += data
    return head + table + body


def record(node, text):
    raw = text.encode()
    return struct.pack(">HB", node, len(raw)) + raw + b"\0"


def dog(key, joe, replies, greeting=()):
    """A dialogue bank: talk key at byte 24 (a different number at byte 22), Joe's entries, then the replies."""
    header = bytearray(b"AmBk" + b"\0" * 16 + bytes(26))
    header[22:24] = struct.pack(">H", key + 50)
    header[24:26] = struct.pack(">H", key)
    body = bytes(header) + b"\0\0\5\0\0\0\1\0"  # some table bytes before the texts
    body += b"".join(record(n, t) for n, t in joe)
    joe_end = len(body)
    body += b"".join(record(n, t) for n, t in replies)
    reply_end = len(body)
    body += b"".join(record(n, t) for n, t in greeting)
    out = bytearray(body)
    out[42:44] = struct.pack(">H", joe_end - 20)
    out[44:46] = struct.pack(">H", reply_end - 20)
    return bytes(out)


def cut_object(number, anim=0, execute=0, frames=()):
    values = [number, 0, 0, 0, anim, execute] + [0] * 11
    out = struct.pack(">17h", *values) + struct.pack(">h", 0)  # no people turned on
    if frames:
        out += b"".join(struct.pack(">10h", header, *[1] * 9) for header in frames) + struct.pack(">h", -2)
    return out


def cutaway(objects, lines, tail=b""):
    """A cutaway: header offsets, objects, game state, strings (entry string first), bank names."""
    objs = b"".join(objects)
    state = 12 + len(objs) + 2
    body_state = b"\0\0" + struct.pack(">h", 0) + bytes(6)
    strings_off = state - 2 + len(body_state)
    strings = b""
    for text in ["*FR"] + lines:
        raw = text.encode()
        strings += bytes([len(raw)]) + raw
        if (strings_off + len(strings)) % 2:
            strings += b"\0"
    bank_off = strings_off + len(strings)
    head = struct.pack(">HhhHHH", 0, len(objects), 0, state, strings_off, bank_off)
    return b"AmBk" + bytes(16) + head + objs + body_state + strings + b"\0\0" + tail


def game():
    bob = dog(7, [(0x06, "Where's the plane?*02Tell me.*03"), (0x1E, "*FLNice hat.*02")],
              [(0x06, "Gone, pal.*04It left.*02"), (0x1E, "Thanks Joe!*03")])
    witch = dog(59, [(0x01, "What's cooking?*02")], [(0x01, "Frogs' legs, dearie.*05")],
                greeting=[(0x30, "Go away.*03"), (0x31, "c9z.CUT")])
    scene = cutaway([cut_object(0), cut_object(12, execute=1, frames=[12, 12]), cut_object(31)],
                    ["Hello there!*03Look*02", "*", "Back off!*02"])
    witch_scene = cutaway([cut_object(0)], ["Shoo!*03"], tail=b"\7c7x.cut")
    next_scene = cutaway([cut_object(0)], ["Right.*02"])
    jas = ["line %d*02" % i for i in range(1, 1300)]
    jas[0] = "I don't see anything special*24"       # JOE00411: n > 40 is line n - 40
    jas[1188 - 1] = "It doesn't seem to open*03"        # JOE00011: n <= 40 is line 1187 + n
    jas[2] = "Frogs legs dearie!*02"                      # same words as a kept-apart line
    jas[3] = "Back off*02"                                # same words as an unnamed cutaway speaker's line
    members = [("BOB1.DOG", bob), ("WITCH1.DOG", witch), ("QUEEN2.JAS", "\r\n".join(jas).encode()),
               ("C5.CUT", scene), ("C9Z.CUT", witch_scene), ("C7X.CUT", next_scene), ("BOB1.PCX", b"\0" * 10)]
    for name in ["070006J1", "070006J2", "070006P1", "070006P2", "07001EJ2", "07001EP1", "07001EJ1",
                 "070009P1", "590001J1", "590001P1", "JOE00411", "JOE00011", "JOE00431", "JOE00441",
                 "C5___011", "C5___012", "C5___031", "C9Z__011", "C7X__011", "C18B_064", "07SSSSJ1"]:
        members.append((name + ".SB", bytes(len(name) * 10)))
    return dict((n, d) for n, d in members), container(members)


class ParserTest(unittest.TestCase):
    def test_container(self):
        files, data = game()
        members = fotaq.read_container(data)
        self.assertEqual(set(members), set(files))
        for name, (off, size) in members.items():
            self.assertEqual(data[off:off + size], files[name])
        with self.assertRaises(ValueError):
            fotaq.read_container(b"XXXX" + data[4:])
        with self.assertRaises(ValueError):
            fotaq.read_container(data[:200])

    def test_segments(self):
        table = [
            ("Hello.*02World*FL", {1: "Hello.", 2: "World"}),
            ("*FLYou couldn't.*02", {2: "You couldn't."}),   # empty first segment: no clip 1
            ("No code at all", {1: "No code at all"}),
            ("One.*03Two", {1: "One.", 2: "Two"}),             # trailing text is the last segment
            ("A*03*", {1: "A"}),                               # a lone '*' is no segment
            ("*03*04", {}),
        ]
        for text, expected in table:
            with self.subTest(text=text):
                self.assertEqual(fotaq.segments(text), expected)

    def test_dog_key_at_byte_24_and_sides(self):
        files, _ = game()
        key, joe, reply, every = fotaq.parse_dog(files["BOB1.DOG"])
        self.assertEqual(key, 7)
        self.assertEqual(joe, {0x06: "Where's the plane?*02Tell me.*03", 0x1E: "*FLNice hat.*02"})
        self.assertEqual(reply, {0x06: "Gone, pal.*04It left.*02", 0x1E: "Thanks Joe!*03"})
        _, _, _, every = fotaq.parse_dog(files["WITCH1.DOG"])
        self.assertIn("Go away.*03", every)  # greeting lines count among the file's texts

    def test_cutaway_objects_and_strings(self):
        files, _ = game()
        objects, strings = fotaq.parse_cut(files["C5.CUT"])
        self.assertEqual(objects, [(0, 0), (12, 0), (31, 0)])  # object 12's frames read, not taken for object 3
        self.assertEqual(strings, ["*FR", "Hello there!*03Look*02", "*", "Back off!*02"])
        broken = bytearray(files["C5.CUT"])
        broken[20 + 6:20 + 8] = struct.pack(">H", struct.unpack(">H", broken[26:28])[0] + 2)  # objects end elsewhere
        self.assertEqual(fotaq.parse_cut(bytes(broken)), (None, strings))

    def test_character_of(self):
        for name, character in [("AND1.DOG", "AND"), ("SPARKY7.DOG", "SPARKY"), ("CHEF.DOG", "CHEF")]:
            self.assertEqual(fotaq.character_of(name), character)


class PairingTest(unittest.TestCase):
    def setUp(self):
        _, self.data = game()
        self.members = fotaq.read_container(self.data)

        def read(name):
            off, size = self.members[name]
            return self.data[off:off + size]

        self.clips, self.kept_texts, self.unpaired = fotaq.pair_clips(self.members, read)
        self.by_name = {c["name"][:-3]: c for c in self.clips}

    def test_pairs_and_speakers(self):
        expected = {
            "070006J1": ("JOE", "Where's the plane?"),
            "070006J2": ("JOE", "Tell me."),
            "070006P1": ("BOB", "Gone, pal."),
            "070006P2": ("BOB", "It left."),
            "07001EJ2": ("JOE", "Nice hat."),
            "07001EP1": ("BOB", "Thanks Joe!"),
            "590001J1": ("JOE", "What's cooking?"),
            "590001P1": ("WITCH", "Frogs' legs, dearie."),
            "JOE00411": ("JOE", "I don't see anything special"),
            "JOE00011": ("JOE", "It doesn't seem to open"),
            "JOE00431": ("JOE", "Frogs legs dearie!"),
            "JOE00441": ("JOE", "Back off"),
            "C5___011": ("JOE", "Hello there!"),
            "C5___012": ("JOE", "Look"),
            "C9Z__011": (None, "Shoo!"),
            "C7X__011": (None, "Right."),
        }
        self.assertEqual({n: (c["speaker"], c["text"]) for n, c in self.by_name.items()}, expected)
        for name, kept in [("590001J1", fotaq.KEPT_FILE), ("590001P1", fotaq.KEPT_FILE), ("070006J1", None),
                           ("C9Z__011", fotaq.KEPT_CUT), ("C7X__011", fotaq.KEPT_CUT), ("C5___011", None)]:
            self.assertEqual(self.by_name[name]["kept"], kept, name)  # Joe's line in the witch's file too
        self.assertEqual(self.unpaired, Counter({"no dialogue text": 2, "cutaway without cutaway file": 1,
                                                 "cutaway line of another character (speaker not named)": 1,
                                                 "greeting or exit line (no pairing rule)": 1}))

    def test_kept_apart_and_filters(self):
        words = set("where's the plane tell me gone pal it left nice hat thanks joe what's cooking frogs legs "
                    "dearie i don't see anything special doesn't seem to back off hello there look shoo right".split())
        drops = Counter()
        chosen = fotaq.select(self.clips, self.kept_texts, words, drops)
        names = {c["name"][:-3] for c in chosen}
        self.assertEqual(names, {"070006J1", "070006J2", "070006P1", "070006P2", "07001EJ2", "07001EP1",
                                 "JOE00411", "C5___011", "C5___012"})
        self.assertEqual(drops, Counter({fotaq.KEPT_FILE: 2,   # WITCH's and Joe's lines in her file
                                         fotaq.KEPT_CUT: 2,    # her cutaway and the one it leads to
                                         fotaq.KEPT_TEXT: 2,   # JOE00431, JOE00441
                                         "word not in lexicon": 1}))  # JOE00011: "open"
        self.assertEqual({c["name"]: c["words"] for c in chosen}["07001EP1.SB"], "thanks joe")
        self.assertEqual(fotaq.utt_id(self.by_name["070006P2"]), "fotaq_bob_070006p2")
        self.assertFalse(set(fotaq.DEV) & set(fotaq.KEPT_APART) or fotaq.JOE in fotaq.DEV)

    def test_kept_apart_text_from_greeting(self):
        clip = dict(name="070009P1.SB", kind="dialogue", speaker="BOB", text="GO AWAY!", kept=None)
        drops = Counter()
        self.assertEqual(fotaq.select([clip], self.kept_texts, {"go", "away"}, drops), [])
        self.assertEqual(drops, Counter({"kept apart: text of a kept-apart clip": 1}))

    def test_empty_text_dropped(self):
        clip = dict(name="070009P1.SB", kind="dialogue", speaker="BOB", text="...", kept=None)
        drops = Counter()
        self.assertEqual(fotaq.select([clip], [], set(), drops), [])
        self.assertEqual(drops, Counter({"empty text": 1}))

    def test_correlation_sees_a_shifted_pairing(self):
        rng = np.random.default_rng(1)
        texts = ["x" * int(n) for n in rng.integers(5, 80, 200)]
        clips = [dict(name=f"{i}.SB", text=t) for i, t in enumerate(texts)]
        sizes = {c["name"]: 60 * len(c["text"]) + int(rng.integers(0, 800)) for c in clips}
        self.assertGreater(fotaq.correlation(clips, sizes), 0.8)
        shifted = {f"{i}.SB": sizes[f"{(i + 1) % len(clips)}.SB"] for i in range(len(clips))}
        self.assertLess(fotaq.correlation(clips, shifted), fotaq.MIN_R)


class RateTest(unittest.TestCase):
    def test_rate_check(self):
        table = [
            (20, 2.0, None),                                        # 10 characters a second
            (8, 2.0, None),                                         # 4: the lower edge
            (50, 2.0, None),                                        # 25: the upper edge
            (7, 2.0, "characters per second outside 4-25"),
            (60, 2.0, "characters per second outside 4-25"),
            (3, 0.3, "speech shorter than 0.4 s"),
        ]
        for chars, seconds, reason in table:
            with self.subTest(chars=chars, seconds=seconds):
                self.assertEqual(fotaq.rate_check(chars, seconds), reason)

    def test_existing_wave_is_rechecked(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "a.wav")
            t = np.arange(int(1.6 * fotaq.RATE)) / fotaq.RATE
            x = np.where((t > 0.3) & (t < 1.3), 0.3 * np.sin(2 * np.pi * 200 * t), 0.0)
            fotaq.write_wave(path, x, 0)
            uid, dur, reason = fotaq.work_one(("a", b"", path, 12, 0))  # 12 characters in 1 s of speech
            self.assertEqual((uid, reason), ("a", None))
            self.assertAlmostEqual(dur, 1.6, places=3)
            _, dur, reason = fotaq.work_one(("a", b"", path, 40, 0))   # 40 a second: dropped, wave removed
            self.assertEqual((dur, reason), (None, "characters per second outside 4-25"))
            self.assertFalse(os.path.exists(path))


if __name__ == "__main__":
    unittest.main()
