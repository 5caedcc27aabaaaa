#!/usr/bin/env python3
"""Runs build/host/ombrel.exe under Wine and checks what a person would read: the
transcript of the default session, its JSON Lines trace and SVG plot, and the message
and exit code of each way a run can fail.

usage: check_sessions.py CASE --wine-run scripts/wine-run --exe ombrel.exe --work DIR [--no-entry NoEntry.plug]
CASE: default, load-errors, session-errors, interactive, sky
"""
import argparse
import json
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

LOAD_NOTICE = "DLLMain Called"
EXIT = {"ok": 0, "usage": 1, "session": 2, "no-file": 3, "not-library": 4, "no-entry": 5, "declined": 6, "output": 7}

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


# Every run's sky starts at one instant, so that its transcript reads the same.
DATE = ["--date", "2026-12-22T00:00:00Z"]


def run(args, stdin=None, date=DATE):
    result = subprocess.run(["bash", ARGS.wine_run, ARGS.exe] + date + args, input=stdin, capture_output=True,
                            text=True, timeout=100)
    return result.returncode, result.stdout, result.stderr


def notices(transcript):
    return re.findall(r'notice "([^"]*)" \[Telescope Controller; system-modal; OK; no icon\]', transcript)


def menu_tables(transcript):
    """Each menu table as {command: (enabled, checked)}."""
    tables = []
    for block in re.findall(r"\n> menu\n    command +enabled +checked\n((?:    \d+ .*\n)+)", transcript):
        rows = re.findall(r"    (\d+) +.+? +(yes|no) +(yes|no)\n", block)
        tables.append({int(n): (e == "yes", c == "yes") for n, e, c in rows})
    return tables


def menu(enabled, checked=()):
    return {n: (n in enabled, n in checked) for n in range(8200, 8208)}


def default_session():
    trace = os.path.join(ARGS.work, "trace.jsonl")
    plot = os.path.join(ARGS.work, "tour.svg")
    for path in (trace, plot):
        if os.path.exists(path):
            os.remove(path)
    code, out, err = run(["--trace", trace, "--plot", plot])
    if not check(code == 0, f"exit code {code}, stderr: {err}"):
        return
    check(notices(out) == [LOAD_NOTICE, "Open the telescope connection here.", "Slew the telescope here.",
                           "Synch the telescoe here.", "Slew the telescope here.", "Synch the telescoe here.",
                           "Update the telescope time here.", "Update the telescope location here.",
                           "Place code for providing a settings dialog here.", "Close the telescope connection here.",
                           LOAD_NOTICE], f"notices in order: {notices(out)}")
    check(menu_tables(out) == [menu({8200, 8203}), menu({8200, 8203}, {8205})], f"menu tables: {menu_tables(out)}")

    # One demonstration, inside the first idle call.
    check(out.count(" callbacks from inside the call") == 1, "callbacks from exactly one operation")
    check("    idle 1 at +0.000 s\n" in out and "\n    826 callbacks from inside the call" in out,
          "826 callbacks in the first idle call")
    per_callback = dict((name, int(n)) for name, n in re.findall(r"\n        (om_\w+) +(\d+)", out))
    check(len(per_callback) == 18 and sum(per_callback.values()) == 826, f"calls per callback: {per_callback}")
    check(per_callback.get("om_SetViewerLocation") == 401 and per_callback.get("om_ImmediateUpdateWindow") == 402,
          "two calls a frame for 399 frames")
    check("      failed statuses: none\n" in out, "no failed status")
    check(re.search(r"window 2 \(opened here\): open, in front; viewer at a fixed location, latitude 5°, "
                    r"longitude 598.5°, 3.103e\+08 AU", out), "the tour window's fate")
    check("window 3 (opened here): closed\n" in out, "the second window closed")
    check(re.search(r"window 4 \(opened here\): open; .*scroll bars off", out), "the third window open")
    check("screenshot of window 4: a 640x480 bitmap, freed by the plug-in" in out, "the screenshot freed")
    check("tour in window 2: 399 frames, from frame 1 at latitude 5°, longitude 1.5°, 0.05687 AU\n"
          "        to frame 399 at latitude 5°, longitude 598.5°, 3.103e+08 AU; beyond 1 AU from frame 25" in out,
          "the tour from first to last frame")

    # Centring requests, every third idle call on a 0.4 s beat.
    requests = re.findall(r"centring request: RA 0h00m00s, Dec 0°; custom pan 1, pan 0, adjust field of view 0", out)
    check(len(requests) == 4, f"{len(requests)} centring requests in 10 idle calls")
    gaps = [float(g) for g in re.findall(r"(\d+\.\d+) s", re.search(r"centring requests apart:(.*)\n", out).group(1))]
    check(len(gaps) == 3 and all(1.0 < g < 1.5 for g in gaps), f"centring requests apart: {gaps}")

    check('window 2 draws "Our Telescope" (style 0) at RA 0h00m00s, Dec 0°, 3.0023° high' in out, "the indicator")
    check("      1. Centre           command 1, the host's\n"
          "      2. ---------------- separator, appended by the plug-in\n"
          "      3. Slew Telescope   command 20000, appended by the plug-in\n"
          "      4. Synch Telescope  command 20001, appended by the plug-in\n" in out, "the context menu read back")
    check("the host's own item: window 2 centred on M42" in out, "the host's own menu item")

    # The trace: one valid object a line, every operation and callback.
    lines = open(trace, encoding="utf-8").read().splitlines()
    try:
        records = [json.loads(line) for line in lines]
    except ValueError as error:
        check(False, f"trace is not JSON Lines: {error}")
        return
    kinds = [r["type"] for r in records]
    check(kinds[0] == "load" and kinds[-1] == "unload", "the trace starts with the load and ends with the unload")
    callbacks = [r for r in records if r["type"] == "callback"]
    operations = [r for r in records if r["type"] == "operation"]
    check(len(callbacks) == 826, f"{len(callbacks)} callbacks traced")
    check(all(set(r) >= {"t", "name", "arguments", "status"} and r["status"] == 0 for r in callbacks),
          "each callback with time, name, arguments and status")
    check(all(set(r) >= {"t", "name", "code", "result", "changed", "notices"} for r in operations),
          "each operation with its fields")
    summary = re.search(r"(\d+) operations, (\d+) callbacks, (\d+) notices, (\d+) centring requests", out)
    check(summary and int(summary.group(1)) == len(operations), "as many operations traced as the summary counts")
    times = [r["t"] for r in operations]
    check(times == sorted(times), "operations in time order")
    first = callbacks[0]
    check(first["name"] == "om_NewWindow" and first["arguments"] == "out" and first["depth"] == 1,
          f"the first callback: {first}")
    check(sum(1 for r in records if r["type"] == "centring") == 4, "the centring requests traced")

    # The plot: an SVG that parses, every frame marked.
    try:
        root = ET.parse(plot).getroot()
    except ET.ParseError as error:
        check(False, f"plot does not parse: {error}")
        return
    ns = "{http://www.w3.org/2000/svg}"
    check(root.tag == ns + "svg", "the plot is an SVG")
    frames = [c for c in root.iter(ns + "circle") if c.get("class") == "frame"]
    check(len(frames) == 399, f"{len(frames)} frames marked")
    axes = ["".join(t.itertext()) for t in root.iter(ns + "text") if t.get("class") == "axis"]
    check(len(axes) == 2 and all("longitude" in a for a in axes), f"axis labels: {axes}")


def load_errors():
    not_dll = os.path.join(ARGS.work, "text.plug")
    with open(not_dll, "w") as f:
        f.write("not a library\n")
    cases = [
        ("missing file", [os.path.join(ARGS.work, "missing.plug")], "no-file", r"missing\.plug: no such file"),
        ("not a DLL", [not_dll], "not-library", r"text\.plug: not a 32-bit Windows DLL"),
        ("no DoOperation", [ARGS.no_entry], "no-entry", r"NoEntry\.plug: exports no DoOperation"),
        ("declined", ["--api", "2"], "declined",
         r"Telescope\.plug: the plug-in declined the initialisation exchange for interface version 2"),
    ]
    for name, args, code_name, message in cases:
        code, out, err = run(args)
        check(code == EXIT[code_name], f"{name}: exit code {code}, not {EXIT[code_name]}")
        check(re.fullmatch(r"ombrel: \S.*" + message + r"\n", err), f"{name}: one message naming the file: {err!r}")
    # The declined plug-in is still unloaded cleanly, its detach notice dismissed.
    code, out, err = run(["--api", "2"])
    check("    declined: the plug-in does not work with interface version 2\n" in out, "declined in the transcript")
    check(notices(out) == [LOAD_NOTICE, LOAD_NOTICE] and "\n> unload\n    unloaded\n" in out,
          f"declined plug-in unloaded: {notices(out)}")


def session_errors():
    bad = os.path.join(ARGS.work, "bad-session.txt")
    with open(bad, "w") as f:
        f.write("# a session with a typing mistake\nopen\nidle 8 0.4\nslwe 1.25 -0.5\nclose\n")
    code, out, err = run(["--session", bad])
    check(code == EXIT["session"], f"bad session: exit code {code}")
    check(err.endswith(":4: unknown command 'slwe' (expected one of: init, menu, open, close, track, idle, indicator, "
                       "popup, pick, slew, sync, time, location, date, site, configure, op, wait, reload)\n")
          and "bad-session.txt" in err, f"bad session message: {err!r}")
    check(out == "", "nothing ran before the mistake was found")

    code, out, err = run(["--session", os.path.join(ARGS.work, "no-such-session.txt")])
    check(code == EXIT["session"] and "no-such-session.txt: cannot be read" in err, f"missing session: {code} {err!r}")

    code, out, err = run(["--trace", os.path.join(ARGS.work, "no-such-dir", "trace.jsonl")])
    check(code == EXIT["output"] and re.fullmatch(r"ombrel: .*trace\.jsonl: cannot be written\n", err) and out == "",
          f"unwritable trace: {code} {err!r}")

    code, out, err = run(["--frobnicate"])
    check(code == EXIT["usage"] and err == "ombrel: unknown option '--frobnicate' (try --help)\n",
          f"bad option: {code} {err!r}")

    code, out, err = run(["--help"])
    check(code == 0 and "exit codes:" in out and "  popup OBJECT" in out, "help lists commands and exit codes")

    good = os.path.join(ARGS.work, "good-session.txt")
    with open(good, "w") as f:
        f.write("open\nop 31   # a code the plug-in ignores\nidle 2 0\nclose\n")
    code, out, err = run(["--session", good, "--verbose"])
    check(code == 0, f"good session: exit code {code}, {err!r}")
    listed = re.findall(r"\n      \[ *(\d+)\] (om_\w+)\(.*\) -> 0", out)
    check(len(listed) == 826 and listed[0] == ("1", "om_NewWindow") and listed[-1] == ("826", "om_CloseWindow"),
          f"--verbose lists every callback: {len(listed)}")
    check("\n> op 31\n    op_PreDraw with a zeroed block of 2048 bytes\n    no record changed, no notice, no callback\n"
          in out, "a raw code")
    check(notices(out) == [LOAD_NOTICE, "Open the telescope connection here.", "Close the telescope connection here.",
                           LOAD_NOTICE], f"good session notices: {notices(out)}")
    check("826 callbacks from inside the call" in out and "centring request:" not in out,
          "the demonstration runs without tracking, and nothing is centred")


def interactive():
    code, out, err = run(["--interactive"], stdin="menu 8203\nbogus\nhelp\npopup Vega\nquit\n")
    check(code == 0, f"interactive: exit code {code}, {err!r}")
    check(out.count("ombrel> ") == 5, f"a prompt for each line: {out.count('ombrel> ')}")
    check("input:2: unknown command 'bogus'" in out, "a bad line is reported and the session goes on")
    check("  idle [COUNT] [INTERVAL]" in out and "  quit " in out, "help lists the commands")
    check(re.search(r"    8203  Open +yes +no\n", out), "the menu state of one command, named")
    check("      1. Centre           command 1, the host's\nombrel> " in out, "closed: the plug-in appends nothing")
    check(notices(out) == [LOAD_NOTICE, LOAD_NOTICE], "loaded and unloaded")


def sky():
    """The sky's instant and site from the command line and the session, what time and
    location send, the body under the feet, and each bad date or site refused."""
    session = os.path.join(ARGS.work, "sky-session.txt")
    with open(session, "w") as f:
        f.write("time\nlocation\npopup Earth\n"
                "date 2000-01-01T11:58:55.816   # 12h TT\nsite -33.9 18.4 10 Cape Town\npopup Venus\ntime\nlocation\n"
                "location 0.5 -1\ndate JD2461396.5\n")
    code, out, err = run(["--session", session, "--site", "40", "-105", "1600", "Boulder"])
    check(code == 0, f"sky session: exit code {code}, {err!r}")
    check("\nsky: 2026-12-22 00:00:00 UTC, advancing with the session (UT1 taken as UTC); "
          "site: Boulder, 40\u00b0 N, 105\u00b0 W, 1600 m\n" in out, "the sky's instant and site at the start")
    sent = [float(jd) for jd in re.findall(r"\n    sends Julian date (\d+\.\d+) \(UTC\), the sky's\n", out)]
    check(len(sent) == 2 and -1 < (sent[0] - 2461396.5) * 86400 < 30 and -1 < (sent[1] - 2451544.9992571) * 86400 < 30,
          f"time sends the sky's Julian date: {sent}")
    check('\n    sends "Boulder", latitude 0.698131701, longitude -1.832595715 (radians), elevation 1.07e-08 AU (1600 m)\n'
          in out, "location sends the site of the command line, elevation in AU")
    check("\n    object: Earth, Planet under the viewer's feet (altitude -90\u00b0), no magnitude, seen from window 1\n"
          in out, "the Earth from a site on it, in words")
    check("\n    the sky's instant: 2000-01-01 11:58:56 UTC, advancing from here\n" in out, "date sets the instant")
    check("\n    window 1's viewer stands at Cape Town, 33.9\u00b0 S, 18.4\u00b0 E, 10 m\n" in out, "site moves the viewer")
    check(re.search(r"\n    object: Venus, Planet in Libra, RA 15h59m\d\ds, Dec -18\.45\d*\u00b0 \(J2000\), magnitude -4\.\d+,", out),
          "Venus at 2000 January 1, 12h TT, in Libra")
    check('\n    sends "Cape Town", latitude -0.591666616, longitude 0.321140582 (radians), elevation 6.685e-11 AU (10 m)\n'
          in out, "location sends the session's site")
    check('\n    sends "Session site", latitude 0.500000000, longitude -1.000000000 (radians)' in out,
          "location sends the values the command names")
    check("\n    the sky's instant: 2026-12-22 00:00:00 UTC, advancing from here\n" in out, "a Julian date")

    # Each bad value: one line, exit code 1 on the command line, 2 in a session, nothing run.
    bad_options = [
        (["--date", "2026-13-45"], "--date: '2026-13-45' is not a date of the years 1000 to 3000"),
        (["--date", "tomorrow"], "--date: 'tomorrow' is not a date: expected an ISO 8601 UTC date"),
        (["--site", "91", "0"], "--site: LATITUDE must be a number of degrees from -90 to 90, not '91'"),
        (["--site", "0", "181"], "--site: LONGITUDE must be a number of degrees from -180 to 180, not '181'"),
    ]
    for args, message in bad_options:
        code, out, err = run(args, date=[])
        check(code == EXIT["usage"] and err.startswith("ombrel: " + message) and err.count("\n") == 1 and out == "",
              f"{args}: exit code {code}, {err!r}")
    for line, message in [("date next week", "date: 'next week' is not a date"),
                          ("site here there", "site: LATITUDE must be a number of degrees from -90 to 90, not 'here'"),
                          ("site 10", "site: a latitude and a longitude are needed")]:
        with open(session, "w") as f:
            f.write(f"open\n{line}\nclose\n")
        code, out, err = run(["--session", session])
        check(code == EXIT["session"] and re.fullmatch(r"ombrel: .*sky-session\.txt:2: " + re.escape(message) + r".*\n", err)
              and out == "", f"{line!r}: exit code {code}, {err!r}")


CASES = {"default": default_session, "load-errors": load_errors, "session-errors": session_errors,
         "interactive": interactive, "sky": sky}

if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=sorted(CASES))
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--exe", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--no-entry")
    ARGS = parser.parse_args()
    os.makedirs(ARGS.work, exist_ok=True)
    CASES[ARGS.case]()
    for failure in failures:
        print("FAILED:", failure)
    print(f"{ARGS.case}: {len(failures)} failed checks")
    sys.exit(1 if failures else 0)
