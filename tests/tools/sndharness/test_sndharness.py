"""sndharness from outside: the engine's start-up and end on the simulated card."""

import os
import re
import stat
import subprocess
import tempfile
import threading
import time
import unittest
import wave

SNDHARNESS = os.environ.get("SNDHARNESS", "")
# The real-time guard to preload, in builds without sanitizers.
RTGUARD_PRELOAD = os.environ.get("RTGUARD_PRELOAD", "")
PERIOD_US = 256 * 1e6 / 44100  # 5804.99 us


class HarnessRun:
    """A scratch folder with stand-in tools, and runs of the harness in it."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        # Stand-in tools: a device that will not open makes the engine end its possible holders.
        for tool in ("pkill", "killall"):
            path = self.path(tool)
            with open(path, "w") as f:
                f.write("#!/bin/sh\nexit 0\n")
            os.chmod(path, stat.S_IRWXU)

    def tearDown(self):
        self.dir.cleanup()

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def run_harness(self, args):
        env = dict(os.environ)
        env["DECKHOST_TOOL_DIR"] = self.dir.name
        env["DECKHOST_RT_SCHED"] = "0"
        env.pop("DECKHOST_PCM_PLAYBACK", None)
        env.pop("DECKHOST_PCM_CAPTURE", None)
        return subprocess.run([SNDHARNESS] + args, env=env, capture_output=True, text=True, timeout=120)

    def run_harness_timed(self, args, line):
        """Runs the harness and also returns the seconds from the moment `line` came out on its
        standard output (line-buffered) to its exit, or None when it never came."""
        env = dict(os.environ, DECKHOST_TOOL_DIR=self.dir.name, DECKHOST_RT_SCHED="0")
        env.pop("DECKHOST_PCM_PLAYBACK", None)
        env.pop("DECKHOST_PCM_CAPTURE", None)
        p = subprocess.Popen([SNDHARNESS] + args, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        err = []
        reader = threading.Thread(target=lambda: err.append(p.stderr.read()))
        reader.start()
        out, seen = [], None
        for got in p.stdout:
            out.append(got)
            if seen is None and got == line:
                seen = time.monotonic()
        p.wait(timeout=120)
        ended = time.monotonic()
        reader.join()
        p.stdout.close()
        p.stderr.close()
        result = subprocess.CompletedProcess(p.args, p.returncode, "".join(out), "".join(err))
        return result, (ended - seen if seen is not None else None)


@unittest.skipUnless(SNDHARNESS, "SNDHARNESS names the program")
class SndHarness(HarnessRun, unittest.TestCase):
    def test_an_empty_engine_plays_silence_period_by_period(self):
        out4 = self.path("o.wav")
        # The card's own counts, written as it closes together with the tap: the counts the
        # harness prints are taken before the engine closes the card, and a loaded machine can
        # let the card play a silent period of its own in between.
        stats = self.path("card-stats.txt")
        r = self.run_harness(["--seconds", "3", "--playback", "sim:pace=1,out4=%s,stats=%s" % (out4, stats)])
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertRegex(r.stdout, r"\nunderruns: \d+\n")
        with open(stats) as f:
            card = f.read()
        for d in range(1, 8):
            self.assertIn("Created decoder thread #%d\n" % d, r.stdout)
        self.assertIn("Created realtime audio thread\n", r.stdout)
        self.assertRegex(r.stdout, r"\n0 mModuleInit id=2 ")
        self.assertRegex(r.stdout, r"\n\d+ mModuleDeath id=2 ")
        frames = int(re.search(r"^frame_count: (\d+)$", r.stdout, re.M).group(1))
        self.assertGreaterEqual(frames, 517)
        underruns = int(re.search(r"^underruns: (\d+)$", card, re.M).group(1))
        late = int(re.search(r"^late periods: (\d+)$", card, re.M).group(1))
        with wave.open(out4) as w:
            self.assertEqual(w.getnchannels(), 4)
            # Two primed periods, every period of the loop, two closing ones; a loaded machine
            # may make the card play silence of its own in between.
            if underruns == 0 and late == 0:
                self.assertEqual(w.getnframes(), 256 * (frames + 4))
            else:
                self.assertGreaterEqual(w.getnframes(), 256 * (frames + 4))
            self.assertFalse(any(w.readframes(w.getnframes())))
        mean = float(re.search(r"^mean period: ([\d.]+) us$", card, re.M).group(1))
        # Paced by the card: exact within 1 % unless a loaded machine made periods late.
        if late == 0 and underruns == 0:
            self.assertGreaterEqual(mean, PERIOD_US * 0.99)
            self.assertLessEqual(mean, PERIOD_US * 1.01)

    def test_verbose_tells_the_deck_buffer_and_swapped_outputs_run(self):
        r = self.run_harness(["-v", "-s", "--seconds", "0.2", "--pace", "0"])
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("buffer = 768 frames, 196608 samples, 4.458231 seconds\n", r.stdout)

    def test_each_failed_start_step_exits_2_with_its_line(self):
        cases = [
            (["--fail", "deck3"], "Can't create audio track\n"),
            (["--playback", "sim:fail=open"], "Failed to configure DAC 1\n"),
            (["--capture", "sim:fail=open"], "Failed to configure ADC 1\n"),
            (["--capture", "sim:fail=link"], "PCM link error: Input/output error\n"),
            (["--fail", "mixer"], "Failed to create mixer\n"),
        ]
        for args, line in cases:
            with self.subTest(args=args):
                r, after = self.run_harness_timed(args + ["--seconds", "1"], line)
                self.assertEqual(r.returncode, 2, r.stdout + r.stderr)
                self.assertIn(line, r.stdout)
                self.assertNotIn("Created realtime audio thread", r.stdout)
                # Torn down at once: the exit (the leak check included) follows the failure's
                # line within 2 s, however long the start-up before it took.
                self.assertLess(after, 2.0, r.stdout)

    def test_unlinkable_devices_run_unlinked(self):
        r = self.run_harness(["--seconds", "0.5", "--pace", "0"])
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("PCM link error: Function not implemented (continuing unlinked)\n", r.stdout)

    def test_a_failed_recovery_ends_the_run(self):
        r = self.run_harness(["--seconds", "2", "--playback", "sim:pace=0,link=ok,xrun_at=100,fail=prepare",
                              "--capture", "sim:pace=0,link=ok"])
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("XRUN/SUSPEND recovery failed: ", r.stdout)
        self.assertIn("frame_count: 100\n", r.stdout)

    def test_a_script_is_sent_and_a_bad_one_refused(self):
        script = self.path("s.txt")
        with open(script, "w") as f:
            f.write("# time deck command args\n0.1 A play\n0.2 B load 7\n0.3 1 cc 7 100\n0.4 S1 mPauseCmd\n0.4 A note 2 1\n")
        r = self.run_harness(["--seconds", "0.5", "--pace", "0", "--script", script])
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        with open(script, "w") as f:
            f.write("0.1 A play\nsoon A play\n0.1 Z play\n0.1 A frobnicate\n0.1 A note 2\n0.1 A note 2 128\n0.1 M play\n")
        r = self.run_harness(["--script", script])
        self.assertEqual(r.returncode, 1)
        for n, why in ((2, "bad time"), (3, "bad deck"), (4, "unknown command frobnicate"),
                       (5, "note takes a key and a velocity (0 to 127)"), (6, "note takes a key and a velocity (0 to 127)"),
                       (7, "the mixer (M) takes only cc and note")):
            self.assertIn("script line %d: %s\n" % (n, why), r.stderr)

    def test_a_tap_keeps_what_played_before_a_video(self):
        # The engine closes its devices for a video and opens them again after it: the playback
        # tap goes on after the video with what played before it, and its header covers both.
        out4 = self.path("o.wav")
        script = self.path("video.txt")
        with open(script, "w") as f:
            f.write("1.0 A video\n1.2 A mVideoSoundRelease\n")
        r = self.run_harness(["--seconds", "1.5", "--pace", "4", "--out4", out4, "--script", script])
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        suspended = int(re.search(r"^(\d+) mVideoSoundConfirm id=0 ", r.stdout, re.M).group(1))
        self.assertGreater(suspended, 150, r.stdout)
        self.assertEqual(r.stdout.count("SND: Suspend complete.\n"), 1, r.stdout)
        with wave.open(out4) as w:
            frames = w.getnframes()
        self.assertEqual(os.path.getsize(out4), 44 + frames * 8, "the header covers the whole tap")
        # Everything the card played before the suspend is there (all but the two periods its
        # buffer held when the suspend dropped them), and the periods after the video follow.
        self.assertGreaterEqual(frames, 256 * (suspended - 2) + 256 * 40)

    def test_taps_save_every_period_and_bad_options_are_refused(self):
        deck, kl = self.path("a.wav"), self.path("kl.wav")
        r = self.run_harness(["--seconds", "1", "--pace", "4", "--tap-deck", "A=" + deck, "--tap-keylock", "B=" + kl,
                              "--song", "5=" + self.path("none.wav") + ",sek=x.sek,sar=x.sar"])
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        frames = int(re.search(r"^frame_count: (\d+)$", r.stdout, re.M).group(1))
        with wave.open(deck) as w:
            self.assertEqual((w.getnchannels(), w.getframerate()), (2, 44100))
            self.assertEqual(w.getnframes(), 256 * frames)
            self.assertEqual(w.readframes(w.getnframes()), bytes(4 * 256 * frames))  # no song: silence
        with wave.open(kl) as w:
            self.assertEqual(w.getnchannels(), 2)
        for args, why in ((["--song", "0=a.wav"], "the song id"), (["--song", "3=a.wav,foo=1"], "unknown part"),
                          (["--song", "3="], "no audio file"), (["--song", "3=a.wav,bpm=0"], "bpm= takes"),
                          (["--song", "3=a.wav,bpm=12x"], "bpm= takes"), (["--tap-deck", "Q=" + deck], "a tap is D=FILE")):
            r = self.run_harness(args)
            self.assertEqual(r.returncode, 1, args)
            self.assertIn(why, r.stderr)


if __name__ == "__main__":
    unittest.main()


@unittest.skipUnless(SNDHARNESS and RTGUARD_PRELOAD, "a build without sanitizers names the preloaded guard")
class SndHarnessUnderTheGuard(HarnessRun, unittest.TestCase):
    def test_a_video_gives_the_devices_up_and_takes_them_back_without_a_forbidden_call(self):
        # RTGUARD=abort stops the harness at the audio thread's first call outside its device
        # calls that allocates, blocks, sleeps, opens, prints or starts a process.
        script = self.path("video.txt")
        with open(script, "w") as f:
            f.write("0.2 A video\n0.6 A mVideoSoundRelease\n1.0 A video\n1.4 A mVideoSoundRelease\n")
        env = dict(os.environ, DECKHOST_TOOL_DIR=self.dir.name, DECKHOST_RT_SCHED="0",
                   LD_PRELOAD=RTGUARD_PRELOAD, RTGUARD="abort")
        env.pop("DECKHOST_PCM_PLAYBACK", None)
        env.pop("DECKHOST_PCM_CAPTURE", None)
        # The card writes a tap meanwhile: on its own thread, not the audio thread.
        out4 = self.path("o.wav")
        r = subprocess.run([SNDHARNESS, "-v", "--seconds", "2", "--pace", "4", "--script", script, "--out4", out4],
                           env=env, capture_output=True, text=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertNotIn("rtguard:", r.stderr)
        with wave.open(out4) as w:
            self.assertGreaterEqual(w.getnframes(), 256 * 100)
        self.assertEqual(r.stdout.count("SND: Suspend complete.\n"), 2, r.stdout)
        self.assertEqual(len(re.findall(r"^\d+ mVideoSoundConfirm id=0 ", r.stdout, re.M)), 2, r.stdout)
        # Taken back: the devices opened again (verbose) and the engine played on to the end.
        self.assertGreaterEqual(r.stdout.count("Opening playback device sim:pace=4"), 3, r.stdout)
        frames = int(re.search(r"^frame_count: (\d+)$", r.stdout, re.M).group(1))
        self.assertGreaterEqual(frames, 340)
