"""The engine played by command on the simulated card at four times real time, its deck output
tapped and checked with wavcheck: loads and plays confirmed, beat timing, pitch and pause.

The programs' paths come from the SNDHARNESS and WAVCHECK environment variables."""

import array
import importlib.util
import math
import os
import re
import stat
import struct
import subprocess
import tempfile
import unittest
import wave

# The result-file builders of the analysis tool's tests: sections, record, seal.
_builders_path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "anafiles", "test_anafiles.py")
_builders_spec = importlib.util.spec_from_file_location("anafiles_builders", _builders_path)
builders = importlib.util.module_from_spec(_builders_spec)
_builders_spec.loader.exec_module(builders)

SNDHARNESS = os.environ.get("SNDHARNESS", "")
WAVCHECK = os.environ.get("WAVCHECK", "")
RATE = 44100
PERIOD_S = 256.0 / RATE


def write_clicks(path, bpm, seconds, tone_hz=None):
    """Clicks on both channels, or on the left alone with a steady tone at tone_hz on the right."""
    frames = [0] * int(seconds * RATE)
    t = 0.0
    while t < seconds - 0.01:
        at = int(round(t * RATE))
        for k in range(220):  # a 5 ms decaying burst
            frames[at + k] = int(20000 * math.exp(-k / 40.0) * (1 if k % 2 == 0 else -1))
        t += 60.0 / bpm
    step = 2 * math.pi * (tone_hz or 0) / RATE
    right = frames if tone_hz is None else [int(16000 * math.sin(step * n)) for n in range(len(frames))]
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(b"".join(struct.pack("<hh", v, r) for v, r in zip(frames, right)))


def write_fixed_grid(path, bpm, seconds):
    """An analysis result with a beat every 60/bpm s from 0 and a downbeat every fourth. The
    grid is kept in analysis frames: 11 of 11025 Hz, a millisecond, leave it as exact as its
    milliseconds."""
    length_ms = int(seconds * 1000)
    beats = [int(round(k * 60000.0 / bpm)) for k in range(int(seconds * bpm / 60.0) + 1)]
    beats = [b for b in beats if b < length_ms]
    downbeats = beats[::4]
    rec = builders.record(beatsPerMinute=float(bpm), inputSampleRate=11025, frameSize=11, musicStart=0, audioEnd=length_ms, maxLengthInMs=length_ms + 1000,
                          durationInMs=length_ms)
    le32 = builders.le32
    replace = {
        "rawdata": rec, "audioen": le32(length_ms), "musicst": le32(0), "lenms": le32(length_ms),
        "bpm": struct.pack("<f", float(bpm)), "nbeats": le32(len(beats)),
        "beats": struct.pack("<%dI" % len(beats), *beats), "ndbeats": le32(len(downbeats)),
        "dbeat": struct.pack("<%dI" % len(downbeats), *downbeats),
    }
    sections = [(n, replace.get(n, d)) for n, d in builders.result_sections() if n != "fixbpm"]
    with open(path, "wb") as f:
        f.write(builders.result_file(sections))


def onsets(path, level=5000, quiet_s=0.1):
    """Seconds at which the tap first rises above level after quiet_s below it."""
    with wave.open(path) as w:
        frames = array.array("h", w.readframes(w.getnframes()))
    left = frames[0::2]
    found, last = [], -10**9
    quiet = int(quiet_s * RATE)
    for n, v in enumerate(left):
        if abs(v) >= level:
            if n - last > quiet:
                found.append(n / RATE)
            last = n
    return found


def tone_dips(path, from_s, to_s, full=8000, low=2500):
    """The tap's 256-frame periods from from_s to to_s whose right channel, a steady tone, is not
    at full level at both ends: (period, kind), kind "out" for a fall from full to low over the
    period (first and last 32 frames), "in" for a rise, "?" for anything else."""
    with wave.open(path) as w:
        right = array.array("h", w.readframes(w.getnframes()))[1::2]
    dips = []
    for k in range(int(from_s * RATE) // 256, min(len(right), int(to_s * RATE)) // 256):
        head = max(abs(v) for v in right[256 * k:256 * k + 32])
        tail = max(abs(v) for v in right[256 * k + 224:256 * k + 256])
        if head >= full and tail >= full:
            continue
        dips.append((k, "out" if head >= full and tail <= low else "in" if head <= low and tail >= full else "?"))
    return dips


def write_sine(path, hz, seconds, quiet_until=0.0, right=True):
    step = 2 * math.pi * hz / RATE
    samples = array.array("h")
    quiet = int(quiet_until * RATE)
    for n in range(int(seconds * RATE)):
        v = int(16000 * math.sin(step * n)) if n >= quiet else 0
        samples.append(v)
        samples.append(v if right else 0)
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(samples.tobytes())


@unittest.skipUnless(SNDHARNESS and WAVCHECK, "SNDHARNESS and WAVCHECK name the programs")
class Scenarios(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        for tool in ("pkill", "killall"):
            path = os.path.join(cls.dir.name, tool)
            with open(path, "w") as f:
                f.write("#!/bin/sh\nexit 0\n")
            os.chmod(path, stat.S_IRWXU)
        cls.click120 = os.path.join(cls.dir.name, "click120.wav")
        write_clicks(cls.click120, 120, 16)
        cls.click_tone = os.path.join(cls.dir.name, "click_tone.wav")
        write_clicks(cls.click_tone, 120, 16, tone_hz=1000)
        cls.sine40 = os.path.join(cls.dir.name, "sine40.wav")
        write_sine(cls.sine40, 1000, 40)
        cls.late_tone = os.path.join(cls.dir.name, "late.wav")
        write_sine(cls.late_tone, 1000, 30, quiet_until=20.0)

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def play(self, name, script, seconds, *extra, pace=4):
        script_path = os.path.join(self.dir.name, name + ".txt")
        with open(script_path, "w") as f:
            f.write(script)
        tap = os.path.join(self.dir.name, name + ".wav")
        env = dict(os.environ)
        env["DECKHOST_TOOL_DIR"] = self.dir.name
        env["DECKHOST_RT_SCHED"] = "0"
        env.pop("DECKHOST_PCM_PLAYBACK", None)
        env.pop("DECKHOST_PCM_CAPTURE", None)
        r = subprocess.run([SNDHARNESS, "--pace", str(pace), "--seconds", str(seconds), "--song", "1=" + self.click120, "--song", "2=" + self.sine40, "--song", "3=" + self.late_tone,
                            "--script", script_path, "--tap-deck", "A=" + tap, *extra],
                           env=env, capture_output=True, text=True, timeout=300)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        return r.stdout, tap

    def sent_at(self, out, name):
        """The time of the period in which the harness put the script's message `name`: on a
        loaded machine that can be some periods after the time the script gave it."""
        sent = re.search(r"\n(\d+) sent %s id=" % name, out)
        self.assertIsNotNone(sent, out)
        return int(sent.group(1)) * PERIOD_S

    def check(self, tap, *args):
        r = subprocess.run([WAVCHECK, tap, *args], capture_output=True, text=True, timeout=120)
        self.assertEqual(r.returncode, 0, " ".join(args) + "\n" + r.stdout + r.stderr)
        return r.stdout

    def test_a_click_track_plays_in_time(self):
        out, tap = self.play("plain", "0 A load 1 0\n0.5 A play 1 0\n", 13)
        self.assertRegex(out, r"\n\d+ mLoadConfirm id=0 ")
        self.assertRegex(out, r"\n\d+ mPlayConfirm id=0 ")
        start = round(0.5 / PERIOD_S) * PERIOD_S
        played = self.sent_at(out, "mPlayCmd")
        # Silent while loaded, sounding within 30 periods of the play command.
        self.check(tap, "--to", "%.6f" % start, "--silent", "-90")
        self.check(tap, "--from", "%.6f" % played, "--to", "%.6f" % (played + 30 * PERIOD_S), "--loud", "-40")
        self.check(tap, "--from", "%.6f" % (start + 1), "--to", "12.5", "--interval", "500", "--tol", "1",
                   "--mean-tol", "1")

    def test_pitch_up_8_percent_speeds_the_beat(self):
        _, tap = self.play("pitch", "0 A load 1 0\n0.2 A pitch 800\n0.5 A play 1 0\n", 13)
        self.check(tap, "--from", "2", "--to", "12.5", "--tempo", "129.6", "--tempo-tol", "0.2")

    def test_a_pause_brakes_then_falls_silent(self):
        # Brake setting 2: the platter stops over 0.5 s. A sine shows the deck still sounding
        # while it slows (the pause goes out at 4 s of audio at the earliest), and nothing three
        # periods after the brake time. The harness stamps the confirmation with the period it
        # reads it in, never before the engine handled the pause: on a loaded machine the
        # command can reach the engine some periods after its scripted time.
        pause = round(4 / PERIOD_S) * PERIOD_S
        out, tap = self.play("pause", "0 A mSettingConfirmPlatterBrkSpd 2\n0 A load 2 0\n0.5 A play 2 0\n4 A pause\n", 8)
        confirmed = re.search(r"\n(\d+) mPauseConfirm id=0 ", out)
        self.assertIsNotNone(confirmed, out)
        paused = int(confirmed.group(1)) * PERIOD_S
        self.assertLess(paused, 6.5)
        self.check(tap, "--from", "%.6f" % (pause + 0.1), "--to", "%.6f" % (pause + 0.3), "--loud", "-20")
        self.check(tap, "--from", "%.6f" % (paused + 0.5 + 3 * PERIOD_S), "--to", "8", "--silent", "-90")

    def test_a_song_played_out_warns_then_ends_in_silence(self):
        out, tap = self.play("end", "0 A load 2 0\n0.2 A play 2 0\n", 46)
        warnings = [int(m.group(1), 16) for m in re.finditer(r"\n\d+ mNearSongEnd id=0 (0x[0-9a-f]+) ", out)]
        self.assertEqual(warnings, [5, 4, 3, 2, 1], out)
        ends = re.findall(r"\n(\d+) mEndOfSong id=0 ", out)
        self.assertEqual(len(ends), 1, out)
        end_s = int(ends[0]) * PERIOD_S
        self.assertGreater(end_s, 40.0)
        self.check(tap, "--from", "%.6f" % (end_s + 3 * PERIOD_S), "--to", "46", "--silent", "-90")
        self.check(tap, "--from", "10", "--to", "11", "--freq", "1000", "--freq-tol", "1")

    def test_a_hot_cue_ahead_jumps_within_two_periods(self):
        # Trigger 0 at 20.5 s, where the tone has begun; the jump is asked at 3 s. A jump waits
        # for the trigger's pages, which the deck fetches only while it is well ahead of the play
        # position: this runs in real time, as a unit does, because at four times its speed a
        # loaded machine still lacked them 2 s (of audio) after the trigger was set.
        out, tap = self.play("cue", "0 A load 3 0\n0.2 A play 3 0\n1 A mLoadTriggerCmd 0 20500\n"
                             "3 A mJumpTriggerReq 0 0\n", 5, pace=1)
        # A trigger put back by a load is confirmed as loaded (the word's third byte), at its place.
        self.assertRegex(out, r"\n\d+ mTriggerConfirm id=0 0x00010000 0x00005014 ")
        jump = round(3 / PERIOD_S) * PERIOD_S
        sent = self.sent_at(out, "mJumpTriggerReq")
        self.check(tap, "--to", "%.6f" % jump, "--silent", "-90")
        # Put in that period (or taken in the one before), taken by the next, heard within two after that.
        self.check(tap, "--from", "%.6f" % sent, "--to", "%.6f" % (sent + 3 * PERIOD_S), "--loud", "-20")

    def test_pitch_moves_a_tone_unless_keylock_holds_it(self):
        # The keylock setting's value 1 turns it off, any other value on.
        for keylock, hz in ((1, 1080), (0, 1000)):
            _, tap = self.play("keylock%d" % keylock, "0 A mSettingConfirmKeylockA %d\n0 A load 2 0\n"
                               "0.2 A pitch 800\n0.5 A play 2 0\n" % keylock, 8)
            self.check(tap, "--from", "3", "--to", "7", "--freq", str(hz), "--freq-tol", "1")

    def test_an_underrun_or_a_suspend_is_recovered_and_the_beat_goes_on(self):
        # The card fails at its period 400 (2.3 s), in the middle of the song.
        for fault in ("xrun_at=400", "suspend_at=400"):
            with self.subTest(fault=fault):
                out, tap = self.play("fault", "0 A load 1 0\n0.5 A play 1 0\n", 6,
                                     "--playback", "sim:pace=4,link=ok," + fault, "--capture", "sim:pace=4,link=ok")
                self.assertNotIn("recovery failed", out)
                frames = int(re.search(r"^frame_count: (\d+)$", out, re.M).group(1))
                self.assertGreaterEqual(frames, math.ceil(6 / PERIOD_S))
                self.check(tap, "--from", "1", "--to", "5.8", "--interval", "500", "--tol", "1", "--mean-tol", "1")

    def test_the_microphone_is_a_differential_pair_on_main(self):
        # A tone on the left wire alone reaches main; the same tone on both wires cancels.
        for right, checks in ((False, ("--loud", "-12", "--freq", "1000", "--freq-tol", "1")),
                              (True, ("--silent", "-90"))):
            with self.subTest(right=right):
                mic = os.path.join(self.dir.name, "mic_in.wav")
                write_sine(mic, 1000, 3, right=right)
                main = os.path.join(self.dir.name, "main_out.wav")
                self.play("mic", "", 3, "--playback", "sim:pace=4,main=" + main, "--capture", "sim:pace=4,mic=" + mic)
                for channel in ("L", "R"):
                    self.check(main, "--from", "0.5", "--to", "2.5", "--channel", channel, *checks)

    def test_sync_lines_a_faster_click_track_up_with_the_other_deck(self):
        # A 128 BPM track on A, synced at 3 s to a 120 BPM track on B started out of phase; the
        # pitch range setting 1 lets A's slider reach the 6.25 % down that takes.
        click128, grid128, grid120 = (os.path.join(self.dir.name, n) for n in ("click128.wav", "c128.sar", "c120.sar"))
        write_clicks(click128, 128, 16)
        write_fixed_grid(grid128, 128, 16)
        write_fixed_grid(grid120, 120, 16)
        tap_b = os.path.join(self.dir.name, "sync_b.wav")
        script = "0 A mSettingConfirmPitchSlider 1\n0 A load 4 0\n0 B load 5 0\n0.5 A play 4 0\n0.7 B play 5 0\n3 A note 2 1\n"
        _, tap_a = self.play("sync_a", script, 13,
                             "--song", "4=%s,sar=%s,bpm=128" % (click128, grid128),
                             "--song", "5=%s,sar=%s,bpm=120" % (self.click120, grid120), "--tap-deck", "B=" + tap_b)
        a = [t for t in onsets(tap_a) if 5 <= t <= 12.5]
        b = onsets(tap_b)
        self.assertGreaterEqual(len(a), 14, a)
        for t in a:
            nearest = min(b, key=lambda u: abs(u - t))
            self.assertLessEqual(abs(nearest - t), 0.006, "A's click at %.4f s, B's nearest at %.4f s" % (t, nearest))

    def test_a_four_beat_loop_keeps_its_length_round_after_round(self):
        # 1.9 s to 3.9 s of the 120 BPM track, engaged at once: clicks at 2.0, 2.5, 3.0 and 3.5 s
        # of the song each round, so none falls on the fade-in after the jump back.
        # The right channel carries a steady tone, on which each jump's fades show.
        script = "0 A load 6 0\n0.2 A play 6 0\n0.5 A loop 83790 171990 0\n0.6 A loopengage 0 0 256\n"
        out, tap = self.play("loop4", script, 24, "--song", "6=" + self.click_tone)
        self.assertNotIn("pb-xrun!", out)
        # Counted from the engage as the harness put it: a loaded machine can put it late, after
        # a click of the song before the loop.
        clicks = [t for t in onsets(tap) if t >= max(0.6, self.sent_at(out, "mLoopEngageCmd"))]
        self.assertGreaterEqual(len(clicks), 41, clicks)
        rounds = [clicks[4 * i + 4] - clicks[4 * i] for i in range(10)]
        for i, r in enumerate(rounds):
            self.assertAlmostEqual(r, 2.0, delta=PERIOD_S, msg="round %d: %.4f s" % (i, r))
        # A loop jump fires on a period boundary, a little before the loop end, and lands as far
        # before the loop start: rounds of 344 and 345 periods keep the loop's 88200 frames.
        self.assertAlmostEqual(sum(rounds) / 10, 2.0, delta=0.001, msg=rounds)
        # Each jump back: one period fading out, then one fading in; every other period plays
        # the tone at full level (from the first round on, after the engaging jump).
        # Up to the end of the scripted run: the periods the tap holds after it belong to the stop.
        dips = tone_dips(tap, clicks[0] + 0.05, 24 - 0.1)
        self.assertEqual(len(dips) % 2, 0, dips)
        pairs = [(dips[i], dips[i + 1]) for i in range(0, len(dips), 2)]
        self.assertGreaterEqual(len(pairs), 10, dips)
        for (p_out, k_out), (p_in, k_in) in pairs:
            self.assertEqual((k_out, k_in, p_in), ("out", "in", p_out + 1), dips)
        # One pair a round: the jumps lie a round apart (344 or 345 periods).
        for a, b in zip(pairs, pairs[1:]):
            self.assertLessEqual(abs(b[0][0] - a[0][0] - 88200 / 256), 1, dips)


if __name__ == "__main__":
    unittest.main()
