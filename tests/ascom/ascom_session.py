#!/usr/bin/env python3
"""The README's ASCOM session through the reference host: the tests' COM driver (the
local server) registered in the prefix under a ProgID of this run's own, with a .reg
file through regedit as an installer would write it, and removed again afterwards."""
import argparse
import os
import subprocess
import sys
import tempfile
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "indi"))
from indi_harness import run_ready_session  # noqa: E402

PROFILE = r"HKEY_LOCAL_MACHINE\SOFTWARE\ASCOM\Telescope Drivers"


def reg_text(lines):
    return "Windows Registry Editor Version 5.00\r\n\r\n" + "\r\n".join(lines) + "\r\n"


def quoted(text):
    return '"%s"' % text.replace("\\", "\\\\").replace('"', '\\"')


def regedit(args, home, lines):
    path = os.path.join(home, "driver-%s.reg" % uuid.uuid4().hex)
    with open(path, "w", encoding="utf-16") as reg:
        reg.write(reg_text(lines))
    windows = subprocess.run(["winepath", "-w", path], capture_output=True, text=True).stdout.strip()
    subprocess.run([args.wine_run, "regedit", "/S", windows], check=True, timeout=60)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine-run")
    parser.add_argument("--exe")
    parser.add_argument("--driver", help="the test driver's local server (TestDriver.exe)")
    parser.add_argument("--session")
    parser.add_argument("--plugin")
    args = parser.parse_args()
    clsid = "{%s}" % str(uuid.uuid4()).upper()
    prog_id = "TestDriver.Session%d" % os.getpid()
    with tempfile.TemporaryDirectory(prefix="ascom-session-") as home:
        server = subprocess.run(["winepath", "-w", args.driver], capture_output=True, text=True).stdout.strip()
        regedit(args, home, [
            r"[HKEY_CLASSES_ROOT\%s\CLSID]" % prog_id, "@=" + quoted(clsid), "",
            r"[HKEY_CLASSES_ROOT\CLSID\%s]" % clsid, "@=" + quoted("Test Telescope"), "",
            r"[HKEY_CLASSES_ROOT\CLSID\%s\LocalServer32]" % clsid, "@=" + quoted('"%s" %s' % (server, clsid)), "",
            r"[%s\%s]" % (PROFILE, prog_id), "@=" + quoted("Test Telescope"), ""])
        try:
            return run_ready_session(args, home, "[Server]\nProtocol=ASCOM\n[ASCOM]\nProgID=%s\n[Mount]\n"
                                     "SiteLatitudeDegrees=-90\nSiteLongitudeDegrees=0\nSendClockAndSiteOnOpen=1\n"
                                     % prog_id, label="Test Telescope")
        finally:
            regedit(args, home, [r"[-HKEY_CLASSES_ROOT\%s]" % prog_id, r"[-HKEY_CLASSES_ROOT\CLSID\%s]" % clsid,
                                 r"[-%s\%s]" % (PROFILE, prog_id)])


if __name__ == "__main__":
    sys.exit(main())
