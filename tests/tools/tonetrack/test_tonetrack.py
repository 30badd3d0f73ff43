"""tonetrack: the tones of a WAV step by step, on generated tones, a file still being written and
files that are not 16-bit PCM.

The program's path comes from the TONETRACK environment variable."""

import math
import os
import queue
import struct
import subprocess
import tempfile
import threading
import unittest
import wave

TONETRACK = os.environ.get("TONETRACK", "tonetrack")
RATE = 44100


def tones(seconds, *parts):
    """Mono samples of the sum of (hz, amplitude of full scale) sines."""
    return [sum(a * math.sin(2 * math.pi * hz * n / RATE) for hz, a in parts) for n in range(int(seconds * RATE))]


def write(path, samples):
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(b"".join(struct.pack("<hh", round(32767 * v), round(32767 * v)) for v in samples))


def run(path, *args):
    out = subprocess.run([TONETRACK, path, *args], capture_output=True, text=True, timeout=120)
    rows = [[float(v) for v in line.split()] for line in out.stdout.splitlines() if len(line.split()) == 8]
    return out, rows


class Tones(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        d = cls.dir.name
        cls.two = os.path.join(d, "two.wav")
        write(cls.two, tones(1.0, (1000, 0.3), (2500, 0.15)))
        cls.outer = os.path.join(d, "outer.wav")
        write(cls.outer, tones(1.0, (100, 0.1), (10000, 0.03)))

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def test_the_two_strongest_tones_lower_first_with_their_levels(self):
        out, rows = run(self.two, "--from", "0.2", "--to", "0.6", "--step", "100")
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertEqual([round(r[0], 3) for r in rows], [0.2, 0.3, 0.4, 0.5])  # each needs 4096 frames
        for t, rms, lo, lo_db, hi, hi_db, bass, treble in rows:
            self.assertAlmostEqual(lo, 1000, delta=0.5)
            self.assertAlmostEqual(hi, 2500, delta=0.5)
            self.assertAlmostEqual(lo_db, 20 * math.log10(0.3), delta=0.5)
            self.assertAlmostEqual(hi_db, 20 * math.log10(0.15), delta=0.5)
            self.assertLess(bass, -60)
            self.assertLess(treble, -60)

    def test_the_bass_and_the_treble_are_bands_of_their_own(self):
        _, rows = run(self.outer, "--from", "0.2", "--to", "0.5")
        self.assertTrue(rows)
        for r in rows:
            self.assertAlmostEqual(r[6], 20 * math.log10(0.1), delta=1.0)
            self.assertAlmostEqual(r[7], 20 * math.log10(0.03), delta=1.0)
            self.assertEqual(r[2], 0.0)  # no tone between 300 and 7000 Hz
            self.assertEqual(r[3], -120.0)

    def test_the_length_is_what_the_header_counts(self):
        out, _ = run(self.two, "--length")
        self.assertEqual(out.stdout.strip(), "1.000")


class Growing(unittest.TestCase):
    """A tap still being written: its header counts a second, the file holds two and a half."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.path = os.path.join(self.dir.name, "tap.wav")
        write(self.path, tones(2.0, (1000, 0.3)))
        with open(self.path, "r+b") as f:
            f.seek(40)
            f.write(struct.pack("<I", RATE * 4))
            f.seek(0, os.SEEK_END)
            f.write(b"\x01\x02\x03")  # a frame not yet whole

    def tearDown(self):
        self.dir.cleanup()

    def test_only_what_the_header_counts_is_read(self):
        out, _ = run(self.path, "--length")
        self.assertEqual(out.stdout.strip(), "1.000")

    def test_live_reads_every_whole_frame_the_file_holds(self):
        out, _ = run(self.path, "--live", "--length")
        self.assertEqual(out.stdout.strip(), "2.000")
        _, rows = run(self.path, "--live", "--from", "1.5", "--step", "100")
        self.assertEqual(len(rows), 5)  # up to 1.9 s: each row needs 4096 frames from its start
        self.assertAlmostEqual(rows[-1][2], 1000, delta=0.5)

    def test_follow_goes_on_as_the_file_grows(self):
        """Past the two seconds the file held, the second it takes after the start comes in."""
        more = tones(1.0, (1500, 0.3))
        follower = subprocess.Popen([TONETRACK, self.path, "--follow", "--step", "250"], stdout=subprocess.PIPE,
                                    text=True)
        # Its lines through a queue, so that a follower that stalls fails the test instead of
        # hanging it.
        lines = queue.Queue()
        reader = threading.Thread(target=lambda: [lines.put(line) for line in follower.stdout] + [lines.put("")])
        reader.start()

        def next_line():
            try:
                return lines.get(timeout=60)
            except queue.Empty:
                self.fail("the follower printed nothing for a minute")

        try:
            first = [next_line() for _ in range(4)]
            self.assertEqual([line.split()[0] for line in first], ["0.000", "0.250", "0.500", "0.750"])
            with open(self.path, "ab") as f:
                f.write(b"\x04")  # the frame begun at the end is whole now
                f.write(b"".join(struct.pack("<hh", round(32767 * v), round(32767 * v)) for v in more))
            line = ""
            while not line.startswith("2.500 "):
                line = next_line()
                self.assertTrue(line, "the follower ended")
            self.assertAlmostEqual(float(line.split()[2]), 1500, delta=0.5)
        finally:
            follower.terminate()
            follower.wait(timeout=60)
            reader.join()


class Refused(unittest.TestCase):
    def test_files_that_are_not_16_bit_pcm_at_44100_hz_end_with_2(self):
        with tempfile.TemporaryDirectory() as d:
            text = os.path.join(d, "text.wav")
            with open(text, "w") as f:
                f.write("not audio at all")
            slow = os.path.join(d, "slow.wav")
            with wave.open(slow, "wb") as w:
                w.setnchannels(1)
                w.setsampwidth(2)
                w.setframerate(8000)
                w.writeframes(b"\0\0" * 8000)
            for path in (text, slow, os.path.join(d, "missing.wav")):
                out, _ = run(path, "--length")
                self.assertEqual(out.returncode, 2, path)
                self.assertIn("tonetrack:", out.stderr)

    def test_bad_arguments_end_with_2(self):
        for args in (["--step", "0"], ["--channel", "X"], ["--from"], ["--bogus"]):
            out = subprocess.run([TONETRACK, "x.wav", *args], capture_output=True, text=True, timeout=60)
            self.assertEqual(out.returncode, 2, args)


if __name__ == "__main__":
    unittest.main()
