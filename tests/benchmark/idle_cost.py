#!/usr/bin/env python3
"""What a waiting Wine program costs, read from outside: the processor time of the
program's process and of its prefix's wineserver over a span, from /proc.

usage: idle_cost.py [--settle S] [--span S] [--label TEXT] -- COMMAND...
Run inside scripts/with-wine (WINEPREFIX names the prefix whose server counts).
COMMAND is the reference host playing a session with a wait in it: the span starts
S seconds after the host prints that wait's line ("> wait ...") and must end before
it prints the next command's (--next, "> close"; the window view's notes of its beat
come between, "> idle ..."); a span that does not lie inside the wait (the
wait too short for the settling and the span, the program ended early) is an error,
not a figure. Prints one line: the label, the host's and the server's share of one
core, and the sum.
"""
import argparse
import os
import subprocess
import sys
import threading
import time

TICK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK  # utime, stime


def prefix_server(prefix):
    """The wineserver of PREFIX (the machine may run many): it works in the folder
    named after the prefix's device and inode."""
    info = os.stat(prefix)
    folder = f"server-{info.st_dev:x}-{info.st_ino:x}"
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/comm") as f:
                if f.read().startswith("wineserver") and os.path.basename(os.readlink(f"/proc/{entry}/cwd")) == folder:
                    return int(entry)
        except OSError:
            continue
    return None


class Transcript:
    """The program's output read as it comes, each command's line with its time."""

    def __init__(self, stream):
        self.commands = []  # (monotonic time, line)
        self.changed = threading.Condition()
        threading.Thread(target=self.read, args=(stream,), daemon=True).start()

    def read(self, stream):
        for line in stream:
            if line.startswith("> "):
                with self.changed:
                    self.commands.append((time.monotonic(), line.strip()))
                    self.changed.notify_all()
        with self.changed:
            self.commands.append((time.monotonic(), None))  # the end of the output
            self.changed.notify_all()

    def wait_for(self, prefix, seconds):
        """The time of the first command line that starts with prefix, else None."""
        deadline = time.monotonic() + seconds
        with self.changed:
            while True:
                for when, line in self.commands:
                    if line is None:
                        return None
                    if line.startswith(prefix):
                        return when
                if not self.changed.wait(max(0.0, deadline - time.monotonic())) and time.monotonic() >= deadline:
                    return None

    def after(self, when, prefix):
        """The first line that starts with prefix (or the output's end) after when, else None."""
        with self.changed:
            for time_of, line in self.commands:
                if time_of > when and (line is None or line.startswith(prefix)):
                    return line if line is not None else "the end of the output"
        return None


def measure(command, settle, span, next_command="> close", start_seconds=120.0):
    """(host %, server %, span seconds) of one core over span, settle seconds into the
    session's wait; raises RuntimeError when the span is not inside the wait."""
    server = prefix_server(os.environ["WINEPREFIX"])
    program = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                               errors="replace")
    try:
        transcript = Transcript(program.stdout)
        waiting = transcript.wait_for("> wait", start_seconds)
        if waiting is None:
            raise RuntimeError("the session printed no wait within %.0f s" % start_seconds)
        server = server or prefix_server(os.environ["WINEPREFIX"])
        if server is None:
            raise RuntimeError("no wineserver for " + os.environ["WINEPREFIX"])
        time.sleep(max(0.0, waiting + settle - time.monotonic()))
        began, host0, server0 = time.monotonic(), cpu_seconds(program.pid), cpu_seconds(server)
        time.sleep(span)
        ended, host1, server1 = time.monotonic(), cpu_seconds(program.pid), cpu_seconds(server)
        # The wait must still be on: the next command not begun, the program still there.
        following = transcript.after(waiting, next_command)
        if following is not None or program.poll() is not None:
            raise RuntimeError("the span (%.1f-%.1f s into the wait) was not inside it: %s came first"
                               % (began - waiting, ended - waiting, following or "the program's end"))
        program.wait(timeout=start_seconds)
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()
    seconds = ended - began
    return (host1 - host0) / seconds * 100, (server1 - server0) / seconds * 100, seconds


def line(label, host, wine, seconds):
    return (f"{label:<44} host {host:5.2f} %  wineserver {wine:5.2f} %  together {host + wine:5.2f} % of one core"
            f" (over {seconds:.0f} s, in steps of {1000 / TICK:.0f} ms)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--settle", type=float, default=4.0)
    parser.add_argument("--span", type=float, default=10.0)
    parser.add_argument("--label", default="idle")
    parser.add_argument("--next", default="> close", help="the line that ends the wait")
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()
    try:
        host, wine, seconds = measure(args.command, args.settle, args.span, args.next)
    except RuntimeError as problem:
        sys.exit(f"idle_cost.py: {args.label}: {problem}")
    print(line(args.label, host, wine, seconds))


if __name__ == "__main__":
    main()
