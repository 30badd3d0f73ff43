"""sndstage: crossfader pairs and the equalizer's measured response from the command line.

The program's path comes from the SNDSTAGE environment variable."""

import os
import subprocess
import unittest

SNDSTAGE = os.environ.get("SNDSTAGE", "sndstage")


def run(*args):
    return subprocess.run([SNDSTAGE, *args], capture_output=True, text=True, timeout=120)


def eq_gains(low, mid, high):
    out = run("eq", str(low), str(mid), str(high))
    if out.returncode != 0:
        raise AssertionError(out.stderr)
    gains = {}
    for line in out.stdout.splitlines():
        freq, hz, value, db = line.split()
        assert (hz, db) == ("Hz", "dB"), line
        gains[float(freq)] = float(value)
    return gains


class Xfade(unittest.TestCase):
    def test_pairs(self):
        for args, expected in [(("POWER", "256"), "30278 12528"), (("SINE", "0"), "16384 16384"),
                               (("linear", "1"), "16431 16336"), (("4", "490"), "32767 24767"),
                               (("SLOW", "511"), "32767 191")]:
            out = run("xfade", *args)
            self.assertEqual(out.returncode, 0, args)
            self.assertEqual(out.stdout, expected + "\n", args)

    def test_usage_errors(self):
        for args in [("xfade", "POWER", "513"), ("xfade", "POWER", "-1"), ("xfade", "CURVY", "1"),
                     ("xfade", "POWER", "12x"), ("xfade", "6", "0"), ("eq", "1", "2"), ("eq", "1", "2", "256"),
                     ("bogus",), ()]:
            out = run(*args)
            self.assertEqual(out.returncode, 2, args)
            self.assertIn("usage", out.stderr)


class Equalizer(unittest.TestCase):
    def test_flat(self):
        for freq, gain in eq_gains(128, 128, 128).items():
            self.assertAlmostEqual(gain, 0.0, delta=0.01, msg=freq)

    def test_mid_kill(self):
        g = eq_gains(128, 0, 128)
        self.assertLessEqual(abs(g[100.0]), 1.0)
        self.assertLessEqual(abs(g[10000.0]), 1.0)
        self.assertLessEqual(g[1000.0], -10.0)

    def test_low_kill(self):
        g = eq_gains(0, 128, 128)
        self.assertLessEqual(g[50.0], -25.0)
        self.assertLessEqual(abs(g[10000.0]), 1.0)

    def test_high_kill(self):
        g = eq_gains(128, 128, 0)
        self.assertLessEqual(g[10000.0], -25.0)
        self.assertLessEqual(abs(g[50.0]), 1.0)


if __name__ == "__main__":
    unittest.main()
