#!/usr/bin/env python3
"""Runs the built analysis programs from outside and checks what a launcher sees: exit
statuses, printed text, the analysis files left on the drive and the record posted on the
analysis queue.

    trackscan_test.py GROUP --trackscan PATH --desktop PATH --mqtool PATH --source DIR --anafiles PATH

GROUP is one of: switches, refusals, analysis, queue, accented, damaged, interrupted, links,
failures, fulldrive. The analysis, queue and links groups use the system-wide queue
"/bak_analysis" and must not run beside anything else that does. The fulldrive group mounts small
drives in a mount namespace of its own and ends with 77 (skipped) where it cannot have one.
"""

import argparse
import hashlib
import json
import os
import random
import signal
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

QUEUE = "/bak_analysis"
RECORD_SIZE = 112
SONG_ID = "0123456789abcdef0123456789abcdef"

SHORT_USAGE = (b"usage: trackscan audioFileName rootFolder songId\n"
               b"             or\n"
               b"       trackscan --help\n")
HELP = (b"usage: trackscan audioFileName rootFolder songId\n"
        b"             or\n"
        b"       trackscan --version\n"
        b"             or\n"
        b"       trackscan --error-code\n"
        b"             or\n"
        b"       trackscan --help\n"
        b"\n\n"
        b"example: trackscan \"e:\\audio.mp3\" \"e:\" \"FE66E7B1E7D1C4B8AAA2FD5BB8B71A39\"\n"
        b"\n\n")
ERROR_CODES = (b"\nError Code\n"
               b"  84 - SONGANALYSIS_ERROR_OUTOFRANGE\n"
               b"  82 - SONGANALYSIS_ERROR_NOTSUPPORTED_NUMCHANS\n"
               b"  81 - SONGANALYSIS_ERROR_NOTSUPPORTED_BITRATE\n"
               b"  80 - SONGANALYSIS_ERROR_NOTSUPPORTED_SAMPLERATE\n"
               b"  79 - SONGANALYSIS_ERROR_NOTSUPPORTED_FILEFORMAT\n"
               b"  78 - SONGANALYSIS_ERROR_NOTSUPPORTED_CODECS\n"
               b"  77 - SONGANALYSIS_ERROR_FILECORRUPTED\n"
               b"  76 - SONGANALYSIS_ERROR_FILEFORMAT\n"
               b"  75 - SONGANALYSIS_ERROR_INCOMPATIBLEVERSION\n"
               b"  74 - SONGANALYSIS_ERROR_FILEERROR\n"
               b"  69 - SONGANALYSIS_ERROR_MODE\n"
               b"  68 - SONGANALYSIS_ERROR_NOTSUPPORTED\n"
               b"  67 - SONGANALYSIS_ERROR_OUTOFMEMORY\n"
               b"  66 - SONGANALYSIS_ERROR_ALREADYOPENED\n"
               b"  65 - SONGANALYSIS_ERROR_NOTOPENED\n")


class Checks(unittest.TestCase):
    """One test per group. A failed check is reported as a failed sub-test and the group goes on,
    so that one run reports all of them."""

    options = None  # the parsed command line

    def expect(self, ok, what):
        with self.subTest(what):
            self.assertTrue(ok, what)
        return ok

    def equal(self, got, want, what):
        return self.expect(got == want, f"{what}: got {got!r}, want {want!r}")

    def run_group(self, name):
        with tempfile.TemporaryDirectory(prefix="trackscan-test-") as work:
            GROUPS[name](self, self.options, work)


def run(program, *args, timeout=900):
    return subprocess.run([program, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)


def show(proc):
    return f"(status {proc.returncode}, stdout {proc.stdout[-400:]!r}, stderr {proc.stderr[-400:]!r})"


class Queue:
    """The analysis queue, made as deckhost makes it, through the queue tool."""

    def __init__(self, tool):
        self.tool = tool

    def _call(self, *args):
        proc = subprocess.run([self.tool, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
        if proc.returncode != 0:
            raise RuntimeError(f"mqtool {' '.join(args)}: {proc.stderr.decode(errors='replace')}")
        return proc.stdout

    def create(self, msgsize=RECORD_SIZE):
        self._call("create", QUEUE, "2", str(msgsize))

    def fill(self, count):
        self._call("fill", QUEUE, str(count))

    def drain(self):
        return self._call("drain", QUEUE)

    def remove(self):
        self._call("unlink", QUEUE)


# ---------------------------------------------------------------------------------------------
# Analysis files, read through the analysis-file reader


def analysis_files(root, product, song_id=SONG_ID):
    stem = os.path.join(root, f"Quilo{product}_Database", "analysis", song_id[:2], song_id[2:])
    return {ext: stem + "." + ext for ext in ("sar", "sek", "wfv")}


def read(path):
    with open(path, "rb") as f:
        return f.read()


def u32(data):
    return struct.unpack("<I", data[:4])[0]


def f32_bytes(value):
    return struct.pack("<f", value)


# The record fields deckhost stores from a posted record, with their offsets and types.
HANDED_OVER = [("quality", 4, "<i"), ("maxLengthInMs", 40, "<I"), ("beatsPerMinute", 56, "<f"),
               ("audioStart", 68, "<i"), ("audioEnd", 72, "<i"), ("refGain", 80, "<I"), ("peakValue", 84, "<I"),
               ("radioGain", 88, "<I"), ("audiophileGain", 92, "<I"), ("bitRate", 96, "<i"),
               ("durationInMs", 100, "<i")]


def examine(a, paths):
    """The reader's JSON reports of the given files, by path."""
    proc = subprocess.run([sys.executable, a.anafiles, "--json", *paths], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=120)
    reports = json.loads(proc.stdout)
    if isinstance(reports, dict):
        reports = [reports]
    return dict(zip(paths, reports))


def check_result_files(c, a, label, files, audio, options, tempo=120.0):
    """The three analysis files of one finished run. Returns the result file's report."""
    for path in files.values():
        if not c.expect(os.path.isfile(path), f"{label}: {path} written"):
            return {}
    reports = examine(a, list(files.values()))
    sar, sek, wfv = (reports[files[ext]] for ext in ("sar", "sek", "wfv"))
    for ext, report in (("sar", sar), ("sek", sek), ("wfv", wfv)):
        c.expect(report.get("seal_ok") is True, f"{label}: the .{ext} file is sealed")
    c.equal(sar.get("errors"), [], f"{label}: result file errors")
    c.equal(wfv.get("errors"), [], f"{label}: waveform file errors")
    c.equal(sar.get("version"), 0x03010500, f"{label}: result file version")
    c.equal(sar.get("rawdata", {}).get("private_"), 0, f"{label}: stored record's private slot")
    bpm = sar.get("bpm")
    c.expect(isinstance(bpm, float) and abs(bpm - tempo) <= 0.05, f"{label}: tempo {bpm} is {tempo} +- 0.05")
    c.equal(sar.get("audio_crc"), zlib.crc32(read(audio)), f"{label}: songcs is the audio file's CRC-32")
    c.equal(sar.get("seek_crc"), sek.get("seal_stored"), f"{label}: sekcs is the seek-table file's seal")
    c.equal(sar.get("waveform_crc"), wfv.get("seal_stored"), f"{label}: wfvcs is the waveform file's seal")
    comment = sar.get("comment", "")
    c.expect(comment.endswith("options =" + options), f"{label}: the comment ends with {options!r}: {comment!r}")
    return sar


def make_song(source, path, seconds, *extra):
    subprocess.run([os.path.join(source, "scripts", "sample_song"), path, str(seconds), *extra], check=True,
                   stderr=subprocess.DEVNULL, timeout=300)


# ---------------------------------------------------------------------------------------------
# Groups


def group_switches(c, a, work):
    cases = [
        # arguments, status, standard output, standard error
        (["--version"], 0, b"03010500", b""),
        (["--version", "extra"], 0, b"03010500", b""),
        (["--supports-hash"], 0, b"2\n", b""),
        (["--error-code"], 0, ERROR_CODES, b""),
        (["--sizeof"], 0, b"size of wfv = 8, size of sa = 112\n", b""),
        (["--help"], 0, HELP, b""),
        (["--Version"], 1, b"", SHORT_USAGE),
        (["nothing", "else"], 1, b"", SHORT_USAGE),
        ([], 1, b"", SHORT_USAGE),
    ]
    c.equal(len(HELP), 256, "long usage length")
    c.equal(len(SHORT_USAGE), 89, "short usage length")
    for program in (a.trackscan, a.desktop):
        name = os.path.basename(program)
        for args, status, out, err in cases:
            proc = run(program, *args)
            label = f"{name} {' '.join(args)}"
            c.equal(proc.returncode, status, f"{label}: status")
            c.equal(proc.stdout, out, f"{label}: standard output")
            c.equal(proc.stderr, err, f"{label}: standard error")
        proc = run(program, "--buildtime")
        text = proc.stdout.decode()
        date, _, time = text.partition("-")
        c.expect(proc.returncode == 0 and len(date) == 8 and date.isdigit() and time.isdigit(),
                 f"{name} --buildtime: {text!r}")


def group_refusals(c, a, work):
    """Command lines that are usage errors, and runs that fail: each with its status, its reason
    on standard error, and nothing left under the drive folder."""
    song = os.path.join(work, "song.wav")
    make_song(a.source, song, 2)
    ogg = os.path.join(work, "song.ogg")
    with open(ogg, "wb") as f:
        f.write(read(song))
    missing = os.path.join(work, "missing.wav")
    root = os.path.join(work, "drive")
    not_a_folder = os.path.join(work, "file")
    with open(not_a_folder, "wb") as f:
        f.write(b"x")
    usage = SHORT_USAGE
    cases = [
        # label, arguments, status, texts standard error holds in order (the short usage follows
        # every usage error)
        ("invalid product", [song, root, SONG_ID, "-p6"], 1,
         [b"invalid product 6, use -p4 or -p8\n", usage]),
        ("invalid product before the paths", ["song.wav", "drive", SONG_ID, "-p6"], 1,
         [b"invalid product 6, use -p4 or -p8\n", usage]),
        ("product that is no number", [song, root, SONG_ID, "-pfour"], 1,
         [b"invalid product four, use -p4 or -p8\n", usage]),
        ("out-of-range value", [song, root, SONG_ID, "-g", "99999999999"], 1,
         [b"ERROR: option grid-mode = 99999999999 is out of range (0, 2)\n", usage]),
        ("out-of-range value beside the launcher's options", [song, root, SONG_ID, "-g0", "-p4", "-m2"], 1,
         [b"ERROR: option bpm-mode = 2 is out of range (0, 1)\n", usage]),
        ("tempo out of range", [song, root, SONG_ID, "--bpm=20"], 1,
         [b"ERROR: option bpm 20 is out of range (40, 300)\n", usage]),
        ("value that is no number", [song, root, SONG_ID, "-n", "1x"], 1,
         [b"ERROR: option anchor = '1x' is not a number\n", usage]),
        ("unknown long option", [song, root, SONG_ID, "--frobnicate"], 1,
         [b"unknown option --frobnicate\n", usage]),
        ("unknown short option", [song, root, SONG_ID, "-p4", "-x"], 1, [b"unknown option -x\n", usage]),
        ("missing value", [song, root, SONG_ID, "-p4", "-g"], 1, [b"option -g needs a value\n", usage]),
        ("option before the song id", [song, root, "-p4", SONG_ID], 1,
         [b"unexpected argument '" + SONG_ID.encode() + b"'", b"invalid songId '-p4'", usage]),
        ("option before the song id, alone", [song, root, "-p4"], 1, [b"invalid songId '-p4'", usage]),
        ("extra argument", [song, root, SONG_ID, "-p4", "extra"], 1,
         [b"unexpected argument 'extra': only options follow the song id\n", usage]),
        ("short song id", [song, root, "ab", "-p4"], 1, [b"invalid songId 'ab'", usage]),
        ("song id with a folder", [song, root, "ab/../../../x", "-p4"], 1, [b"invalid songId 'ab/../../../x'", usage]),
        ("song id naming the parent folder", [song, root, ".." + SONG_ID[2:], "-p4"], 1,
         [b"invalid songId '..", usage]),
        ("relative root", [song, "drive", SONG_ID, "-p4"], 1, [b"Please use absolute path\n"]),
        ("relative audio file", ["song.wav", root, SONG_ID, "-p4"], 1, [b"Please use absolute path\n"]),
        # Runs that fail once the command line is good.
        ("missing drive folder", [song, os.path.join(work, "unplugged"), SONG_ID, "-p4"], 74,
         [b"unplugged' cannot be used: No such file or directory", b"(err = 74: the drive folder is not there;"]),
        ("drive folder that is a file", [song, not_a_folder, SONG_ID, "-p4"], 74,
         [b"cannot be used: Not a directory", b"(err = 74:"]),
        ("drive folder that cannot be written", [song, "/proc", SONG_ID, "-p4"], 74,
         [b"cannot be written", b"(err = 74: the analysis folder cannot be written;"]),
        ("missing audio file", [missing, root, SONG_ID, "-p4"], 74,
         [b"missing.wav", b"(err = 74: a file could not be read or written;"]),
        ("unsupported format, default product", [ogg, root, SONG_ID], 76,
         [b"(err = 76: the audio file's format cannot be read;"]),
    ]
    for program in (a.trackscan, a.desktop):
        name = os.path.basename(program)
        os.mkdir(root)
        for label, args, status, errs in cases:
            proc = run(program, *args, timeout=120)
            what = f"{name}, {label}"
            c.equal(proc.returncode, status, f"{what}: status {show(proc)}")
            at = 0
            for err in errs:
                found = proc.stderr.find(err, at)
                if not c.expect(found >= 0, f"{what}: standard error holds {err!r} (in order): {proc.stderr!r}"):
                    break
                at = found + len(err)
            c.expect(b"completed" not in proc.stdout, f"{what}: no completion line: {proc.stdout!r}")
            c.expect(not os.listdir(root), f"{what}: nothing left under the root: {os.listdir(root)}")
        c.expect(not os.path.exists(os.path.join(work, "unplugged")), f"{name}: no folder made for a missing drive")
        shutil.rmtree(root)


def group_analysis(c, a, work):
    """The launcher's own call on a three-minute song, on both programs, with the queue there."""
    song = os.path.join(work, "song.wav")
    make_song(a.source, song, 180)
    queue = Queue(a.mqtool)
    try:
        for program, posts in ((a.trackscan, True), (a.desktop, False)):
            name = os.path.basename(program)
            root = os.path.join(work, name)
            os.mkdir(root)
            queue.create()
            proc = run(program, song, root, SONG_ID, "-g0", "-p4")
            if not c.equal(proc.returncode, 0, f"{name}: status {show(proc)}"):
                continue
            c.expect(f"Starting analysis of '{song}' (songid={SONG_ID})\n".encode() in proc.stdout,
                     f"{name}: start line")
            c.expect(f"Analysis of '{song}' completed (err = 0; CPU time used = ".encode() in proc.stdout,
                     f"{name}: completion line")
            sar = check_result_files(c, a, name, analysis_files(root, 4), song, " -g0 -p4")
            # Every file the run wrote, the device's companions included, reads clean.
            folder = os.path.dirname(analysis_files(root, 4)["sar"])
            written = sorted(os.path.join(folder, f) for f in os.listdir(folder))
            c.equal(len(written), 5 if program == a.trackscan else 3,
                    f"{name}: files written (the device adds two companions): {written}")
            proc = subprocess.run([sys.executable, a.anafiles, *written], stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, timeout=120)
            c.equal(proc.returncode, 0, f"{name}: anafiles.py on every file written {show(proc)}")
            posted = queue.drain()
            if not posts:
                c.equal(len(posted), 0, f"{name}: bytes posted on the queue")
                continue
            if not c.equal(len(posted), RECORD_SIZE, f"{name}: one record posted"):
                continue
            c.equal(u32(posted[108:]), 0, f"{name}: posted record's private slot")
            if isinstance(sar.get("bpm"), float):
                c.equal(posted[56:60], f32_bytes(sar["bpm"]), f"{name}: posted tempo is the stored tempo")
            stored = sar.get("rawdata", {})
            for field, offset, code in HANDED_OVER:
                value = struct.unpack_from(code, posted, offset)[0]
                c.equal(value, stored.get(field), f"{name}: posted {field} is the stored one")
    finally:
        queue.remove()


def group_queue(c, a, work):
    """How the device program hands its record over when the queue is missing, full or unfit."""
    song = os.path.join(work, "song.wav")
    make_song(a.source, song, 10)
    queue = Queue(a.mqtool)
    filler = bytes([0xA5]) * RECORD_SIZE
    try:
        cases = [
            # label, queue message size or None for no queue, records already in it,
            # status, a text standard error holds, what the queue holds afterwards
            ("no queue", None, 0, 0, b"", None),
            ("full queue", RECORD_SIZE, 2, 113, b"the queue is full", filler * 2),
            ("queue of smaller messages", 64, 0, 113, b"cannot send", b""),
        ]
        for label, msgsize, prefilled, status, err, after in cases:
            queue.remove()
            if msgsize is not None:
                queue.create(msgsize)
                queue.fill(prefilled)
            root = os.path.join(work, label.replace(" ", "_"))
            os.mkdir(root)
            proc = run(a.trackscan, song, root, SONG_ID, "-g0", "-p4", timeout=120)
            c.equal(proc.returncode, status, f"{label}: status {show(proc)}")
            c.expect(err in proc.stderr, f"{label}: standard error holds {err!r}: {proc.stderr!r}")
            line = (f"(err = {status};" if status == 0 else f"(err = {status}: ").encode()
            c.expect(line in (proc.stdout if status == 0 else proc.stderr), f"{label}: the last line shows {status}")
            c.expect(os.path.isfile(analysis_files(root, 4)["sar"]), f"{label}: the result file is written")
            if after is not None:
                c.equal(queue.drain(), after, f"{label}: queue contents afterwards")
    finally:
        queue.remove()


def group_accented(c, a, work):
    """A drum loop whose bar opens with a beat 6 dB louder than the other three: the tempo
    stays that of the loop on both programs."""
    song = os.path.join(work, "accented.wav")
    make_song(a.source, song, 60, "120", "6")
    for program in (a.trackscan, a.desktop):
        name = os.path.basename(program)
        root = os.path.join(work, name)
        os.mkdir(root)
        proc = run(program, song, root, SONG_ID, "-g0", "-p4")
        if c.equal(proc.returncode, 0, f"{name}: status {show(proc)}"):
            check_result_files(c, a, name, analysis_files(root, 4), song, " -g0 -p4")


def damage(data, start, flips, seed):
    """Single bits flipped at positions from start on, the same on every run."""
    data = bytearray(data)
    rng = random.Random(seed)
    for _ in range(flips):
        at = rng.randrange(start, len(data))
        data[at] ^= 1 << rng.randrange(8)
    return bytes(data)


def tool(*argv):
    """Runs a host encoder; False when it is not installed."""
    try:
        return subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=300).returncode == 0
    except OSError:
        return False


def group_damaged(c, a, work):
    """A damaged frame costs that frame: the rest of the song is analysed. A file that cannot be
    decoded to a usable length fails as a corrupted file, says why and leaves nothing."""
    song = os.path.join(work, "song.wav")
    make_song(a.source, song, 20)
    fixtures = []  # (label, path, whole song)
    clean = os.path.join(work, "clean.aac")
    if c.expect(tool("ffmpeg", "-loglevel", "error", "-y", "-i", song, "-c:a", "aac", "-b:a", "128k", "-f",
                     "adts", clean), "ffmpeg makes the ADTS fixture"):
        path = os.path.join(work, "flipped.aac")
        with open(path, "wb") as f:
            f.write(damage(read(clean), 2000, 40, 1))
        fixtures.append(("ADTS with flipped bits", path, True))
    clean = os.path.join(work, "clean.flac")
    if c.expect(tool("flac", "--silent", "--force", "-o", clean, song), "flac makes the FLAC fixture"):
        data = bytearray(read(clean))
        data[len(data) // 2] ^= 0x10
        path = os.path.join(work, "badframe.flac")
        with open(path, "wb") as f:
            f.write(bytes(data))
        fixtures.append(("FLAC with a bad frame", path, True))
    noise = os.path.join(work, "noise.mp3")
    with open(noise, "wb") as f:
        f.write(random.Random(2).randbytes(65536))
    fixtures.append(("random bytes named .mp3", noise, False))

    for program in (a.trackscan, a.desktop):
        name = os.path.basename(program)
        for label, path, whole in fixtures:
            what = f"{name}, {label}"
            root = os.path.join(work, "drive")
            os.mkdir(root)
            proc = run(program, path, root, SONG_ID, "-g0", "-p4")
            if whole:
                if c.equal(proc.returncode, 0, f"{what}: status {show(proc)}"):
                    files = analysis_files(root, 4)
                    reports = examine(a, list(files.values()))
                    for ext, file in files.items():
                        c.expect(reports[file].get("seal_ok") is True, f"{what}: the .{ext} file is sealed")
                    length = reports[files["sar"]].get("lenms") or 0
                    c.expect(19000 <= length <= 20500, f"{what}: {length} ms of the 20 s song analysed")
                    c.expect(reports[files["sar"]].get("nbeats", 0) >= 36, f"{what}: beats to the song's end")
            else:
                c.equal(proc.returncode, 77, f"{what}: status {show(proc)}")
                c.expect(b"is damaged" in proc.stderr, f"{what}: the reason on standard error: {proc.stderr!r}")
                c.expect(f"Analysis of '{path}' failed (err = 77: the audio file is damaged;".encode()
                         in proc.stderr, f"{what}: the failure line on standard error")
                c.expect(b"completed" not in proc.stdout, f"{what}: no completion line")
                c.expect(not os.listdir(root), f"{what}: nothing left under the root: {os.listdir(root)}")
            shutil.rmtree(root)


def group_interrupted(c, a, work):
    """A run stopped by SIGTERM (deckhost's watchdog) or SIGINT in either pass leaves no seek
    table, sealed or not, no file written aside and no folder it made, and ends by the signal."""
    song = os.path.join(work, "song.mp3")
    make_song(a.source, song, 120)
    markers = (b"*** building seek table ***", b"*** analyzing ***")
    for program in (a.trackscan, a.desktop):
        name = os.path.basename(program)
        for marker in markers:
            for sig, earlier in ((signal.SIGTERM, False), (signal.SIGINT, True)):
                what = f"{name}, {sig.name} after {marker.decode()}" + (", beside an earlier song" if earlier else "")
                root = os.path.join(work, "drive")
                os.mkdir(root)
                folder = os.path.dirname(analysis_files(root, 4)["sar"])
                other = os.path.join(folder, "00000000000000000000000000000.sar")
                if earlier:
                    os.makedirs(folder)
                    with open(other, "wb") as f:
                        f.write(b"an earlier song")
                proc = subprocess.Popen([program, song, root, SONG_ID, "-g0", "-p4"], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
                seen = False
                for line in proc.stdout:
                    if marker in line:
                        proc.send_signal(sig)
                        seen = True
                        break
                out, err = proc.communicate(timeout=600)
                c.expect(seen, f"{what}: the run got there")
                c.equal(proc.returncode, -sig, f"{what}: ended by the signal (stderr {err[-300:]!r})")
                c.expect(f"stopped by signal {int(sig)}: nothing written.".encode() in err,
                         f"{what}: says so on standard error: {err!r}")
                left = sorted(os.path.relpath(os.path.join(d, f), root)
                              for d, dirs, files in os.walk(root) for f in dirs + files)
                expected = sorted(os.path.relpath(p, root) for p in
                                  ([other, folder, os.path.dirname(folder), os.path.dirname(os.path.dirname(folder))]
                                   if earlier else []))
                c.equal(left, expected, f"{what}: what is left under the root")
                shutil.rmtree(root)


def tree_of(folder):
    """Every path under folder and the folder itself, with its modification time (a folder made
    and taken away again inside changes it), and a link shown as where it points."""
    found = [(".", os.lstat(folder).st_mtime_ns)]
    for base, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(base, name)
            rel = os.path.relpath(path, folder)
            found.append((rel + (" -> " + os.readlink(path) if os.path.islink(path) else ""),
                          os.lstat(path).st_mtime_ns))
    return sorted(found)


def group_links(c, a, work):
    """Drives that plant symbolic links where the analysis writes: the analysis folder's levels,
    the analysis files and the companions named after the song. Nothing outside the drive is
    written or made, a refused level is named, and the run fails with the file error. The song is
    an MP3 file, whose analysis writes a seek table too."""
    song = os.path.join(work, "song.mp3")
    make_song(a.source, song, 4)
    stem = os.path.join("Quilo4_Database", "analysis", SONG_ID[:2], SONG_ID[2:])
    hash_folder = os.path.dirname(stem)
    sentinel = b"the unit's own file\n" * 50
    cases = [
        # label, the level or file that is a link (relative to the drive), link to the outside
        # folder (else to the sentinel file), status, text standard error holds, device only
        ("database folder", "Quilo4_Database", True, 74, b"Quilo4_Database is a symbolic link", False),
        ("analysis folder", "Quilo4_Database/analysis", True, 74, b"analysis is a symbolic link", False),
        ("hash folder", hash_folder, True, 74, hash_folder.encode() + b" is a symbolic link", False),
        # Put in place by a rename: the link is replaced, never written through.
        ("beat-marker companion", os.path.join(hash_folder, "song.mp3.beatmark.wav"), False, 0, b"", True),
        ("result file", stem + ".sar", False, 0, b"", False),
        ("seek-table file", stem + ".sek", False, 0, b"", False),
        ("waveform file", stem + ".wfv", False, 0, b"", False),
    ]
    queue = Queue(a.mqtool)
    try:
        for program in (a.trackscan, a.desktop):
            name = os.path.basename(program)
            for label, planted, to_folder, status, err, device_only in cases:
                if device_only and program != a.trackscan:
                    continue
                what = f"{name}, {label} a link"
                case = os.path.join(work, "case")
                shutil.rmtree(case, ignore_errors=True)
                drive, outside = os.path.join(case, "drive"), os.path.join(case, "outside")
                os.makedirs(os.path.dirname(os.path.join(drive, planted)))
                os.makedirs(outside)
                with open(os.path.join(outside, "local.db"), "wb") as f:
                    f.write(sentinel)
                os.symlink(outside if to_folder else os.path.join(outside, "local.db"), os.path.join(drive, planted))
                before = tree_of(outside)
                queue.create()
                proc = run(program, song, drive, SONG_ID, "-g0", "-p4")
                queue.remove()
                c.equal(proc.returncode, status, f"{what}: status {show(proc)}")
                c.expect(err in proc.stderr, f"{what}: standard error holds {err!r}: {proc.stderr[-600:]!r}")
                c.equal(tree_of(outside), before, f"{what}: what lies outside the drive")
                c.equal(read(os.path.join(outside, "local.db")), sentinel, f"{what}: the file outside the drive")
        # A song that is a device or a pipe is never read, on the drive or off it.
        drive = os.path.join(work, "case", "drive")
        os.symlink("/dev/zero", os.path.join(drive, "zero.wav"))
        os.mkfifo(os.path.join(drive, "pipe.wav"))
        songs = [(os.path.join(drive, "zero.wav"), b"it is a symbolic link"),
                 (os.path.join(drive, "pipe.wav"), b"it is no regular file"), ("/dev/zero", b"it is no regular file")]
        for program in (a.trackscan, a.desktop):
            for path, reason in songs:
                proc = run(program, path, drive, SONG_ID, "-g0", "-p4", timeout=60)
                what = f"{os.path.basename(program)}, {path}"
                c.equal(proc.returncode, 77, f"{what}: status {show(proc)}")
                c.expect(b"cannot be analysed: " + reason in proc.stderr, f"{what}: the refusal: {proc.stderr!r}")
    finally:
        queue.remove()


def drive_state(root):
    """Every path under root: a file as its bytes' digest and its modification time, a link as
    where it points, a folder as a folder (its own times change when a file is made and removed
    in it, which a failed run may do)."""
    state = {}
    for base, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(base, name)
            st = os.lstat(path)
            rel = os.path.relpath(path, root)
            if stat.S_ISLNK(st.st_mode):
                state[rel] = "link to " + os.readlink(path)
            elif stat.S_ISDIR(st.st_mode):
                state[rel] = "folder"
            elif stat.S_ISREG(st.st_mode):
                state[rel] = (hashlib.sha256(read(path)).hexdigest(), st.st_mtime_ns)
            else:
                state[rel] = "special"
    return state


def read_unseen(path):
    """A file's bytes, read without setting its access time."""
    fd = os.open(path, os.O_RDONLY | os.O_NOATIME)
    with os.fdopen(fd, "rb") as f:
        return f.read()


def outside_state(folder):
    """What a run must not touch off the drive: every file's bytes and times, access time too."""
    state = {}
    for base, dirs, files in os.walk(folder):
        for name in files:
            path = os.path.join(base, name)
            st = os.lstat(path)
            state[os.path.relpath(path, folder)] = (hashlib.sha256(read_unseen(path)).hexdigest(),
                                                    st.st_mtime_ns, st.st_atime_ns)
    return state


def age_access_times(folder):
    """Access times two days older than the modification times, so that any read of the files
    shows in their access time whatever the mount's atime policy (relatime included)."""
    for base, dirs, files in os.walk(folder):
        for name in files:
            path = os.path.join(base, name)
            st = os.lstat(path)
            os.utime(path, ns=(st.st_mtime_ns - 2 * 86400 * 10**9, st.st_mtime_ns))


def check_left_as_it_was(c, what, before, after):
    """A failed run: no path it made, none it took away, every file as it was."""
    added = sorted(set(after) - set(before))
    gone = sorted(set(before) - set(after))
    changed = sorted(p for p in set(before) & set(after) if before[p] != after[p])
    c.equal((added, gone, changed), ([], [], []), f"{what}: paths (added, gone, changed) on the drive")


def check_analysed(c, what, root, before, after, song=None):
    """A run that succeeded: its three analysis files (and the folders to them) are new or
    replace earlier ones, and so are the device's companions named after the song when `song`
    (its file name) is given; nothing else on the drive changed; no file written aside is left."""
    files = analysis_files(root, 4)
    folder = os.path.relpath(os.path.dirname(files["sar"]), root)
    ours = {os.path.relpath(p, root) for p in files.values()}
    if song is not None:
        ours |= {p for p in after if os.path.dirname(p) == folder and os.path.basename(p).startswith(song + ".")}
    levels = {folder, os.path.dirname(folder), os.path.dirname(os.path.dirname(folder))}
    for path in sorted(ours):
        c.expect(path in after, f"{what}: {path} written")
    added = sorted(set(after) - set(before) - ours - levels)
    gone = sorted(set(before) - set(after))
    changed = sorted(p for p in set(before) & set(after) - ours if before[p] != after[p])
    c.equal((added, gone, changed), ([], [], []), f"{what}: other paths (added, gone, changed) on the drive")


def flac_frames_start(data):
    """Where the first frame of a FLAC file starts: after "fLaC" and the metadata blocks."""
    at, last = 4, False
    while not last and at + 4 <= len(data):
        last = data[at] & 0x80 != 0
        at += 4 + int.from_bytes(data[at + 1:at + 4], "big")
    return at


def group_failures(c, a, work):
    """Runs that fail, each on a drive made for it, in both configurations: the status, and the
    drive as it was before: no file or folder the run made left, the files that were there (an
    earlier analysis of the song included) as they were, and nothing off the drive read or
    written. A failed analysis must never leave a set of files the unit's scheduler would take
    over."""
    song = os.path.join(work, "song.wav")
    make_song(a.source, song, 4)
    flac = os.path.join(work, "song.flac")
    have_flac = c.expect(tool("flac", "--silent", "--force", "-o", flac, song), "flac makes the FLAC fixture")
    long_name = "歌" * 80 + ".wav"  # 240 bytes of name: no companion name fits beside it

    # Each case lays out a drive (song, earlier files, planted links) and returns the song's path.
    def plain(drive, outside):
        shutil.copy(song, os.path.join(drive, "song.wav"))
        return os.path.join(drive, "song.wav")

    def long_named(drive, outside):
        shutil.copy(song, os.path.join(drive, long_name))
        return os.path.join(drive, long_name)

    def earlier_analysis(drive):
        """The song's files from an earlier run."""
        shutil.copy(song, os.path.join(drive, "earlier.wav"))
        # The desktop program: it posts no record anywhere.
        proc = run(a.desktop, os.path.join(drive, "earlier.wav"), drive, SONG_ID, "-g0", "-p4")
        if proc.returncode != 0:
            raise RuntimeError(f"the earlier analysis failed {show(proc)}")
        os.remove(os.path.join(drive, "earlier.wav"))

    def long_named_over_earlier(drive, outside):
        earlier_analysis(drive)
        return long_named(drive, outside)

    def damaged_flac(drive, outside):
        data = bytearray(read(flac))
        for at in range(flac_frames_start(data) + 8, len(data), 64):
            data[at] ^= 0xFF
        with open(os.path.join(drive, "damaged.flac"), "wb") as f:
            f.write(data)
        return os.path.join(drive, "damaged.flac")

    def damaged_flac_over_earlier(drive, outside):
        earlier_analysis(drive)
        return damaged_flac(drive, outside)

    def header_only(drive, outside):
        with open(os.path.join(drive, "header.wav"), "wb") as f:
            f.write(read(song)[:44])
        return os.path.join(drive, "header.wav")

    def fifo(drive, outside):
        os.mkfifo(os.path.join(drive, "pipe.wav"))
        return os.path.join(drive, "pipe.wav")

    def linked_off(drive, outside):
        shutil.copy(song, os.path.join(outside, "song.wav"))
        os.symlink(os.path.join(outside, "song.wav"), os.path.join(drive, "song.wav"))
        return os.path.join(drive, "song.wav")

    def folder_linked_off(drive, outside):
        os.makedirs(os.path.join(drive, "Quilo4_Database"))
        os.makedirs(os.path.join(outside, "analysis", SONG_ID[:2]))
        with open(os.path.join(outside, "analysis", SONG_ID[:2], "other.sar"), "wb") as f:
            f.write(b"the unit's own file")
        os.symlink(os.path.join(outside, "analysis"), os.path.join(drive, "Quilo4_Database", "analysis"))
        return plain(drive, outside)

    def result_place_taken(drive, outside):
        """An earlier analysis whose result file's place a folder holds: the new files cannot all
        go in place, and the earlier seek-table and waveform files must come back."""
        earlier_analysis(drive)
        sar = analysis_files(drive, 4)["sar"]
        os.remove(sar)
        os.makedirs(os.path.join(sar, "inside"))
        return plain(drive, outside)

    cases = [
        # label, lays out the drive, status of trackscan, of trackscan-desktop (0: it succeeds,
        # as the desktop program writes no companions), needs flac
        ("long name", long_named, 74, 0, False),
        ("long name over an earlier analysis", long_named_over_earlier, 74, 0, False),
        ("damaged FLAC", damaged_flac, 77, 77, True),
        ("damaged FLAC over an earlier analysis", damaged_flac_over_earlier, 77, 77, True),
        ("header-only WAV", header_only, 77, 77, False),
        ("FIFO song", fifo, 77, 77, False),
        ("song linked off the root", linked_off, 77, 77, False),
        ("analysis folder linked off the root", folder_linked_off, 74, 74, False),
        ("result file's place taken by a folder", result_place_taken, 74, 74, False),
    ]
    for program in (a.trackscan, a.desktop):
        name = os.path.basename(program)
        for label, lay_out, device_status, desktop_status, needs_flac in cases:
            if needs_flac and not have_flac:
                continue
            status = device_status if program == a.trackscan else desktop_status
            what = f"{name}, {label}"
            case = os.path.join(work, "case")
            shutil.rmtree(case, ignore_errors=True)
            drive, outside = os.path.join(case, "drive"), os.path.join(case, "outside")
            os.makedirs(drive)
            os.makedirs(outside)
            audio = lay_out(drive, outside)
            age_access_times(outside)
            before, outside_before = drive_state(drive), outside_state(outside)
            proc = run(program, audio, drive, SONG_ID, "-g0", "-p4", timeout=300)
            after = drive_state(drive)
            c.equal(proc.returncode, status, f"{what}: status {show(proc)}")
            if status == 0:
                check_analysed(c, what, drive, before, after)
            else:
                check_left_as_it_was(c, what, before, after)
                c.expect(f"failed (err = {status}: ".encode() in proc.stderr, f"{what}: the failure line")
            c.equal(outside_state(outside), outside_before, f"{what}: the files off the drive")


def group_fulldrive(c, a, work):
    """A drive that fills up while the analysis writes: for each room left on a small drive,
    from none up to what the analysis needs, a failed run leaves the drive as it was, an earlier
    analysis of the song included. Needs its own mount namespace (root); skipped elsewhere."""
    if os.environ.get("TRACKSCAN_TEST_PRIVATE_MOUNT") != "1":
        print("SKIP: no mount namespace of its own to mount a small drive in", file=sys.stderr)
        sys.exit(77)
    song = os.path.join(work, "song.mp3")  # an MP3 file: its analysis writes a seek table too
    make_song(a.source, song, 4)
    mount = os.path.join(work, "mnt")
    os.mkdir(mount)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", mount],
                      stderr=subprocess.PIPE).returncode != 0:
        print("SKIP: a small drive cannot be mounted here", file=sys.stderr)
        sys.exit(77)
    subprocess.run(["umount", mount], check=True)
    step_kb = 4
    for program in (a.trackscan, a.desktop):
        name = os.path.basename(program)
        for earlier in (False, True):
            failed_runs = 0
            for room_kb in range(0, 256, step_kb):
                what = f"{name}, {room_kb} kB left" + (", over an earlier analysis" if earlier else "")
                subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", mount], check=True)
                try:
                    shutil.copy(song, os.path.join(mount, "song.mp3"))
                    if earlier:
                        proc = run(program, os.path.join(mount, "song.mp3"), mount, SONG_ID, "-g0", "-p4")
                        if not c.equal(proc.returncode, 0, f"{what}: the earlier analysis {show(proc)}"):
                            break
                    free = os.statvfs(mount)
                    fill = free.f_bavail * free.f_frsize - room_kb * 1024
                    if fill > 0:
                        with open(os.path.join(mount, "filler"), "wb") as f:
                            f.write(bytes(fill))
                    before = drive_state(mount)
                    proc = run(program, os.path.join(mount, "song.mp3"), mount, SONG_ID, "-g0", "-p4")
                    after = drive_state(mount)
                finally:
                    subprocess.run(["umount", mount], check=True)
                if proc.returncode == 0:
                    check_analysed(c, what, mount, before, after, "song.mp3" if program == a.trackscan else None)
                    break
                failed_runs += 1
                c.equal(proc.returncode, 74, f"{what}: status {show(proc)}")
                check_left_as_it_was(c, what, before, after)
            # The drive filled at several points of the run, not only before its first write.
            c.expect(failed_runs >= 3, f"{name}: runs that met a full drive: {failed_runs}")


GROUPS = {
    "failures": group_failures,
    "fulldrive": group_fulldrive,
    "links": group_links,
    "accented": group_accented,
    "damaged": group_damaged,
    "interrupted": group_interrupted,
    "switches": group_switches,
    "refusals": group_refusals,
    "analysis": group_analysis,
    "queue": group_queue,
}


def private_queues():
    """Runs this check again with message queues and mounts of its own, where unshare allows it.

    The device program posts to the machine-wide "/bak_analysis": another test run on the same
    machine (a second checkout, a developer's deckhost) would see this check's records or fill
    its queue. CTest's resource lock only separates the tests of one run. The small drives of
    the fulldrive group are mounted where nobody else sees them and go with the check.
    """
    if os.environ.get("TRACKSCAN_TEST_PRIVATE_IPC") == "1":
        return
    for prefix, mounts in ((["unshare", "--ipc", "--mount", "--propagation", "private", "--"], True),
                           (["unshare", "--ipc", "--"], False)):
        try:
            usable = subprocess.run(prefix + ["true"], stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL).returncode == 0
        except OSError:
            usable = False
        if usable:
            os.environ["TRACKSCAN_TEST_PRIVATE_IPC"] = "1"
            if mounts:
                os.environ["TRACKSCAN_TEST_PRIVATE_MOUNT"] = "1"
            sys.stdout.flush()
            os.execvp(prefix[0], prefix + [sys.executable] + sys.argv)


def main():
    private_queues()
    parser = argparse.ArgumentParser()
    parser.add_argument("group", choices=sorted(GROUPS))
    parser.add_argument("--trackscan", required=True)
    parser.add_argument("--desktop", required=True)
    parser.add_argument("--mqtool", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--anafiles", required=True)
    Checks.options = parser.parse_args()
    unittest.main(argv=[sys.argv[0], "Checks.test_" + Checks.options.group])


for _name in GROUPS:
    setattr(Checks, "test_" + _name, lambda self, name=_name: self.run_group(name))

if __name__ == "__main__":
    main()
