"""wavcheck: bounds on a window of a WAV file, on generated click tracks, sines and silence.

The program's path comes from the WAVCHECK environment variable."""

import math
import os
import struct
import subprocess
import tempfile
import unittest
import wave

WAVCHECK = os.environ.get("WAVCHECK", "wavcheck")
RATE = 44100


def write(path, left, right=None):
    right = left if right is None else right
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(b"".join(struct.pack("<hh", l, r) for l, r in zip(left, right)))


def sine(hz, seconds, amp=16000, jump_at=None):
    out = []
    for n in range(int(seconds * RATE)):
        phase = 2 * math.pi * hz * n / RATE
        if jump_at is not None and n >= jump_at:
            phase += math.pi  # a step the waveform never makes
        out.append(int(amp * math.sin(phase)))
    return out


def clicks(bpm, seconds, first=0.25):
    out = [0] * int(seconds * RATE)
    t = first
    while t < seconds - 0.01:
        at = int(round(t * RATE))
        for k in range(220):  # a 5 ms decaying burst
            out[at + k] = int(20000 * math.exp(-k / 40.0) * (1 if k % 2 == 0 else -1))
        t += 60.0 / bpm
    return out


def run(path, *args):
    return subprocess.run([WAVCHECK, path, *args], capture_output=True, text=True, timeout=120)


class Checks(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        d = cls.dir.name
        cls.click120 = os.path.join(d, "click120.wav")
        write(cls.click120, clicks(120, 6))
        cls.sine1k = os.path.join(d, "sine1k.wav")
        write(cls.sine1k, sine(1000, 2))
        cls.stepped = os.path.join(d, "stepped.wav")
        write(cls.stepped, sine(1000, 1, jump_at=22061))  # at a crest
        cls.mic_left = os.path.join(d, "left.wav")
        write(cls.mic_left, sine(440, 1), [0] * RATE)
        cls.quiet = os.path.join(d, "quiet.wav")
        write(cls.quiet, [0] * RATE)

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def test_bounds(self):
        cases = [
            (self.click120, ["--interval", "500", "--tol", "1", "--mean-tol", "1"], 0),
            (self.click120, ["--interval", "480", "--tol", "1"], 1),
            (self.click120, ["--tempo", "120", "--tempo-tol", "0.2"], 0),
            (self.click120, ["--tempo", "129.6", "--tempo-tol", "0.2"], 1),
            (self.click120, ["--first-onset-max", "0.3"], 0),
            (self.click120, ["--from", "1", "--first-onset-max", "0.1"], 1),
            (self.sine1k, ["--freq", "1000", "--freq-tol", "1"], 0),
            (self.sine1k, ["--freq", "1080", "--freq-tol", "1"], 1),
            (self.sine1k, ["--clicks-max", "0"], 0),
            (self.stepped, ["--clicks-max", "0"], 1),
            (self.stepped, ["--to", "0.4", "--clicks-max", "0"], 0),
            (self.quiet, ["--silent", "-90"], 0),
            (self.sine1k, ["--silent", "-90"], 1),
            (self.mic_left, ["--channel", "R", "--silent", "-90"], 0),
            (self.mic_left, ["--channel", "L", "--loud", "-12"], 0),
            (self.sine1k, ["--correlate", self.sine1k, "--min", "0.999"], 0),
            (self.sine1k, ["--correlate", self.stepped, "--min", "0.9"], 1),
        ]
        for path, args, code in cases:
            out = run(path, *args)
            self.assertEqual(out.returncode, code, (os.path.basename(path), args, out.stdout, out.stderr))
            self.assertEqual("FAIL:" in out.stdout, code == 1, (args, out.stdout))

    def test_usage_and_bad_files(self):
        junk = os.path.join(self.dir.name, "junk.wav")
        with open(junk, "wb") as f:
            f.write(b"RIFF\xff\xff\xff\xffWAVEfmt \x10\x00\x00\x00" + b"\x00" * 7)
        cases = [
            (self.sine1k, ["--freq"]),
            (self.sine1k, ["--freq", "12x"]),
            (self.sine1k, ["--channel", "X"]),
            (self.sine1k, ["--correlate", self.sine1k]),
            (self.sine1k, ["--bogus"]),
            (junk, ["--silent", "-90"]),
            (os.path.join(self.dir.name, "missing.wav"), ["--silent", "-90"]),
        ]
        for path, args in cases:
            self.assertEqual(run(path, *args).returncode, 2, args)


if __name__ == "__main__":
    unittest.main()
