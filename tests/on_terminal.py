#!/usr/bin/env python3
"""Runs a command with its standard output on a pseudo-terminal, as from an interactive
shell, and keeps what the terminal got: the bytes as written (no line-end translation), the
screen they leave (rendered by pyte) and each screen line seen while the command ran. Standard
input is /dev/null, or a pipe fed a file's bytes spread evenly over some seconds. Ends with the
command's exit status; 125 if it did not end in time, 124 if pyte is missing."""

import argparse
import os
import resource
import select
import subprocess
import sys
import termios
import threading
import time
import fcntl
import struct

try:
    import pyte
except ImportError:
    sys.exit(124)

ROWS = 30


def feed_slowly(fd, content, seconds):
    pieces = 60
    step = max(1, -(-len(content) // pieces))
    pause = seconds / pieces
    try:
        for at in range(0, len(content), step):
            os.write(fd, content[at:at + step])
            time.sleep(pause)
    except OSError:
        pass  # the command stopped reading
    finally:
        os.close(fd)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cwd", default=".")
    parser.add_argument("--env", action="append", default=[], help="NAME=value for the command")
    parser.add_argument("--feed", help="a file whose bytes come through standard input")
    parser.add_argument("--feed-seconds", type=float, default=3.0)
    parser.add_argument("--file-size-limit", type=int, default=0)
    parser.add_argument("--columns", type=int, default=100)
    parser.add_argument("--timeout", type=float, default=60.0)
    parser.add_argument("--transcript", required=True)
    parser.add_argument("--screen", required=True)
    parser.add_argument("--seen", required=True)
    parser.add_argument("--errors", required=True)
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()

    master, slave = os.openpty()
    attributes = termios.tcgetattr(slave)
    attributes[1] &= ~termios.OPOST  # the bytes as the command wrote them
    termios.tcsetattr(slave, termios.TCSANOW, attributes)
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, args.columns, 0, 0))

    env = dict(os.environ)
    for variable in args.env:
        name, _, value = variable.partition("=")
        env[name] = value

    def limits():
        if args.file_size_limit:
            limit = args.file_size_limit
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

    stdin = subprocess.DEVNULL
    feeder = None
    if args.feed:
        read_end, write_end = os.pipe()
        with open(args.feed, "rb") as f:
            content = f.read()
        stdin = read_end
    with open(args.errors, "wb") as errors:
        child = subprocess.Popen(args.command, cwd=args.cwd, env=env, stdin=stdin, stdout=slave,
                                 stderr=errors, preexec_fn=limits, start_new_session=True)
    os.close(slave)
    if args.feed:
        os.close(read_end)
        feeder = threading.Thread(target=feed_slowly,
                                  args=(write_end, content, args.feed_seconds))
        feeder.start()

    screen = pyte.Screen(args.columns, ROWS)
    stream = pyte.ByteStream(screen)
    transcript = bytearray()
    seen = []
    deadline = time.monotonic() + args.timeout
    status = None
    quiet_since = None
    while True:
        if status is None:
            status = child.poll()
            if status is not None:
                quiet_since = time.monotonic()
        if time.monotonic() > deadline:
            child.kill()
            child.wait()
            status = 125
            break
        ready, _, _ = select.select([master], [], [], 0.02)
        if ready:
            try:
                data = os.read(master, 65536)
            except OSError:
                data = b""
            if not data:
                break
            transcript += data
            stream.feed(data)
            if status is None:
                for line in screen.display:
                    line = line.rstrip()
                    if line and line not in seen:
                        seen.append(line)
            quiet_since = time.monotonic() if status is not None else None
        elif status is not None and time.monotonic() - quiet_since > 1.0:
            break  # something (wine's console) still holds the terminal open
    if status is None:  # the terminal closed before the command was seen to end
        try:
            status = child.wait(max(1.0, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            child.kill()
            child.wait()
            status = 125
    if feeder:
        feeder.join()
    os.close(master)

    lines = [line.rstrip() for line in screen.display]
    while lines and not lines[-1]:
        lines.pop()
    with open(args.transcript, "wb") as f:
        f.write(transcript)
    with open(args.screen, "w", encoding="utf-8") as f:
        f.write("".join(line + "\n" for line in lines))
    with open(args.seen, "w", encoding="utf-8") as f:
        f.write("".join(line + "\n" for line in seen))
    sys.exit(status)


if __name__ == "__main__":
    main()
