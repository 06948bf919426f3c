#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Whole-program figures: toneloom playing on the emulated device in real
time, driven through a pseudo-terminal, every harmonic given an amplitude.
Prints CPU seconds per wall second and the underruns the device counted
while it played (start-up and typing left out), the loop's wake-ups per
second (voluntary context switches: each wait that sleeps is one), room
queries per second, and the median time from a key press to the sound of
the first fragment written after it. Then 48000/s with 1 and with 50
harmonics sounding, beside sox rendering the same 50 harmonics (CPU seconds
per second of sound).

With --old OLD_BUILD_DIR it prints instead, side by side in one run, the
toneloom of BUILD_DIR (the loop that waits for the device) against the one
of OLD_BUILD_DIR (a build of the fixed 25 ms rhythm), both on BUILD_DIR's
emulator: underruns with the other core busy at the defaults, -BPS 60 and
-BPS 100 -NB 4; idle CPU and wake-ups at the defaults and at 48000/s with 50
harmonics, the emulator's records off (no log); key-to-sound delay.

With --pitch: 48000/s with 50 harmonics sounding on a whole fundamental (440
Hz, served from the mixer's cache) and on a fractional one (466.16 Hz, every
sample mixed), side by side, each twice, alternating.

With --channels: 48000/s with 50 harmonics sounding in mono, in the channel
mode both and in beat (4 Hz), side by side, each twice, alternating.
With --sweep: 48000/s with 13 and with 50 harmonics sounding, a steady
440 Hz beside a logarithmic sweep from 20 Hz to 20 kHz over 10 s, repeated
(--sweep 20,20000,10,log,repeat: harmonics leave as they pass half the rate
and the sweep starts again at 20 Hz), each twice, alternating; the key
delay is measured with keys typed into an amplitude field during the sweep.

With --realtime: the small queues with toneloom at a real-time priority
(chrt -f 10; needs the right to use it), the other core busy.

Usage: bench/program.py BUILD_DIR [seconds] [--old OLD_BUILD_DIR | --realtime | --pitch | --channels | --sweep]
"""
import fcntl
import os
import pty
import resource
import select
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time

from alsa import old_build_and_seconds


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
    """Seconds the process has run on a processor so far: from the
    scheduler's own count in nanoseconds where the kernel keeps it, else
    user + system time in clock ticks (which charge a process that wakes
    briefly many times a second only by sampling)."""
    try:
        with open(f"/proc/{pid}/schedstat") as f:
            return int(f.read().split()[0]) / 1e9
    except (OSError, ValueError, IndexError):
        pass
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def context_switches(pid):
    """Voluntary context switches of the process so far."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("voluntary_ctxt_switches:"):
                return int(line.split()[1])
    return 0


def log_lines(log):
    with open(log) as f:
        return f.read().splitlines()


def key_latency(fd, log, rate, presses=10, channels=1):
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
                fragment = int(record["fragsize"]) / 2 / channels / rate  # 16-bit
                queued = (int(record["fragstotal"]) - int(record["fragments"])) * fragment
            latencies.append(written - pressed + queued)
            break
    latencies.sort()
    return latencies[len(latencies) // 2] if latencies else float("nan")


def play(build, args, harmonics, seconds, busy, sounding=None, toneloom=None, records=True, prefix=()):
    """Starts toneloom, gives harmonics 2..sounding (all by default) a small
    non-zero amplitude by typing into their fields, then watches it play for
    seconds. Without records the emulator keeps no log: no underruns, room
    queries or key delay are counted then."""
    sounding = harmonics if sounding is None else sounding
    log = tempfile.NamedTemporaryFile(prefix="toneloom-log-", delete=False).name
    command = list(prefix) + [f"{build}/bin/ossemu", "--clock", "realtime"] + (["--log", log] if records else []) + [
        "--rates", "4000-192000", "--", toneloom or f"{build}/bin/toneloom", "-c", str(harmonics)] + args
    hog = subprocess.Popen([sys.executable, "-c", "while True: pass"]) if busy else None
    pid, fd = pty.fork()
    if pid == 0:
        os.environ["TERM"] = "xterm"
        os.execvp(command[0], command)
    # Tall enough for every amplitude field.
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", max(24, harmonics + 12), 80, 0, 0))
    drain(fd, time.monotonic() + 1.5)
    # The cursor starts on the frequency; Tab moves to the next amplitude and
    # a digit typed there makes it non-zero.
    os.write(fd, b"\t")
    for _ in range(2, sounding + 1):
        os.write(fd, b"\t9")
        drain(fd, time.monotonic() + 0.01)
    drain(fd, time.monotonic() + 0.5)
    start, cpu_before, lines_before = time.monotonic(), cpu_seconds(pid), len(log_lines(log))
    switches_before = context_switches(pid)
    drain(fd, start + seconds)
    cpu = cpu_seconds(pid) - cpu_before
    wall = time.monotonic() - start
    wakes = (context_switches(pid) - switches_before) / wall
    window = log_lines(log)[lines_before:]
    rate = next((line.split("out=")[1].split()[0] for line in log_lines(log) if "SNDCTL_DSP_SPEED" in line and "out=" in line),
                "?")
    channels = 2 if any("SNDCTL_DSP_STEREO" in line and "out=1" in line for line in log_lines(log)) else 1
    latency = key_latency(fd, log, int(rate) if rate.isdigit() else 0, channels=channels) if records else float("nan")
    os.write(fd, b"q")
    drain(fd, time.monotonic() + 3)
    _, status = os.waitpid(pid, 0)
    os.close(fd)
    if hog:
        hog.send_signal(signal.SIGTERM)
        hog.wait()
    os.unlink(log)
    underruns = sum(1 for line in window if line.startswith("underrun ")) if records else "-"
    writes = sum(1 for line in window if line.startswith("write ")) if records else "-"
    queries = sum(1 for line in window if "GETOSPACE" in line) / wall if records else float("nan")
    return (rate, cpu / wall, wakes, queries, underruns, writes, latency, os.waitstatus_to_exitcode(status))


def print_header():
    print(f"{'setting':<40} {'rate':>7} {'cpu/wall':>9} {'wakes/s':>8} {'rooms/s':>8} {'underruns':>10}"
          f" {'writes':>7} {'key-ms':>7} {'exit':>5}")


def print_row(name, row):
    rate, share, wakes, rooms, underruns, writes, latency, code = row
    print(f"{name:<40} {rate:>7} {share:>9.5f} {wakes:>8.1f} {rooms:>8.1f} {underruns:>10}"
          f" {writes:>7} {latency * 1000:>7.1f} {code:>5}", flush=True)


def compare(build, old, seconds):
    """The new loop against the old rhythm, each setting run with both in turn."""
    runs = [
        ("defaults, other core busy", [], 13, True, None, True),
        ("-BPS 60 (3 x 256), other core busy", ["-BPS", "60"], 13, True, None, True),
        ("-BPS 100 -NB 4, other core busy", ["-BPS", "100", "-NB", "4"], 13, True, None, True),
        ("defaults, records off", [], 13, False, None, False),
        ("48000/s, 50 harmonics, records off", ["-s", "48000"], 50, False, None, False),
    ]
    print(f"Whole program on the emulated device, {seconds:g} s each: new loop against the old 25 ms rhythm")
    print_header()
    fifty = {}
    for name, args, harmonics, busy, sounding, records in runs:
        for label, toneloom in (("new", f"{build}/bin/toneloom"), ("old", f"{old}/bin/toneloom")):
            row = play(build, args, harmonics, seconds, busy, sounding, toneloom, records)
            print_row(f"{label}: {name}", row)
            if name.startswith("48000/s"):
                fifty[label] = row[1]
    print(f"{'waits alone: one of 46.4 ms a turn':<40} {'':>7} {waits_alone(build, min(seconds, 20), 46440):>9.5f}")
    print(f"{'waits alone: two of 25 ms a turn':<40} {'':>7} {waits_alone(build, min(seconds, 20)):>9.5f}")
    sox = sox_cpu_per_second(48000, 50)
    print(f"{'sox, 48000/s, 50 harmonics':<40} {48000:>7} {sox:>9.5f}")
    for label, share in fifty.items():
        print(f"48000/s, 50 harmonics: sox takes {sox / share:.0f} times the CPU of the {label} toneloom")


def waits_alone(build, seconds, one_wait_us=0):
    """CPU per wall second of bench/idle_waits, which only does the old loop's
    two 25 ms waits a turn (or one wait of one_wait_us): the floor under
    toneloom's idle cost here."""
    extra = [str(one_wait_us)] if one_wait_us else []
    result = subprocess.run([f"{build}/bin/idle_waits", str(seconds)] + extra, capture_output=True, text=True,
                            check=True)
    return float(result.stdout)


def sox_cpu_per_second(rate, harmonics, seconds=20):
    """CPU seconds sox takes to render one second of the same mix of sines
    (one synth effect per harmonic) to /dev/null."""
    command = ["sox", "-q", "-n", "-r", str(rate), "-c", "1", "-b", "16", "-t", "raw", "/dev/null"]
    for j in range(1, harmonics + 1):
        command += ["synth", str(seconds), "sine"] + (["mix"] if j > 1 else []) + [str(j * 440)]
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(command, check=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime) / seconds


def realtime(build, seconds):
    """The small queues again, toneloom at a real-time priority (chrt -f 10):
    what a process needs that must not be held up by a busy machine."""
    runs = [
        ("-BPS 60 (3 x 256), other core busy", ["-BPS", "60"]),
        ("-BPS 100 -NB 4, other core busy", ["-BPS", "100", "-NB", "4"]),
    ]
    print(f"Whole program on the emulated device, {seconds:g} s each, at real-time priority (chrt -f 10)")
    print_header()
    for name, args in runs:
        print_row(f"new, chrt -f 10: {name}", play(build, args, 13, seconds, True, prefix=("chrt", "-f", "10")))


def pitches(build, seconds):
    print(f"Whole program on the emulated device, 48000/s, 50 harmonics, {seconds:g} s each")
    print_header()
    shares = {"440": [], "466.16": []}
    for _ in range(2):
        for pitch in shares:
            row = play(build, ["-s", "48000", "--pitch", pitch], 50, seconds, False)
            shares[pitch].append(row[1])
            print_row(f"48000/s, 50 harmonics, {pitch} Hz", row)
    whole, fraction = (min(shares[p]) for p in ("440", "466.16"))
    print(f"466.16 Hz takes {fraction / whole:.2f} times the CPU of 440 Hz (the lower of two runs each)")


def channel_modes(build, seconds):
    print(f"Whole program on the emulated device, 48000/s, 50 harmonics, {seconds:g} s each")
    print_header()
    shares = {"mono": [], "both": [], "beat": []}
    with tempfile.TemporaryDirectory(prefix="toneloom-channels-") as folder:
        for _ in range(2):
            for mode in shares:
                conf = os.path.join(folder, mode + ".conf")
                with open(conf, "w") as out:
                    out.write(f"channelmode {mode}\nbeat 4\n")
                row = play(build, ["-s", "48000", "-C", conf], 50, seconds, False)
                shares[mode].append(row[1])
                print_row(f"48000/s, 50 harmonics, {mode}", row)
    mono = min(shares["mono"])
    for mode in ("both", "beat"):
        print(f"{mode} takes {min(shares[mode]) / mono:.2f} times the CPU of mono (the lower of two runs each)")


def sweeps(build, seconds):
    print(f"Whole program on the emulated device, 48000/s, steady 440 Hz and a log sweep, {seconds:g} s each")
    print_header()
    shares = {}
    for _ in range(2):
        for harmonics in (13, 50):
            for name, extra in (("440 Hz", []), ("sweep 20-20000 Hz log 10 s", ["--sweep", "20,20000,10,log,repeat"])):
                row = play(build, ["-s", "48000"] + extra, harmonics, seconds, False)
                shares.setdefault((harmonics, name), []).append(row[1])
                print_row(f"{harmonics} harmonics, {name}", row)
    for harmonics in (13, 50):
        steady = min(shares[(harmonics, "440 Hz")])
        swept = min(shares[(harmonics, "sweep 20-20000 Hz log 10 s")])
        print(f"{harmonics} harmonics: the sweep takes {swept / steady:.2f} times the CPU of 440 Hz"
              f" (the lower of two runs each)")


def main():
    arguments = sys.argv[1:]
    if "--channels" in arguments:
        arguments.remove("--channels")
        build = os.path.abspath(arguments[0] if arguments else "build")
        channel_modes(build, float(arguments[1]) if len(arguments) > 1 else 60)
    if "--sweep" in arguments:
        arguments.remove("--sweep")
        build = os.path.abspath(arguments[0] if arguments else "build")
        sweeps(build, float(arguments[1]) if len(arguments) > 1 else 60)
        return
    if "--pitch" in arguments:
        arguments.remove("--pitch")
        build = os.path.abspath(arguments[0] if arguments else "build")
        pitches(build, float(arguments[1]) if len(arguments) > 1 else 60)
        return
    if "--realtime" in arguments:
        arguments.remove("--realtime")
        build = os.path.abspath(arguments[0] if arguments else "build")
        realtime(build, float(arguments[1]) if len(arguments) > 1 else 60)
        return
    old, build, seconds = old_build_and_seconds(arguments, 60)
    if old:
        compare(build, old, seconds)
        return
    runs = [
        ("defaults", [], 13, False, None),
        ("192000/s, 100 harmonics", ["-s", "192000"], 100, False, None),
        ("defaults, other core busy", [], 13, True, None),
        ("-BPS 60, other core busy", ["-BPS", "60"], 13, True, None),
        ("-BPS 100 -NB 4, other core busy", ["-BPS", "100", "-NB", "4"], 13, True, None),
        ("48000/s, -BPS 30, other core busy", ["-s", "48000", "-BPS", "30"], 13, True, None),
        ("48000/s, 1 harmonic of 50 sounding", ["-s", "48000"], 50, False, 1),
        ("48000/s, 50 harmonics", ["-s", "48000"], 50, False, None),
    ]
    print(f"Whole program on the emulated device, {seconds:g} s each")
    print_header()
    shares = {}
    for name, args, harmonics, busy, sounding in runs:
        row = play(build, args, harmonics, seconds, busy, sounding)
        shares[name] = row[1]
        print_row(name, row)
    one, fifty = shares["48000/s, 1 harmonic of 50 sounding"], shares["48000/s, 50 harmonics"]
    print(f"{'the two 25 ms waits alone':<40} {'':>7} {waits_alone(build, min(seconds, 20)):>9.5f}")
    sox = sox_cpu_per_second(48000, 50)
    print(f"{'sox, 48000/s, 50 harmonics':<40} {48000:>7} {sox:>9.5f}")
    print(f"48000/s: 50 harmonics cost {(fifty / one - 1) * 100:+.1f} % of 1 harmonic's CPU;"
          f" sox takes {sox / fifty:.0f} times the CPU of toneloom with 50")


if __name__ == "__main__":
    main()
