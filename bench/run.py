#!/usr/bin/env python3
"""Times pcmlist against the floor it works on: cat writing the same volume of text, and
xxd -p on the same WAVE file; with --small, many runs on a short file against as many of
xxd -p. Makes its own WAVE files; needs Python 3, coreutils, xxd and /usr/bin/time, and
prints instructions per value where valgrind is installed."""

import argparse
import os
import re
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

LAYOUTS = [("mono 8-bit", 1, 8), ("mono 16-bit", 1, 16), ("stereo 16-bit", 2, 16)]


def make_wave(path, channels, bits, data_bytes, rate=44100):
    """A canonical WAVE file whose data is a repeating non-trivial byte pattern."""
    align = channels * bits // 8
    fmt = struct.pack("<HHIIHH", 1, channels, rate, rate * align, align, bits)
    header = (b"RIFF" + struct.pack("<I", 36 + data_bytes) + b"WAVE" + b"fmt " +
              struct.pack("<I", 16) + fmt + b"data" + struct.pack("<I", data_bytes))
    block = bytes((i * 37 + (i >> 8) * 11) & 0xFF for i in range(1 << 16))
    with open(path, "wb") as f:
        f.write(header)
        left = data_bytes
        while left:
            piece = block[: min(left, len(block))]
            f.write(piece)
            left -= len(piece)


def expected_text_size(rate, channels, bits, data_bytes):
    """Header line plus values: each value is 2 digits per byte and a ',' or CR LF after it."""
    header = len(b"/*") + 6 + len(str(rate)) + 2 + len(f"{bits}bit {channels}ch*/\r\n")
    group = bits // 8
    values = data_bytes // group
    return header + values * (2 * group + 1) + values // 17


def run(argv, stdout_path=None):
    """One run: wall seconds, and the peak resident KiB that /usr/bin/time saw. (The rusage of
    a child forked from Python would count the Python process's own pages.)"""
    out = open(stdout_path, "wb") if stdout_path else subprocess.DEVNULL
    with tempfile.NamedTemporaryFile("r") as report:
        try:
            start = time.perf_counter()
            status = subprocess.call(["/usr/bin/time", "-f", "%M", "-o", report.name] + argv,
                                     stdout=out, stderr=subprocess.DEVNULL)
            elapsed = time.perf_counter() - start
        finally:
            if stdout_path:
                out.close()
        if status != 0:
            sys.exit(f"failed: {' '.join(argv)}")
        return elapsed, int(report.read().split()[-1])


def floor_seconds(text, out):
    """The least any converter could take: the ready text written from memory in 1 MiB pieces
    into a file whose room was reserved first, timed in this process (no start-up)."""
    with open(text, "rb") as f:
        ready = f.read()
    piece = 1 << 20
    start = time.perf_counter()
    fd = os.open(out, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    try:
        os.posix_fallocate(fd, 0, len(ready))
        view = memoryview(ready)
        for at in range(0, len(ready), piece):
            os.write(fd, view[at:at + piece])
    finally:
        os.close(fd)
    return time.perf_counter() - start


def instructions_per_value(pcmlist, wav, out, values):
    """Instructions counted by callgrind for one run, per value written."""
    with tempfile.NamedTemporaryFile() as log:
        subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={log.name}",
                        pcmlist, wav, out], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        totals = re.search(rb"^summary: (\d+)", open(log.name, "rb").read(), re.M)
    return int(totals.group(1)) / values


def small_files(pcmlist, work, rounds, runs):
    """Milliseconds a run on an 8 KiB file, in a shell loop of `runs` runs: the everyday case of
    many short sound effects, where starting the process is most of the cost."""
    wav, out = os.path.join(work, "small.wav"), os.path.join(work, "small.txt")
    make_wave(wav, 1, 8, 8192)
    loop = 'i=0; while [ $i -lt {n} ]; do {cmd}; i=$((i+1)); done'
    commands = {
        "pcmlist": loop.format(n=runs, cmd='"$0" "$1" "$2" >/dev/null'),
        "xxd": loop.format(n=runs, cmd='xxd -p "$1" >"$2"'),
    }
    times = {k: [] for k in commands}
    for _ in range(rounds):
        for key, script in commands.items():
            start = time.perf_counter()
            subprocess.run(["sh", "-c", script, pcmlist, wav, out], check=True)
            times[key].append((time.perf_counter() - start) / runs * 1000)
    med = {k: statistics.median(v) for k, v in times.items()}
    print(f"8 KiB mono 8-bit, {runs} runs a round, {rounds} rounds, median ms a run")
    print(f"pcmlist {med['pcmlist']:.3f}  xxd -p {med['xxd']:.3f}  "
          f"pcmlist/xxd {med['pcmlist'] / med['xxd']:.3f}")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--pcmlist", default=os.path.join(here, "..", "build", "pcmlist"))
    parser.add_argument("--mib", type=float, default=64, help="MiB of sample data (default 64)")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--dir", default=None, help="scratch folder (default: a temporary one)")
    parser.add_argument("--small", action="store_true",
                        help="time many runs on an 8 KiB file instead")
    parser.add_argument("--runs", type=int, default=500, help="runs a round with --small")
    parser.add_argument("--also", action="append", default=[], metavar="PCMLIST",
                        help="another build timed in the same rounds, for a before and after "
                             "(repeatable); each adds its time over cat's")
    args = parser.parse_args()
    for tool in ("cat", "xxd", "/usr/bin/time"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is not on PATH")
    pcmlist = os.path.abspath(args.pcmlist)
    others = [os.path.abspath(path) for path in args.also]
    data_bytes = int(args.mib * 1024 * 1024) // 4 * 4

    work = tempfile.mkdtemp(prefix="pcmlist-bench-", dir=args.dir)
    if args.small:
        try:
            small_files(pcmlist, work, args.rounds, args.runs)
        finally:
            shutil.rmtree(work)
        return
    counting = shutil.which("valgrind") is not None
    try:
        wav, text, out = (os.path.join(work, n) for n in ("in.wav", "text.txt", "out.txt"))
        tiny = os.path.join(work, "tiny.wav")
        print(f"{args.mib:g} MiB of samples, {args.rounds} rounds, median seconds; "
              f"peak resident memory in KiB")
        print(f"{'layout':<14} {'pcmlist':>8} {'cat':>8} {'xxd -p':>8} {'floor':>8} {'/cat':>6}"
              f" {'/xxd':>6} {'floor/cat':>9}"
              f" {'rss':>6} {'rss 1K':>6} {'cat rss':>7} {'xxd rss':>7}"
              + (f" {'instr/value':>11}" if counting else "")
              + "".join(f" {'/cat ' + str(n + 1):>6}" for n in range(len(others))), flush=True)
        for n, other in enumerate(others):
            print(f"/cat {n + 1}: {other}")
        for name, channels, bits in LAYOUTS:
            make_wave(wav, channels, bits, data_bytes)
            make_wave(tiny, channels, bits, 1024)
            want = expected_text_size(44100, channels, bits, data_bytes)
            run([pcmlist, wav, text])
            if os.path.getsize(text) != want:
                sys.exit(f"{name}: pcmlist wrote {os.path.getsize(text)} bytes, expected {want}")
            commands = {
                "pcmlist": lambda: run([pcmlist, wav, out]),
                "cat": lambda: run(["cat", text], out),
                "xxd": lambda: run(["xxd", "-p", wav], out),
                "floor": lambda: (floor_seconds(text, out), 0),
            }
            for n, other in enumerate(others):
                commands[n] = lambda other=other: run([other, wav, out])
            times = {k: [] for k in commands}
            rss = {k: 0 for k in commands}
            for _ in range(args.rounds):
                for key, command in commands.items():
                    if os.path.exists(out):
                        os.remove(out)
                    seconds, peak = command()
                    times[key].append(seconds)
                    rss[key] = max(rss[key], peak)
                    if (key == "pcmlist" or key in range(len(others))) and \
                            os.path.getsize(out) != want:
                        sys.exit(f"{name}: timed output has the wrong size")
            _, tiny_rss = run([pcmlist, tiny, out])
            med = {k: statistics.median(v) for k, v in times.items()}
            counted = ""
            if counting:
                # A smaller file keeps valgrind quick; the fixed start-up cost is spread thin.
                count_bytes = min(data_bytes, 8 << 20)
                make_wave(wav, channels, bits, count_bytes)
                counted = f" {instructions_per_value(pcmlist, wav, out, count_bytes // (bits // 8)):11.2f}"
            print(f"{name:<14} {med['pcmlist']:8.3f} {med['cat']:8.3f} {med['xxd']:8.3f} "
                  f"{med['floor']:8.3f} {med['pcmlist'] / med['cat']:6.2f} "
                  f"{med['pcmlist'] / med['xxd']:6.3f} {med['floor'] / med['cat']:9.2f} "
                  f"{rss['pcmlist']:6d} {tiny_rss:6d} {rss['cat']:7d} {rss['xxd']:7d}{counted}"
                  + "".join(f" {med[n] / med['cat']:6.2f}" for n in range(len(others))),
                  flush=True)
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
