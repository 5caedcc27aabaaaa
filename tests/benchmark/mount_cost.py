#!/usr/bin/env python3
"""What a connected mount costs while the host waits, per protocol: the reference
host's window view with TelescopeMount.plug open on a mount and tracking it, its
panel shown (or not, --no-panel), at the window's beat (--idle-hz), read from outside
as idle_cost.py reads it, the median of --runs spans, each inside the session's wait.

usage: mount_cost.py --exe OMBREL --plugin PLUG [--peer DIR] [--driver EXE] [--wine-run W]
                     [--runs N] [--settle S] [--span S] [--idle-hz N] [--no-panel] [PROTOCOL...]
PROTOCOL: indi (the INDI simulator), alpaca-fake (the Alpaca tests' own server),
alpaca-peer (the real Alpaca server that build-peer builds in --peer), ascom (the
tests' COM driver as a local server, --driver); all four by default. Run inside
scripts/with-wine. One line a protocol; a protocol whose server cannot be had here
says so and the others go on.
"""
import argparse
import glob
import os
import shutil
import statistics
import sys
import tempfile
import time
import types

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(here, "..", "indi"))
sys.path.insert(0, os.path.join(here, "..", "alpaca"))
sys.path.insert(0, os.path.join(here, "..", "ascom"))
import idle_cost  # noqa: E402
from indi_harness import DEVICE, Simulator  # noqa: E402

# The site of the tests' sessions: the mount's place stands above the horizon there.
MOUNT = "[Mount]\nSiteLatitudeDegrees=-90\nSiteLongitudeDegrees=0\nSendClockAndSiteOnOpen=0\nShowPanelOnOpen=%d\n"


def indi(args, home):
    simulator = Simulator(home)
    simulator.start()
    return "[Server]\nHost=127.0.0.1\nPort=%d\nDevice=%s\n" % (simulator.port, DEVICE), simulator.stop


def alpaca_fake(args, home):
    from alpaca_harness import FakeServer
    fake = FakeServer()
    return "[Server]\nProtocol=Alpaca\n[Alpaca]\nHost=127.0.0.1\nPort=%d\nDeviceNumber=0\n" % fake.port, lambda: None


def alpaca_peer(args, home):
    from alpaca_harness import Peer
    if not args.peer or not os.path.exists(os.path.join(args.peer, ".built")):
        raise RuntimeError("the real Alpaca server is not built (the build's target alpaca_peer builds it)")
    peer = Peer(args.peer, home)
    peer.start()
    # As the tests' session: the simulator connected and tracking on the INDI side.
    for setting in ("CONNECTION.CONNECT=On", "TELESCOPE_TRACK_STATE.TRACK_ON=On"):
        peer.setprop("%s.%s" % (DEVICE, setting))
        time.sleep(0.5)
    return ("[Server]\nProtocol=Alpaca\n[Alpaca]\nHost=127.0.0.1\nPort=%d\nDeviceNumber=0\n" % peer.alpaca_port,
            peer.stop)


def ascom(args, home):
    from ascom_harness import Driver
    if not args.driver:
        raise RuntimeError("no COM test driver given (--driver)")
    driver = Driver(types.SimpleNamespace(wine_run=args.wine_run, driver=args.driver), home, DEVICE)
    return "[Server]\nProtocol=ASCOM\n[ASCOM]\nProgID=%s\n" % driver.prog_id, driver.remove


PROTOCOLS = {
    "indi": ("INDI, the simulator", indi),
    "alpaca-fake": ("Alpaca, the tests' fake server", alpaca_fake),
    "alpaca-peer": ("Alpaca, the real server", alpaca_peer),
    "ascom": ("ASCOM, the COM test driver", ascom),
}


def run(args, protocol):
    label, start = PROTOCOLS[protocol]
    with tempfile.TemporaryDirectory(prefix="mount-cost-") as home:
        try:
            settings, stop = start(args, home)
        except (RuntimeError, OSError) as problem:
            print("%-44s not measured: %s" % (label, problem))
            return
        name = "TelescopeMount-cost-%d" % os.getpid()
        plugin = os.path.join(home, name + ".plug")
        shutil.copy(args.plugin, plugin)
        with open(os.path.join(home, name + ".ini"), "w") as ini:
            ini.write(settings + MOUNT % (0 if args.no_panel else 1))
        session = os.path.join(home, "track.txt")
        with open(session, "w") as text:
            text.write("open\ntrack\nwait %.0f\nclose\n" % (args.settle + args.span + 4))
        command = [args.wine_run, args.exe, "--gui", "--exit", "--idle-hz", str(args.idle_hz),
                   "--session", session, plugin]
        samples = []
        try:
            for _ in range(args.runs):
                samples.append(idle_cost.measure(command, args.settle, args.span))
        except RuntimeError as problem:
            sys.exit("mount_cost.py: %s: %s" % (label, problem))
        finally:
            stop()
            for left in glob.glob(os.path.join(os.environ.get("WINEPREFIX", ""), "drive_c", "users", "*",
                                               "AppData", "Roaming", "Telescope Controller", name + ".ini")):
                os.remove(left)
    # The run whose sum is the median, whole, so that its two parts are of one run.
    ordered = sorted(samples, key=lambda s: s[0] + s[1])
    host, wine, seconds = ordered[len(ordered) // 2]
    sums = ", ".join("%.2f" % (s[0] + s[1]) for s in samples)
    print(idle_cost.line(label, host, wine, seconds) + "; median of %d runs: %s" % (len(samples), sums))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--plugin", required=True)
    parser.add_argument("--peer")
    parser.add_argument("--driver")
    parser.add_argument("--wine-run", default="wine")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--settle", type=float, default=4.0)
    parser.add_argument("--span", type=float, default=10.0)
    parser.add_argument("--idle-hz", type=int, default=20)
    parser.add_argument("--no-panel", action="store_true")
    parser.add_argument("protocols", nargs="*")
    args = parser.parse_args()
    unknown = [p for p in args.protocols if p not in PROTOCOLS]
    if unknown:
        parser.error("unknown protocol %s (%s)" % (", ".join(unknown), ", ".join(PROTOCOLS)))
    for protocol in args.protocols or list(PROTOCOLS):
        run(args, protocol)


if __name__ == "__main__":
    main()
