"""Real songs from Debian packages, rendered to audio, with beats known from the song files.

Three kinds of material:
- Hydrogen's demo songs (hydrogen-data): drum-machine songs with the song's own swing and
  humanising; rendered by h2cli. Truth: the pattern grid (hydrogen.py).
- MIDI files shipped in packages (planetblupi-music-midi, the examples of mma), rendered through
  the FluidR3 General MIDI sound font by fluidsynth. Truth: the file's tempo map and time
  signatures (midifile.py).
- 3/4 songs made by mma from its waltz grooves (which humanise their own timing) on a chord
  progression of ours, rendered like the MIDI files.

Each song is fitted to 3 to 5 minutes (cut at a bar end, or played over in whole passes), and
some get a seeded swing, humanising or tempo ramp (midiedit.py). The true beats are the grid's
beats as the final song file defines them, from the bar holding the first note to the bar
holding the last: swing and humanising move the notes and leave the grid; a ramp moves the grid.
The true tempo is the median of the grid's beat intervals.

Songs are rendered once into a cache folder under a name carrying a hash of everything that
shapes them (the catalogue entry, the source file, the renderers' package versions); every step
is deterministic, so a render is the same bytes every time. The set is split by a fixed rule into
a tuning part and a held-out part (split()).
"""

import dataclasses
import functools
import hashlib
import json
import os
import shutil
import statistics
import subprocess
import tempfile

import hydrogen
import midiedit
import midifile
import songs

RATE = 44100
# Bump when rendering or editing changes, so that cached songs are made anew.
RENDER_VERSION = 1
HELD_OUT_SHARE = 0.4
SOUND_FONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
HYDROGEN_SONGS = "/usr/share/hydrogen/data/demo_songs"
BLUPI = "/usr/share/planetblupi/music"
MMA_EXAMPLES = "/usr/share/doc/mma/examples"
# The packages whose versions shape the audio; scripts/packages/scan-eval.txt installs them.
RENDER_PACKAGES = ("fluidsynth", "fluid-soundfont-gm", "hydrogen", "hydrogen-data", "mma",
                   "planetblupi-music-midi", "sox")
PEAK_DB = -1.0
TAIL_S = 3.0
MIN_SECONDS = 180.0
MAX_SECONDS = 300.0
# A 16-bar waltz progression, played as often as the length asks.
WALTZ_CHORDS = ("C", "C", "G7", "G7", "G7", "G7", "C", "C", "C", "C7", "F", "F", "C", "G7", "C", "C")


@dataclasses.dataclass(frozen=True)
class RealSong:
    """One song of the real set. kind: "hydrogen", "midi" or "mma"."""
    name: str
    kind: str
    source: str               # the song file in its package; for "mma", the groove's name
    package: str
    seconds: float = 240.0    # wanted length; the song ends at the nearest bar end (or pass)
    start_tick: int = 0       # "midi": tick where bar one starts
    tempo: float = 0.0        # "mma": the song's tempo
    swing: float = 0.5        # off-beat eighths moved to this share of the beat
    humanise_ms: float = 0.0  # Gaussian spread of every note's time
    ramp: tuple = ()          # (first, last) factor of a bar-by-bar tempo ramp
    seed: int = 1
    subset: str = ""          # "held-out" or "tuning" (catalogue()); "varied ..." (varied())

    def key(self):
        """Short hash of everything that shapes the audio and truth (not the name or the split)."""
        fields = dataclasses.asdict(self)
        fields.pop("name")
        fields.pop("subset")
        fields["version"] = RENDER_VERSION
        fields["source_sha1"] = _file_sha1(self.source) if self.kind != "mma" else ""
        fields["packages"] = package_versions()
        return hashlib.sha1(json.dumps(fields, sort_keys=True).encode()).hexdigest()[:10]


def _catalogue():
    h = lambda name, file, seconds: RealSong(name, "hydrogen", os.path.join(HYDROGEN_SONGS, file),
                                              "hydrogen-data", seconds)
    mma = lambda name, file, seconds, **kw: RealSong(name, "midi", os.path.join(MMA_EXAMPLES, file), "mma",
                                                      seconds, start_tick=192, **kw)
    blupi = lambda name, file, seconds, **kw: RealSong(name, "midi", os.path.join(BLUPI, file),
                                                        "planetblupi-music-midi", seconds, **kw)
    waltz = lambda name, groove, tempo, seconds: RealSong(name, "mma", groove, "mma", seconds, tempo=tempo)
    return [
        # Swing and humanising are the songs' own.
        h("h2-diddley", "GM_kit_Diddley.h2song", 270),
        h("h2-jazzy", "GM_kit_Jazzy.h2song", 240),
        h("h2-demo1", "GM_kit_demo1.h2song", 230),
        h("h2-demo2", "GM_kit_demo2.h2song", 260),
        h("h2-demo3", "GM_kit_demo3.h2song", 200),
        h("h2-tr808", "TR808kit-demo.h2song", 220),
        h("h2-georgyporgy", "tutorial_georgyporgy.h2song", 240),
        # mma's examples start with one beat at 120 BPM before bar one; their grooves humanise
        # timing, and some slow down at the end, again on every pass.
        mma("mma-when-or-where", "aria/when-or-where.mid", 250),
        mma("mma-shes-just-my-style", "midi-inc/mid2seq/shes-just-my-style.mid", 230),
        mma("mma-bill-bailey", "simple/bill-bailey.mid", 260),
        mma("mma-bossa", "aria/bossa.mid", 220),
        mma("mma-hits", "triggers/hits.mid", 200),
        mma("mma-grooves", "misc/grooves.mid", 190),
        # A MIDI file of another sequencer: a count-in bar, tempo changes at phrase ends.
        RealSong("countme", "midi", os.path.join(MMA_EXAMPLES, "midi-inc/mid2seq/countme.mid"), "mma", 280),
        # Long game tunes, cut to length; three get a swing, a ramp or a humanising of ours. The
        # last one is left as it is: its kick and snare stress the off-beats. The package's later
        # tunes (music004 to 009) play their notes a fixed 4 to 22 ticks (up to 60 ms) after
        # their own grid, so their files tell no true beat.
        blupi("blupi-0-swing", "music000.mid", 240, swing=0.62),
        blupi("blupi-1-ramp", "music001.mid", 250, ramp=(0.95, 1.05)),
        blupi("blupi-2-humanised", "music002.mid", 210, humanise_ms=15.0, seed=2),
        blupi("blupi-3", "music003.mid", 230),
        waltz("waltz-96", "Waltz", 96, 230),
        waltz("jazzwaltz-138", "JazzWaltz", 138, 200),
        waltz("countrywaltz-112", "CountryWaltz", 112, 250),
        waltz("rockwaltz-88", "RockWaltz", 88, 270),
    ]


def split(entries, share=HELD_OUT_SHARE):
    """The entries with their subset set: within each source (Hydrogen, mma's example files, the
    game tunes, mma's waltzes, by package and kind) the share whose names hash lowest are held out,
    so that every kind of material is in both parts and no one chose which."""
    groups = {}
    for e in entries:
        groups.setdefault((e.kind, e.package), []).append(e)
    held = set()
    for members in groups.values():
        ranked = sorted(members, key=lambda e: hashlib.sha1(e.name.encode()).hexdigest())
        held.update(e.name for e in ranked[:round(share * len(members))])
    return [dataclasses.replace(e, subset="held-out" if e.name in held else "tuning") for e in entries]


def catalogue():
    return split(_catalogue())


# The MIDI songs again at other tempos, each copy in the part of its song: a wider check than the
# 22 songs, whose one tempo each lets a rule be right by luck. Copies outside 64 to 180 BPM are
# left out (the programs look for 62 to 184 BPM). Hydrogen songs keep their own tempo.
VARIED_FACTORS = (0.8, 0.9, 1.1, 1.2)
VARIED_RANGE = (64.0, 180.0)


def _tempo(song):
    """The song's tempo at its first bar (BPM), before any edit of ours."""
    if song.kind == "mma":
        return song.tempo
    midi = midifile.read(song.source)
    return 60e6 / midifile.TempoMap(midi).tempo_at(song.start_tick)


def varied(entries):
    """Tempo-varied copies of the "midi" and "mma" entries: a waltz gets the new tempo, a MIDI
    file a constant factor on its tempo map (on its ramp's ends for a ramped song). The subset
    is the song's part with "varied " before it."""
    copies = []
    for e in entries:
        if e.kind == "hydrogen":
            continue
        base = _tempo(e)
        for f in VARIED_FACTORS:
            if not VARIED_RANGE[0] <= base * f <= VARIED_RANGE[1]:
                continue
            name = "%s-x%.2f" % (e.name, f)
            if e.kind == "mma":
                copy = dataclasses.replace(e, name=name, tempo=round(e.tempo * f))
            else:
                first, last = e.ramp or (1.0, 1.0)
                copy = dataclasses.replace(e, name=name, ramp=(first * f, last * f))
            copies.append(dataclasses.replace(copy, subset="varied " + e.subset))
    return copies


# ----------------------------------------------------------------------------------------------
# Sources, renderers and their versions


@functools.lru_cache(maxsize=None)
def _file_sha1(path):
    try:
        with open(path, "rb") as f:
            return hashlib.sha1(f.read()).hexdigest()
    except OSError:
        return "missing"


@functools.lru_cache(maxsize=None)
def package_versions():
    result = subprocess.run(["dpkg-query", "-W", "-f", "${Package} ${Version}\\n"] + list(RENDER_PACKAGES),
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return result.stdout.strip()


def missing():
    """Why the real set cannot be made here, or an empty text."""
    tools = [t for t in ("fluidsynth", "h2cli", "mma", "sox") if not shutil.which(t)]
    files = [p for p in (SOUND_FONT, HYDROGEN_SONGS, BLUPI, MMA_EXAMPLES) if not os.path.exists(p)]
    if tools or files:
        return "missing %s (scripts/packages/scan-eval.txt)" % ", ".join(tools + files)
    return ""


def _run(cmd, **kw):
    result = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kw)
    if result.returncode != 0:
        raise RuntimeError("%s failed (%d):\n%s" % (" ".join(cmd), result.returncode, result.stdout[-2000:]))
    return result.stdout


def mma_text(song):
    """The mma song of a waltz entry: its groove and tempo over the 16-bar progression, as many
    times as the length asks (and one more, so that the cut to length falls inside)."""
    bars = song.seconds * song.tempo / 60.0 / 3.0
    passes = int(bars // len(WALTZ_CHORDS)) + 2
    lines = ["RndSeed %d" % song.seed, "Time 3", "Tempo %g" % song.tempo, "Groove %s" % song.source]
    number = 1
    for _ in range(passes):
        for chord in WALTZ_CHORDS:
            lines.append("%d %s" % (number, chord))
            number += 1
    return "\n".join(lines) + "\n"


def _mma_midi(song, folder):
    with tempfile.TemporaryDirectory(dir=folder) as scratch:
        source = os.path.join(scratch, "song.mma")
        with open(source, "w") as out:
            out.write(mma_text(song))
        target = os.path.join(scratch, "song.mid")
        _run(["mma", "-w", "-f", target, source], cwd=scratch)
        return midifile.read(target)


def edited_midi(song, folder):
    """The final MIDI song of a "midi" or "mma" entry: started at bar one, fitted, edited."""
    midi = _mma_midi(song, folder) if song.kind == "mma" else midifile.read(song.source)
    if song.start_tick:
        midi = midiedit.start_at(midi, song.start_tick)
    midi = midiedit.fit(midi, song.seconds)
    if song.ramp:
        midi = midiedit.ramp(midi, *song.ramp)
    if song.swing != 0.5:
        midi = midiedit.swing(midi, song.swing)
    if song.humanise_ms:
        midi = midiedit.humanise(midi, song.humanise_ms, song.seed)
    return midi


def midi_truth(midi):
    tempo = midifile.TempoMap(midi)
    beats, downbeats = midifile.grid(midi)
    meters = sorted({"%d/%d" % (n, d) for _, n, d in midifile.signature_changes(midi)})
    return [tempo.time(t) for t in beats], [tempo.time(t) for t in downbeats], meters


def _render_midi(midi_path, path):
    # fluidsynth renders on while any voice still sounds, however faintly (up to a minute of near
    # silence after some songs): the audio ends a tail after the song's last event instead.
    midi = midifile.read(midi_path)
    end_s = midifile.TempoMap(midi).time(max(e.tick for t in midi.tracks for e in t)) + TAIL_S
    with tempfile.TemporaryDirectory(dir=os.path.dirname(path)) as scratch:
        raw = os.path.join(scratch, "raw.wav")
        _run(["fluidsynth", "-ni", "-q", "-F", raw, "-O", "float", "-T", "wav", "-r", str(RATE),
              "-o", "synth.cpu-cores=1", SOUND_FONT, midi_path])
        # Float from the synthesiser, one gain to the peak, 16 bits without dither: the same bytes
        # every time.
        _run(["sox", "-R", "-D", "-V1", raw, "-b", "16", path, "trim", "0", "%.6f" % end_s, "gain", "-n",
              "%g" % PEAK_DB])


def _render_hydrogen(h2_path, lead, path):
    with tempfile.TemporaryDirectory(dir=os.path.dirname(path)) as scratch:
        raw = os.path.join(scratch, "raw.wav")
        # A home of its own: h2cli writes its settings there, and runs side by side must not share
        # them. The ALSA driver is named only to skip the search for a JACK server; the export
        # plays to no device.
        env = dict(os.environ, HOME=scratch)
        _run(["h2cli", "-d", "alsa", "-s", h2_path, "-o", raw, "-r", str(RATE), "-b", "16"], env=env)
        _run(["sox", "-R", "-D", "-V1", raw, "-b", "16", path, "pad", "%ds" % lead, "gain", "-n", "%g" % PEAK_DB])


# ----------------------------------------------------------------------------------------------
# Making a song


def paths(song, folder):
    """(audio, song file, truth) paths of the song in the cache folder."""
    stem = os.path.join(folder, "%s-%s" % (song.name, song.key()))
    return stem + ".wav", stem + (".h2song" if song.kind == "hydrogen" else ".mid"), stem + ".json"


def _facts(beats, downbeats, meters, song):
    intervals = [b - a for a, b in zip(beats, beats[1:])]
    if len(intervals) < 8 or min(intervals) <= 0:
        raise ValueError("%s: a grid of %d beats" % (song.name, len(beats)))
    return {"bpm": 60.0 / statistics.median(intervals), "beats": beats, "downbeats": downbeats,
            "meters": meters, "tempo_range": [60.0 / max(intervals), 60.0 / min(intervals)],
            "constant_tempo": max(intervals) / min(intervals) < 1.001,
            "seconds": beats[-1] - beats[0], "subset": song.subset, "package": song.package,
            "source": song.source}


def prepare(song, folder):
    """Writes the song file the renderer plays (atomically) and returns (truth, lead samples)."""
    _, song_path, _ = paths(song, folder)
    stem, ext = os.path.splitext(song_path)
    temp = "%s.part%d%s" % (stem, os.getpid(), ext)
    try:
        if song.kind == "hydrogen":
            text, extended, lead = hydrogen.extended(hydrogen.read(song.source), song.seconds, song.seed)
            with open(temp, "wb") as out:
                out.write(text)
            beats, downbeats = hydrogen.truth(extended)
            facts = _facts(beats, downbeats, ["4/4"], song)
        else:
            midi = edited_midi(song, folder)
            with open(temp, "wb") as out:
                out.write(midifile.serialise(midi))
            facts = _facts(*midi_truth(midi), song)
            lead = 0
        os.replace(temp, song_path)
    finally:
        if os.path.exists(temp):
            os.remove(temp)
    return facts, lead


def make(song, folder):
    """Makes (or finds in the cache) the song's audio and truth; returns its songs.SongFiles."""
    os.makedirs(folder, exist_ok=True)
    audio, song_path, truth_path = paths(song, folder)
    facts = None
    if os.path.exists(truth_path) and os.path.exists(audio):
        with open(truth_path) as f:
            facts = json.load(f)
    if facts is None or not _whole(audio, facts):
        facts, lead = prepare(song, folder)
        temp = "%s.part%d.wav" % (os.path.splitext(audio)[0], os.getpid())
        try:
            if song.kind == "hydrogen":
                _render_hydrogen(song_path, lead, temp)
            else:
                _render_midi(song_path, temp)
            if not _whole(temp, facts):
                raise RuntimeError("%s: rendered %.3f s, the grid ends at %.3f s" % (
                    song.name, songs._duration(temp), facts["beats"][-1]))
            os.replace(temp, audio)
        finally:
            if os.path.exists(temp):
                os.remove(temp)
        with open(truth_path + ".part", "w") as out:
            json.dump({"song": dataclasses.asdict(song), **facts}, out)
        os.replace(truth_path + ".part", truth_path)
    return songs.SongFiles(song, audio, audio, facts, songs._duration(audio) / 60.0)


def _whole(path, facts):
    # The render must reach the last true beat; a renderer that stopped early falls short of it.
    return os.path.exists(path) and facts["beats"][-1] <= songs._duration(path) <= facts["beats"][-1] + 30.0
