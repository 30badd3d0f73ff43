#!/usr/bin/env python3
"""Checks the real-song set: every song's truth follows from its song file and is sane, the split
is the fixed one, the renderers put the notes where the truth says, and a render is cached and the
same bytes every time. Skipped (77) where the packages that hold and render the songs are missing.
"""

import array
import dataclasses
import json
import os
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "bench",
                                "analysis-eval"))

import draw  # noqa: E402
import hydrogen  # noqa: E402
import midifile  # noqa: E402
import realsongs  # noqa: E402

SKIP = 77
# How far a rendered note's start may be from where the truth puts it: the sounds' attacks take
# up to about 5 ms to cross the threshold, and the synthesiser starts notes on 64-sample blocks.
ONSET_SLACK_MS = (-2.0, 8.0)


def samples(path):
    raw = subprocess.run(["sox", path, "-t", "raw", "-e", "floating-point", "-b", "32", "-c", "1", "-"],
                         stdout=subprocess.PIPE, check=True).stdout
    result = array.array("f")
    result.frombytes(raw)
    return result


def onset_errors_ms(path, times, lead_s=0.05, threshold=0.02):
    """For each time, how far after it the audio first crosses threshold (searching from lead_s
    before it)."""
    x = samples(path)
    errors = []
    for t in times:
        i = max(0, int((t - lead_s) * realsongs.RATE))
        stop = min(len(x), i + int(0.2 * realsongs.RATE))
        while i < stop and abs(x[i]) < threshold:
            i += 1
        errors.append(1000.0 * (i / realsongs.RATE - t))
    return errors


class Set(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.songs = realsongs.catalogue()
        cls.facts = {s.name: realsongs.prepare(s, cls.folder.name)[0] for s in cls.songs}

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_held_out_part_is_the_recorded_draw_of_new_songs_only(self):
        self.assertEqual(len({s.name for s in self.songs}), len(self.songs))
        with open(realsongs.DRAW_FILE) as f:
            record = json.load(f)
        new = realsongs._enlarged_catalogue()
        # The record is what its seed draws from the catalogue it names: no song was swapped in
        # or out after the draw.
        self.assertEqual(record["candidates"], sorted(e.name for e in new))
        self.assertEqual(record["held_out"], draw.draw(new, record["seed"], record["share"]))
        held = {s.name for s in self.songs if s.subset == "held-out"}
        self.assertEqual(held, set(record["held_out"]))
        self.assertFalse(held & {e.name for e in realsongs._catalogue()})
        for kind in {e.kind for e in new}:
            parts = {s.subset for s in self.songs if s.kind == kind and s.name in record["candidates"]}
            self.assertEqual(parts, {"held-out", "tuning"}, kind)

    def test_every_truth_is_sane(self):
        for song in self.songs:
            with self.subTest(song.name):
                facts = self.facts[song.name]
                beats, downbeats = facts["beats"], facts["downbeats"]
                self.assertTrue(realsongs.MIN_SECONDS <= facts["seconds"] <= realsongs.MAX_SECONDS, facts["seconds"])
                self.assertTrue(all(a < b for a, b in zip(beats, beats[1:])))
                self.assertTrue(set(downbeats) <= set(beats))
                self.assertTrue(60.0 <= facts["bpm"] <= 200.0, facts["bpm"])
                beats_per_bar = {"3/4": 3, "2/4": 2, "6/8": 2}.get(facts["meters"][0], 4)
                self.assertAlmostEqual(len(beats) / len(downbeats), beats_per_bar, delta=0.1)

    def test_the_set_holds_every_kind_of_song_the_evaluation_asks_for(self):
        facts = [self.facts[s.name] for s in self.songs]
        self.assertGreaterEqual(len(facts), 40)
        self.assertGreaterEqual(sum(1 for f in facts if f["meters"] == ["3/4"]), 2)
        self.assertGreaterEqual(sum(1 for f in facts if f["meters"] == ["6/8"]), 1)
        self.assertGreaterEqual(sum(1 for f in facts if not f["constant_tempo"]), 2)
        self.assertGreaterEqual(sum(1 for f in facts if f["bpm"] < 80.0), 3)
        self.assertGreaterEqual(sum(1 for f in facts if f["bpm"] > 160.0), 3)
        self.assertGreaterEqual(len({s.synth for s in self.songs}), 4)
        for part in ("held-out", "tuning"):
            mine = [self.facts[s.name] for s in self.songs if s.subset == part]
            self.assertGreaterEqual(len(mine), 15, part)
        # Compound time: the heard beat is the dotted quarter, two to a bar.
        swing68 = self.facts["g-68swing-76"]
        self.assertAlmostEqual(swing68["bpm"], 76.0, delta=0.01)
        self.assertAlmostEqual(len(swing68["beats"]) / len(swing68["downbeats"]), 2.0, delta=0.05)
        ramp = self.facts["blupi-1-ramp"]["tempo_range"]
        self.assertAlmostEqual(ramp[0], 114.0, delta=0.1)
        self.assertAlmostEqual(ramp[1], 126.0, delta=0.1)

    def test_varied_copies_keep_their_part_and_scale_the_tempo(self):
        copies = realsongs.varied(self.songs)
        parts = {s.name: s.subset for s in self.songs}
        names = [c.name for c in copies]
        self.assertEqual(len(set(names)), len(names))
        self.assertFalse(set(names) & set(parts))
        self.assertFalse([c for c in copies if c.kind == "hydrogen"])
        first_set = {e.name for e in realsongs._catalogue()}
        self.assertTrue(all(c.name.rsplit("-x", 1)[0] in first_set for c in copies))
        for copy in copies:
            base, factor = copy.name.rsplit("-x", 1)
            with self.subTest(copy.name):
                self.assertEqual(copy.subset, "varied " + parts[base])
                facts = realsongs.prepare(copy, self.folder.name)[0]
                self.assertAlmostEqual(facts["bpm"] / self.facts[base]["bpm"], float(factor), delta=0.02)
                self.assertEqual(facts["meters"], self.facts[base]["meters"])
        # Copies beyond the range are left out: the 180 BPM song is only slowed down.
        self.assertEqual(sorted(n for n in names if n.startswith("mma-bill-bailey")),
                         ["mma-bill-bailey-x0.80", "mma-bill-bailey-x0.90"])
        ramp = self.facts["blupi-1-ramp"]["tempo_range"]
        slower = realsongs.prepare(next(c for c in copies if c.name == "blupi-1-ramp-x0.80"), self.folder.name)[0]
        self.assertAlmostEqual(slower["tempo_range"][0], 0.8 * ramp[0], delta=0.1)
        self.assertAlmostEqual(slower["tempo_range"][1], 0.8 * ramp[1], delta=0.1)


class Rendering(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def test_fluidsynth_plays_the_notes_on_the_tempo_maps_beats(self):
        division = 480
        meta = [midifile.signature_event(0, 4, 4)]
        notes = []
        for beat in range(40):  # 100 BPM, then 140 BPM from beat 20 on
            if beat in (0, 20):
                meta.append(midifile.tempo_event(beat * division, round(60e6 / (100 if beat == 0 else 140))))
            notes += [midifile.Event(beat * division, bytes([0x99, 76, 110])),
                      midifile.Event(beat * division + 60, bytes([0x89, 76, 0]))]
        song = midifile.Song(division, [meta, notes])
        path = os.path.join(self.folder.name, "click.mid")
        with open(path, "wb") as out:
            out.write(midifile.serialise(song))
        audio = os.path.join(self.folder.name, "click.wav")
        realsongs._render_midi(path, audio)
        beats, _, _ = realsongs.midi_truth(song)
        errors = onset_errors_ms(audio, beats)
        self.assertTrue(all(ONSET_SLACK_MS[0] <= e <= ONSET_SLACK_MS[1] for e in errors), errors)

    def test_hydrogen_plays_the_notes_on_the_grid_beats_after_the_lead(self):
        root = ET.parse(os.path.join(realsongs.HYDROGEN_SONGS, "TR808kit-demo.h2song")).getroot()
        root.find("bpm").text = "123.7"
        root.find("humanize_time").text = "0.3"
        patterns = root.find("patternList")
        first = patterns.find("pattern")
        for p in list(patterns):
            patterns.remove(p)
        first.find("name").text = "Click"
        note_list = first.find("noteList")
        proto = note_list.find("note")
        for n in list(note_list):
            note_list.remove(n)
        for position in (0, 48, 96, 144):
            n = ET.fromstring(ET.tostring(proto))
            n.find("position").text = str(position)
            n.find("instrument").text = "14"  # the clave: a short, sharp sound
            note_list.append(n)
        patterns.append(first)
        sequence = root.find("patternSequence")
        for g in list(sequence):
            sequence.remove(g)
        ET.SubElement(ET.SubElement(sequence, "group"), "patternID").text = "Click"
        text, song, lead = hydrogen.extended(hydrogen.parse(ET.tostring(root)), 20.0, 4)
        path = os.path.join(self.folder.name, "click.h2song")
        with open(path, "wb") as out:
            out.write(text)
        audio = os.path.join(self.folder.name, "click.wav")
        realsongs._render_hydrogen(path, lead, audio)
        beats, _ = hydrogen.truth(song)
        errors = onset_errors_ms(audio, beats[1:])  # the first note cannot be played early
        spread_ms = 1000.0 * hydrogen.HUMANISE_TIME_SAMPLES * 0.3 / realsongs.RATE
        mean = sum(errors) / len(errors)
        self.assertTrue(ONSET_SLACK_MS[0] <= mean <= ONSET_SLACK_MS[1], errors)
        self.assertTrue(all(abs(e - mean) <= 3.0 * spread_ms + 0.5 for e in errors), errors)
        self.assertGreater(max(errors) - min(errors), spread_ms)

    def test_a_short_song_is_cached_and_the_same_bytes_every_time(self):
        by_name = {s.name: s for s in realsongs.catalogue()}
        short = [dataclasses.replace(by_name["h2-demo1"], seconds=12.0),
                 dataclasses.replace(by_name["blupi-0-swing"], seconds=12.0, humanise_ms=10.0)]
        first = os.path.join(self.folder.name, "first")
        second = os.path.join(self.folder.name, "second")
        for song in short:
            with self.subTest(song.name):
                a = realsongs.make(song, first)
                b = realsongs.make(song, second)
                with open(a.audio, "rb") as fa, open(b.audio, "rb") as fb:
                    self.assertEqual(fa.read(), fb.read())
                self.assertEqual(a.truth["beats"], b.truth["beats"])
                made = os.stat(a.audio).st_mtime_ns
                renderers = (realsongs._render_midi, realsongs._render_hydrogen)

                def refuse(*_):
                    raise AssertionError("rendered again although cached")
                realsongs._render_midi = realsongs._render_hydrogen = refuse
                try:
                    again = realsongs.make(song, first)
                finally:
                    realsongs._render_midi, realsongs._render_hydrogen = renderers
                self.assertEqual(os.stat(again.audio).st_mtime_ns, made)
                self.assertEqual(again.truth["beats"], a.truth["beats"])
                self.assertGreater(a.minutes, 11.0 / 60.0)


if __name__ == "__main__":
    why = realsongs.missing()
    if why:
        print("real songs: skipped, " + why)
        sys.exit(SKIP)
    unittest.main()
