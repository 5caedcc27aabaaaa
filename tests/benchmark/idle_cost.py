#!/usr/bin/env python3
"""What a waiting Wine program costs, read from outside: the processor time of the
program's process and of its prefix's wineserver over a span, from /proc.

usage: idle_cost.py [--settle S] [--span S] [--label TEXT] -- COMMAND...
Run inside scripts/with-wine (WINEPREFIX names the prefix whose server counts).
Prints one line: the label, the host's and the server's share of one core, and the sum.
"""
import argparse
import os
import subprocess
import sys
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--settle", type=float, default=4.0)
    parser.add_argument("--span", type=float, default=10.0)
    parser.add_argument("--label", default="idle")
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()
    server = prefix_server(os.environ["WINEPREFIX"])
    program = subprocess.Popen(args.command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(args.settle)
    if program.poll() is not None or server is None:
        sys.exit(f"idle_cost.py: the program ended early or no server for {os.environ['WINEPREFIX']}")
    began, host0, server0 = time.monotonic(), cpu_seconds(program.pid), cpu_seconds(server)
    time.sleep(args.span)
    span = time.monotonic() - began
    host = (cpu_seconds(program.pid) - host0) / span * 100
    wine = (cpu_seconds(server) - server0) / span * 100
    program.wait()
    print(f"{args.label:<44} host {host:5.2f} %  wineserver {wine:5.2f} %  together {host + wine:5.2f} % of one core"
          f" (over {span:.0f} s, in steps of {1000 / TICK:.0f} ms)")


if __name__ == "__main__":
    main()
