"""pcmprobe from outside: what it prints, the simulated card's tap and stats files."""

import os
import subprocess
import tempfile
import unittest
import wave

PCMPROBE = os.environ.get("PCMPROBE", "")
PERIOD_US = 256 * 1e6 / 44100  # 5804.99 us


def run(args, playback, capture="sim:", tools=None):
    env = dict(os.environ)
    env["DECKHOST_PCM_PLAYBACK"] = playback
    env["DECKHOST_PCM_CAPTURE"] = capture
    # Stand-in tool folder: a failed open must not end processes of the host.
    env["DECKHOST_TOOL_DIR"] = tools
    return subprocess.run([PCMPROBE] + args, env=env, capture_output=True, text=True, timeout=120)


def read_stats(path):
    stats = {}
    with open(path) as f:
        for line in f:
            name, _, value = line.partition(": ")
            stats[name] = float(value.split()[0])
    return stats


@unittest.skipUnless(PCMPROBE, "PCMPROBE names the program")
class PcmProbe(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.tools = self.dir.name

    def tearDown(self):
        self.dir.cleanup()

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def test_five_seconds_on_the_simulated_card(self):
        out4, stats = self.path("o.wav"), self.path("s.txt")
        result = run(["--seconds", "5"], "sim:out4=%s,stats=%s" % (out4, stats), tools=self.tools)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("playback sim:out4=", result.stdout)
        self.assertIn(": period=256, buffer=512\n", result.stdout)
        self.assertIn("mean period: ", result.stdout)
        s = read_stats(stats)
        self.assertGreaterEqual(s["periods"], 861)
        with wave.open(out4) as w:
            self.assertEqual(w.getnchannels(), 4)
            self.assertEqual(w.getframerate(), 44100)
            self.assertEqual(w.getsampwidth(), 2)
            self.assertEqual(w.getnframes(), 256 * int(s["periods"]))
        # The card never runs ahead of its clock; it keeps the period exactly only when nothing
        # made it late, which a loaded machine cannot promise.
        self.assertGreaterEqual(s["mean period"], PERIOD_US - 58)
        if s["late periods"] == 0:
            self.assertAlmostEqual(s["mean period"], PERIOD_US, delta=58)

    def test_alsa_null_devices_verbose(self):
        result = run(["-v", "--seconds", "0.1"], "null", "null", tools=self.tools)
        if "open error" in result.stdout:
            self.skipTest("ALSA's null device is not configured here")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(result.stdout.count("Buffer sizes: period=256, buffer=512\n"), 2, result.stdout)
        self.assertEqual(result.stdout.count("Its setup is:\n"), 2, result.stdout)
        self.assertIn("not the simulated card, no stats", result.stdout)

    def test_a_refused_device_fails_with_the_engines_lines(self):
        result = run(["--seconds", "1"], "sim:rate=48000", tools=self.tools)
        self.assertEqual(result.returncode, 1)
        self.assertIn("playback rate doesn't match (requested 44100Hz, get 48000Hz)\n"
                      "Setting of hwparams failed: Invalid argument\n"
                      "Failed to configure DAC 1\n", result.stdout)

    def test_bad_options(self):
        for args in (["--seconds", "0"], ["--seconds", "x"], ["--seconds"], ["--loud"]):
            result = run(args, "sim:", tools=self.tools)
            self.assertEqual(result.returncode, 2, args)
        self.assertEqual(run(["--help"], "sim:", tools=self.tools).returncode, 0)


if __name__ == "__main__":
    unittest.main()
