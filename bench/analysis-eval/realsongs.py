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
# The packages of the renderers and tunes the enlarged set added. A song that uses none of them
# keeps the cache key it had before they came.
EXTRA_PACKAGES = ("abcmidi", "timidity", "freepats", "timgm6mb-soundfont", "musescore-general-soundfont-small")
ABC_EXAMPLES = "/usr/share/doc/abcmidi/examples"
# Synthesisers and sound fonts: "fluidsynth:<sound font>", "timidity" (its own patch set,
# freepats) or "timidity:<sound font>". (Debian's FluidR3 GS font is only a supplement of variation
# banks: alone it plays next to nothing.)
TIMGM = "/usr/share/sounds/sf2/TimGM6mb.sf2"
FLUID_GM = "fluidsynth:" + SOUND_FONT
FLUID_TIMGM = "fluidsynth:" + TIMGM
FLUID_MUSESCORE = "fluidsynth:/usr/share/sounds/sf3/MuseScore_General.sf3"
TIMIDITY = "timidity"
TIMIDITY_TIMGM = "timidity:" + TIMGM
PEAK_DB = -1.0
TAIL_S = 3.0
MIN_SECONDS = 180.0
MAX_SECONDS = 300.0
# A 16-bar waltz progression, played as often as the length asks; the other grooves play a
# 16-bar progression of their own.
WALTZ_CHORDS = ("C", "C", "G7", "G7", "G7", "G7", "C", "C", "C", "C7", "F", "F", "C", "G7", "C", "C")
SONG_CHORDS = ("C", "Am", "F", "G7", "C", "Am", "Dm7", "G7", "F", "F", "C", "A7", "Dm7", "G7", "C", "C")


@dataclasses.dataclass(frozen=True)
class RealSong:
    """One song of the real set. kind: "hydrogen", "midi", "mma" (a groove of mma over a chord
    progression of ours) or "abc" (tune number `tune` of an ABC file, through abc2midi)."""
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
    # Fields of the enlarged set; at their defaults they stay out of the cache key.
    time: int = 3             # "mma": the groove's beats a bar (mma's beats, each a quarter note)
    group: int = 1            # grid beats to one heard beat (3 in 6/8 played as six eighths)
    tune: int = 0             # "abc": the tune's X: number
    synth: str = FLUID_GM     # what renders the MIDI songs

    def key(self):
        """Short hash of everything that shapes the audio and truth (not the name or the split)."""
        fields = dataclasses.asdict(self)
        fields.pop("name")
        fields.pop("subset")
        for name, default in _LATER_FIELDS.items():
            if fields[name] == default:
                fields.pop(name)
        fields["version"] = RENDER_VERSION
        fields["source_sha1"] = _file_sha1(self.source) if self.kind != "mma" else ""
        fields["packages"] = package_versions()
        if self.kind == "abc" or self.synth != FLUID_GM:
            fields["extra_packages"] = package_versions(EXTRA_PACKAGES)
        return hashlib.sha1(json.dumps(fields, sort_keys=True).encode()).hexdigest()[:10]


_LATER_FIELDS = {"time": 3, "group": 1, "tune": 0, "synth": FLUID_GM}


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


def _enlarged_catalogue():
    """The songs the enlarged set added: mma's grooves over a progression of ours, played by other
    synthesisers and sound fonts (swing, shuffles and 12/8 feels, syncopated Latin, funk and ska,
    slow and fast tempi, bars of two, three and six/eight, two tempo ramps), and tunes of
    abcmidi's examples through abc2midi."""
    def g(name, groove, tempo, seconds, **kw):
        return RealSong(name, "mma", groove, "mma", seconds, tempo=tempo, time=kw.pop("time", 4), **kw)

    def abc(name, file, tune, seconds, **kw):
        return RealSong(name, "abc", os.path.join(ABC_EXAMPLES, file), "abcmidi", seconds, tune=tune, **kw)

    return [
        g("g-swing-132", "Swing", 132, 240, synth=FLUID_TIMGM),
        g("g-easyswing-100", "EasySwing", 100, 220, synth=TIMIDITY),
        g("g-fastswing-176", "FastSwing", 176, 200, synth=FLUID_MUSESCORE),
        g("g-slowjazz-66", "SlowJazz", 66, 260, synth=TIMIDITY_TIMGM),
        g("g-ballad-72", "Ballad", 72, 250, synth=TIMIDITY),
        g("g-bossanova-128", "BossaNova", 128, 230, synth=FLUID_TIMGM),
        g("g-samba-104", "Samba", 104, 210, synth=FLUID_MUSESCORE),
        g("g-ska-150", "Ska", 150, 200, synth=TIMIDITY_TIMGM),
        g("g-bvfunk-96", "BVFunk", 96, 240, synth=TIMIDITY),
        g("g-trance-138", "Trance", 138, 260, synth=FLUID_TIMGM),
        g("g-8beat-swung-118", "8Beat", 118, 220, synth=FLUID_MUSESCORE, swing=0.62),
        g("g-shuffleboggie-124", "ShuffleBoggie", 124, 210, synth=TIMIDITY_TIMGM),
        # 12/8 feels written in four beats of a dotted quarter.
        g("g-blues128-62", "Blues128", 62, 270, synth=TIMIDITY),
        g("g-rock128-78", "Rock128", 78, 250, synth=FLUID_TIMGM),
        # 6/8: a march in two dotted-quarter beats, and a swing written as six eighths a bar,
        # whose heard beat is every third of them (76 BPM).
        g("g-68march-112", "68March", 112, 200, time=2, synth=FLUID_MUSESCORE),
        g("g-68swing-76", "68Swing", 228, 240, time=6, group=3, synth=TIMIDITY_TIMGM),
        g("g-polka-176", "Polka", 176, 190, synth=TIMIDITY),
        g("g-bluegrass-168", "Bluegrass", 168, 200, synth=FLUID_TIMGM),
        g("g-tango-122", "Tango", 122, 230, synth=FLUID_MUSESCORE),
        g("g-mambo-172", "Mambo", 172, 210, synth=TIMIDITY_TIMGM),
        g("g-jive-160", "Jive", 160, 200, synth=TIMIDITY, humanise_ms=10.0),
        g("g-vienesewaltz-174", "VieneseWaltz", 174, 220, time=3, synth=FLUID_TIMGM),
        g("g-ragtime-96", "Ragtime", 96, 240, synth=FLUID_MUSESCORE),
        g("g-zydeco-140", "Zydeco", 140, 220, synth=TIMIDITY_TIMGM),
        g("g-merengue-150", "Merengue", 150, 200, synth=TIMIDITY),
        g("g-softrock-ramp", "SoftRock", 96, 250, ramp=(0.92, 1.08), synth=FLUID_TIMGM),
        g("g-westernswing-ramp", "WesternSwing", 112, 230, ramp=(1.0, 1.1), synth=FLUID_MUSESCORE),
        g("g-charleston-120", "Charleston", 120, 220, synth=TIMIDITY_TIMGM, humanise_ms=12.0),
        g("g-lullaby-70", "Lullaby", 70, 240, synth=TIMIDITY),
        g("g-hymn-84", "Hymn", 84, 230, synth=FLUID_TIMGM),
        g("g-folk-110", "Folk", 110, 220, synth=FLUID_GM),
        # Melodies alone (no drums), tunes that start on their first bar.
        abc("abc-daramud", "daramud.abc", 1, 200, synth=TIMIDITY),
        abc("abc-horses-branle", "demo.abc", 1, 210, synth=FLUID_MUSESCORE),
        abc("abc-trumpet-hornpipe", "demo.abc", 2, 200, synth=TIMIDITY_TIMGM),
    ]


# The held-out part of the enlarged set was drawn once, at random, before any program ran on its
# songs (draw.py); the draw is kept beside this file. Every song of the first set has been looked
# at one by one in earlier rounds, so all of them are tuning songs now.
DRAW_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "heldout-draw.json")


def held_out_names():
    with open(DRAW_FILE) as f:
        return set(json.load(f)["held_out"])


def split(entries, held):
    """The entries with their subset set: the drawn names held out, every other one for tuning."""
    return [dataclasses.replace(e, subset="held-out" if e.name in held else "tuning") for e in entries]


def catalogue():
    return split(_catalogue() + _enlarged_catalogue(), held_out_names())


# The first set's MIDI songs again at other tempos, each copy in the part of its song: a wider
# check than the 22 songs, whose one tempo each lets a rule be right by luck. Copies outside 64 to 180 BPM are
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
    first_set = {e.name for e in _catalogue()}
    for e in entries:
        if e.kind == "hydrogen" or e.name not in first_set:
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
def package_versions(packages=RENDER_PACKAGES):
    result = subprocess.run(["dpkg-query", "-W", "-f", "${Package} ${Version}\\n"] + list(packages),
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return result.stdout.strip()


def missing():
    """Why the real set cannot be made here, or an empty text."""
    tools = [t for t in ("fluidsynth", "timidity", "abc2midi", "h2cli", "mma", "sox") if not shutil.which(t)]
    fonts = [synth.split(":", 1)[1] for synth in (FLUID_GM, FLUID_TIMGM, FLUID_MUSESCORE)]
    files = [p for p in fonts + [HYDROGEN_SONGS, BLUPI, MMA_EXAMPLES, ABC_EXAMPLES, DRAW_FILE]
             if not os.path.exists(p)]
    if tools or files:
        return "missing %s (scripts/packages/scan-eval.txt)" % ", ".join(tools + files)
    return ""


def _run(cmd, **kw):
    result = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kw)
    if result.returncode != 0:
        raise RuntimeError("%s failed (%d):\n%s" % (" ".join(cmd), result.returncode, result.stdout[-2000:]))
    return result.stdout


def mma_text(song):
    """The mma song of a groove entry: its groove and tempo over the 16-bar progression (the
    waltz's for bars of three), as many times as the length asks (and one more, so that the cut
    to length falls inside)."""
    chords = WALTZ_CHORDS if song.time == 3 else SONG_CHORDS
    bars = song.seconds * song.tempo / 60.0 / song.time
    passes = int(bars // len(chords)) + 2
    lines = ["RndSeed %d" % song.seed, "Time %d" % song.time, "Tempo %g" % song.tempo, "Groove %s" % song.source]
    number = 1
    for _ in range(passes):
        for chord in chords:
            lines.append("%d %s" % (number, chord))
            number += 1
    return "\n".join(lines) + "\n"


def _mma_midi(song, folder):
    """mma's MIDI song; its bars are the groove's beats, each a quarter note, whatever time
    signature the groove writes (a 6/8 march in two writes 6/8 over bars of two quarters)."""
    with tempfile.TemporaryDirectory(dir=folder) as scratch:
        source = os.path.join(scratch, "song.mma")
        with open(source, "w") as out:
            out.write(mma_text(song))
        target = os.path.join(scratch, "song.mid")
        _run(["mma", "-w", "-f", target, source], cwd=scratch)
        return midiedit.set_signature(midifile.read(target), song.time, 4)


def _abc_midi(song, folder):
    with tempfile.TemporaryDirectory(dir=folder) as scratch:
        target = os.path.join(scratch, "song.mid")
        _run(["abc2midi", song.source, str(song.tune), "-o", target], cwd=scratch)
        return midifile.read(target)


def edited_midi(song, folder):
    """The final MIDI song of a "midi" or "mma" entry: started at bar one, fitted, edited."""
    if song.kind == "mma":
        midi = _mma_midi(song, folder)
    elif song.kind == "abc":
        midi = _abc_midi(song, folder)
    else:
        midi = midifile.read(song.source)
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


def midi_truth(midi, group=1):
    """Beat and bar-start times and the meters of a MIDI song; `group` grid beats make one heard
    beat, and bars of 6/8, 9/8 and 12/8 are heard in dotted quarters anyway."""
    tempo = midifile.TempoMap(midi)
    signatures = midifile.signature_changes(midi)
    if all(d == 8 and n in (6, 9, 12) for _, n, d in signatures):
        group = 3
    beats, downbeats = midifile.grid(midi, group)
    meters = sorted({"%d/%d" % (n, d) for _, n, d in signatures})
    if group == 3 and "6/4" in meters:
        meters = ["6/8"]
    return [tempo.time(t) for t in beats], [tempo.time(t) for t in downbeats], meters


def _render_midi(midi_path, path, synth=FLUID_GM):
    # fluidsynth renders on while any voice still sounds, however faintly (up to a minute of near
    # silence after some songs): the audio ends a tail after the song's last event instead.
    midi = midifile.read(midi_path)
    end_s = midifile.TempoMap(midi).time(max(e.tick for t in midi.tracks for e in t)) + TAIL_S
    with tempfile.TemporaryDirectory(dir=os.path.dirname(path)) as scratch:
        raw = os.path.join(scratch, "raw.wav")
        program, _, font = synth.partition(":")
        if program == "timidity":
            fonts = ["-x", "soundfont " + font] if font else []
            _run(["timidity", "-idq", "-Ow", "-s", str(RATE)] + fonts + ["-o", raw, midi_path])
        else:
            _run(["fluidsynth", "-ni", "-q", "-F", raw, "-O", "float", "-T", "wav", "-r", str(RATE),
                  "-o", "synth.cpu-cores=1", font, midi_path])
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
            facts = _facts(*midi_truth(midi, song.group), song)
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
                _render_midi(song_path, temp, song.synth)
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
