#!/usr/bin/env python3
"""Checks the speed ratio the evaluation prints: our desktop analysis against bpm-tools, part by part."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "bench",
                                "analysis-eval"))

import report  # noqa: E402


def total(subset, tool, cpu, files=3):
    return {"subset": subset, "tool": tool, "files": files, "cpu_s_per_audio_min": cpu}


class SpeedRatio(unittest.TestCase):
    def test_each_part_with_both_tools_in_report_order(self):
        rows = [total("tuning", "trackscan-desktop", 0.10), total("tuning", "bpm-tools", 0.125),
                total("held-out", "trackscan-desktop", 0.12), total("held-out", "bpm-tools", 0.10),
                total("held-out", "aubio beat", 0.2)]
        ratios = report.speed_ratios(rows)
        self.assertEqual([subset for subset, _ in ratios], ["held-out", "tuning"])
        self.assertAlmostEqual(ratios[0][1], 1.2)
        self.assertAlmostEqual(ratios[1][1], 0.8)
        self.assertEqual(report.speed_line(rows),
                         "CPU per minute of audio, trackscan-desktop / bpm-tools (same run): held-out 1.20, "
                         "tuning 0.80")

    def test_parts_without_a_usable_time_are_left_out(self):
        cases = [
            ("peer missing", [total("tuning", "trackscan-desktop", 0.1)]),
            ("peer did not run", [total("tuning", "trackscan-desktop", 0.1), total("tuning", "bpm-tools", None, 0)]),
            ("peer took no time", [total("tuning", "trackscan-desktop", 0.1), total("tuning", "bpm-tools", 0.0)]),
            ("ours did not run", [total("tuning", "trackscan-desktop", None, 0), total("tuning", "bpm-tools", 0.1)]),
        ]
        for name, rows in cases:
            with self.subTest(name):
                self.assertEqual(report.speed_ratios(rows), [])
                self.assertEqual(report.speed_line(rows), "")


def row(subset, song, tool="trackscan"):
    return {"subset": subset, "song": song, "tool": tool, "minutes": 3.0, "true_bpm": 120.0, "bpm": 120.0,
            "tempo_error": 0.0, "acc1": True, "acc2": True, "beat_f": 0.9, "downbeat_f": 0.8, "cpu_s": 0.1,
            "peak_mb": 4.0, "error": ""}


class HeldOutPrivacy(unittest.TestCase):
    def test_held_out_songs_appear_only_in_totals(self):
        table = [row("held-out", "secret-song"), row("varied held-out", "secret-copy"), row("tuning", "open-song")]
        totals = [{"subset": "held-out", "tool": "trackscan", "files": 1, "failed": 0, "acc1_pct": 100.0,
                   "acc2_pct": 100.0, "mean_tempo_error": 0.0, "mean_beat_f": 0.9, "mean_downbeat_f": 0.8,
                   "cpu_s_per_audio_min": 0.03, "peak_mb": 4.0, "note": ""}]
        text = report.markdown(table, totals)
        self.assertIn("open-song", text)
        self.assertIn("| trackscan | 1 | 100 |", text)
        with tempfile.TemporaryDirectory() as folder:
            report.write(folder, table, totals, text, "")
            for name in os.listdir(folder):
                with open(os.path.join(folder, name)) as f:
                    written = f.read()
                with self.subTest(name):
                    self.assertNotIn("secret", written)
        self.assertNotIn("secret", text)


if __name__ == "__main__":
    unittest.main()
