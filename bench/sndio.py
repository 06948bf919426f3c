#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""toneloom's sndio output on a private sndiod (its own unit number) whose
device is ALSA's pulse plugin over a private PulseAudio daemon
(tests/layers/oss-layer alsa), driven through a pseudo-terminal with -v: the
block and buffer sndio granted (from the report), and after playing, the
underruns counted and the largest delay between writing a frame and hearing
it (from the line printed at the end).

Usage: bench/sndio.py BUILD_DIR [seconds]
"""
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

from alsa import play_verbose

LAYER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "layers", "oss-layer")


def answers(unit):
    """Whether a server listens on the unit (a server that played as its own
    user leaves its socket behind; the next one on the unit takes it)."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        try:
            s.connect(f"/tmp/sndio/sock{unit}")
            return True
        except OSError:
            return False


def free_unit():
    for unit in range(15, 0, -1):
        if not answers(unit):
            return unit
    raise SystemExit("no free sndiod unit")


def start_server(folder):
    """sndiod on a unit of its own at 48000 Hz stereo, as a desktop runs it;
    returns its process, its unit and the layer's folder."""
    layer = os.path.join(folder, "layer")
    os.makedirs(layer)
    os.chmod(folder, 0o755)
    os.chmod(layer, 0o777)  # sndiod started as root plays as its own user
    alsa = os.path.join(folder, "sndiod-alsa.conf")
    with open(alsa, "w") as f:
        f.write("pcm.hw {\n  @args [ CARD ]\n  @args.CARD { type string }\n  type plug\n  slave.pcm sonikit_pulse\n}\n")
    unit = free_unit()
    command = (f'exec env ALSA_CONFIG_PATH="$ALSA_CONFIG_PATH:{alsa}" sndiod -d -U {unit} -m play -f rsnd/bench'
               f' 2>{folder}/sndiod.log')
    server = subprocess.Popen([LAYER, "alsa", "--rate", "48000", "--channels", "2", "--dir", layer, "--exec", "--",
                               "sh", "-c", command])
    for _ in range(600):
        if answers(unit) or server.poll() is not None:
            break
        time.sleep(0.05)
    return server, unit, layer


def stop_server(server, unit, layer):
    server.terminate()
    server.wait()
    try:
        os.remove(f"/tmp/sndio/sock{unit}")
    except OSError:
        pass
    # sndiod playing as its own user cannot signal the layer's processes.
    try:
        daemon, recorder = (int(p) for p in open(os.path.join(layer, "pids")).read().split())
        os.kill(recorder, signal.SIGINT)
        os.kill(daemon, signal.SIGTERM)
    except (OSError, ValueError):
        pass
    time.sleep(0.5)


def play(build, args, seconds, busy):
    folder = tempfile.mkdtemp(prefix="sndio-bench-")
    server, unit, layer = start_server(folder)
    config = os.path.join(folder, "toneloom.conf")
    with open(config, "w") as f:
        f.write(f"output sndio\nsndiodevice snd,{unit}/0\n")
    command = [f"{build}/bin/toneloom", "-v", "-C", config] + args
    report, end, status = play_verbose(command, folder, seconds, busy, home=folder)
    grant = re.search(r"blocks of (\d+) frames \(the server's (\d+)\), buffer of (\d+) frames \((\d+) end", report)
    rate = re.search(r"Playing at (\d+) samples/sec", report)
    stop_server(server, unit, layer)
    shutil.rmtree(folder, ignore_errors=True)
    result = re.search(r"underruns (\d+), largest delay (\d+) ms", end)
    number = lambda i: int(grant.group(i)) if grant else 0
    return {
        "rate": int(rate.group(1)) if rate else 0,
        "block": number(1),
        "round": number(2),
        "buffer": number(3),
        "bufsz": number(4),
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
    print(f"toneloom on sndio (private sndiod at 48000 Hz over the pulse plugin), {seconds:g} s each")
    print(f"{'setting':<28} {'block':>6} {'round':>6} {'buffer':>7} {'buffer-ms':>10} {'end-to-end':>11}"
          f" {'underruns':>10} {'delay-ms':>9} {'exit':>5}")
    for name, args, busy in runs:
        r = play(build, args, seconds, busy)
        buffer_ms = 1000 * r["buffer"] / r["rate"] if r["rate"] else float("nan")
        print(f"{name:<28} {r['block']:>6} {r['round']:>6} {r['buffer']:>7} {buffer_ms:>10.1f} {r['bufsz']:>11}"
              f" {r['underruns']:>10} {r['delay']:>9} {r['exit']:>5}")


if __name__ == "__main__":
    main()
