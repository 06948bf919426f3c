#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""toneloom's ALSA output on ALSA's pulse plugin over a private PulseAudio
daemon (tests/layers/oss-layer alsa), driven through a pseudo-terminal with
-v: the period and buffer ALSA granted (from the report), and after playing,
the underruns and the largest delay ALSA reported between writing a frame and
hearing it (from the line printed at the end).

With --old OLD_BUILD_DIR each setting, the other core busy, is run with the
toneloom of BUILD_DIR (the loop that waits for the device) and then with the
one of OLD_BUILD_DIR (a build of the fixed 25 ms rhythm), side by side.

Usage: bench/alsa.py BUILD_DIR [seconds] [--old OLD_BUILD_DIR]
"""
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time


def read_until(fd, pattern, timeout):
    """Reads the terminal until pattern (None: nothing) appears in what was
    read, or for timeout seconds; returns it all."""
    text, end = "", time.monotonic() + timeout
    while time.monotonic() < end:
        ready, _, _ = select.select([fd], [], [], 0.1)
        if ready:
            try:
                chunk = os.read(fd, 65536)
            except OSError:
                break
            if not chunk:
                break
            text += chunk.decode("utf-8", "replace")
            if pattern and re.search(pattern, text):
                break
    return text


def play_verbose(command, folder, seconds, busy, home=None):
    """Runs toneloom -v on a terminal in folder, the other core kept busy when
    asked: past its report, `seconds` of playing, then 'q'. Returns the report,
    what it said at the end, and its wait status."""
    hog = subprocess.Popen([sys.executable, "-c", "while True: pass"]) if busy else None
    pid, fd = pty.fork()
    if pid == 0:
        os.environ["TERM"] = "xterm"
        if home:
            os.environ["HOME"] = home
        os.chdir(folder)
        os.execv(command[0], command)
    report = read_until(fd, r"<Press Return to Continue>", 60)
    os.write(fd, b"\r")
    read_until(fd, None, seconds)
    os.write(fd, b"q")
    end = read_until(fd, r"largest delay \d+ ms", 30)
    _, status = os.waitpid(pid, 0)
    os.close(fd)
    if hog:
        hog.send_signal(signal.SIGTERM)
        hog.wait()
    return report, end, status


def old_build_and_seconds(arguments, default_seconds):
    """Takes "--old OLD_BUILD" out of arguments; then the build folder and the
    seconds a run. Returns (old or None, build, seconds)."""
    old = None
    if "--old" in arguments:
        at = arguments.index("--old")
        old = os.path.abspath(arguments[at + 1])
        del arguments[at:at + 2]
    build = os.path.abspath(arguments[0] if arguments else "build")
    seconds = float(arguments[1]) if len(arguments) > 1 else default_seconds
    return old, build, seconds


def play(build, args, seconds, busy, toneloom=None):
    layer = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "layers", "oss-layer")
    folder = tempfile.mkdtemp(prefix="alsa-bench-")
    config = os.path.join(folder, "toneloom.conf")
    with open(config, "w") as f:
        f.write("output alsa\nalsadevice sonikit_pulse\n")
    command = [layer, "alsa", "--", toneloom or f"{build}/bin/toneloom", "-v", "-C", config] + args
    report, end, status = play_verbose(command, folder, seconds, busy)
    grant = re.search(r"periods of (\d+) frames, buffer of (\d+) frames", report)
    rate = re.search(r"Playing at (\d+) samples/sec", report)
    shutil.rmtree(folder, ignore_errors=True)
    result = re.search(r"underruns (\d+), largest delay (\d+) ms", end)
    return {
        "rate": int(rate.group(1)) if rate else 0,
        "period": int(grant.group(1)) if grant else 0,
        "buffer": int(grant.group(2)) if grant else 0,
        "underruns": result.group(1) if result else "?",
        "delay": result.group(2) if result else "?",
        "exit": os.waitstatus_to_exitcode(status),
    }


def main():
    old, build, seconds = old_build_and_seconds(sys.argv[1:], 60)
    if old:
        runs = [
            ("defaults, other core busy", [], True),
            ("-BPS 60, other core busy", ["-BPS", "60"], True),
            ("-BPS 100 -NB 4, other core busy", ["-BPS", "100", "-NB", "4"], True),
        ]
        builds = [("new", f"{build}/bin/toneloom"), ("old", f"{old}/bin/toneloom")]
    else:
        runs = [
            ("defaults", [], False),
            ("-BPS 60", ["-BPS", "60"], False),
            ("-BPS 60 -NB 6", ["-BPS", "60", "-NB", "6"], False),
            ("defaults, other core busy", [], True),
        ]
        builds = [("", None)]
    print(f"toneloom on ALSA (pulse plugin, private daemon), {seconds:g} s each")
    print(f"{'setting':<36} {'period':>7} {'buffer':>7} {'buffer-ms':>10} {'underruns':>10} {'delay-ms':>9} {'exit':>5}")
    for name, args, busy in runs:
        for label, toneloom in builds:
            r = play(build, args, seconds, busy, toneloom)
            buffer_ms = 1000 * r["buffer"] / r["rate"] if r["rate"] else float("nan")
            shown = f"{label}: {name}" if label else name
            print(f"{shown:<36} {r['period']:>7} {r['buffer']:>7} {buffer_ms:>10.1f} {r['underruns']:>10}"
                  f" {r['delay']:>9} {r['exit']:>5}", flush=True)


if __name__ == "__main__":
    main()
