"""Deterministic inputs for time-stretch measurements, made with sox: drum patterns with beat
times known to the sample, and steady tones. Used by keylockrender's checks and by
bench/compare-stretch."""

import os
import subprocess

RATE = 44100


def _sox(*args):
    # -R: the same noise on every run.
    subprocess.run(["sox", "-R", *[str(a) for a in args]], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def _hits(folder):
    """The pattern's three sounds: a kick (a falling 60 Hz sine), a snare (noise over 200 Hz)
    and a closed hat (high-passed noise)."""
    kick = os.path.join(folder, "kick.wav")
    snare = os.path.join(folder, "snare.wav")
    hat = os.path.join(folder, "hat.wav")
    fmt = ["-r", RATE, "-c", 2, "-b", 16]
    _sox("-n", *fmt, kick, "synth", 0.25, "sine", 60, "fade", "l", 0.001, 0.25, 0.22, "vol", 0.8)
    noise = os.path.join(folder, "snare_noise.wav")
    tone = os.path.join(folder, "snare_tone.wav")
    _sox("-n", *fmt, noise, "synth", 0.15, "whitenoise", "fade", "l", 0.001, 0.15, 0.14, "vol", 0.35)
    _sox("-n", *fmt, tone, "synth", 0.15, "sine", 200, "fade", "l", 0.001, 0.15, 0.14, "vol", 0.35)
    _sox("-m", "-v", 1, noise, "-v", 1, tone, snare)
    _sox("-n", *fmt, hat, "synth", 0.04, "whitenoise", "highpass", 7000, "fade", "l", 0.001, 0.04, 0.035,
         "vol", 0.3)
    return kick, snare, hat


def drum_pattern(path, bpm, seconds, work):
    """Writes a rock pattern (kick on beats 1 and 3, snare on 2 and 4, hats on every eighth)
    over a held 110 Hz bass note (the pattern's pitch, a sharp spectral line) at bpm to path,
    and its beat times (seconds, one a line) to path + ".beats". Returns the beat times."""
    os.makedirs(work, exist_ok=True)
    kick, snare, hat = _hits(work)
    beat = RATE * 60.0 / bpm
    bar_len = round(4 * beat)
    events = []
    for eighth in range(8):
        at = round(eighth * beat / 2)
        events.append((hat, at))
        if eighth % 2 == 0:
            events.append((kick if eighth in (0, 4) else snare, at))
    inputs = []
    for i, (sound, at) in enumerate(events):
        padded = os.path.join(work, "event%02d.wav" % i)
        _sox(sound, padded, "pad", "%ds" % at)
        inputs += ["-v", 1, padded]
    bar = os.path.join(work, "bar.wav")
    _sox("-m", *inputs, bar, "pad", 0, "%ds" % bar_len, "trim", 0, "%ds" % bar_len)
    bars = max(1, int(seconds * RATE // bar_len))
    drums = os.path.join(work, "drums.wav")
    _sox(bar, drums, "repeat", bars - 1)
    bass = os.path.join(work, "bass.wav")
    _sox("-n", "-r", RATE, "-c", 2, "-b", 16, bass, "synth", "%ds" % (bars * bar_len), "sine", 110, "vol", 0.15)
    _sox("-m", "-v", 1, drums, "-v", 1, bass, path)
    beats = [b * bar_len + round(q * beat) for b in range(bars) for q in range(4)]
    times = [s / RATE for s in beats]
    with open(path + ".beats", "w") as f:
        f.write("".join("%.6f\n" % t for t in times))
    return times


def tone(path, freqs, seconds):
    """Writes a steady tone of one or two sines (equal levels, -6 dBFS together)."""
    fmt = ["-r", RATE, "-c", 2, "-b", 16]
    if len(freqs) == 1:
        _sox("-n", *fmt, path, "synth", seconds, "sine", freqs[0], "vol", 0.5)
        return
    parts = []
    for i, f in enumerate(freqs):
        part = path + ".part%d.wav" % i
        _sox("-n", *fmt, part, "synth", seconds, "sine", f, "vol", 0.5 / len(freqs))
        parts += ["-v", 1, part]
    _sox("-m", *parts, path)
    for i in range(len(freqs)):
        os.remove(path + ".part%d.wav" % i)
