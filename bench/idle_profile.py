#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Where an idle turn's time goes: toneloom at its defaults on the emulated
device (real-time clock, no records), in a pseudo-terminal, under valgrind's
callgrind with instrumentation switched on only after start-up, for the given
seconds of wall time (valgrind slows the program, but the device's clock and
so the number of turns stay real). Prints the instructions per second and per
turn (the waiting loop turns once a fragment, 21.5 times a second at the
defaults; the fixed rhythm 20 times, each turn two 25 ms waits), and the functions that take the most,
inclusive, as callgrind_annotate shows them.

With --old OLD_BUILD_DIR the same for a build of the fixed 25 ms rhythm.

Usage: bench/idle_profile.py BUILD_DIR [seconds] [--old OLD_BUILD_DIR]
"""
import os
import pty
import re
import subprocess
import sys
import tempfile
import time

from alsa import old_build_and_seconds
from program import drain


def profile(build, toneloom, seconds):
    folder = tempfile.mkdtemp(prefix="idle-profile-")
    out = os.path.join(folder, "callgrind.out")
    command = [f"{build}/bin/ossemu", "--clock", "realtime", "--", "valgrind", "--tool=callgrind",
               "--instr-atstart=no", f"--callgrind-out-file={out}", toneloom]
    pid, fd = pty.fork()
    if pid == 0:
        os.environ["TERM"] = "xterm"
        os.chdir(folder)
        os.execvp(command[0], command)
    drain(fd, time.monotonic() + 8)  # start-up under valgrind
    subprocess.run(["callgrind_control", "-i", "on", str(pid)], capture_output=True, check=False)
    drain(fd, time.monotonic() + seconds)
    subprocess.run(["callgrind_control", "-i", "off", str(pid)], capture_output=True, check=False)
    os.write(fd, b"q")
    drain(fd, time.monotonic() + 5)
    os.waitpid(pid, 0)
    os.close(fd)
    annotate = subprocess.run(["callgrind_annotate", "--inclusive=yes", out], capture_output=True, text=True).stdout
    total = re.search(r"([\d,]+)\s+\(100\.0%\)\s+PROGRAM TOTALS", annotate)
    instructions = int(total.group(1).replace(",", "")) if total else 0
    return instructions, annotate


def main():
    old, build, seconds = old_build_and_seconds(sys.argv[1:], 20)
    # At the defaults a fragment is 1024 frames at 22050/s: 21.5 turns a second for the waiting loop, 20 for
    # the fixed rhythm (two 25 ms waits a turn).
    builds = [("new", f"{build}/bin/toneloom", 22050 / 1024)]
    if old:
        builds.append(("old", f"{old}/bin/toneloom", 20.0))
    for label, toneloom, turns_per_second in builds:
        instructions, annotate = profile(build, toneloom, seconds)
        print(f"{label}: {instructions / seconds:,.0f} instructions a second idle,"
              f" about {instructions / seconds / turns_per_second:,.0f} a turn")
        lines = annotate.splitlines()
        start = next((i for i, line in enumerate(lines) if "file:function" in line), 0)
        print("\n".join(lines[start:start + 40]))
        print()


if __name__ == "__main__":
    main()
