#!/usr/bin/env python3
"""The tests' COM driver (its local server) registered in the prefix under a ProgID and
class of this run's own, with a .reg file through regedit as an installer writes it,
and removed again afterwards; with it, either the README's ASCOM session through the
reference host (--session), or a test program (--filter) with the INDI harness's
control requests answered from the driver's state: its telescope is named as the
simulator's, so that the mount contract's row reads as the others."""
import argparse
import datetime
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "indi"))
from indi_harness import DEVICE, control_loop, run_ready_session  # noqa: E402

PROFILE = r"HKEY_LOCAL_MACHINE\SOFTWARE\ASCOM\Telescope Drivers"


def quoted(text):
    return '"%s"' % text.replace("\\", "\\\\").replace('"', '\\"')


def windows_path(path):
    return subprocess.run(["winepath", "-w", path], capture_output=True, text=True, check=True).stdout.strip()


def regedit(args, home, lines):
    path = os.path.join(home, "driver-%s.reg" % uuid.uuid4().hex)
    with open(path, "w", encoding="utf-16") as reg:
        reg.write("Windows Registry Editor Version 5.00\r\n\r\n" + "\r\n".join(lines) + "\r\n")
    subprocess.run([args.wine_run, "regedit", "/S", windows_path(path)], check=True, timeout=60)


class Driver:
    """The registration, and the mount's state as the INDI harness's requests read it."""

    def __init__(self, args, home, name):
        self.args, self.home = args, home
        self.clsid = "{%s}" % str(uuid.uuid4()).upper()
        self.prog_id = "TestDriver.Harness%d" % os.getpid()
        self.state = os.path.join(home, "state.txt")
        server = windows_path(args.driver)
        regedit(args, home, [
            r"[HKEY_CLASSES_ROOT\%s\CLSID]" % self.prog_id, "@=" + quoted(self.clsid), "",
            r"[HKEY_CLASSES_ROOT\CLSID\%s]" % self.clsid, "@=" + quoted(name), '"Name"=' + quoted(name),
            '"State"=' + quoted(windows_path(self.state)), "",
            r"[HKEY_CLASSES_ROOT\CLSID\%s\LocalServer32]" % self.clsid, "@=" + quoted('"%s" %s' % (server, self.clsid)),
            "", r"[%s\%s]" % (PROFILE, self.prog_id), "@=" + quoted(name), ""])

    def remove(self):
        self.stop()
        regedit(self.args, self.home, [r"[-HKEY_CLASSES_ROOT\%s]" % self.prog_id,
                                       r"[-HKEY_CLASSES_ROOT\CLSID\%s]" % self.clsid,
                                       r"[-%s\%s]" % (PROFILE, self.prog_id)])

    def read(self):
        try:
            with open(self.state) as state:
                return dict(line.split(" ", 1) for line in state.read().splitlines() if " " in line)
        except OSError:
            return {}

    def getprop(self, *names):
        """The simulator's properties that the tests read, from the driver's state: its
        mount parks at once, and a positive rate of its primary axis moves it east (its
        right ascension grows)."""
        state = self.read()
        date = datetime.datetime(1899, 12, 30) + datetime.timedelta(days=float(state.get("date", 0)))

        def switch(on):
            return "On" if on else "Off"

        parked, tracking = state.get("parked") == "1", state.get("tracking") == "1"
        primary, secondary = (float(state.get(axis, 0)) for axis in ("rate_primary", "rate_secondary"))
        values = {"CONNECTION.CONNECT": switch(state.get("connected") == "1"),
                  "EQUATORIAL_EOD_COORD.RA": state.get("ra", ""), "EQUATORIAL_EOD_COORD.DEC": state.get("dec", ""),
                  "TARGET_EOD_COORD.RA": state.get("target_ra", ""), "TARGET_EOD_COORD.DEC": state.get("target_dec", ""),
                  "TIME_UTC.UTC": (date + datetime.timedelta(microseconds=500000)).strftime("%Y-%m-%dT%H:%M:%S"),
                  "TELESCOPE_PARK.PARK": switch(parked), "TELESCOPE_PARK.UNPARK": switch(not parked),
                  "TELESCOPE_PARK._STATE": "Ok",
                  "TELESCOPE_TRACK_STATE.TRACK_ON": switch(tracking), "TELESCOPE_TRACK_STATE.TRACK_OFF": switch(not tracking),
                  "TELESCOPE_MOTION_NS.MOTION_NORTH": switch(secondary > 0),
                  "TELESCOPE_MOTION_NS.MOTION_SOUTH": switch(secondary < 0),
                  "TELESCOPE_MOTION_WE.MOTION_EAST": switch(primary > 0),
                  "TELESCOPE_MOTION_WE.MOTION_WEST": switch(primary < 0),
                  "GEOGRAPHIC_COORD.LAT": state.get("latitude", ""), "GEOGRAPHIC_COORD.LONG": state.get("longitude", ""),
                  "GEOGRAPHIC_COORD.ELEV": state.get("elevation", "")}
        # DriveRates: 0 sidereal, 1 lunar, 2 solar, 3 King.
        for rate, mode in enumerate(("TRACK_SIDEREAL", "TRACK_LUNAR", "TRACK_SOLAR", "TRACK_KING")):
            values["TELESCOPE_TRACK_MODE." + mode] = switch(state.get("tracking_rate") == str(rate))
        return {name: values.get(name.split(".", 1)[1], "") for name in names}

    def setprop(self, what):
        return "ok"  # the driver's mount tracks from the start

    def stop(self):
        """The driver's process ended, as a crash would end it: it watches for this
        file beside its state. (A host that exits straight after Close may leave it
        running otherwise: its last Release never came.)"""
        with open(self.state + ".quit", "w"):
            pass
        time.sleep(0.5)

    def start(self):
        """The next Open starts the local server again."""
        try:
            os.remove(self.state + ".quit")
        except OSError:
            pass


def main():
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine-run")
    parser.add_argument("--exe")
    parser.add_argument("--driver", help="the test driver's local server (TestDriver.exe)")
    parser.add_argument("--session", help="run the reference host (--exe) through this session")
    parser.add_argument("--plugin", help="with --session: the TelescopeMount.plug to copy beside its settings")
    parser.add_argument("--filter", help="run the test program (--exe) with this filter")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="ascom-test-") as home:
        driver = Driver(args, home, "Test Telescope" if args.session else DEVICE)
        try:
            if args.session:
                return run_ready_session(args, home, "[Server]\nProtocol=ASCOM\n[ASCOM]\nProgID=%s\n[Mount]\n"
                                         "SiteLatitudeDegrees=-90\nSiteLongitudeDegrees=0\nSendClockAndSiteOnOpen=1\n"
                                         % driver.prog_id, label="Test Telescope")
            control = socket.socket()
            control.bind(("127.0.0.1", 0))
            control.listen(1)
            threading.Thread(target=control_loop, args=(control, driver, None), daemon=True).start()
            env = dict(os.environ, INDI_TEST_CONTROL=str(control.getsockname()[1]), INDI_TEST_PORT="7624",
                       ASCOM_TEST_PROGID=driver.prog_id, INDI_TEST_WORK=home)
            return subprocess.run([args.wine_run, args.exe, "--gtest_filter=" + args.filter], env=env).returncode
        finally:
            driver.remove()


if __name__ == "__main__":
    sys.exit(main())
