"""keylockrender and stretchmeter from the command line: a render at pitch 0 is its input, a
keylocked render keeps the pitch and places its splices so that the beats stay in time, and
bad arguments or files are refused."""

import array
import os
import re
import subprocess
import sys
import tempfile
import unittest
import wave

sys.path.insert(0, os.environ["STRETCH_FIXTURES"])
import stretch_fixtures  # noqa: E402

KEYLOCKRENDER = os.environ["KEYLOCKRENDER"]
STRETCHMETER = os.environ["STRETCHMETER"]


def samples(path):
    with wave.open(path) as w:
        a = array.array("h")
        a.frombytes(w.readframes(w.getnframes()))
        return a


def render(*args):
    r = subprocess.run([KEYLOCKRENDER, *args], capture_output=True, text=True)
    if r.returncode != 0:
        raise AssertionError("keylockrender failed: %s" % r.stderr)
    return int(re.search(r"^splices: (\d+)$", r.stdout, re.M).group(1))


def measure(ratio, source, rendered):
    r = subprocess.run([STRETCHMETER, "--ratio", str(ratio), source, rendered], capture_output=True, text=True)
    if r.returncode != 0:
        raise AssertionError("stretchmeter failed: %s" % r.stderr)
    figures = {}
    for line in r.stdout.splitlines():
        key, _, value = line.partition(": ")
        figures[key] = value
    return figures


def number(text, name=None):
    if name:
        return float(re.search(name + r" (-?[\d.]+)", text).group(1))
    return float(re.match(r"([-+]?[\d.]+)", text).group(1))


class KeylockRenderTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="keylockrender-")
        cls.dir = cls.tmp.name
        cls.pattern = os.path.join(cls.dir, "drums120.wav")
        stretch_fixtures.drum_pattern(cls.pattern, 120, 30, os.path.join(cls.dir, "work"))
        cls.tone = os.path.join(cls.dir, "tone1k.wav")
        stretch_fixtures.tone(cls.tone, [1000], 10)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def out(self, name):
        return os.path.join(self.dir, name)

    def test_pitch_zero_reproduces_the_input(self):
        for keylock in ("on", "off"):
            out = self.out("same_%s.wav" % keylock)
            self.assertEqual(render("--pitch", "0", "--keylock", keylock, self.pattern, out), 0)
            a, b = samples(self.pattern), samples(out)
            self.assertEqual(len(a), len(b))
            # The last period runs past the song's end, where the deck fades out.
            n = len(a) - 2 * 512
            self.assertLessEqual(max(abs(a[i] - b[i]) for i in range(n)), 1, keylock)

    def test_six_percent_with_grid_keeps_tempo_pitch_and_beats(self):
        out = self.out("drums_up6_grid.wav")
        self.assertGreater(render("--pitch", "+6", "--bpm", "120", "--first-beat-ms", "0", self.pattern, out), 0)
        m = measure(1.06, self.pattern, out)
        self.assertAlmostEqual(float(m["tempo ratio"]), 1.06, delta=0.0002)
        self.assertLessEqual(abs(number(m["pitch"])), 2.0)
        self.assertLessEqual(number(m["timing ms"], "max"), 13.0)
        self.assertLessEqual(float(m["extra per 100"]), 2.0)
        self.assertEqual(float(m["missed per 100"]), 0.0)

    def test_tone_at_sixteen_percent_keeps_its_pitch(self):
        out = self.out("tone_up16.wav")
        self.assertGreater(render("--pitch", "+16", self.tone, out), 0)
        m = measure(1.16, self.tone, out)
        self.assertLessEqual(abs(number(m["pitch"])), 2.0)
        self.assertAlmostEqual(float(m["duration ratio"]), 1.16, delta=0.0005)
        # Without keylock the pitch goes up with the tempo: 1200 log2(1.16) = 257 cents.
        plain = self.out("tone_up16_plain.wav")
        self.assertEqual(render("--pitch", "+16", "--keylock", "off", self.tone, plain), 0)
        self.assertAlmostEqual(number(measure(1.16, self.tone, plain)["pitch"]), 256.95, delta=2.0)

    def test_bad_arguments_and_files_are_refused(self):
        out = self.out("never.wav")
        for args, status in ((["--pitch", "abc", self.tone, out], 2), (["--pitch", "1000", self.tone, out], 2),
                             (["--keylock", "maybe", self.tone, out], 2), (["--bpm", "0", self.tone, out], 2),
                             ([self.tone], 2), ([self.out("missing.wav"), out], 1),
                             ([self.tone, os.path.join(self.dir, "no", "such", "dir.wav")], 1)):
            r = subprocess.run([KEYLOCKRENDER, *args], capture_output=True, text=True)
            self.assertEqual(r.returncode, status, args)
        self.assertFalse(os.path.exists(out))
        broken = self.out("broken.wav")
        with open(broken, "wb") as f:
            f.write(b"RIFF\x10\x00\x00\x00WAVEfmt ")
        for args, status in ((["--ratio", "0", self.tone, self.tone], 2), ([self.tone, self.tone], 2),
                             (["--ratio", "1", broken, self.tone], 1)):
            r = subprocess.run([STRETCHMETER, *args], capture_output=True, text=True)
            self.assertEqual(r.returncode, status, args)


if __name__ == "__main__":
    unittest.main()
