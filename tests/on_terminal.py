#!/usr/bin/env python3
"""Runs a command with its standard output on a pseudo-terminal, as an interactive shell runs
a job: the terminal is the controlling terminal of a session of its own, and the command a
process group of its own, in the foreground (or, with --background, not). Keeps what the
terminal got: the bytes as written (no line-end translation), the screen they leave (rendered
by pyte), each screen line seen while the command ran and each block of bytes as it was read.
Standard input is /dev/null, or a pipe fed a file's bytes spread evenly over some seconds. The
window may be resized, the terminal stalled, or a signal sent, once the first progress line is
on the screen. Writes how the command ended ("exit N", or "signal N" where a signal ended it)
to the --status file; ends with 125 if it did not end in time, 124 if pyte is missing, and
otherwise with the command's exit status (128 + the signal's number for a signal)."""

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
import signal
import struct

try:
    import pyte
except ImportError:
    sys.exit(124)

ROWS = 30


fed = 0  # bytes the command's standard input has taken so far


def feed_slowly(fd, content, seconds):
    global fed
    pieces = 60
    step = max(1, -(-len(content) // pieces))
    pause = seconds / pieces
    try:
        for at in range(0, len(content), step):
            fed += os.write(fd, content[at:at + step])
            time.sleep(pause)
    except OSError:
        pass  # the command stopped reading
    finally:
        os.close(fd)


def shown_lines(screen):
    lines = [line.rstrip() for line in screen.display]
    while lines and not lines[-1]:
        lines.pop()
    return lines


def stopped(pid):
    try:
        with open("/proc/%d/stat" % pid, encoding="ascii", errors="replace") as f:
            return f.read().rsplit(")", 1)[1].split()[0] in ("T", "t")
    except OSError:
        return False


def wait_until(condition, seconds):
    deadline = time.monotonic() + seconds
    while not condition() and time.monotonic() < deadline:
        time.sleep(0.01)
    return condition()


def fill_terminal(path):
    """Writes to the terminal until its buffers hold no more: NULs, which leave no mark."""
    fd = os.open(path, os.O_WRONLY | os.O_NONBLOCK | os.O_NOCTTY)
    # The kernel moves what the terminal holds on to the reader's side in the background, which
    # makes room again: full is when a while later not a byte more goes in.
    wrote = 1
    while wrote:
        wrote = 0
        try:
            while True:
                wrote += os.write(fd, b"\0" * 256)
        except BlockingIOError:
            pass
        time.sleep(0.05)
    os.close(fd)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cwd", default=".")
    parser.add_argument("--env", action="append", default=[], help="NAME=value for the command")
    parser.add_argument("--feed", help="a file whose bytes come through standard input")
    parser.add_argument("--feed-seconds", type=float, default=3.0)
    parser.add_argument("--file-size-limit", type=int, default=0)
    parser.add_argument("--columns", type=int, default=100)
    parser.add_argument("--resize", type=int, default=0,
                        help="columns the window takes once a progress line shows")
    parser.add_argument("--signal", default="",
                        help="a signal (INT, TERM, HUP) to send then, CTRL-C to type, HANGUP:"
                             " the terminal closed then and SIGHUP sent, the command ignoring it"
                             " (nohup); CTRL-Z: typed, then the command continued in the"
                             " foreground as fg does (CTRL-Z-BG: in the background, as bg"
                             " does); STOP-BG: SIGSTOP, then the command"
                             " continued in the background as bg does")
    parser.add_argument("--fed", help="a file for the count of bytes fed when the signal went")
    parser.add_argument("--stall", default="",
                        help="before the signal, the terminal stops taking output: CTRL-S typed,"
                             " or FULL, its buffer filled and nobody reading; it takes output"
                             " again once the command has ended or 5 s have passed")
    parser.add_argument("--ended-after",
                        help="a file for the seconds from the signal to the command's end, as"
                             " long as the terminal stalls (5 if it did not end by then)")
    parser.add_argument("--mark", help="a file for the count of bytes the terminal had taken"
                                       " when the command was continued (STOP-BG, CTRL-Z)")
    parser.add_argument("--stopped-screen",
                        help="a file for the screen while CTRL-Z kept the command stopped")
    parser.add_argument("--status", help="a file for how the command ended")
    parser.add_argument("--tostop", action="store_true",
                        help="a job that writes from the background is stopped (stty tostop)")
    parser.add_argument("--background", action="store_true",
                        help="the command's process group is not the terminal's foreground one")
    parser.add_argument("--reads", help="a file for each block read, as <seconds> <hex bytes>")
    parser.add_argument("--timeout", type=float, default=60.0)
    parser.add_argument("--transcript", required=True)
    parser.add_argument("--screen", required=True)
    parser.add_argument("--seen", required=True)
    parser.add_argument("--errors", required=True)
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()

    # A session of our own whose controlling terminal is the pty, as a login shell has; a
    # forked child leads no process group, so it may start one.
    leader = os.fork()
    if leader:
        _, wait_status = os.waitpid(leader, 0)
        sys.exit(os.waitstatus_to_exitcode(wait_status))
    os.setsid()
    # The terminal's hangup when its master end closes goes to us, the controlling process;
    # taking the terminal's foreground from the background, as a shell does, is no stop.
    signal.signal(signal.SIGHUP, signal.SIG_IGN)
    signal.signal(signal.SIGTTOU, signal.SIG_IGN)
    master, slave = os.openpty()
    slave_path = os.ttyname(slave)
    fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
    attributes = termios.tcgetattr(slave)
    attributes[1] &= ~termios.OPOST  # the bytes as the command wrote them
    if args.tostop:
        attributes[3] |= termios.TOSTOP
    termios.tcsetattr(slave, termios.TCSANOW, attributes)
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, args.columns, 0, 0))

    env = dict(os.environ)
    for variable in args.env:
        name, _, value = variable.partition("=")
        env[name] = value

    def job():
        signal.signal(signal.SIGHUP,
                      signal.SIG_IGN if args.signal == "HANGUP" else signal.SIG_DFL)
        os.setpgid(0, 0)
        if not args.background:
            # As a shell gives a job the terminal: from a background group, so SIGTTOU aside.
            signal.signal(signal.SIGTTOU, signal.SIG_IGN)
            os.tcsetpgrp(1, os.getpid())
            signal.signal(signal.SIGTTOU, signal.SIG_DFL)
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
                                 stderr=errors, preexec_fn=job)
    os.close(slave)
    if args.feed:
        os.close(read_end)
        feeder = threading.Thread(target=feed_slowly,
                                  args=(write_end, content, args.feed_seconds))
        feeder.start()

    def drain(fd):
        """Takes in what the terminal holds for now."""
        while select.select([fd], [], [], 0.05)[0]:
            try:
                data = os.read(fd, 65536)
            except OSError:
                return
            if not data:
                return
            transcript.extend(data)
            stream.feed(data)

    def mark(count):
        if args.mark:
            with open(args.mark, "w", encoding="ascii") as f:
                f.write("%d\n" % count)

    screen = pyte.Screen(args.columns, ROWS)
    stream = pyte.ByteStream(screen)
    transcript = bytearray()
    seen = []
    reads = []
    started = time.monotonic()
    progress_shown = False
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
            reads.append("%.3f %s" % (time.monotonic() - started, data.hex()))
            stream.feed(data)
            if status is None:
                for line in screen.display:
                    line = line.rstrip()
                    if line and line not in seen:
                        seen.append(line)
                    if line.startswith("変換中") and not progress_shown:
                        progress_shown = True
                        if args.resize:
                            # The kernel sends SIGWINCH to the foreground group.
                            fcntl.ioctl(master, termios.TIOCSWINSZ,
                                        struct.pack("HHHH", ROWS, args.resize, 0, 0))
                            screen.resize(ROWS, args.resize)
                        if args.signal:
                            if args.resize:
                                # The resize's SIGWINCH first (a lower-numbered signal would
                                # come first were both pending), well before the next refresh.
                                time.sleep(0.05)
                            signal_sent = None
                            if args.stall == "CTRL-S":
                                os.write(master, b"\x13")
                            elif args.stall == "FULL":
                                fill_terminal(slave_path)
                            if args.stall:
                                time.sleep(0.5)  # the command's next write now waits
                            fed_then = fed
                            if args.signal == "HANGUP":  # its writes fail from now on (EIO)
                                os.close(master)
                                master = None
                                # As the kernel does when a shell's session ends.
                                os.kill(child.pid, signal.SIGHUP)
                            elif args.signal == "CTRL-C":  # typed, for a console that reads keys
                                os.write(master, b"\x03")
                            elif args.signal in ("CTRL-Z", "CTRL-Z-BG"):
                                os.write(master, b"\x1a")
                                wait_until(lambda: stopped(child.pid), 5)
                                os.tcsetpgrp(master, os.getpgrp())  # the shell's, as it stops
                                time.sleep(0.3)
                                drain(master)
                                if args.stopped_screen:
                                    with open(args.stopped_screen, "w", encoding="utf-8") as f:
                                        f.write("".join(line + "\n"
                                                        for line in shown_lines(screen)))
                                if args.signal == "CTRL-Z":
                                    os.tcsetpgrp(master, child.pid)  # fg; else bg
                                mark(len(transcript))
                                os.kill(-child.pid, signal.SIGCONT)
                            elif args.signal == "STOP-BG":
                                os.kill(child.pid, signal.SIGSTOP)
                                wait_until(lambda: stopped(child.pid), 5)
                                os.tcsetpgrp(master, os.getpgrp())
                                time.sleep(0.3)
                                drain(master)
                                mark(len(transcript))
                                os.kill(-child.pid, signal.SIGCONT)  # bg
                            else:
                                os.kill(child.pid, getattr(signal, "SIG" + args.signal))
                                signal_sent = time.monotonic()
                            if args.fed:
                                with open(args.fed, "w", encoding="ascii") as f:
                                    f.write("%d\n" % fed_then)
                            if args.stall:
                                wait_until(lambda: child.poll() is not None, 5)
                                if args.ended_after and signal_sent is not None:
                                    with open(args.ended_after, "w", encoding="ascii") as f:
                                        f.write("%.3f\n" % min(5.0, time.monotonic() - signal_sent))
                                if args.stall == "CTRL-S":
                                    os.write(master, b"\x11")
                            if master is None:
                                break
            if master is None:
                break  # hung up: the command runs on without its terminal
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
    if master is not None:
        os.close(master)

    lines = shown_lines(screen)
    with open(args.transcript, "wb") as f:
        f.write(transcript)
    with open(args.screen, "w", encoding="utf-8") as f:
        f.write("".join(line + "\n" for line in lines))
    with open(args.seen, "w", encoding="utf-8") as f:
        f.write("".join(line + "\n" for line in seen))
    if args.reads:
        with open(args.reads, "w", encoding="ascii") as f:
            f.write("".join(read + "\n" for read in reads))
    if args.status:
        with open(args.status, "w", encoding="ascii") as f:
            f.write("signal %d\n" % -status if status < 0 else "exit %d\n" % status)
    sys.exit(128 - status if status < 0 else status)


if __name__ == "__main__":
    main()
