"""Hydrogen drum-machine songs (.h2song): their beat grid, and a longer copy with seeded humanising.

A song plays its pattern sequence column by column; a column lasts as long as its longest pattern.
Positions are in ticks of 1/48 quarter note, so at the song's tempo a tick lasts 60 / (bpm * 48) s.
Each column starts a bar (every pattern here is 192 ticks, one bar of 4/4); a longer column holds
several bars of the pattern's own meter.

Hydrogen draws its humanising at random on every playback, so a render with the song's own
humanise settings never comes out the same twice. The copy made here plays the same music with
those settings at zero and the same amount of timing and velocity spread written into each note
instead (its lead/lag and velocity), drawn from a seeded generator: every bar gets its own copy
of its patterns, so every hit moves on its own, and the render is the same every time. Swing is
left to Hydrogen: it is part of the song and exact.

Hydrogen (1.2) plays a note early for a negative lead/lag, by lead/lag * 5 ticks up to 2000
samples, but never late for a positive one. So every humanised note is written early by a fixed
lead plus its own spread, and the render is to be delayed by that lead (extended() returns it):
the notes then fall around the grid, as the song's own humanising places them.
"""

import dataclasses
import random
import xml.etree.ElementTree as ET

import midifile

TICKS_PER_QUARTER = 48
MAX_COLUMNS = 10000
MAX_PATTERN_TICKS = TICKS_PER_QUARTER * 64
# Hydrogen's humanise spread: a Gaussian of 0.3 times the setting times 2000 samples for time, and
# 0.2 times the setting for velocity. A note's lead/lag of 1 moves it by 5 ticks.
HUMANISE_TIME_SAMPLES = 2000 * 0.3
HUMANISE_VELOCITY = 0.2
LEADLAG_TICKS = 5
MAX_LEAD_SAMPLES = 1000   # with a spread of at most as much, within Hydrogen's 2000
RATE = 44100


class H2Error(ValueError):
    pass


@dataclasses.dataclass
class Song:
    root: ET.Element
    bpm: float
    columns: list        # [[pattern name, ...], ...] in play order
    sizes: dict          # pattern name -> length in ticks
    notes: dict          # pattern name -> [position ticks]
    humanise_time: float
    humanise_velocity: float
    swing: float


def _number(root, tag, default=None):
    text = root.findtext(tag)
    if text is None:
        if default is None:
            raise H2Error("no <%s>" % tag)
        return default
    try:
        return float(text)
    except ValueError:
        raise H2Error("<%s> is not a number: %r" % (tag, text)) from None


def parse(text):
    """A Song from an .h2song document; raises H2Error where it cannot be played as described."""
    try:
        root = ET.fromstring(text)
    except ET.ParseError as e:
        raise H2Error("not XML: %s" % e) from None
    if root.tag != "song":
        raise H2Error("not a Hydrogen song")
    bpm = _number(root, "bpm")
    if not 20.0 <= bpm <= 400.0:
        raise H2Error("tempo %g out of range" % bpm)
    pattern_list = root.find("patternList")
    sequence = root.find("patternSequence")
    if pattern_list is None or sequence is None:
        raise H2Error("no patterns or no sequence")
    sizes = {}
    notes = {}
    for pattern in pattern_list.findall("pattern"):
        name = pattern.findtext("name")
        size = int(_number(pattern, "size"))
        if not name or name in sizes:
            raise H2Error("pattern without a name, or named twice: %r" % name)
        if size <= 0 or size > MAX_PATTERN_TICKS or size % TICKS_PER_QUARTER:
            raise H2Error("pattern %r of %d ticks is no whole number of beats" % (name, size))
        sizes[name] = size
        notes[name] = [int(_number(n, "position")) for n in pattern.iter("note")]
    columns = []
    for group in sequence.findall("group"):
        names = [p.text for p in group.findall("patternID")]
        if not names:
            raise H2Error("an empty column")  # its length is not defined by the song
        unknown = [n for n in names if n not in sizes]
        if unknown:
            raise H2Error("column plays unknown pattern %r" % unknown[0])
        columns.append(names)
    if not columns or len(columns) > MAX_COLUMNS:
        raise H2Error("%d columns" % len(columns))
    if root.find("timelineActivated") is not None and root.findtext("timelineActivated") == "true":
        raise H2Error("tempo timeline in use")  # its markers are not read here
    return Song(root, bpm, columns, sizes, notes, _number(root, "humanize_time", 0.0),
                _number(root, "humanize_velocity", 0.0), _number(root, "swing_factor", 0.0))


def read(path):
    with open(path, "rb") as f:
        return parse(f.read())


def column_ticks(song, column):
    return max(song.sizes[name] for name in column)


def bars(song):
    """[(start tick, beats, ticks per beat)] of every bar: a column of up to 4 beats is one bar,
    a longer one holds 4-beat bars and a shorter last one."""
    result = []
    start = 0
    for column in song.columns:
        length = column_ticks(song, column)
        offset = 0
        while offset < length:
            beats = min(4, (length - offset) // TICKS_PER_QUARTER)
            result.append((start + offset, beats, TICKS_PER_QUARTER))
            offset += beats * TICKS_PER_QUARTER
        start += length
    return result


def note_span(song):
    """(first, last) tick of the song's notes, or None."""
    ticks = []
    start = 0
    for column in song.columns:
        for name in column:
            ticks += [start + p for p in song.notes[name] if p < song.sizes[name]]
        start += column_ticks(song, column)
    return (min(ticks), max(ticks)) if ticks else None


def seconds_per_tick(song):
    return 60.0 / (song.bpm * TICKS_PER_QUARTER)


def extended(song, min_seconds, seed):
    """Song's sequence played over and over in whole passes until it lasts at least min_seconds,
    humanised with a generator seeded by seed: (.h2song bytes, the Song they hold, the lead in
    samples by which its render must be delayed)."""
    one_pass = sum(column_ticks(song, c) for c in song.columns) * seconds_per_tick(song)
    passes = max(1, -int(-min_seconds // one_pass))
    root = ET.fromstring(ET.tostring(song.root))
    originals = {p.findtext("name"): p for p in root.find("patternList").findall("pattern")}
    rng = random.Random(seed)
    time_sd = HUMANISE_TIME_SAMPLES * song.humanise_time
    lead = round(min(3.0 * time_sd, MAX_LEAD_SAMPLES))
    samples_per_leadlag = LEADLAG_TICKS * RATE * seconds_per_tick(song)
    velocity_sd = HUMANISE_VELOCITY * song.humanise_velocity
    pattern_list = root.find("patternList")
    for p in list(pattern_list):
        pattern_list.remove(p)
    sequence = root.find("patternSequence")
    for group in list(sequence):
        sequence.remove(group)
    for index, column in enumerate(song.columns * passes):
        group = ET.SubElement(sequence, "group")
        for name in column:
            copy = ET.fromstring(ET.tostring(originals[name]))
            new_name = "%s ~%d" % (name, index)
            copy.find("name").text = new_name
            for note in copy.iter("note"):
                # Both draws happen for every note, so a setting at zero leaves the other's alone.
                shift = min(lead, max(-lead, rng.gauss(0.0, 1.0) * time_sd))
                spread = rng.gauss(0.0, 1.0) * velocity_sd
                if lead:
                    _set(note, "leadlag", (shift - lead) / samples_per_leadlag)
                if velocity_sd:
                    velocity = float(note.findtext("velocity") or 0.8)
                    _set(note, "velocity", min(1.0, max(0.0, velocity + spread)))
            pattern_list.append(copy)
            ET.SubElement(group, "patternID").text = new_name
    for tag in ("humanize_time", "humanize_velocity"):
        element = root.find(tag)
        if element is not None:
            element.text = "0"
    text = ET.tostring(root, encoding="UTF-8", xml_declaration=True)
    return text, parse(text), lead


def _set(note, tag, value):
    element = note.find(tag)
    if element is None:
        element = ET.SubElement(note, tag)
    element.text = "%.6f" % value


def truth(song):
    """Beat and bar-start times (s) of the bars from the first note's to the last note's."""
    span = note_span(song)
    if span is None:
        raise H2Error("no notes")
    beats, downbeats = midifile.span_grid(bars(song), *span)
    step = seconds_per_tick(song)
    return [t * step for t in beats], [t * step for t in downbeats]
