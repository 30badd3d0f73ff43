"""Standard MIDI files: reading, writing, and the beat grid their tempo map and time signatures give.

Only what the evaluation needs: format 0 and 1 files with a ticks-per-quarter division. Every
length read from a file is checked against what is left of it, so a damaged file raises
MidiError instead of reading past its end or looping.

The grid: a time-signature event starts a bar; bars of n/d last n beats of a 1/d note each,
until the next time-signature event (or the end of the song). Beat times follow from the
tempo events exactly as a sequencer plays them: seconds = sum of ticks * tempo / division / 1e6
over the tempo segments.
"""

import bisect
import dataclasses
import struct

DEFAULT_TEMPO_US = 500000          # 120 BPM, a file's tempo until its first tempo event
DEFAULT_SIGNATURE = (4, 4)
MAX_TRACKS = 256
META = 0xFF
SET_TEMPO = 0x51
TIME_SIGNATURE = 0x58
END_OF_TRACK = 0x2F


class MidiError(ValueError):
    pass


@dataclasses.dataclass
class Event:
    tick: int
    data: bytes      # status byte first (running status expanded); meta: FF type len-less data

    @property
    def is_meta(self):
        return self.data[0] == META

    @property
    def meta_type(self):
        return self.data[1] if self.is_meta else None

    @property
    def meta_body(self):
        return self.data[2:]

    @property
    def is_note_on(self):
        return (self.data[0] & 0xF0) == 0x90 and len(self.data) == 3 and self.data[2] > 0

    @property
    def is_note_off(self):
        kind = self.data[0] & 0xF0
        return len(self.data) == 3 and (kind == 0x80 or (kind == 0x90 and self.data[2] == 0))


@dataclasses.dataclass
class Song:
    division: int                 # ticks per quarter note
    tracks: list                  # lists of Event, sorted by tick (stable), without end-of-track


def _varlen(data, pos, end):
    value = 0
    for count in range(4):
        if pos >= end:
            raise MidiError("variable-length number runs past the chunk")
        byte = data[pos]
        pos += 1
        value = (value << 7) | (byte & 0x7F)
        if not byte & 0x80:
            return value, pos
    raise MidiError("variable-length number longer than 4 bytes")


def _data_bytes(status):
    kind = status & 0xF0
    return 1 if kind in (0xC0, 0xD0) else 2


def _read_track(data, pos, end):
    events = []
    tick = 0
    running = None
    while pos < end:
        delta, pos = _varlen(data, pos, end)
        tick += delta
        if pos >= end:
            raise MidiError("event without a status byte")
        status = data[pos]
        if status == META:
            if pos + 2 > end:
                raise MidiError("meta event cut short")
            kind = data[pos + 1]
            length, body = _varlen(data, pos + 2, end)
            if body + length > end:
                raise MidiError("meta event longer than its track")
            if kind == END_OF_TRACK:
                return events
            events.append(Event(tick, bytes([META, kind]) + data[body:body + length]))
            pos = body + length
            running = None
        elif status in (0xF0, 0xF7):
            length, body = _varlen(data, pos + 1, end)
            if body + length > end:
                raise MidiError("system-exclusive event longer than its track")
            events.append(Event(tick, bytes([status]) + data[body:body + length]))
            pos = body + length
            running = None
        else:
            if status & 0x80:
                if status >= 0xF0:
                    raise MidiError("system message 0x%02X in a file" % status)
                running = status
                pos += 1
            elif running is None:
                raise MidiError("running status without a status byte")
            count = _data_bytes(running)
            if pos + count > end:
                raise MidiError("channel event cut short")
            body = data[pos:pos + count]
            if any(b & 0x80 for b in body):
                raise MidiError("status byte inside a channel event's data")
            events.append(Event(tick, bytes([running]) + body))
            pos += count
    return events  # a track without end-of-track is taken as it is


def parse(data):
    """A Song from the bytes of a standard MIDI file; raises MidiError on anything malformed."""
    if len(data) < 14 or data[:4] != b"MThd":
        raise MidiError("not a standard MIDI file")
    (header_length,) = struct.unpack(">I", data[4:8])
    if header_length < 6 or 8 + header_length > len(data):
        raise MidiError("bad header length %d" % header_length)
    fmt, count, division = struct.unpack(">HHH", data[8:14])
    if fmt not in (0, 1):
        raise MidiError("format %d is not played here" % fmt)
    if division & 0x8000 or division == 0:
        raise MidiError("SMPTE or zero division")
    if count == 0 or count > MAX_TRACKS:
        raise MidiError("%d tracks" % count)
    pos = 8 + header_length
    tracks = []
    while len(tracks) < count:
        if pos + 8 > len(data):
            raise MidiError("file ends before track %d" % len(tracks))
        kind = data[pos:pos + 4]
        (length,) = struct.unpack(">I", data[pos + 4:pos + 8])
        body = pos + 8
        if body + length > len(data):
            raise MidiError("chunk longer than the file")
        if kind == b"MTrk":
            tracks.append(_read_track(data, body, body + length))
        pos = body + length  # unknown chunks are skipped, as the format asks
    return Song(division, tracks)


def read(path):
    with open(path, "rb") as f:
        return parse(f.read())


def _write_varlen(value):
    if value < 0 or value > 0x0FFFFFFF:
        raise MidiError("delta %d out of range" % value)
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(out))


def serialise(song):
    """The bytes of a format 1 file holding song's tracks (each closed with end-of-track)."""
    chunks = [b"MThd" + struct.pack(">IHHH", 6, 1, len(song.tracks), song.division)]
    for events in song.tracks:
        body = bytearray()
        tick = 0
        for event in sorted(events, key=lambda e: e.tick):
            body += _write_varlen(event.tick - tick)
            tick = event.tick
            if event.is_meta:
                body += bytes(event.data[:2]) + _write_varlen(len(event.data) - 2) + event.data[2:]
            elif event.data[0] in (0xF0, 0xF7):
                body += event.data[:1] + _write_varlen(len(event.data) - 1) + event.data[1:]
            else:
                body += event.data
        body += b"\x00\xff\x2f\x00"
        chunks.append(b"MTrk" + struct.pack(">I", len(body)) + bytes(body))
    return b"".join(chunks)


def tempo_event(tick, microseconds):
    return Event(tick, bytes([META, SET_TEMPO]) + microseconds.to_bytes(3, "big"))


def signature_event(tick, numerator, denominator):
    power = denominator.bit_length() - 1
    return Event(tick, bytes([META, TIME_SIGNATURE, numerator, power, 24, 8]))


# ----------------------------------------------------------------------------------------------
# Tempo map and grid


def all_events(song):
    return sorted((e for t in song.tracks for e in t), key=lambda e: e.tick)


def tempo_changes(song):
    """[(tick, microseconds per quarter)] with a change at tick 0; later events at one tick win."""
    changes = {0: DEFAULT_TEMPO_US}
    for e in all_events(song):
        if e.meta_type == SET_TEMPO:
            body = e.meta_body
            if len(body) != 3:
                raise MidiError("tempo event of %d bytes" % len(body))
            value = int.from_bytes(body, "big")
            if value == 0:
                raise MidiError("zero tempo")
            changes[e.tick] = value
    return sorted(changes.items())


def signature_changes(song):
    """[(tick, numerator, denominator)] with one at tick 0; later events at one tick win."""
    changes = {0: DEFAULT_SIGNATURE}
    for e in all_events(song):
        if e.meta_type == TIME_SIGNATURE:
            body = e.meta_body
            if len(body) < 2 or body[0] == 0 or body[1] > 6:
                raise MidiError("bad time signature")
            changes[e.tick] = (body[0], 1 << body[1])
    return [(tick, n, d) for tick, (n, d) in sorted(changes.items())]


class TempoMap:
    """Converts ticks to seconds as a sequencer plays the file."""

    def __init__(self, song):
        self.division = song.division
        self.ticks = []
        self.seconds = []
        self.tempos = []
        elapsed = 0.0
        previous_tick, previous_tempo = 0, DEFAULT_TEMPO_US
        for tick, tempo in tempo_changes(song):
            elapsed += (tick - previous_tick) * previous_tempo / self.division / 1e6
            self.ticks.append(tick)
            self.seconds.append(elapsed)
            self.tempos.append(tempo)
            previous_tick, previous_tempo = tick, tempo

    def time(self, tick):
        i = bisect.bisect_right(self.ticks, tick) - 1
        return self.seconds[i] + (tick - self.ticks[i]) * self.tempos[i] / self.division / 1e6

    def tempo_at(self, tick):
        return self.tempos[bisect.bisect_right(self.ticks, tick) - 1]


def note_span(song):
    """(first note-on tick, last note-off tick), or None for a song without notes."""
    ons = [e.tick for t in song.tracks for e in t if e.is_note_on]
    if not ons:
        return None
    offs = [e.tick for t in song.tracks for e in t if e.is_note_off]
    return min(ons), max(offs + ons)


def bars(song, end_tick):
    """[(start tick, beats, ticks per beat)] of every bar that starts before end_tick. A bar cut
    short by the next time signature keeps the beats that fit."""
    changes = signature_changes(song)
    result = []
    for i, (tick, numerator, denominator) in enumerate(changes):
        stop = min(changes[i + 1][0] if i + 1 < len(changes) else end_tick, end_tick)
        beat_ticks = song.division * 4 // denominator
        if beat_ticks * denominator != song.division * 4:
            raise MidiError("beat of a 1/%d note is no whole number of ticks" % denominator)
        start = tick
        while start < stop:
            beats = min(numerator, -(-(stop - start) // beat_ticks)) if i + 1 < len(changes) else numerator
            result.append((start, beats, beat_ticks))
            start += numerator * beat_ticks
    return result


def span_grid(bar_list, first, last):
    """Beat and bar-start ticks of the bars in bar_list from the one holding tick first to the one
    holding tick last, leaving out the beats of the last bar after tick last."""
    beats = []
    downbeats = []
    for start, count, beat_ticks in bar_list:
        if start + count * beat_ticks <= first or start > last:
            continue
        downbeats.append(start)
        beats += [start + k * beat_ticks for k in range(count) if start + k * beat_ticks <= last]
    return beats, downbeats


def grouped(bar_list, group):
    """The bars with every `group` beats taken as one (a bar of six eighths heard in two)."""
    if group == 1:
        return bar_list
    return [(start, -(-count // group), beat_ticks * group) for start, count, beat_ticks in bar_list]


def grid(song, group=1):
    """Beat and bar-start ticks of the bars from the one holding the first note to the one holding
    the last note's end: the beats a listener can hear, each `group` beats of the time signature."""
    span = note_span(song)
    if span is None:
        raise MidiError("no notes")
    return span_grid(grouped(bars(song, span[1] + 1), group), *span)
