#!/usr/bin/env python3
"""Checks the Hydrogen song reader, its beat grid and the longer humanised copy, on small songs
written here."""

import os
import sys
import unittest
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "bench",
                                "analysis-eval"))

import hydrogen  # noqa: E402


def note(position, velocity=0.8):
    return ("<note><position>%d</position><leadlag>0</leadlag><velocity>%g</velocity>"
            "<instrument>0</instrument></note>" % (position, velocity))


def pattern(name, size, positions):
    return ("<pattern><name>%s</name><size>%d</size><denominator>4</denominator><noteList>%s</noteList>"
            "</pattern>" % (name, size, "".join(note(p) for p in positions)))


def h2song(bpm="120", patterns=None, columns=None, humanise="0.3", extra=""):
    patterns = patterns if patterns is not None else [pattern("A", 192, [0, 48, 96, 144]),
                                                      pattern("B", 144, [0, 72])]
    columns = columns if columns is not None else [["A"], ["A", "B"], ["B"]]
    groups = "".join("<group>%s</group>" % "".join("<patternID>%s</patternID>" % n for n in c) for c in columns)
    return ("<song><bpm>%s</bpm><humanize_time>%s</humanize_time><humanize_velocity>0.2</humanize_velocity>"
            "<swing_factor>0.3</swing_factor>%s<patternList>%s</patternList><patternSequence>%s</patternSequence>"
            "</song>" % (bpm, humanise, extra, "".join(patterns), groups)).encode()


class Reading(unittest.TestCase):
    def test_reads_tempo_sequence_and_settings(self):
        song = hydrogen.parse(h2song())
        self.assertEqual(song.bpm, 120.0)
        self.assertEqual(song.columns, [["A"], ["A", "B"], ["B"]])
        self.assertEqual(song.sizes, {"A": 192, "B": 144})
        self.assertEqual((song.humanise_time, song.swing), (0.3, 0.3))

    BAD = [
        ("not XML", b"<song"),
        ("not a song", b"<drumkit/>"),
        ("no tempo", h2song().replace(b"<bpm>120</bpm>", b"")),
        ("tempo not a number", h2song(bpm="fast")),
        ("tempo out of range", h2song(bpm="4000")),
        ("pattern of half a beat", h2song(patterns=[pattern("A", 24, [0])], columns=[["A"]])),
        ("pattern named twice", h2song(patterns=[pattern("A", 192, [0]), pattern("A", 192, [0])],
                                       columns=[["A"]])),
        ("unknown pattern", h2song(columns=[["C"]])),
        ("empty column", h2song(columns=[["A"], []])),
        ("no columns", h2song(columns=[])),
        ("tempo timeline", h2song(extra="<timelineActivated>true</timelineActivated>")),
    ]

    def test_songs_that_cannot_be_timed_raise(self):
        for name, text in self.BAD:
            with self.subTest(name):
                with self.assertRaises(hydrogen.H2Error):
                    hydrogen.parse(text)


class Grid(unittest.TestCase):
    def test_a_column_lasts_its_longest_pattern(self):
        song = hydrogen.parse(h2song())
        self.assertEqual(hydrogen.bars(song), [(0, 4, 48), (192, 4, 48), (384, 3, 48)])
        beats, downbeats = hydrogen.truth(song)
        self.assertEqual(downbeats, [0.0, 2.0, 4.0])
        self.assertEqual(len(beats), 4 + 4 + 2)  # the last bar's last note is on its second beat
        self.assertAlmostEqual(beats[-1], 4.5)

    def test_a_long_pattern_holds_several_bars(self):
        song = hydrogen.parse(h2song(patterns=[pattern("L", 480, [0, 432])], columns=[["L"]]))
        self.assertEqual(hydrogen.bars(song), [(0, 4, 48), (192, 4, 48), (384, 2, 48)])

    def test_silent_bars_before_the_first_note_are_left_out(self):
        song = hydrogen.parse(h2song(patterns=[pattern("E", 192, []), pattern("A", 192, [0])],
                                     columns=[["E"], ["A"]]))
        _, downbeats = hydrogen.truth(song)
        self.assertEqual(downbeats, [2.0])


class Extended(unittest.TestCase):
    def test_whole_passes_with_a_copy_of_each_pattern_per_column(self):
        song = hydrogen.parse(h2song())
        text, longer, lead = hydrogen.extended(song, 20.0, 1)  # 5.5 s per pass
        self.assertEqual(len(longer.columns), 4 * 3)
        names = [n for c in longer.columns for n in c]
        self.assertEqual(len(names), len(set(names)))
        root = ET.fromstring(text)
        self.assertEqual(root.findtext("humanize_time"), "0")
        self.assertEqual(root.findtext("humanize_velocity"), "0")
        self.assertEqual(root.findtext("swing_factor"), "0.3")
        beats, downbeats = hydrogen.truth(longer)
        self.assertEqual(len(downbeats), 12)
        self.assertAlmostEqual(downbeats[3], 5.5)

    def test_humanising_plays_every_note_early_by_the_lead_plus_its_spread(self):
        song = hydrogen.parse(h2song())
        text, _, lead = hydrogen.extended(song, 600.0, 3)
        self.assertEqual(lead, round(3 * hydrogen.HUMANISE_TIME_SAMPLES * 0.3))
        samples_per_leadlag = hydrogen.LEADLAG_TICKS * hydrogen.RATE * 60.0 / (120.0 * 48)
        shifts = [float(n.findtext("leadlag")) * samples_per_leadlag + lead for n in ET.fromstring(text).iter("note")]
        self.assertTrue(all(-lead - 1e-6 <= s <= lead + 1e-6 for s in shifts))
        self.assertTrue(all(float(n.findtext("leadlag")) <= 0 for n in ET.fromstring(text).iter("note")))
        mean = sum(shifts) / len(shifts)
        spread = (sum((s - mean) ** 2 for s in shifts) / len(shifts)) ** 0.5
        self.assertLess(abs(mean), 15.0)
        self.assertAlmostEqual(spread, hydrogen.HUMANISE_TIME_SAMPLES * 0.3, delta=15.0)
        velocities = {n.findtext("velocity") for n in ET.fromstring(text).iter("note")}
        self.assertGreater(len(velocities), 100)

    def test_same_seed_same_song(self):
        song = hydrogen.parse(h2song())
        self.assertEqual(hydrogen.extended(song, 30.0, 5)[0], hydrogen.extended(song, 30.0, 5)[0])
        self.assertNotEqual(hydrogen.extended(song, 30.0, 5)[0], hydrogen.extended(song, 30.0, 6)[0])

    def test_no_humanising_leaves_timing_alone(self):
        song = hydrogen.parse(h2song(humanise="0"))
        text, _, lead = hydrogen.extended(song, 10.0, 1)
        self.assertEqual(lead, 0)
        self.assertEqual({n.findtext("leadlag") for n in ET.fromstring(text).iter("note")}, {"0"})


if __name__ == "__main__":
    unittest.main()
