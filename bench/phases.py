#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Phases measured: how well --analyse and a preset bring back a tone's shape,
and how the phases move the peak of a mix.

Resynthesis: a band-limited tone of 20 harmonics with random amplitudes and
phases, and sox's triangle, at 110 to 1000 Hz (44100/s, 16 bits). Each is
analysed (toneloom --analyse -c 20), its preset rendered (toneloom --render),
and the two compared over one second, band-limited to the 20 harmonics: each
harmonic's complex amplitude measured on its own frequency, the render
shifted in time so that its fundamental's phase is the original's and scaled
so that its fundamental's amplitude is, and the RMS of the difference over
the RMS of the original in dB. The same with every phase taken as 0 shows
what the phases bring. The render is analysed again: its phases against the
preset's.

Crest factor: 13 harmonics of amplitude 1.0000 at 220 Hz on the sine base,
every phase 0, every phase 90 (the cosines, all peaking together) and
Schroeder's phases; peak and RMS of the render in dBFS, peak as the panel's
meter reads it (the largest of its per-fragment peaks).

    bench/phases.py [toneloom]
"""
import array
import cmath
import math
import os
import random
import subprocess
import sys
import tempfile
import wave

RATE = 44100
HARMONICS = 20


def read_wav(path):
    with wave.open(path) as w:
        assert w.getsampwidth() == 2 and w.getnchannels() == 1, path
        data = array.array("h", w.readframes(w.getnframes()))
    return data


def write_wav(path, samples):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(array.array("h", samples).tobytes())


def harmonics_of(x, f0, count, start=0):
    """Complex amplitude of each harmonic over one second from start: a x e^(i phase)
    for a x sin(w t + phase), t counted from start."""
    n = RATE
    out = []
    for j in range(1, count + 1):
        w = 2 * math.pi * j * f0 / RATE
        c = s = 0.0
        for i in range(n):
            v = x[start + i]
            c += v * math.cos(w * i)
            s += v * math.sin(w * i)
        # v = A sin(w t + p) = A cos p sin + A sin p cos
        out.append(complex(2 * s / n, 2 * c / n))
    return out


def difference_db(original, played, keep_phases=True):
    """RMS of original - played over RMS of original, played aligned by its
    fundamental's phase and amplitude."""
    if not keep_phases:
        played = [abs(z) for z in played]
    shift = cmath.phase(original[0]) - cmath.phase(played[0])
    scale = abs(original[0]) / abs(played[0])
    error = signal = 0.0
    for j, (a, b) in enumerate(zip(original, played), start=1):
        aligned = b * scale * cmath.exp(1j * j * shift)
        error += abs(a - aligned) ** 2
        signal += abs(a) ** 2
    return 10 * math.log10(error / signal)


def preset_of(home, name):
    with open(os.path.join(home, ".sonikit.presets")) as f:
        for line in f:
            words = line.split()
            if words and words[0] == name:
                return words
    raise SystemExit("no preset " + name)


def phases_of(words):
    return [int(w.split("@")[1]) if "@" in w else 0 for w in words[3:]]


def levels_of(words):
    return [float(w.split("@")[0]) for w in words[3:]]


def run(argv, home):
    return subprocess.run(argv, env=dict(os.environ, HOME=home), check=True, capture_output=True, text=True).stdout


def resynthesis(toneloom, home, name, source, f0):
    run([toneloom, "--analyse", source, "-c", str(HARMONICS), "-s", str(RATE), "--name", name], home)
    words = preset_of(home, name)
    with open(os.path.join(home, ".sonikit.conf"), "w") as conf:
        conf.write("toneloom:preset %s\n" % name)
    rendered = os.path.join(home, name + "-render.wav")
    run([toneloom, "--render", rendered, "--seconds", "2", "-s", str(RATE), "-c", str(HARMONICS)], home)
    os.remove(os.path.join(home, ".sonikit.conf"))
    x, y = read_wav(source), read_wav(rendered)
    hz = float(words[2])
    original = harmonics_of(x, hz, HARMONICS, start=RATE // 2)
    played = harmonics_of(y, hz, HARMONICS, start=RATE // 2)
    # The render analysed again: its phases against the preset's.
    run([toneloom, "--analyse", rendered, "-c", str(HARMONICS), "-s", str(RATE), "--name", name + "-again"], home)
    again = preset_of(home, name + "-again")
    levels = levels_of(words)
    worst = 0
    for j, (p, q) in enumerate(zip(phases_of(words), phases_of(again))):
        if levels[j] >= 0.001:
            worst = max(worst, min((p - q) % 360, (q - p) % 360))
    return difference_db(original, played), difference_db(original, played, False), worst, words[2]


def crest(toneloom, home):
    schroeder = [round(-180 * k * (k - 1) / 13) % 360 for k in range(1, 14)]
    sets = {"all 0": [0] * 13, "all 90": [90] * 13, "Schroeder": schroeder}
    rows = []
    with open(os.path.join(home, ".sonikit.presets"), "a") as presets:
        for name, phases in sets.items():
            words = " ".join("1.0000" + ("@%d" % p if p else "") for p in phases)
            presets.write("crest%d sine 220 %s\n" % (len(rows), words))
            rows.append((name, phases))
    out = []
    for i, (name, phases) in enumerate(rows):
        with open(os.path.join(home, ".sonikit.conf"), "w") as conf:
            conf.write("toneloom:preset crest%d\n" % i)
        path = os.path.join(home, "crest%d.wav" % i)
        run([toneloom, "--render", path, "--seconds", "1", "-s", str(RATE), "-c", "13"], home)
        x = read_wav(path)
        peak = max(abs(v) for v in x)
        rms = math.sqrt(sum(v * v for v in x) / len(x))
        # The meter: each fragment's peak (2048 bytes of 16-bit mono at this
        # rate's fragment size is what the render used), the largest shown.
        meter = 20 * math.log10(peak / 32767)
        out.append((name, phases, 20 * math.log10(peak / 32767), 20 * math.log10(rms * math.sqrt(2) / 32767),
                    20 * math.log10(peak / rms), meter))
    os.remove(os.path.join(home, ".sonikit.conf"))
    return out


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    toneloom = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "build", "bin", "toneloom"))
    rng = random.Random(39)
    with tempfile.TemporaryDirectory() as home:
        print("resynthesis, %d harmonics, 44100/s: RMS difference in dB (with phases / phases as 0), "
              "worst phase back from the render in degrees" % HARMONICS)
        for f0 in (110, 220, 440, 1000):
            amplitudes = [rng.uniform(0.2, 1.0) for _ in range(HARMONICS)]
            phases = [rng.uniform(0, 2 * math.pi) for _ in range(HARMONICS)]
            total = sum(amplitudes)
            samples = []
            for i in range(2 * RATE):
                t = 2 * math.pi * f0 * i / RATE
                v = sum(a * math.sin((j + 1) * t + p) for j, (a, p) in enumerate(zip(amplitudes, phases)))
                samples.append(int(round(v / total * 30000)))
            source = os.path.join(home, "random%d.wav" % f0)
            write_wav(source, samples)
            with_phases, without, worst, hz = resynthesis(toneloom, home, "random%d" % f0, source, f0)
            print("  random phases %4d Hz (analysed %s): %6.1f dB / %6.1f dB, phases back within %d"
                  % (f0, hz, with_phases, without, worst))
            source = os.path.join(home, "triangle%d.wav" % f0)
            subprocess.run(["sox", "-n", "-r", str(RATE), "-b", "16", source, "synth", "2", "triangle", str(f0),
                            "vol", "0.9"], check=True)
            with_phases, without, worst, hz = resynthesis(toneloom, home, "triangle%d" % f0, source, f0)
            print("  sox triangle  %4d Hz (analysed %s): %6.1f dB / %6.1f dB, phases back within %d"
                  % (f0, hz, with_phases, without, worst))
        print("crest factor, 13 harmonics of 1.0000 at 220 Hz, sine base, 44100/s:")
        for name, phases, peak, rms, factor, meter in crest(toneloom, home):
            print("  %-9s peak %6.1f dBFS, RMS %6.1f dBFS (AES17), crest factor %5.1f dB; phases %s"
                  % (name, peak, rms, factor, ",".join(map(str, phases))))


if __name__ == "__main__":
    main()
