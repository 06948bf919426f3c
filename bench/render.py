#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""toneloom --render against sox's synth: CPU seconds (user + system, start-up
included) to write 60 s of 48000/s, every harmonic of 440 Hz (or a pitch with
hundredths) at amplitude 1.0000, median of several runs.

    bench/render.py [toneloom] [repetitions]
"""
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile

SECONDS = 60
RATE = 48000


def cpu_of(argv, cwd, env):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(argv, cwd=cwd, env=env, check=True, stdout=subprocess.DEVNULL)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def median_cpu(argv, cwd, env, repetitions):
    return statistics.median(cpu_of(argv, cwd, env) for _ in range(repetitions))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    toneloom = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "build", "bin", "toneloom"))
    repetitions = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    sox = shutil.which("sox")
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, HOME=home)
        with open(os.path.join(home, ".sonikit.presets"), "w") as presets:
            for n in (13, 50):
                presets.write(f"all{n} sine 440 " + " ".join(["1"] * n) + "\n")
        print(f"{SECONDS} s of {RATE}/s, CPU seconds (median of {repetitions}); x real time; sox / toneloom")
        print(f"{'case':34} {'toneloom':>9} {'x real':>8} {'sox':>7} {'sox/tl':>7}")
        for n, pitch, ext in ((13, None, "wav"), (50, None, "wav"), (50, None, "flac"),
                              (13, "466.16", "wav"), (50, "466.16", "wav"), (50, "466.16", "flac")):
            with open(os.path.join(home, ".sonikit.conf"), "w") as conf:
                conf.write(f"preset all{n}\n")
            argv = [toneloom, "-c", str(n), "-s", str(RATE), "--render", f"out.{ext}", "--seconds", str(SECONDS),
                    "--force"]
            if pitch:
                argv += ["--pitch", pitch]
            tl = median_cpu(argv, home, env, repetitions)
            hz = float(pitch) if pitch else 440.0
            name = f"{n} harmonics, {pitch or '440'} Hz, {ext.upper()}"
            line = f"{name:34} {tl:9.4f} {SECONDS / max(tl, 1e-6):8.0f}"
            if sox:
                synth = [sox, "-n", "-r", str(RATE), "-c", "1", "-b", "16", f"sox.{ext}", "synth", str(SECONDS),
                         "sine", f"{hz}"]
                for j in range(2, n + 1):
                    synth += ["synth", str(SECONDS), "sine", "mix", f"{hz * j:.2f}"]
                sx = median_cpu(synth, home, env, max(1, repetitions // 2))
                line += f" {sx:7.2f} {sx / max(tl, 1e-6):7.0f}"
            print(line, flush=True)


if __name__ == "__main__":
    main()
