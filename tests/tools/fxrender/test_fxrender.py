"""fxrender: the echo's and the tape delay's impulse responses, verbose lines, switch-off periods,
hot input, the slicer's beat-aligned engagement, WAV round trips and usage errors, from the
command line.

The program's path comes from the FXRENDER environment variable."""

import array
import os
import re
import subprocess
import sys
import tempfile
import unittest
import wave

FXRENDER = os.environ.get("FXRENDER", "fxrender")
ECHO_120 = "0:select=delay,on,param1=0,param2=64,tempo=120"


def run(*args, check=True):
    out = subprocess.run([FXRENDER, *args], capture_output=True, text=True, timeout=300)
    if check and out.returncode != 0:
        raise AssertionError("fxrender %s: exit %d\n%s" % (" ".join(args), out.returncode, out.stderr))
    return out


def peaks(stdout):
    """The impulse peaks as (offset, value, ratio or None)."""
    rows = []
    for line in stdout.splitlines():
        m = re.match(r"^  \+(\d+) (-?\d+)(?: ratio (-?[\d.]+))?$", line)
        if m:
            rows.append((int(m.group(1)), int(m.group(2)), float(m.group(3)) if m.group(3) else None))
    return rows


def report_rows(path):
    rows = {}
    with open(path) as f:
        for line in f:
            if line.startswith("#"):
                continue
            period, left, right, equal = line.split()
            rows[int(period)] = (float(left), float(right), equal == "1")
    return rows


def largest_step(tmp, events):
    """The largest change from one sample to the next in either channel of an 80 Hz sine
    through the events."""
    wav = os.path.join(tmp, "steps.wav")
    args = ["-i", "sine", "--freq", "80", "-s", "2", "-o", wav]
    for e in events:
        args += ["-e", e]
    run(*args)
    with wave.open(wav) as w:
        channels = w.getnchannels()
        assert w.getsampwidth() == 2, "16-bit output"
        samples = array.array("h", w.readframes(w.getnframes()))
    if sys.byteorder == "big":
        samples.byteswap()
    largest = 0
    for ch in range(channels):
        x = samples[ch::channels]
        largest = max(largest, max(abs(b - a) for a, b in zip(x, x[1:])))
    return largest


class Echo(unittest.TestCase):
    def test_impulse_peaks_once_the_glides_settle(self):
        out = run("-i", "impulse", "-s", "2", "--at", "44100", "-e", ECHO_120).stdout
        p = peaks(out)
        self.assertEqual([row[0] for row in p], [0, 1378, 2756, 4134], out)
        for offset, value, ratio in p[2:]:
            self.assertAlmostEqual(ratio, 0.4535, delta=0.005, msg=offset)

    def test_verbose_lines(self):
        out = run("-v", "-i", "noise", "-s", "1", "-e", ECHO_120, "-e", "20:param1=64").stdout
        self.assertIn("FX delay delay = 0.500000 (1.000000 of 120.000000 bpm)\n", out)
        quiet = run("-i", "noise", "-s", "1", "-e", ECHO_120, "-e", "20:param1=64").stdout
        self.assertNotIn("FX ", quiet)

    def test_switch_off_fades_for_one_period(self):
        with tempfile.TemporaryDirectory() as tmp:
            report = os.path.join(tmp, "report.txt")
            run("-i", "noise", "-s", "3", "-e", ECHO_120, "-e", "300:off", "-r", report)
            rows = report_rows(report)
            self.assertFalse(rows[299][2])
            self.assertFalse(rows[300][2], "the switch-off period fades the echo out")
            for period in range(301, len(rows)):
                self.assertTrue(rows[period][2], period)

    def test_hot_input(self):
        for events in (ECHO_120 + ",param2=127", "0:select=delay,on,param1=0,param2=127,tempo=17200",
                       "0:select=flange,on,param1=0,param2=127,tempo=174"):
            out = run("-i", "hot", "-s", "5", "-e", events).stdout
            m = re.search(r"peak magnitude: (\d+)", out)
            self.assertIsNotNone(m, out)
            self.assertGreaterEqual(int(m.group(1)), 1 << 25)
            self.assertLess(int(m.group(1)), 1 << 31)


class Flanger(unittest.TestCase):
    def test_verbose_speed_line(self):
        out = run("-v", "-i", "sine", "-s", "1", "-e", "0:select=flange,on,tempo=120", "-e", "10:param1=64").stdout
        self.assertIn("FX flange speed = 2.00000 Hz ( 1.0 of 120.00 bpm) bars: 0.250.  \n", out)


class SweptFilter(unittest.TestCase):
    def test_verbose_lines_and_the_fade_to_silence(self):
        with tempfile.TemporaryDirectory() as tmp:
            report = os.path.join(tmp, "report.txt")
            out = run("-v", "-i", "noise", "-s", "1", "-e", "0:select=filter,on,param2=61,tempo=120",
                      "-e", "10:param2=0", "-r", report).stdout
            self.assertIn("FX filter fc=10000.0, Q=2.000, LFO Ampl=0.0000,  mode: LPF\n", out)
            self.assertIn("FX filter = cutoff\n", out)
            rows = report_rows(report)
            self.assertGreater(rows[10][0], 0.0, "the crossfaded period")
            for period in range(11, len(rows)):
                self.assertEqual(rows[period][:2], (0.0, 0.0), period)


    def test_a_knob_jittering_on_a_zone_edge_does_not_click(self):
        # Each script's first event alone is the steady filter; the knob then crosses a zone edge
        # and comes back, within one period or over two.
        scripts = (
            ("0:select=filter,on,param2=61", "100:param2=62", "101:param2=61", "200:param2=62,param2=61"),
            ("0:select=filter,on,param2=30", "200:param2=100,param2=30"),
            ("0:select=filter,on,param2=30", "200:param2=100", "201:param2=30"),
            ("0:select=filter,on,param2=65", "200:param2=66,param2=65"),
            ("0:select=filter,on,param2=66", "200:param2=65,param2=66"),
        )
        with tempfile.TemporaryDirectory() as tmp:
            for events in scripts:
                with self.subTest(events=events):
                    steady = largest_step(tmp, events[:1])
                    jittered = largest_step(tmp, events)
                    self.assertLessEqual(jittered, steady * 1.5, "%d against %d" % (jittered, steady))


class SingleFilter(unittest.TestCase):
    def test_verbose_line_and_immediate_switch_off(self):
        with tempfile.TemporaryDirectory() as tmp:
            report = os.path.join(tmp, "report.txt")
            out = run("-v", "-i", "noise", "-s", "1", "-e", "0:select=hpf,on,param2=64", "-e", "50:off",
                      "-r", report).stdout
            self.assertIn("FX singlefilter fc= 3824.2 cut=0\n", out)
            rows = report_rows(report)
            self.assertFalse(rows[49][2])
            for period in range(50, len(rows)):
                self.assertTrue(rows[period][2], period)


class TapeDelay(unittest.TestCase):
    def test_impulse_returns_unchanged_one_beat_later(self):
        out = run("-i", "impulse", "-s", "2", "--at", "44100", "-e",
                  "0:select=tapedelay,on,param1=64,mix=127,tempo=120").stdout
        p = peaks(out)
        self.assertEqual([row[0] for row in p[:2]], [0, 22050], out)
        self.assertEqual(p[1][1], p[0][1], out)

    def test_hot_input(self):
        for events in ("0:select=tapedelay,on,param1=0,tempo=120", "0:select=tapedelay,on,param1=64,tempo=120",
                       "0:select=phaser,on,param1=0,param2=127,tempo=120", "0:select=filter,on,param2=20,tempo=174"):
            out = run("-i", "hot", "-s", "3", "-e", events, "-e", "100:param1=72").stdout
            m = re.search(r"peak magnitude: (\d+)", out)
            self.assertIsNotNone(m, out)
            self.assertGreaterEqual(int(m.group(1)), 1 << 24, events)
            self.assertLess(int(m.group(1)), 1 << 31, events)


class Slice(unittest.TestCase):
    def test_engaged_on_the_next_beat(self):
        with tempfile.TemporaryDirectory() as tmp:
            report = os.path.join(tmp, "report.txt")
            out = run("-v", "-i", "noise", "-s", "2", "--grid", "120", "-e", "0:select=slice",
                      "-e", "1:pos=21450,on", "-r", report).stdout
            self.assertIn("FX slice engaged at 120.000000 bpm, numSlices = 8, defer=600\n", out)
            rows = report_rows(report)
            for period in (1, 2, 3):
                self.assertTrue(rows[period][2], period)

    def test_no_grid_or_a_stopped_deck_starts_at_once(self):
        for args in (["-e", "0:select=slice", "-e", "1:pos=21450,on"],
                     ["--grid", "120,0", "-e", "0:select=rbslice,speed=0", "-e", "1:pos=21450,on"]):
            out = run("-v", "-i", "noise", "-s", "1", *args).stdout
            self.assertRegex(out, r"FX slice engaged at [\d.]+ bpm, numSlices = \d+, defer=0\n", args)

    def test_faster_deck_reaches_the_beat_sooner(self):
        out = run("-v", "-i", "noise", "-s", "1", "--grid", "120", "-e", "0:select=slice,speed=1.5",
                  "-e", "1:pos=21450,on").stdout
        self.assertIn("defer=400\n", out)


class Files(unittest.TestCase):
    def test_wav_round_trip_is_dry_without_an_effect(self):
        with tempfile.TemporaryDirectory() as tmp:
            wav = os.path.join(tmp, "in.wav")
            # The slot's first block passes the audio dry until an effect runs.
            out = run("-i", "sine", "-s", "1", "-e", "0:select=delay", "-o", wav).stdout
            self.assertIn("bit-equal periods: 173 of 173", out)
            back = run("-i", wav, "-e", ECHO_120, "-r", os.path.join(tmp, "r.txt")).stdout
            self.assertIn("173 periods", back)
            self.assertNotIn("bit-equal periods: 173 of 173", back)

    def test_unreadable_files(self):
        with tempfile.TemporaryDirectory() as tmp:
            self.assertEqual(run("-i", os.path.join(tmp, "missing.wav"), check=False).returncode, 1)
            self.assertEqual(run("-s", "1", "-o", os.path.join(tmp, "no", "out.wav"), check=False).returncode, 1)
            self.assertEqual(run("-s", "1", "-r", os.path.join(tmp, "no", "r.txt"), check=False).returncode, 1)

    def test_usage_errors(self):
        for args in (["-e", "x:on"], ["-e", "0:param1=128"], ["-e", "0:select=chorus"], ["-e", "0:on=1"],
                     ["-e", "0:tempo=nan"], ["-e", "0:mix"], ["-s", "0"], ["--peaks", "0"], ["-o"], ["--bogus", "1"],
                     ["-e", "0:param2=1.5"], ["--grid", "0"], ["--grid", "120,x"], ["--grid", "120,"],
                     ["-e", "0:pos=-1"], ["-e", "0:pos=1.5"]):
            out = run(*args, check=False)
            self.assertEqual(out.returncode, 2, args)
            self.assertIn("usage", out.stderr)


if __name__ == "__main__":
    unittest.main()
