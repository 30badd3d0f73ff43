"""Sessions recorded through sndharness --drive: the main mix in the file, a stalled drive
that costs counted periods and never a late one, a full drive and a pulled one that stop the
session within the copy that met the fault and leave a readable file holding all that was
synced before it."""

import array
import glob
import math
import os
import random
import re
import shutil
import subprocess
import unittest
import wave

from test_sndharness import PERIOD_US, SNDHARNESS, HarnessRun

FUSEPULL = os.environ.get("FUSEPULL", "")


def write_tone(path, seconds):
    """A 1 kHz tone on the left wire of the microphone: it reaches the main mix alone."""
    tone = array.array("h")
    for n in range(int(seconds * 44100)):
        tone.extend((int(12000 * math.sin(2 * math.pi * 1000 * n / 44100)), 0))
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(44100)
        w.writeframes(tone.tobytes())


def drive_fault(stdout):
    """The drive's lines of a --drive run: the file's size at the last sync before the first
    failed write or sync (44, the bare header, when no sync came first), the period of that
    failure, and the writes and syncs tried after it as their offsets (None for a sync).
    None when nothing failed."""
    synced, fault = 44, None
    for line in stdout.splitlines():
        sync = re.match(r"(\d+) drive: (synced (\d+)|sync failed: .*)$", line)
        write = re.match(r"(\d+) drive: write of \d+ bytes at (-?\d+)( failed: .*)?$", line)
        if fault is not None:
            if sync or write:
                fault[2].append(None if sync else int(write.group(2)))
        elif sync and sync.group(3) is not None:
            synced = int(sync.group(3))
        elif sync or (write and write.group(3)):
            fault = (synced, int((sync or write).group(1)), [])
    return fault


def dropped_periods(stdout):
    """The periods the recorder's ring dropped, as the harness reports them: a copy to the
    drive that falls behind (a busy machine, a slow drive) drops whole periods of the mix."""
    return sum(int(n) for n in re.findall(r"^REC: ring overrun, (\d+) periods dropped$", stdout, re.M))


@unittest.skipUnless(SNDHARNESS, "SNDHARNESS names the program")
class Sessions(HarnessRun, unittest.TestCase):
    def test_a_drive_records_the_main_mix_as_a_session(self):
        # A 1 kHz tone on the microphone's left wire reaches the main mix alone; the session
        # must hold the main output, also when -s sends it out on the headphone channels.
        mic = self.path("mic.wav")
        write_tone(mic, 12)
        # The headphone volume at 0 keeps the tone off the headphone mix.
        script = self.path("hp_off.txt")
        with open(script, "w") as f:
            f.write("0 M cc 11 0\n")
        for swap, pace in ((False, 1), (True, 4)):
            with self.subTest(swap=swap):
                drive = self.path("drive-%d" % swap)
                os.mkdir(drive)
                out4 = self.path("o-%d.wav" % swap)
                r = self.run_harness((["-s"] if swap else []) + [
                    "--drive", drive, "--seconds", "10", "--script", script,
                    "--playback", "sim:pace=%d,out4=%s" % (pace, out4), "--capture", "sim:pace=%d,mic=%s" % (pace, mic)])
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                files = glob.glob(os.path.join(drive, "Quilo4_Sessions", "Quilo4_*_Session.wav"))
                self.assertEqual(len(files), 1, r.stdout)
                self.assertRegex(r.stdout, r"\n\d+ session %s\n" % re.escape(files[0]))
                with open(files[0], "rb") as f:
                    data = f.read()
                le32 = lambda at: int.from_bytes(data[at:at + 4], "little")
                self.assertEqual(le32(4), len(data) - 8)
                self.assertEqual(le32(40), len(data) - 44)
                with wave.open(files[0]) as w:
                    self.assertEqual((w.getnchannels(), w.getsampwidth(), w.getframerate()), (2, 2, 44100))
                rec = array.array("h", data[44:])
                frames = len(rec) // 2
                late = int(re.search(r"^late periods: (\d+)$", r.stdout, re.M).group(1))
                self.assert_ends_at_the_stop(r.stdout, frames, 441000, tight=pace == 1 and late == 0)
                with wave.open(out4) as w:
                    played = array.array("h", w.readframes(w.getnframes()))
                self.assertTrue(any(rec), "the tone was recorded")
                hp = (0, 2) if swap else (1, 3)
                self.assertFalse(any(played[4 * n + c] for n in range(len(played) // 4 - 44100, len(played) // 4) for c in hp),
                                 "the headphone mix is silent")
                self.assert_main_mix(rec, played, (1, 3) if swap else (0, 2), dropped_periods(r.stdout))

    def test_a_stalled_sync_costs_counted_periods_never_a_late_one(self):
        drive = self.path("drive")
        os.mkdir(drive)
        r = self.run_harness(["--drive", drive, "--seconds", "10", "--stall-sync", "1=4000"])
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        # The first copy reads nothing more from the ring until its stalled sync returns: the
        # ring fills to its room (all but one period) and each later period of the mix is
        # dropped and counted, which that copy reports once its sync is back. Counted in the
        # card's periods (a busy host makes them longer than 5.8 ms) from the harness's lines:
        # at least the periods from the start (by the time the harness saw it) to the sync's
        # return, less the ring's room; at most the periods from the start (not before the
        # harness asked for it) to the second copy's return, less the audio of both copies:
        # every period is in a copy or dropped.
        report = re.search(r"^REC: ring overrun, (\d+) periods dropped$", r.stdout, re.M)
        self.assertIsNotNone(report, r.stdout)
        dropped = int(report.group(1))
        syncs = [(int(m.group(1)), int(m.group(2)), m.start())
                 for m in re.finditer(r"^(\d+) drive: synced (\d+)$", r.stdout, re.M)]
        self.assertGreaterEqual(len(syncs), 2, r.stdout)
        self.assertLess(syncs[0][2], report.start(), r.stdout)
        self.assertLess(report.start(), syncs[1][2], "reported by the first copy")
        asked = int(re.search(r"^(\d+) start asked$", r.stdout, re.M).group(1))
        started = int(re.search(r"^(\d+) mRecordStartSnd ", r.stdout, re.M).group(1))
        room = (0x20000 - 256) // 256
        copied = (syncs[1][1] - 44) // 1024
        self.assertGreaterEqual(dropped, syncs[0][0] - started - room - 1, r.stdout)
        self.assertLessEqual(dropped, syncs[1][0] - asked - copied + 1, r.stdout)
        # The audio thread never waited for the recorder: no period late by anything like the
        # stall, nor by a sync. The card counts a period late from half a period on, which a
        # busy host's scheduling reaches without real-time priority (tens of late periods,
        # none beyond two periods, with or without the stall at a load of twice the cores):
        # the largest lateness stays a small fraction of the 4 s stall and of the ring's room,
        # with margin for a test machine running many tests at once.
        lateness = int(re.search(r"^largest lateness: (\d+) us$", r.stdout, re.M).group(1))
        self.assertLess(lateness, 50 * PERIOD_US, r.stdout)
        session = glob.glob(os.path.join(drive, "Quilo4_Sessions", "*.wav"))
        self.assertEqual(len(session), 1)
        with wave.open(session[0]) as w:
            frames = w.getnframes()
        # The harness asks for the stop once ten seconds are in the ring: the dropped periods are
        # not in them, and the file holds what the ring held when the stop took effect. The
        # stop waits while the recorder is in a copy and its sync, so on a busy host or a slow
        # drive the session runs on to the confirmation.
        self.assert_ends_at_the_stop(r.stdout, frames, 441000)

    def test_a_full_drive_stops_the_session_at_once_and_leaves_whole_blocks(self):
        probe = subprocess.run(["unshare", "--mount", "true"], capture_output=True)
        if probe.returncode != 0 or shutil.which("soxi") is None:
            self.skipTest("needs a mount namespace (root) and soxi")
        seeded = random.Random(33)
        mic = self.path("mic.wav")
        write_tone(mic, 9)
        for moment in range(20):
            # 0.7 s to 4.4 s of audio. The copies trail the mix by the ring's two seconds, so the
            # run lasts 9 s: the drive fills well before the harness would ask for the stop.
            size = seeded.randrange(32, 192) * 4096
            with self.subTest(size=size):
                drive = self.path("full-%d" % moment)
                kept = self.path("kept-%d" % moment)
                out4 = self.path("o4-%d.wav" % moment)
                os.mkdir(drive)
                inner = ("mount -t tmpfs -o size=%d tmpfs %s || exit 3; %s --drive %s --seconds 9 "
                         "--playback sim:pace=4,out4=%s --capture sim:pace=4,mic=%s; rc=$?; "
                         "cp -r %s/Quilo4_Sessions %s; exit $rc") % (size, drive, SNDHARNESS, drive, out4, mic, drive, kept)
                env = dict(os.environ, DECKHOST_TOOL_DIR=self.dir.name, DECKHOST_RT_SCHED="0")
                r = subprocess.run(["unshare", "--mount", "sh", "-c", inner], env=env, capture_output=True,
                                   text=True, timeout=120)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                self.assertIn("Recording stopped because of error -99\n", r.stderr)
                # Stopped by the fault, not by the harness: no stop request was needed.
                self.assertNotRegex(r.stdout, r"\n\d+ mRecordStopReq ")
                files = glob.glob(os.path.join(kept, "*.wav"))
                self.assertEqual(len(files), 1, r.stdout)
                with open(files[0], "rb") as f:
                    data = f.read()
                self.assertEqual(int.from_bytes(data[40:44], "little"), len(data) - 44)
                self.assertEqual((len(data) - 44) % 1024, 0)
                # The drive was full: the file holds all but its last partial block and page.
                self.assertGreater(len(data), size - 3 * 4096 - 1024)
                self.assert_stopped_within_one_copy(r.stdout, len(data) - 44)
                soxi = subprocess.run(["soxi", "-s", files[0]], capture_output=True, text=True)
                self.assertEqual(soxi.returncode, 0, soxi.stderr)
                self.assertEqual(int(soxi.stdout), (len(data) - 44) // 4)
                with wave.open(out4) as w:
                    played = array.array("h", w.readframes(w.getnframes()))
                self.assert_main_mix(array.array("h", data[44:]), played, (0, 2), dropped_periods(r.stdout))

    def test_a_pulled_drive_stops_the_session_at_once_and_keeps_what_was_synced(self):
        probe = subprocess.run(["unshare", "--mount", "true"], capture_output=True)
        if not FUSEPULL or probe.returncode != 0 or shutil.which("soxi") is None or not os.path.exists("/dev/fuse"):
            self.skipTest("needs fusepull, /dev/fuse, a mount namespace (root) and soxi")
        seeded = random.Random(34)
        mic = self.path("mic.wav")
        write_tone(mic, 40)
        for moment in range(20):
            pull_s = round(seeded.uniform(0.0, 2.5), 3)  # wall time after the copying started
            with self.subTest(pull_s=pull_s):
                backing = self.path("backing-%d" % moment)
                mount = self.path("mount-%d" % moment)
                out4 = self.path("pulled-%d.wav" % moment)
                os.mkdir(backing)
                os.mkdir(mount)
                log = self.path("pulled-%d.txt" % moment)
                # The waits end on what fusepull and the harness report, however busy the
                # machine: the mount in the mount table (or fusepull gone), and the harness's
                # line that the audio thread started copying the session (or the harness gone).
                # The pull then comes pull_s later.
                inner = ("%s %s %s & fuse=$!; "
                         "until grep -q ' %s ' /proc/self/mounts; do kill -0 $fuse 2>/dev/null || exit 4; sleep 0.05; done; "
                         "%s --drive %s --seconds 30 --playback sim:pace=4,out4=%s --capture sim:pace=4,mic=%s >%s & h=$!; "
                         "until grep -q '^[0-9]* mRecordStartSnd ' %s; do kill -0 $h 2>/dev/null || break; sleep 0.05; done; "
                         "sleep %s; kill -USR1 $fuse; wait $h; rc=$?; kill $fuse; wait $fuse; cat %s; exit $rc") % (
                    FUSEPULL, backing, mount, mount, SNDHARNESS, mount, out4, mic, log, log, pull_s, log)
                env = dict(os.environ, DECKHOST_TOOL_DIR=self.dir.name, DECKHOST_RT_SCHED="0")
                r = subprocess.run(["unshare", "--mount", "sh", "-c", inner], env=env, capture_output=True,
                                   text=True, timeout=300)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                self.assertIn("Recording stopped because of error -99\n", r.stderr)
                self.assertNotRegex(r.stdout, r"\n\d+ mRecordStopReq ")
                files = glob.glob(os.path.join(backing, "Quilo4_Sessions", "*.wav"))
                self.assertEqual(len(files), 1, r.stdout)
                with open(files[0], "rb") as f:
                    data = f.read()
                synced = int.from_bytes(data[40:44], "little")
                self.assertEqual(synced % 1024, 0)
                self.assertLessEqual(44 + synced, len(data))
                soxi = subprocess.run(["soxi", "-s", files[0]], capture_output=True, text=True)
                self.assertEqual(soxi.returncode, 0, soxi.stderr)
                self.assertEqual(int(soxi.stdout), synced // 4)
                self.assert_stopped_within_one_copy(r.stdout, synced)
                if synced:
                    with wave.open(out4) as w:
                        played = array.array("h", w.readframes(w.getnframes()))
                    self.assert_main_mix(array.array("h", data[44:44 + synced]), played, (0, 2),
                                         dropped_periods(r.stdout))

    def assert_ends_at_the_stop(self, stdout, frames, target, tight=False):
        """The session of a --drive run holds the frames the ring held when the harness asked
        for the stop, and then only what the audio thread copied until it confirmed the stop.
        The harness asks once the target is within a period and a half; a busy host can keep
        it waiting, so the session is measured against what the ring held when it asked (the
        harness's own count, never the dropped periods), and that against the target. The
        audio thread copies one more period after it sees the stop; tight: no more than that
        (a card on time). Otherwise the stop's message can wait for a busy host or for the
        recorder's copy and sync in hand, and the card copies until the harness sees the stop
        confirmed, never past it."""
        ask = re.search(r"\n(\d+) stop asked at (\d+) frames\n", stdout)
        self.assertIsNotNone(ask, stdout)
        asked = int(ask.group(2))
        self.assertGreaterEqual(asked, target - 384, stdout[-4000:])
        self.assertGreaterEqual(frames, asked, stdout[-4000:])
        if tight:
            self.assertLessEqual(frames - asked, 512, stdout[-4000:])
            return
        confirmed = re.search(r"\n(\d+) mRecordStopConfirm ", stdout)
        self.assertIsNotNone(confirmed, stdout)
        periods = int(confirmed.group(1)) - int(ask.group(1))
        self.assertLessEqual(frames - asked, max(1024, 256 * (periods + 2)), stdout[-4000:])

    def assert_stopped_within_one_copy(self, stdout, data_bytes):
        """The drive's first failed write or sync ended the session within the copy that met
        it: no sync and no audio write was tried after it (closing patches the header and
        nothing else) and the stop was asked within that copy; and the file's
        data_bytes of audio hold every frame the last sync before the fault made durable."""
        fault = drive_fault(stdout)
        self.assertIsNotNone(fault, stdout)
        synced, failed_at, after = fault
        self.assertEqual([at for at in after if at is None or at >= 44], [], stdout)
        # The copy that failed asks for the stop, some periods later at most; a recorder that
        # noticed only at its next copy would ask a copy's worth of audio (two seconds) later.
        stop = int(re.search(r"^(\d+) mRecordStopSnd ", stdout, re.M).group(1))
        self.assertLess(stop - failed_at, 88200 / 256 / 2, stdout)
        self.assertGreaterEqual(44 + data_bytes, synced, stdout)

    def assert_main_mix(self, rec, played, channels, dropped=0):
        """Each recorded period is a period the card played on the main channels: the 24-bit
        mix shifted right by 8 there, divided by 256 toward zero on the card. The card's own
        silence (an underrun) may lie between them, and so may, in all, as many periods as the
        harness reported dropped from the recorder's ring."""
        def main_period(p):
            return [(played[4 * (256 * p + k) + channels[0]], played[4 * (256 * p + k) + channels[1]]) for k in range(256)]

        def same(p, q):
            for k, (dl, dr) in enumerate(main_period(q)):
                for r, d in ((rec[2 * (256 * p + k)], dl), (rec[2 * (256 * p + k) + 1], dr)):
                    if not (r == d or (r == d - 1 and d <= 0)):
                        return False
            return True

        periods = len(rec) // 512
        played_periods = len(played) // (4 * 256)
        q = next((q for q in range(played_periods) if same(0, q)), None)
        self.assertIsNotNone(q, "the first recorded period was played")
        for p in range(1, periods):
            q += 1
            while q < played_periods and not same(p, q):
                if any(v for pair in main_period(q) for v in pair):
                    if dropped == 0:
                        break
                    dropped -= 1
                q += 1
            self.assertLess(q, played_periods, p)
            self.assertTrue(same(p, q), "recorded period %d differs from the played one" % p)



if __name__ == "__main__":
    unittest.main()
