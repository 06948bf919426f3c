#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""toneloom's ALSA output on ALSA's pulse plugin over a private PulseAudio
daemon (tests/layers/oss-layer alsa), driven through a pseudo-terminal with
-v: the period and buffer ALSA granted (from the report), and after playing,
the underruns and the largest delay ALSA reported between writing a frame and
hearing it (from the line printed at the end).

Usage: bench/alsa.py BUILD_DIR [seconds]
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


def play(build, args, seconds, busy):
    layer = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "layers", "oss-layer")
    folder = tempfile.mkdtemp(prefix="alsa-bench-")
    config = os.path.join(folder, "toneloom.conf")
    with open(config, "w") as f:
        f.write("output alsa\nalsadevice sonikit_pulse\n")
    command = [layer, "alsa", "--", f"{build}/bin/toneloom", "-v", "-C", config] + args
    hog = subprocess.Popen([sys.executable, "-c", "while True: pass"]) if busy else None
    pid, fd = pty.fork()
    if pid == 0:
        os.environ["TERM"] = "xterm"
        os.chdir(folder)
        os.execv(command[0], command)
    report = read_until(fd, r"<Press Return to Continue>", 60)
    grant = re.search(r"periods of (\d+) frames, buffer of (\d+) frames", report)
    rate = re.search(r"Playing at (\d+) samples/sec", report)
    os.write(fd, b"\r")
    read_until(fd, None, seconds)
    os.write(fd, b"q")
    end = read_until(fd, r"largest delay \d+ ms", 30)
    _, status = os.waitpid(pid, 0)
    os.close(fd)
    if hog:
        hog.send_signal(signal.SIGTERM)
        hog.wait()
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
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 60
    runs = [
        ("defaults", [], False),
        ("-BPS 60", ["-BPS", "60"], False),
        ("-BPS 60 -NB 6", ["-BPS", "60", "-NB", "6"], False),
        ("defaults, other core busy", [], True),
    ]
    print(f"toneloom on ALSA (pulse plugin, private daemon), {seconds:g} s each")
    print(f"{'setting':<28} {'period':>7} {'buffer':>7} {'buffer-ms':>10} {'underruns':>10} {'delay-ms':>9} {'exit':>5}")
    for name, args, busy in runs:
        r = play(build, args, seconds, busy)
        buffer_ms = 1000 * r["buffer"] / r["rate"] if r["rate"] else float("nan")
        print(f"{name:<28} {r['period']:>7} {r['buffer']:>7} {buffer_ms:>10.1f} {r['underruns']:>10} {r['delay']:>9}"
              f" {r['exit']:>5}")


if __name__ == "__main__":
    main()
