#!/usr/bin/env python3
"""Whole-program figures: toneloom playing on the emulated device in real
time, driven through a pseudo-terminal, every harmonic given an amplitude.
Prints CPU seconds per wall second and the underruns the device counted
while it played (start-up and typing left out), and the median time from a
key press to the sound of the first fragment written after it.

Usage: bench/program.py BUILD_DIR [seconds]
"""
import fcntl
import os
import pty
import select
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time


def drain(fd, until):
    """Reads (and drops) the screen output until the monotonic time until."""
    while True:
        left = until - time.monotonic()
        if left <= 0:
            return True
        ready, _, _ = select.select([fd], [], [], left)
        if ready:
            try:
                if not os.read(fd, 65536):
                    return False
            except OSError:
                return False


def cpu_seconds(pid):
    """User + system seconds the process has used so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def log_lines(log):
    with open(log) as f:
        return f.read().splitlines()


def key_latency(fd, log, rate, presses=10):
    """Median seconds from a key press to the moment the first fragment
    written after it starts to sound: until that write (the log is watched
    every millisecond), plus the whole fragments queued ahead of it."""
    latencies = []
    for _ in range(presses):
        drain(fd, time.monotonic() + 0.3)
        size = os.path.getsize(log)
        pressed = time.monotonic()
        os.write(fd, b"5")
        while time.monotonic() - pressed < 2:
            drain(fd, time.monotonic() + 0.001)
            with open(log) as f:
                f.seek(size)
                lines = f.read().split("\n")[:-1]  # whole lines only
            write = next((i for i, line in enumerate(lines) if line.startswith("write ")), None)
            if write is None:
                continue
            written = time.monotonic()
            space = [line for line in lines[:write] if "GETOSPACE" in line]
            queued = 0
            if space and rate:
                record = dict(item.split("=") for item in space[-1].split("{")[1].split("}")[0].split(","))
                fragment = int(record["fragsize"]) / 2 / rate  # 16-bit mono
                queued = (int(record["fragstotal"]) - int(record["fragments"])) * fragment
            latencies.append(written - pressed + queued)
            break
    latencies.sort()
    return latencies[len(latencies) // 2] if latencies else float("nan")


def play(build, args, harmonics, seconds, busy):
    """Starts toneloom, gives harmonics 2..harmonics a small non-zero
    amplitude by typing into their fields, then watches it play for seconds."""
    log = tempfile.NamedTemporaryFile(prefix="toneloom-log-", delete=False).name
    command = [f"{build}/bin/ossemu", "--clock", "realtime", "--log", log, "--rates", "4000-192000", "--",
               f"{build}/bin/toneloom", "-c", str(harmonics)] + args
    hog = subprocess.Popen([sys.executable, "-c", "while True: pass"]) if busy else None
    pid, fd = pty.fork()
    if pid == 0:
        os.environ["TERM"] = "xterm"
        os.execv(command[0], command)
    # Tall enough for every amplitude field.
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", max(24, harmonics + 12), 80, 0, 0))
    drain(fd, time.monotonic() + 1.5)
    # The cursor starts on the frequency; Tab moves to the next amplitude and
    # a digit typed there makes it non-zero.
    os.write(fd, b"\t")
    for _ in range(2, harmonics + 1):
        os.write(fd, b"\t9")
        drain(fd, time.monotonic() + 0.01)
    drain(fd, time.monotonic() + 0.5)
    start, cpu_before, lines_before = time.monotonic(), cpu_seconds(pid), len(log_lines(log))
    drain(fd, start + seconds)
    cpu = cpu_seconds(pid) - cpu_before
    wall = time.monotonic() - start
    window = log_lines(log)[lines_before:]
    rate = next((line.split("out=")[1].split()[0] for line in log_lines(log) if "SNDCTL_DSP_SPEED" in line and "out=" in line),
                "?")
    latency = key_latency(fd, log, int(rate) if rate.isdigit() else 0)
    os.write(fd, b"q")
    drain(fd, time.monotonic() + 3)
    _, status = os.waitpid(pid, 0)
    os.close(fd)
    if hog:
        hog.send_signal(signal.SIGTERM)
        hog.wait()
    os.unlink(log)
    underruns = sum(1 for line in window if line.startswith("underrun "))
    writes = sum(1 for line in window if line.startswith("write "))
    return rate, cpu / wall, underruns, writes, latency, os.waitstatus_to_exitcode(status)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 60
    runs = [
        ("defaults", [], 13, False),
        ("192000/s, 100 harmonics", ["-s", "192000"], 100, False),
        ("defaults, other core busy", [], 13, True),
        ("48000/s, -BPS 30, other core busy", ["-s", "48000", "-BPS", "30"], 13, True),
    ]
    print(f"Whole program on the emulated device, {seconds:g} s each")
    print(f"{'setting':<36} {'rate':>7} {'cpu/wall':>9} {'underruns':>10} {'writes':>7} {'key-ms':>7} {'exit':>5}")
    for name, args, harmonics, busy in runs:
        rate, share, underruns, writes, latency, code = play(build, args, harmonics, seconds, busy)
        print(f"{name:<36} {rate:>7} {share:>9.4f} {underruns:>10} {writes:>7} {latency * 1000:>7.1f} {code:>5}")


if __name__ == "__main__":
    main()
