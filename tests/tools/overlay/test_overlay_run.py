"""overlay_run draws scripted decks into file framebuffers; fbdump turns them into pictures."""
import os
import shutil
import struct
import subprocess
import tempfile
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
GOLDEN = os.path.join(HERE, "golden_compose.png")
DECK_A = "A:synthetic:bpm=120,pos=60000,hot1=61000,cue=59000"

WHITE = (255, 255, 255)
GREY = (123, 125, 123)
RED = (222, 20, 16)
BLACK = (0, 0, 0)


def read_png(path):
    """8-bit RGB, non-interlaced PNGs as fbdump writes them: (width, height, rows of pixels)."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert (depth, colour) == (8, 2), "not 8-bit RGB"
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * 3
    rows, prev = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 3] if i >= 3 else 0
            b = prev[i]
            c = prev[i - 3] if i >= 3 else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x * 3:x * 3 + 3]) for x in range(width)])
        prev = line
    return width, height, rows


def write_png(path, width, height, rgb):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    raw = b"".join(b"\0" + bytes(rgb) * width for _ in range(height))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


class OverlayTools(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="overlay-")
        self.env = dict(os.environ, DECKHOST_FB1=self.path("fb1"), DECKHOST_FB0=self.path("fb0"))
        self.env.pop("DECKHOST_FAKEFB", None)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def run_tool(self, var, *args):
        return subprocess.run([os.environ[var], *args], env=self.env, capture_output=True, text=True, timeout=120)

    def overlay(self, *args):
        done = self.run_tool("OVERLAY_RUN", "--vsync", "none", "--log", self.path("log"), *args)
        self.assertEqual(done.returncode, 0, done.stderr + done.stdout)
        return done

    def compose(self, *extra):
        out = self.path("view.png")
        done = self.run_tool("FBDUMP", "--compose", *extra, out)
        self.assertEqual(done.returncode, 0, done.stderr)
        return out

    def log(self):
        with open(self.path("log")) as f:
            return [line.split(" ", 2)[2].rstrip("\n") for line in f]

    def assert_same_picture(self, path):
        if shutil.which("compare"):
            done = subprocess.run(["compare", "-metric", "AE", path, GOLDEN, "null:"], capture_output=True, text=True)
            self.assertEqual(done.stderr.strip(), "0")
        self.assertEqual(read_png(path), read_png(GOLDEN))

    def test_the_composed_overlay_matches_its_golden(self):
        self.overlay("--frames", "60", "--deck", DECK_A)
        view = self.compose()
        self.assert_same_picture(view)
        width, height, px = read_png(view)
        self.assertEqual((width, height), (420, 120))
        self.assertTrue(all(px[y][210] == WHITE for y in range(120)), "centre line")
        for x in (60, 160, 260, 360):
            self.assertEqual(px[30][x], GREY, x)
        for x in (10, 410):
            self.assertEqual(px[30][x], WHITE, x)
        self.assertEqual(px[30][310], RED)
        self.assertEqual(px[0][315], RED)  # the "1"
        self.assertEqual(px[3][110 - 1], RED)  # the cue's triangle
        self.assertEqual(px[0][110 + 4], RED)
        self.assertEqual(px[1][110 + 4], BLACK)
        self.assertTrue(all(px[y][x] == BLACK for y in range(60, 120) for x in range(0, 420, 7) if x != 210),
                        "deck B's pane is black")

    def test_the_driver_sees_the_set_up_then_one_pan_a_frame(self):
        self.overlay("--frames", "60", "--deck", DECK_A)
        lines = self.log()
        order = ["PUTVAR 420x120 virt 630x252", "2PANEL en=0 a=0 b=0 rc=0", "GETFIX line_length=1260 smem=317520",
                 "POS 30 108", "BLANK 1"]
        at = 0
        for line in lines:
            if at < len(order) and order[at] in line:
                at += 1
        self.assertEqual(at, len(order), lines[:12])
        pans = [line for line in lines if "2PANEL en=1" in line]
        self.assertEqual(len(pans), 60)
        self.assertIn("2PANEL en=1 a=105 b=105 rc=0", pans[0])

    def test_a_refused_two_pane_request_redraws_both_panes_every_frame(self):
        done = self.overlay("--frames", "60", "--refuse-2panel", "--stats", "--deck", DECK_A,
                            "--deck", "B:synthetic:bpm=90,pos=20000")
        self.assertIn("PUTVAR 420x120 virt 420x120", "\n".join(self.log()))
        self.assertIn("full_redraws 120\n", done.stdout)
        self.assertNotIn("2PANEL en=1", "\n".join(self.log()))
        # Deck A alone in the plain layout is the same picture as in two panes.
        self.overlay("--frames", "5", "--refuse-2panel", "--deck", DECK_A)
        self.assert_same_picture(self.compose())

    def test_a_failed_set_up_exits_1_and_writes_nothing(self):
        for call in ("PUTVAR", "GETFIX", "MMAP", "POS"):
            with self.subTest(call=call):
                done = self.run_tool("OVERLAY_RUN", "--vsync", "none", "--frames", "5", "--fail", call,
                                     "--deck", DECK_A, "--log", self.path("log"))
                self.assertEqual(done.returncode, 1)
                self.assertIn("LCD ", done.stdout)
                self.assertFalse(any("2PANEL en=1" in line or "VSYNC" in line for line in self.log()))
                os.remove(self.path("log"))

    def test_bad_usage_exits_2(self):
        for args in (["--zoom", "3"], ["--deck", "C:synthetic"], ["--deck", "A:synthetic:bpm=0"], ["--vsync", "x"],
                     ["--frames"]):
            with self.subTest(args=args):
                self.assertEqual(self.run_tool("OVERLAY_RUN", *args).returncode, 2)

    def test_the_overlay_is_pasted_onto_a_screen_shot(self):
        self.overlay("--frames", "3", "--deck", DECK_A)
        shot = self.path("shot.png")
        write_png(shot, 480, 272, (0, 0, 255))
        out = self.compose("--onto", shot, "--at", "30,108")
        width, height, px = read_png(out)
        self.assertEqual((width, height), (480, 272))
        self.assertEqual(px[0][0], (0, 0, 255))
        self.assertEqual(px[108 + 5][30 + 210], WHITE)
        self.assertEqual(px[108 + 119][30 + 419], BLACK)
        self.assertEqual(px[108 + 120][30], (0, 0, 255))

    def test_the_whole_buffer_can_be_dumped(self):
        self.overlay("--frames", "3", "--deck", DECK_A)
        out = self.path("buffer.png")
        self.assertEqual(self.run_tool("FBDUMP", out).returncode, 0)
        width, height, px = read_png(out)
        self.assertEqual((width, height), (630, 252))
        self.assertEqual(px[124 + 30][105 + 160], GREY)  # pane A at its pan offset


if __name__ == "__main__":
    unittest.main()
