"""Edits of a MIDI song that keep its beat grid known: start at bar one, fit to a length in whole
bars or whole passes, swing, humanise, and a tempo ramp.

Notes are edited as pairs (note-on and its note-off, matched first in first out per channel and
key), so a moved note keeps its length and a cut never leaves one sounding. Every random draw
comes from a generator seeded by the caller, so an edit gives the same file every time.

What stays the grid: the tempo events and time signatures. Swing and humanising move notes off
the grid and leave the grid where it is (the true beats are the grid's); a ramp rewrites the
tempo events, and the grid moves with them.
"""

import dataclasses
import random

import midifile

FINE_DIVISION = 960       # ticks per quarter when notes are moved by milliseconds
SWING_WINDOW = 1.0 / 16   # an off-beat eighth is a note within this many beats of mid-beat


@dataclasses.dataclass
class Note:
    tick: int
    end: int
    status: int       # 0x9n
    key: int
    velocity: int
    off: bytes        # the note-off's bytes as the file had them


def _split(events, end_tick):
    """(notes, other events) of one track; a note never switched off ends at end_tick."""
    notes = []
    other = []
    sounding = {}
    for e in sorted(events, key=lambda e: e.tick):
        if e.is_note_on:
            note = Note(e.tick, end_tick, 0x90 | (e.data[0] & 0x0F), e.data[1], e.data[2],
                        bytes([0x80 | (e.data[0] & 0x0F), e.data[1], 0]))
            sounding.setdefault((e.data[0] & 0x0F, e.data[1]), []).append(note)
            notes.append(note)
        elif e.is_note_off:
            waiting = sounding.get((e.data[0] & 0x0F, e.data[1]))
            if waiting:
                note = waiting.pop(0)
                note.end = e.tick
                note.off = e.data
        else:
            other.append(e)
    return notes, other


def _join(notes, other):
    events = list(other)
    for n in notes:
        # A note-off sorts before a note-on at the same tick, so a repeated key restarts cleanly.
        events.append(midifile.Event(n.end, n.off))
        events.append(midifile.Event(n.tick, bytes([n.status, n.key, n.velocity])))
    events.sort(key=lambda e: (e.tick, 0 if (e.data[0] & 0xF0) == 0x80 else 1))
    return events


def _tracks(song):
    end = max((e.tick for t in song.tracks for e in t), default=0)
    return [_split(t, end) for t in song.tracks]


def _song(division, split_tracks):
    return midifile.Song(division, [_join(n, o) for n, o in split_tracks])


def start_at(song, tick):
    """Song from tick on, at tick 0: the setup events before tick (tempo, program, controllers)
    are kept at 0, notes before it are dropped."""
    result = []
    for notes, other in _tracks(song):
        kept = [Note(n.tick - tick, max(n.end - tick, n.tick - tick), n.status, n.key, n.velocity, n.off)
                for n in notes if n.tick >= tick]
        moved = [midifile.Event(max(0, e.tick - tick), e.data) for e in other]
        result.append((kept, moved))
    return _song(song.division, result)


def set_signature(song, numerator, denominator):
    """Song with one time signature from its start, in place of its own."""
    tracks = [[e for e in t if e.meta_type != midifile.TIME_SIGNATURE] for t in song.tracks]
    tracks[0] = [midifile.signature_event(0, numerator, denominator)] + tracks[0]
    return midifile.Song(song.division, tracks)


def rescale(song, division):
    """Song with its ticks scaled to division ticks per quarter (a whole multiple of its own)."""
    if division % song.division:
        raise midifile.MidiError("division %d is no multiple of %d" % (division, song.division))
    k = division // song.division
    return midifile.Song(division, [[midifile.Event(e.tick * k, e.data) for e in t] for t in song.tracks])


def body_end(song):
    """Tick where the bar holding the song's last note ends."""
    span = midifile.note_span(song)
    if span is None:
        raise midifile.MidiError("no notes")
    start, beats, beat_ticks = [b for b in midifile.bars(song, span[1] + 1)][-1]
    return start + beats * beat_ticks


def fit(song, seconds):
    """Song cut at the bar end nearest to seconds, played over in whole passes first (each up to
    the end of the bar holding its last note) where it is shorter."""
    end = body_end(song)
    length = midifile.TempoMap(song).time(end)
    if length < seconds:
        song = _repeat(song, end, -int(-seconds // length))
        end = body_end(song)
    tempo = midifile.TempoMap(song)
    bar_ends = [start + beats * ticks for start, beats, ticks in midifile.bars(song, end)]
    return _cut(song, min(bar_ends, key=lambda t: abs(tempo.time(t) - seconds)))


def _cut(song, cut):
    result = []
    for notes, other in _tracks(song):
        kept = [dataclasses.replace(n, end=min(n.end, cut)) for n in notes if n.tick < cut]
        result.append((kept, [e for e in other if e.tick < cut]))
    return _song(song.division, result)


def _repeat(song, length, passes):
    result = []
    for notes, other in _tracks(song):
        body = [dataclasses.replace(n, end=min(n.end, length)) for n in notes if n.tick < length]
        rest = [e for e in other if e.tick < length]
        looped_notes = []
        looped_other = []
        for k in range(passes):
            shift = k * length
            looped_notes += [dataclasses.replace(n, tick=n.tick + shift, end=n.end + shift) for n in body]
            looped_other += [midifile.Event(e.tick + shift, e.data) for e in rest]
        result.append((looped_notes, looped_other))
    return _song(song.division, result)


def _beat_of(bar_list, tick):
    """(beat start, ticks per beat) of the beat holding tick, from a bar list sorted by start."""
    chosen = bar_list[0]
    for bar in bar_list:
        if bar[0] > tick:
            break
        chosen = bar
    start, _, beat_ticks = chosen
    return start + (tick - start) // beat_ticks * beat_ticks, beat_ticks


def swing(song, ratio):
    """Song with every note that starts on an off-beat eighth moved to ratio of its beat (0.5
    leaves it; 2/3 is a triplet swing)."""
    bar_list = midifile.bars(song, max((e.tick for t in song.tracks for e in t), default=0) + 1)
    result = []
    for notes, other in _tracks(song):
        for n in notes:
            start, beat_ticks = _beat_of(bar_list, n.tick)
            position = (n.tick - start) / beat_ticks
            if abs(position - 0.5) <= SWING_WINDOW:
                shift = round((ratio - 0.5) * beat_ticks)
                n.tick += shift
                n.end += shift
        result.append((notes, other))
    return _song(song.division, result)


def humanise(song, sd_ms, seed):
    """Song with every note moved by its own Gaussian offset of sd_ms (cut at 3 sd, never before
    the song's start), at a division fine enough for a tick to be below a millisecond."""
    if song.division < FINE_DIVISION:
        song = rescale(song, song.division * -(-FINE_DIVISION // song.division))
    tempo = midifile.TempoMap(song)
    rng = random.Random(seed)
    result = []
    for notes, other in _tracks(song):
        for n in notes:
            offset_s = max(-3.0, min(3.0, rng.gauss(0.0, 1.0))) * sd_ms / 1000.0
            seconds_per_tick = tempo.tempo_at(n.tick) / 1e6 / song.division
            shift = max(-n.tick, round(offset_s / seconds_per_tick))
            n.tick += shift
            n.end += shift
        result.append((notes, other))
    return _song(song.division, result)


def ramp(song, first_factor, last_factor):
    """Song whose tempo moves bar by bar from first_factor to last_factor times its own: one tempo
    event at each bar start, in place of the song's own tempo events."""
    bar_list = midifile.bars(song, body_end(song))
    tempo = midifile.TempoMap(song)
    count = len(bar_list)
    events = []
    for i, (start, _, _) in enumerate(bar_list):
        factor = first_factor + (last_factor - first_factor) * (i / (count - 1) if count > 1 else 0.0)
        events.append(midifile.tempo_event(start, round(tempo.tempo_at(start) / factor)))
    tracks = [[e for e in t if e.meta_type != midifile.SET_TEMPO] for t in song.tracks]
    tracks[0] = events + tracks[0]
    return midifile.Song(song.division, tracks)
