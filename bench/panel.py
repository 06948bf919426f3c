#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""The panel's cost: toneloom at its defaults on the emulated device in
real time, in a 132x40 pseudo-terminal (the panel beside the form). Prints
CPU seconds per wall second while idle with the panel shown and with it
hidden ('V'), and the underruns while keys that redraw it (the frequency
up and down, an amplitude typed and erased) come in quickly, with the panel
shown and, for comparison, hidden.

Usage: bench/panel.py BUILD_DIR [seconds] [keys-per-second]
"""
import fcntl
import os
import pty
import struct
import sys
import tempfile
import termios
import time

from program import drain, log_lines


def cpu_seconds(pid):
    """Seconds the process has run on a processor, in nanoseconds' detail
    (the clock ticks of /proc/PID/stat are too coarse for an idle program)."""
    with open(f"/proc/{pid}/schedstat") as f:
        return int(f.read().split()[0]) / 1e9


def start(build, log):
    command = [f"{build}/bin/ossemu", "--clock", "realtime", "--log", log, "--", f"{build}/bin/toneloom"]
    pid, fd = pty.fork()
    if pid == 0:
        os.environ["TERM"] = "xterm"
        os.execv(command[0], command)
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 40, 132, 0, 0))
    drain(fd, time.monotonic() + 1.5)
    return pid, fd


def idle(pid, fd, seconds):
    """CPU seconds per wall second with no key."""
    begin, cpu = time.monotonic(), cpu_seconds(pid)
    drain(fd, begin + seconds)
    return (cpu_seconds(pid) - cpu) / (time.monotonic() - begin)


def typing(pid, fd, log, seconds, rate):
    """Keys at `rate` a second, each changing what the panel shows; the
    underruns and writes the device logged meanwhile, and the CPU share."""
    # From the frequency field: up and down on its last digit, then on the
    # third harmonic's amplitude a digit typed and erased.
    keys = [b"+", b"-"] * 5 + [b"\t\t\t"] + [b"5", b"\x7f"] * 5 + [b"\t" * 12]
    lines_before = len(log_lines(log))
    begin, cpu = time.monotonic(), cpu_seconds(pid)
    sent = 0
    while time.monotonic() - begin < seconds:
        os.write(fd, keys[sent % len(keys)])
        sent += 1
        drain(fd, begin + sent / rate)
    share = (cpu_seconds(pid) - cpu) / (time.monotonic() - begin)
    window = log_lines(log)[lines_before:]
    underruns = sum(1 for line in window if line.startswith("underrun "))
    writes = sum(1 for line in window if line.startswith("write "))
    return sent, underruns, writes, share


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 60
    rate = float(sys.argv[3]) if len(sys.argv) > 3 else 30
    log = tempfile.NamedTemporaryFile(prefix="toneloom-log-", delete=False).name
    pid, fd = start(build, log)
    shown = idle(pid, fd, seconds)
    os.write(fd, b"V")
    hidden = idle(pid, fd, seconds)
    os.write(fd, b"V")
    drain(fd, time.monotonic() + 0.5)
    sent, underruns, writes, busy = typing(pid, fd, log, seconds, rate)
    os.write(fd, b"V")
    drain(fd, time.monotonic() + 0.5)
    sent_h, underruns_h, writes_h, busy_h = typing(pid, fd, log, seconds, rate)
    os.write(fd, b"q")
    drain(fd, time.monotonic() + 3)
    _, status = os.waitpid(pid, 0)
    os.close(fd)
    os.unlink(log)
    print(f"Panel at 132x40, defaults, emulated device in real time, {seconds:g} s each")
    print(f"{'idle, panel shown':<34} cpu/wall {shown:.4f}")
    print(f"{'idle, panel hidden':<34} cpu/wall {hidden:.4f}   shown/hidden {shown / hidden:.3f}")
    print(f"{f'typing {rate:g} keys/s, panel shown':<34} cpu/wall {busy:.4f}   keys {sent}  writes {writes}"
          f"  underruns {underruns}")
    print(f"{f'typing {rate:g} keys/s, panel hidden':<34} cpu/wall {busy_h:.4f}   keys {sent_h}  writes {writes_h}"
          f"  underruns {underruns_h}   exit {os.waitstatus_to_exitcode(status)}")


if __name__ == "__main__":
    main()
