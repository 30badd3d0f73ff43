#!/usr/bin/env python3
"""Checks the MIDI reader, its beat grid and the edits the real songs go through, on small songs
made here."""

import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "bench",
                                "analysis-eval"))

import midiedit  # noqa: E402
import midifile  # noqa: E402
import realsongs  # noqa: E402

DIV = 96


def on(tick, key=60, channel=0, velocity=100):
    return midifile.Event(tick, bytes([0x90 | channel, key, velocity]))


def off(tick, key=60, channel=0):
    return midifile.Event(tick, bytes([0x80 | channel, key, 0]))


def song(bars=4, beats=4, bpm=120.0, notes_per_beat=2, division=DIV, start_bar=0):
    """One track of tempo and meter, one of eighth notes from start_bar on."""
    meta = [midifile.tempo_event(0, round(60e6 / bpm)), midifile.signature_event(0, beats, 4)]
    notes = []
    step = division // notes_per_beat
    for i in range(start_bar * beats * notes_per_beat, bars * beats * notes_per_beat):
        notes += [on(i * step), off(i * step + step // 2)]
    return midifile.Song(division, [meta, notes])


def note_ticks(s):
    return sorted(e.tick for t in s.tracks for e in t if e.is_note_on)


def track_bytes(body):
    return b"MTrk" + struct.pack(">I", len(body)) + body


HEADER = b"MThd" + struct.pack(">IHHH", 6, 0, 1, DIV)


class Reading(unittest.TestCase):
    def test_round_trip_keeps_events(self):
        s = song()
        again = midifile.parse(midifile.serialise(s))
        self.assertEqual(again.division, DIV)
        self.assertEqual([(e.tick, e.data) for e in again.tracks[1]],
                         [(e.tick, e.data) for e in sorted(s.tracks[1], key=lambda e: e.tick)])

    def test_running_status_and_zero_velocity_note_off(self):
        body = bytes([0x00, 0x90, 60, 100, 0x30, 60, 0, 0x00, 0xFF, 0x2F, 0x00])
        s = midifile.parse(HEADER + track_bytes(body))
        self.assertTrue(s.tracks[0][0].is_note_on)
        self.assertTrue(s.tracks[0][1].is_note_off)
        self.assertEqual(s.tracks[0][1].tick, 0x30)

    BAD = [
        # name, bytes
        ("empty", b""),
        ("not MIDI", b"RIFF" + bytes(20)),
        ("header longer than the file", b"MThd" + struct.pack(">I", 600) + bytes(6)),
        ("format 2", b"MThd" + struct.pack(">IHHH", 6, 2, 1, DIV)),
        ("SMPTE division", b"MThd" + struct.pack(">IHHH", 6, 0, 1, 0xE728)),
        ("no track chunk", HEADER),
        ("track longer than the file", HEADER + b"MTrk" + struct.pack(">I", 1000) + bytes(4)),
        ("delta of five bytes", HEADER + track_bytes(bytes([0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 60, 1]))),
        ("delta runs off the track", HEADER + track_bytes(bytes([0x81]))),
        ("running status with no status", HEADER + track_bytes(bytes([0x00, 60, 100]))),
        ("channel event cut short", HEADER + track_bytes(bytes([0x00, 0x90, 60]))),
        ("meta longer than its track", HEADER + track_bytes(bytes([0x00, 0xFF, 0x51, 0x7F, 1]))),
        ("sysex longer than its track", HEADER + track_bytes(bytes([0x00, 0xF0, 0x05, 1]))),
        ("status byte inside data", HEADER + track_bytes(bytes([0x00, 0x90, 0x91, 100]))),
        ("real-time byte in a file", HEADER + track_bytes(bytes([0x00, 0xF8]))),
    ]

    def test_damaged_files_raise(self):
        for name, data in self.BAD:
            with self.subTest(name):
                with self.assertRaises(midifile.MidiError):
                    midifile.parse(data)

    def test_bad_tempo_and_meter_raise(self):
        cases = [
            ("zero tempo", midifile.Event(0, bytes([0xFF, 0x51, 0, 0, 0])), midifile.tempo_changes),
            ("short tempo", midifile.Event(0, bytes([0xFF, 0x51, 7, 0xA1])), midifile.tempo_changes),
            ("zero beats", midifile.Event(0, bytes([0xFF, 0x58, 0, 2, 24, 8])), midifile.signature_changes),
            ("1/128 beats", midifile.Event(0, bytes([0xFF, 0x58, 4, 7, 24, 8])), midifile.signature_changes),
        ]
        for name, event, reader in cases:
            with self.subTest(name):
                with self.assertRaises(midifile.MidiError):
                    reader(midifile.Song(DIV, [[event]]))


class Grid(unittest.TestCase):
    def test_tempo_changes_give_seconds(self):
        s = song(bpm=120.0)
        s.tracks[0].append(midifile.tempo_event(4 * DIV, 1000000))  # 60 BPM from beat 4 on
        tempo = midifile.TempoMap(s)
        self.assertAlmostEqual(tempo.time(4 * DIV), 2.0)
        self.assertAlmostEqual(tempo.time(6 * DIV), 4.0)
        self.assertAlmostEqual(tempo.time(DIV // 2), 0.25)

    def test_no_tempo_event_plays_at_120(self):
        self.assertAlmostEqual(midifile.TempoMap(midifile.Song(DIV, [[on(0)]])).time(2 * DIV), 1.0)

    def test_grid_of_3_4(self):
        beats, downbeats = midifile.grid(song(bars=3, beats=3))
        self.assertEqual(beats, [i * DIV for i in range(9)])
        self.assertEqual(downbeats, [0, 3 * DIV, 6 * DIV])

    def test_grid_starts_at_the_bar_of_the_first_note(self):
        beats, downbeats = midifile.grid(song(bars=4, start_bar=2))
        self.assertEqual(downbeats, [8 * DIV, 12 * DIV])
        self.assertEqual(beats[0], 8 * DIV)

    def test_meter_change_starts_a_bar(self):
        s = song(bars=4)
        s.tracks[0].append(midifile.signature_event(8 * DIV, 3, 4))
        _, downbeats = midifile.grid(s)
        self.assertEqual(downbeats, [0, 4 * DIV, 8 * DIV, 11 * DIV, 14 * DIV])

    def test_grid_of_six_quarters_heard_in_two(self):
        beats, downbeats = midifile.grid(song(bars=2, beats=6), 3)
        self.assertEqual(beats, [0, 3 * DIV, 6 * DIV, 9 * DIV])
        self.assertEqual(downbeats, [0, 6 * DIV])

    def test_six_eight_is_heard_in_dotted_quarters(self):
        s = song(bars=2)
        s.tracks[0] = [e for e in s.tracks[0] if e.meta_type != midifile.TIME_SIGNATURE]
        s.tracks[0].append(midifile.signature_event(0, 6, 8))
        beats, downbeats, meters = realsongs.midi_truth(s)
        self.assertEqual(meters, ["6/8"])
        tempo = midifile.TempoMap(s)
        self.assertEqual(beats, [tempo.time(t) for t in range(0, 8 * DIV, 3 * DIV // 2)])
        self.assertEqual(downbeats, [tempo.time(t) for t in range(0, 8 * DIV, 3 * DIV)])

    def test_set_signature_replaces_the_songs_own(self):
        s = midiedit.set_signature(song(bars=2, beats=3), 2, 4)
        self.assertEqual(midifile.signature_changes(s), [(0, 2, 4)])
        self.assertEqual(note_ticks(s), note_ticks(song(bars=2, beats=3)))

    def test_grid_needs_notes(self):
        with self.assertRaises(midifile.MidiError):
            midifile.grid(midifile.Song(DIV, [[midifile.tempo_event(0, 500000)]]))


class Edits(unittest.TestCase):
    def test_start_at_drops_the_lead_and_keeps_the_setup(self):
        s = song(bars=2)
        s.tracks[0].append(midifile.tempo_event(DIV, 400000))
        s.tracks[1].insert(0, midifile.Event(0, bytes([0xC0, 5])))  # program change in the lead
        started = midiedit.start_at(s, DIV)
        self.assertEqual(note_ticks(started)[0], 0)
        self.assertEqual(midifile.tempo_changes(started), [(0, 400000)])
        self.assertIn(bytes([0xC0, 5]), [e.data for e in started.tracks[1] if e.tick == 0])

    def test_fit_cuts_at_the_nearest_bar_end_and_ends_every_note(self):
        s = song(bars=20)                      # 2 s bars, 40 s
        cut = midiedit.fit(s, 13.1)
        self.assertAlmostEqual(midifile.TempoMap(cut).time(midiedit.body_end(cut)), 14.0)
        ons = sum(1 for t in cut.tracks for e in t if e.is_note_on)
        offs = sum(1 for t in cut.tracks for e in t if e.is_note_off)
        self.assertEqual(ons, offs)

    def test_fit_repeats_whole_passes_then_cuts(self):
        s = song(bars=3)                       # 6 s
        s.tracks[1] = s.tracks[1][:-4]         # the last bar ends early: a pass is still whole bars
        longer = midiedit.fit(s, 20.0)
        tempo = midifile.TempoMap(longer)
        self.assertAlmostEqual(tempo.time(midiedit.body_end(longer)), 20.0)
        self.assertIn(3 * 4 * DIV, note_ticks(longer))  # the second pass starts at bar four
        self.assertEqual({t for _, t in midifile.tempo_changes(longer)}, {500000})

    def test_swing_moves_only_off_beat_eighths(self):
        s = song(bars=1, notes_per_beat=4)     # sixteenths
        swung = note_ticks(midiedit.swing(s, 2.0 / 3.0))
        expected = []
        for beat in range(4):
            base = beat * DIV
            expected += [base, base + DIV // 4, base + 2 * DIV // 3, base + 3 * DIV // 4]
        self.assertEqual(swung, sorted(expected))
        self.assertEqual(midifile.grid(midiedit.swing(s, 0.6)), midifile.grid(s))

    def test_humanise_is_seeded_and_leaves_the_grid(self):
        s = song(bars=40)
        a = midiedit.humanise(s, 10.0, 7)
        b = midiedit.humanise(s, 10.0, 7)
        c = midiedit.humanise(s, 10.0, 8)
        self.assertEqual(midifile.serialise(a), midifile.serialise(b))
        self.assertNotEqual(midifile.serialise(a), midifile.serialise(c))
        tempo = midifile.TempoMap(a)
        original = [t * a.division // DIV for t in note_ticks(s)]
        moved_ms = [1000.0 * (tempo.time(x) - tempo.time(y)) for x, y in zip(note_ticks(a), original)]
        spread = (sum(m * m for m in moved_ms) / len(moved_ms)) ** 0.5
        self.assertTrue(6.0 < spread < 14.0, spread)
        self.assertLessEqual(max(abs(m) for m in moved_ms), 30.0 + 1.0)
        beats, _ = midifile.grid(a)
        self.assertEqual(beats[:4], [0, a.division, 2 * a.division, 3 * a.division])

    def test_ramp_moves_the_tempo_bar_by_bar(self):
        s = song(bars=11, bpm=100.0)
        ramped = midiedit.ramp(s, 0.9, 1.1)
        changes = midifile.tempo_changes(ramped)
        self.assertEqual(len(changes), 11)
        self.assertAlmostEqual(60e6 / changes[0][1], 90.0, places=2)
        self.assertAlmostEqual(60e6 / changes[5][1], 100.0, places=2)
        self.assertAlmostEqual(60e6 / changes[-1][1], 110.0, places=2)
        self.assertEqual([t for t, _ in changes], [i * 4 * DIV for i in range(11)])


if __name__ == "__main__":
    unittest.main()
