"""Turns analysers' outcomes into per-song rows, per-analyser totals of each part of the song set,
Markdown and CSV. Parts are reported held-out first (the songs, then their tempo-varied copies),
then the tuning part the same way, then the generated songs.

The held-out part is reported only as totals: its songs' rows are never written or printed, so
that no look at one of them can steer a change (PRIVATE_SUBSETS)."""

import csv
import os

import metrics
import realsongs

# The parts of the evaluation in the order the tables show them.
SUBSETS = ("held-out", "varied held-out", "tuning", "varied tuning", "generated")
SUBSET_TITLES = {
    "held-out": "real songs, held out",
    "varied held-out": "held-out MIDI songs at other tempos",
    "tuning": "real songs, tuning part",
    "varied tuning": "tuning MIDI songs at other tempos",
    "generated": "generated drum patterns",
}

# Parts whose songs are never shown one by one.
PRIVATE_SUBSETS = ("held-out", "varied held-out")

ROW_FIELDS = ["subset", "song", "tool", "minutes", "true_bpm", "bpm", "tempo_error", "acc1", "acc2", "beat_f", "downbeat_f",
              "cpu_s", "peak_mb", "error"]
TOTAL_FIELDS = ["subset", "tool", "files", "failed", "acc1_pct", "acc2_pct", "mean_tempo_error", "mean_beat_f",
                "mean_downbeat_f", "cpu_s_per_audio_min", "peak_mb", "note"]


def score(truth, outcome, gives_beats, gives_downbeats):
    """The figures of one outcome against the song's truth. A failed run scores as no answer."""
    beats = outcome.beats or []
    downbeats = outcome.downbeats or []
    return {
        "bpm": outcome.bpm,
        "tempo_error": metrics.tempo_error(outcome.bpm, truth["bpm"]),
        "acc1": metrics.accuracy1(outcome.bpm, truth["bpm"]),
        "acc2": metrics.accuracy2(outcome.bpm, truth["bpm"]),
        "beat_f": metrics.f_measure(truth["beats"], beats) if gives_beats else None,
        "downbeat_f": metrics.f_measure(truth["downbeats"], downbeats) if gives_downbeats else None,
    }


def rows(files, tools, outcomes):
    result = []
    for f in files:
        for tool in tools:
            outcome = outcomes[(f.song.name, tool.name)]
            row = {"subset": f.song.subset, "song": f.song.name, "tool": tool.name, "ours": tool.ours,
                   "minutes": f.minutes,
                   # A real song's tempo is known from its truth, a generated one's from its recipe.
                   "constant_tempo": f.truth["constant_tempo"] if "constant_tempo" in f.truth
                   else f.song.constant_tempo,
                   "true_bpm": f.truth["bpm"], "cpu_s": outcome.cpu_s, "peak_mb": outcome.peak_kb / 1024.0,
                   "error": outcome.error}
            row.update(score(f.truth, outcome, tool.gives_beats, tool.gives_downbeats))
            result.append(row)
    return result


def public_rows(table):
    """The rows that may be shown song by song: none of a held-out part."""
    return [r for r in table if r["subset"] not in PRIVATE_SUBSETS]


def _mean(values):
    values = [v for v in values if v is not None]
    return sum(values) / len(values) if values else None


def subsets_of(files):
    """The parts present among files, in report order."""
    present = {f.song.subset for f in files}
    return [name for name in SUBSETS if name in present]


def totals(files, tools, table, missing):
    """One total per part of the set and tool, parts in report order."""
    result = []
    for subset in subsets_of(files):
        for tool in tools:
            mine = [r for r in table if r["tool"] == tool.name and r["subset"] == subset]
            if tool.name in missing or not mine:
                result.append({"subset": subset, "tool": tool.name, "files": 0,
                               "note": "missing: " + missing.get(tool.name, "no run")})
                continue
            minutes = sum(r["minutes"] for r in mine)
            result.append({
                "subset": subset,
                "tool": tool.name,
                "files": len(mine),
                "failed": sum(1 for r in mine if r["error"]),
                "acc1_pct": 100.0 * sum(r["acc1"] for r in mine) / len(mine),
                "acc2_pct": 100.0 * sum(r["acc2"] for r in mine) / len(mine),
                "mean_tempo_error": _mean([r["tempo_error"] for r in mine]),
                "mean_beat_f": _mean([r["beat_f"] for r in mine]),
                "mean_downbeat_f": _mean([r["downbeat_f"] for r in mine]),
                "cpu_s_per_audio_min": sum(r["cpu_s"] for r in mine) / minutes if minutes else None,
                "peak_mb": max(r["peak_mb"] for r in mine),
                "note": "",
            })
    return result


SPEED_PAIR = ("trackscan-desktop", "bpm-tools")  # the desktop analysis and the fastest tempo-only peer


def speed_ratios(total_rows, pair=SPEED_PAIR):
    """Processor time per minute of audio of pair[0] over pair[1] in each part of the set where
    both ran in this run: (part, ratio) in report order."""
    ratios = []
    for subset in [name for name in SUBSETS if any(t["subset"] == name for t in total_rows)]:
        cpu = {t["tool"]: t.get("cpu_s_per_audio_min") for t in total_rows if t["subset"] == subset and t["files"]}
        mine, theirs = cpu.get(pair[0]), cpu.get(pair[1])
        if mine is not None and theirs:
            ratios.append((subset, mine / theirs))
    return ratios


def speed_line(total_rows, pair=SPEED_PAIR):
    """The ratios as one line, or an empty text when no part has both."""
    ratios = speed_ratios(total_rows, pair)
    if not ratios:
        return ""
    return "CPU per minute of audio, %s / %s (same run): %s" % (
        pair[0], pair[1], ", ".join("%s %.2f" % (subset, ratio) for subset, ratio in ratios))


def _fmt(value, pattern):
    if value is None:
        return "-"
    if isinstance(value, bool):
        return "yes" if value else "no"
    return format(value, pattern)


def markdown(table, total_rows):
    lines = []
    for subset in [name for name in SUBSETS if any(t["subset"] == name for t in total_rows)]:
        lines += ["### Totals: %s" % SUBSET_TITLES[subset], "",
                  "| analyser | files | Acc1 % | Acc2 % | mean tempo error (BPM) | mean beat F | mean downbeat F "
                  "| CPU s per min of audio | peak MB | note |",
                  "|---|---:|---:|---:|---:|---:|---:|---:|---:|---|"]
        for t in (t for t in total_rows if t["subset"] == subset):
            if not t["files"]:
                lines.append("| %s | 0 | - | - | - | - | - | - | - | %s |" % (t["tool"], t["note"]))
                continue
            note = "%d failed runs" % t["failed"] if t["failed"] else ""
            lines.append("| %s | %d | %s | %s | %s | %s | %s | %s | %s | %s |" % (
                t["tool"], t["files"], _fmt(t["acc1_pct"], ".0f"), _fmt(t["acc2_pct"], ".0f"),
                _fmt(t["mean_tempo_error"], ".3f"), _fmt(t["mean_beat_f"], ".3f"), _fmt(t["mean_downbeat_f"], ".3f"),
                _fmt(t["cpu_s_per_audio_min"], ".3f"), _fmt(t["peak_mb"], ".1f"), note))
        lines.append("")
    if speed_line(total_rows):
        lines += [speed_line(total_rows), ""]
    lines += ["### Per song", "",
              "| set | song | analyser | true BPM | BPM | error | Acc1 | Acc2 | beat F | downbeat F | CPU s "
              "| peak MB | problem |",
              "|---|---|---|---:|---:|---:|---|---|---:|---:|---:|---:|---|"]
    order = {name: i for i, name in enumerate(SUBSETS)}
    for r in sorted(public_rows(table), key=lambda r: order.get(r["subset"], len(order))):
        lines.append("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
            r["subset"], r["song"], r["tool"], _fmt(r["true_bpm"], ".2f"), _fmt(r["bpm"], ".3f"),
            _fmt(r["tempo_error"], ".3f"), _fmt(r["acc1"], ""), _fmt(r["acc2"], ""), _fmt(r["beat_f"], ".3f"),
            _fmt(r["downbeat_f"], ".3f"), _fmt(r["cpu_s"], ".2f"), _fmt(r["peak_mb"], ".1f"), r["error"]))
    return "\n".join(lines) + "\n"


def describe(files):
    """One line per part of the set: what it holds."""
    lines = []
    for subset in subsets_of(files):
        mine = [f for f in files if f.song.subset == subset]
        minutes = sum(f.minutes for f in mine)
        if subset.startswith("varied"):
            triple = sum(1 for f in mine if "3/4" in f.truth.get("meters", []))
            what = ("the part's MIDI songs at %s times their tempo, within %g to %g BPM; %d in 3/4" % (
                ", ".join("%g" % f for f in realsongs.VARIED_FACTORS), realsongs.VARIED_RANGE[0],
                realsongs.VARIED_RANGE[1], triple))
        elif subset == "generated":
            what = ("4/4 drum patterns from 72 to 174 BPM with leading silence, a break, swing, +-6 dB, pad and "
                    "bass layers, a time stretch, and MP3, M4A and FLAC copies")
        else:
            triple = sum(1 for f in mine if "3/4" in f.truth.get("meters", []))
            changing = sum(1 for f in mine if not f.truth.get("constant_tempo", True))
            compound = sum(1 for f in mine if "6/8" in f.truth.get("meters", []))
            what = ("songs rendered from Debian packages' Hydrogen demo songs, MIDI files, mma grooves and ABC "
                    "tunes, beats from the song files; %d in 3/4, %d in 6/8, %d with tempo changes" % (
                        triple, compound, changing))
        lines.append("- %s: %d songs, %.0f minutes: %s." % (SUBSET_TITLES[subset], len(mine), minutes, what))
    return lines


def summary(total_rows, files):
    """The short table for the README: accuracy and speed of ours and each peer, part by part."""
    lines = describe(files) + [
        "", "Beat and downbeat F-measure at +-70 ms, first 5 s ignored; '-' where the analyser gives no beats "
        "or downbeats.", "",
        "| set | analyser | Acc1 % | Acc2 % | beat F | downbeat F | CPU s per min of audio |",
        "|---|---|---:|---:|---:|---:|---:|"]
    for t in total_rows:
        if not t["files"]:
            lines.append("| %s | %s | %s | | | | |" % (t["subset"], t["tool"], t["note"]))
            continue
        lines.append("| %s | %s | %s | %s | %s | %s | %s |" % (
            t["subset"], t["tool"], _fmt(t["acc1_pct"], ".0f"), _fmt(t["acc2_pct"], ".0f"),
            _fmt(t["mean_beat_f"], ".3f"), _fmt(t["mean_downbeat_f"], ".3f"), _fmt(t["cpu_s_per_audio_min"], ".3f")))
    if speed_line(total_rows):
        lines += ["", speed_line(total_rows) + "."]
    return "\n".join(lines) + "\n"


def _csv(path, fields, items):
    with open(path, "w", newline="") as out:
        writer = csv.DictWriter(out, fieldnames=fields, extrasaction="ignore")
        writer.writeheader()
        for item in items:
            writer.writerow({k: ("" if item.get(k) is None else item.get(k)) for k in fields})


def write(folder, table, total_rows, text, short):
    _csv(os.path.join(folder, "results.csv"), ROW_FIELDS, public_rows(table))
    _csv(os.path.join(folder, "totals.csv"), TOTAL_FIELDS, total_rows)
    for name, body in (("results.md", text), ("summary.md", short)):
        with open(os.path.join(folder, name), "w") as out:
            out.write(body)
