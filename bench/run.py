#!/usr/bin/env python3
"""Times pcmlist against the floor it works on: pcmlist_floor (bench/floor.cpp, built beside
the tool), a process that only writes the table's bytes with the best write pattern found, and
the same program only reading the input; on the disk of the folder it runs in and on a tmpfs,
paired in rounds. With --cat, against cat writing the same text and xxd -p (with peak memory,
and instructions per value where valgrind is installed); with --small, many runs on a short
file against as many of xxd -p. Makes its own WAVE files; needs Python 3 (and coreutils, xxd
and /usr/bin/time for --cat, xxd for --small)."""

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


def run(argv):
    """One run's wall seconds, process start included."""
    start = time.perf_counter()
    status = subprocess.call(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    if status != 0:
        sys.exit(f"failed: {' '.join(argv)}")
    return elapsed


def spread(values):
    """The middle half of values, as 'low-high'."""
    q = statistics.quantiles(values, n=4, method="inclusive")
    return f"{q[0]:.2f}-{q[2]:.2f}"


def file_system(path):
    """The kind of file system path is on, from /proc/self/mounts."""
    real, best = os.path.realpath(path), ("", "?")
    with open("/proc/self/mounts") as mounts:
        for line in mounts:
            fields = line.split()
            point = fields[1]
            if (real == point or real.startswith(point.rstrip("/") + "/")) and \
                    len(point) >= len(best[0]):
                best = (point, fields[2])
    return best[1]


def tmpfs_dir(wanted):
    """A folder on a tmpfs: the one asked for, else /dev/shm where it is one; None if neither."""
    path = wanted or "/dev/shm"
    return path if os.path.isdir(path) and file_system(path) == "tmpfs" else None


def against_floor(pcmlist, floor, others, place, data_bytes, rounds, block, reserve):
    """pcmlist against the floor on one file system, each layout in paired rounds: in each
    round every command runs once, in an order that turns round by round, so that what the
    machine does meanwhile falls on all of them alike; the ratios are taken within a round."""
    work = tempfile.mkdtemp(prefix="pcmlist-bench-", dir=place)
    try:
        wav, text, out = (os.path.join(work, n) for n in ("in.wav", "text.txt", "out.txt"))
        print(f"\n{file_system(work)} ({place}): {data_bytes / 1048576:g} MiB of samples, "
              f"{rounds} rounds; medians in seconds, ratios as median (middle half)")
        print(f"{'layout':<14} {'pcmlist':>8} {'floor':>8} {'read':>8} {'/floor':>14} "
              f"{'/(floor+read)':>14}"
              + "".join(f" {'/build ' + str(n + 1):>14}" for n in range(len(others))))
        for name, channels, bits in LAYOUTS:
            make_wave(wav, channels, bits, data_bytes)
            want = expected_text_size(44100, channels, bits, data_bytes)
            subprocess.run([pcmlist, wav, text], check=True, stdout=subprocess.DEVNULL)
            if os.path.getsize(text) != want:
                sys.exit(f"{name}: pcmlist wrote {os.path.getsize(text)} bytes, expected {want}")
            commands = {
                "pcmlist": [pcmlist, wav, out],
                "floor": [floor, "write", text, out, str(block), reserve],
                "read": [floor, "read", wav],
            }
            for n, other in enumerate(others):
                commands[n] = [other, wav, out]
            keys = list(commands)
            times = {k: [] for k in keys}
            for r in range(rounds):
                turn = r % len(keys)
                for key in keys[turn:] + keys[:turn]:
                    if os.path.exists(out):
                        os.remove(out)
                    times[key].append(run(commands[key]))
                    if key != "read" and os.path.getsize(out) != want:
                        sys.exit(f"{name}: {key} wrote {os.path.getsize(out)} bytes, "
                                 f"expected {want}")
            os.remove(text)
            med = {k: statistics.median(v) for k, v in times.items()}
            mine = times["pcmlist"]
            to_floor = [a / b for a, b in zip(mine, times["floor"])]
            to_both = [a / (b + c) for a, b, c in zip(mine, times["floor"], times["read"])]
            row = (f"{name:<14} {med['pcmlist']:8.4f} {med['floor']:8.4f} {med['read']:8.4f} "
                   f"{statistics.median(to_floor):5.2f} {spread(to_floor):>8} "
                   f"{statistics.median(to_both):5.2f} {spread(to_both):>8}")
            for n in range(len(others)):
                paired = [a / b for a, b in zip(mine, times[n])]
                row += f" {statistics.median(paired):5.2f} {spread(paired):>8}"
            print(row, flush=True)
    finally:
        shutil.rmtree(work)


def timed_with_memory(argv, stdout_path=None):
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


def instructions_per_value(pcmlist, wav, out, values):
    """Instructions counted by callgrind for one run, per value written."""
    with tempfile.NamedTemporaryFile() as log:
        subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={log.name}",
                        pcmlist, wav, out], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        totals = re.search(rb"^summary: (\d+)", open(log.name, "rb").read(), re.M)
    return int(totals.group(1)) / values


def against_cat(pcmlist, work, data_bytes, rounds):
    """pcmlist against cat writing the same text and xxd -p on the same file, with the peak
    resident memory of each and, where valgrind is installed, instructions per value."""
    for tool in ("cat", "xxd", "/usr/bin/time"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is not on PATH")
    counting = shutil.which("valgrind") is not None
    wav, text, out = (os.path.join(work, n) for n in ("in.wav", "text.txt", "out.txt"))
    tiny = os.path.join(work, "tiny.wav")
    print(f"{data_bytes / 1048576:g} MiB of samples, {rounds} rounds, median seconds; "
          f"peak resident memory in KiB")
    print(f"{'layout':<14} {'pcmlist':>8} {'cat':>8} {'xxd -p':>8} {'/cat':>6} {'/xxd':>6}"
          f" {'rss':>6} {'rss 1K':>6} {'cat rss':>7} {'xxd rss':>7}"
          + (f" {'instr/value':>11}" if counting else ""), flush=True)
    for name, channels, bits in LAYOUTS:
        make_wave(wav, channels, bits, data_bytes)
        make_wave(tiny, channels, bits, 1024)
        want = expected_text_size(44100, channels, bits, data_bytes)
        timed_with_memory([pcmlist, wav, text])
        if os.path.getsize(text) != want:
            sys.exit(f"{name}: pcmlist wrote {os.path.getsize(text)} bytes, expected {want}")
        commands = {
            "pcmlist": lambda: timed_with_memory([pcmlist, wav, out]),
            "cat": lambda: timed_with_memory(["cat", text], out),
            "xxd": lambda: timed_with_memory(["xxd", "-p", wav], out),
        }
        times = {k: [] for k in commands}
        rss = {k: 0 for k in commands}
        for _ in range(rounds):
            for key, command in commands.items():
                if os.path.exists(out):
                    os.remove(out)
                seconds, peak = command()
                times[key].append(seconds)
                rss[key] = max(rss[key], peak)
                if key == "pcmlist" and os.path.getsize(out) != want:
                    sys.exit(f"{name}: timed output has the wrong size")
        _, tiny_rss = timed_with_memory([pcmlist, tiny, out])
        med = {k: statistics.median(v) for k, v in times.items()}
        counted = ""
        if counting:
            # A smaller file keeps valgrind quick; the fixed start-up cost is spread thin.
            count_bytes = min(data_bytes, 8 << 20)
            make_wave(wav, channels, bits, count_bytes)
            counted = f" {instructions_per_value(pcmlist, wav, out, count_bytes // (bits // 8)):11.2f}"
        print(f"{name:<14} {med['pcmlist']:8.3f} {med['cat']:8.3f} {med['xxd']:8.3f} "
              f"{med['pcmlist'] / med['cat']:6.2f} {med['pcmlist'] / med['xxd']:6.3f} "
              f"{rss['pcmlist']:6d} {tiny_rss:6d} {rss['cat']:7d} {rss['xxd']:7d}{counted}",
              flush=True)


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
    parser.add_argument("--pcmlist", default=os.path.join(here, "..", "build-release", "pcmlist"))
    parser.add_argument("--floor", default=None,
                        help="the floor program (default: pcmlist_floor beside --pcmlist)")
    parser.add_argument("--mib", type=float, default=64, help="MiB of sample data (default 64)")
    parser.add_argument("--rounds", type=int, default=21)
    parser.add_argument("--dir", default=None,
                        help="a folder on the disk to measure (default: the current one)")
    parser.add_argument("--tmpfs", default=None,
                        help="a folder on a tmpfs (default: /dev/shm where it is one)")
    parser.add_argument("--block", type=int, default=512 << 10,
                        help="the floor's write size (default 512 KiB)")
    parser.add_argument("--reserve", choices=("auto", "reserve", "none"), default="auto",
                        help="the floor's reservation: as the tool does (auto: none on tmpfs "
                             "and btrfs), always, or never")
    parser.add_argument("--cat", action="store_true",
                        help="time against cat writing the same text and xxd -p instead, with "
                             "peak memory (and instructions per value where valgrind is)")
    parser.add_argument("--small", action="store_true",
                        help="time many runs on an 8 KiB file instead, against xxd -p")
    parser.add_argument("--runs", type=int, default=500, help="runs a round with --small")
    parser.add_argument("--also", action="append", default=[], metavar="PCMLIST",
                        help="another build timed in the same rounds, for a before and after "
                             "(repeatable): pcmlist's time over its, paired by round")
    args = parser.parse_args()
    pcmlist = os.path.abspath(args.pcmlist)
    data_bytes = int(args.mib * 1024 * 1024) // 4 * 4
    if args.cat:
        work = tempfile.mkdtemp(prefix="pcmlist-bench-", dir=args.dir)
        try:
            against_cat(pcmlist, work, data_bytes, args.rounds)
        finally:
            shutil.rmtree(work)
        return
    if args.small:
        if not shutil.which("xxd"):
            sys.exit("xxd is not on PATH")
        work = tempfile.mkdtemp(prefix="pcmlist-bench-", dir=args.dir)
        try:
            small_files(pcmlist, work, args.rounds, args.runs)
        finally:
            shutil.rmtree(work)
        return
    floor = os.path.abspath(args.floor or os.path.join(os.path.dirname(pcmlist), "pcmlist_floor"))
    if not os.access(floor, os.X_OK):
        sys.exit(f"{floor} is missing: build the pcmlist_floor target")
    others = [os.path.abspath(path) for path in args.also]
    print(f"pcmlist: {pcmlist}\nfloor: {floor} (writes of {args.block} bytes, "
          f"reservation {args.reserve})")
    for n, other in enumerate(others):
        print(f"build {n + 1}: {other}")
    places = [args.dir or os.getcwd()]
    shm = tmpfs_dir(args.tmpfs)
    if shm:
        places.append(shm)
    else:
        print("no tmpfs found: --tmpfs names one")
    for place in places:
        against_floor(pcmlist, floor, others, place, data_bytes, args.rounds, args.block,
                      args.reserve)


if __name__ == "__main__":
    main()
