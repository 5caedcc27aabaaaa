#!/usr/bin/env python3
"""Runs build/host/ombrel.exe under Wine and checks what a person would read: the
transcript of the default session, its JSON Lines trace and SVG plot, and the message
and exit code of each way a run can fail.

usage: check_sessions.py CASE --wine-run scripts/wine-run --exe ombrel.exe --work DIR [--no-entry NoEntry.plug]
                          [--wrong-entry WrongEntryStdcall.plug WrongEntryCpp.plug]
                          [--hostile Hostile.plug]
CASE: default, load-errors, session-errors, interactive, hostile, sky, outputs, encodings, paths, ...
"""
import argparse
import fcntl
import json
import math
import os
import re
import resource
import shutil
import signal
import struct
import subprocess
import sys
import time
import xml.etree.ElementTree as ET

LOAD_NOTICE = "DLLMain Called"
EXIT = {"ok": 0, "usage": 1, "session": 2, "no-file": 3, "not-library": 4, "no-entry": 5, "declined": 6, "output": 7,
        "host": 8, "crashed": 9, "hung": 10, "ended": 11, "terminated": 13}

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


# Every run's sky starts at one instant, so that its transcript reads the same.
DATE = ["--date", "2026-12-22T00:00:00Z"]


def run(args, stdin=None, file_size_limit=None, env=None, date=DATE):
    def limit_file_size():
        # Writes past the limit then fail (EFBIG) instead of ending the process.
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (file_size_limit, file_size_limit))
    result = subprocess.run(["bash", ARGS.wine_run, ARGS.exe] + date + args, input=stdin, capture_output=True,
                            text=True, timeout=100, preexec_fn=limit_file_size if file_size_limit else None,
                            env=dict(os.environ, **(env or {})))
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

    # Centring requests on the 0.4 s beat of idle calls, their pacing read from the trace below.
    requests = re.findall(r"centring request: RA 0h00m00s, Dec 0°; custom pan 1, pan 0, adjust field of view 0", out)
    gaps = [float(g) for g in re.findall(r"(\d+\.\d+) s", re.search(r"centring requests apart:(.*)\n", out).group(1))]
    check(len(requests) >= 3 and len(gaps) == len(requests) - 1 and all(g >= 1.0 for g in gaps),
          f"{len(requests)} centring requests in 10 idle calls, apart: {gaps}")

    check('window 2 draws "Our Telescope" (style 0) at RA 0h00m00s, Dec 0°, 3.0023° high' in out, "the indicator")
    check("      1. Centre           command 1, the host's\n"
          "      2. ---------------- separator, appended by the plug-in\n"
          "      3. Slew Telescope   command 20000, appended by the plug-in\n"
          "      4. Synch Telescope  command 20001, appended by the plug-in\n" in out, "the context menu read back")
    check("the host's own item: window 2 centred on M42" in out, "the host's own menu item")
    check("\n    picked, item 3 of the menu for M42 at " in out and "\n    picked, item 4 of the menu for M42 at " in out,
          "the plug-in's items picked by their place in the menu")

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
    # Once a second while tracking: an idle call asks for the centre exactly when a second
    # has passed since the last request, whatever the beat's real timing was (the
    # plug-in's clock and the trace's agree to a tick of the system clock).
    idles = [r["t"] for r in operations if r["name"] == "op_Idle"]
    centred = [r["t"] for r in records if r["type"] == "centring"]
    last, paced = None, []
    for t in idles:
        due = last is None or t - last >= 1.0
        if last is None or abs(t - last - 1.0) > 0.05:
            paced.append(due == (t in centred))
        if t in centred:
            last = t
    check(len(centred) == len(requests) and paced and all(paced),
          f"centring requests at {centred} among idle calls at {idles}")
    # Each request after the first carries the time since the one before it.
    centrings = [r for r in records if r["type"] == "centring"]
    check(centrings and "since_previous" not in centrings[0]
          and all(abs(b.get("since_previous", -1) - (b["t"] - a["t"])) < 1e-5 for a, b in zip(centrings, centrings[1:])),
          f"the time since the previous request: {centrings}")
    # Places in full: each object om_FindObject found, and the context menu's object.
    place = ("fRightAscension", "fDeclination", "fAz", "fAlt")
    finds = [r for r in callbacks if r["name"] == "om_FindObject"]
    check(finds and all(r["fObjectName"].lower() == r["arguments"].split('"')[1].lower() and
                        all(isinstance(r[k], (int, float)) and abs(r[k]) <= 2 * math.pi for k in place) for r in finds),
          f"om_FindObject's records carry the object and its place: {finds[:1]}")
    menus = [r for r in operations if "fObjectName" in r]
    check(menus and all(r["name"] in ("op_BuildContextualPopup", "op_DoContextualPopup") for r in menus) and
          menus[0]["fObjectName"] == "M42" and abs(menus[0]["fRightAscension"] - math.radians(83.82)) < 0.001 and
          abs(menus[0]["fDeclination"] - math.radians(-5.39)) < 0.001,
          f"the context menu's operations carry the object and its place: {menus[:1]}")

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
    folder_plug = os.path.join(ARGS.work, "folder.plug")
    os.makedirs(folder_plug)
    not_dll = os.path.join(ARGS.work, "text.plug")
    with open(not_dll, "w") as f:
        f.write("not a library\n")
    cases = [
        ("missing file", [os.path.join(ARGS.work, "missing.plug")], "no-file", r"missing\.plug: no such file"),
        ("a folder", [folder_plug], "no-file", r"folder\.plug: a folder, not a file"),
        ("not a DLL", [not_dll], "not-library", r"text\.plug: not a 32-bit Windows DLL"),
        ("no DoOperation", [ARGS.no_entry], "no-entry",
         r"NoEntry\.plug: exports no DoOperation; it exports NotDoOperation; none of them is DoOperation: define it as "
         r"PluginRecords\.h declares it, short __cdecl DoOperation\(unsigned long, void\*\), with that "
         r"header included"),
        ("a stdcall DoOperation", [ARGS.wrong_entry[0]], "no-entry",
         r"WrongEntryStdcall\.plug: exports no DoOperation; it exports DoOperation@8; a stdcall DoOperation \(the "
         r"host calls it cdecl\): define it as .*"),
        ("a C++ DoOperation", [ARGS.wrong_entry[1]], "no-entry",
         r"WrongEntryCpp\.plug: exports no DoOperation; it exports _Z11DoOperationmPv; a C\+\+ or decorated name "
         r"\(the host looks for the plain name\): define it as .*, or export it by its plain name in a \.def file"),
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
                       "popup, find, pick, slew, sync, time, location, date, site, configure, op, wait, reload)\n")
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


def json_lines(path):
    """The records of a JSON Lines file, or None when a line is not JSON."""
    try:
        return [json.loads(line) for line in open(path, encoding="utf-8").read().splitlines()]
    except (OSError, ValueError):
        return None


def svg_frames(path):
    """The number of frames a plot marks, or None when it is no SVG."""
    try:
        root = ET.parse(path).getroot()
    except (OSError, ET.ParseError):
        return None
    ns = "{http://www.w3.org/2000/svg}"
    return sum(1 for c in root.iter(ns + "circle") if c.get("class") == "frame") if root.tag == ns + "svg" else None


# Every operation the host sends, for the plug-ins that misbehave on one of them.
HOSTILE_SESSION = "menu\nopen\nidle 2 0\nindicator\npopup M42\npick 20000\ntime\nlocation\nslew 1 0\nclose\n"
AT = r" at Hostile\.{mode}\.plug\+0x[0-9A-F]+"
# mode of Hostile.plug, exit code, the host's one line after "ombrel: PATH " (None: no line), a transcript excerpt.
HOSTILE = [
    ("crash-dllmain", "crashed", r"crashed in DllMain \(loading\): access violation writing 0x00000000" + AT, None),
    ("crash-init", "crashed", r"crashed in op_Initialize: access violation writing 0x00000000" + AT, None),
    ("crash-idle", "crashed", r"crashed in op_Idle: access violation writing 0x00000000" + AT, None),
    ("divide-idle", "crashed", r"crashed in op_Idle: integer division by zero" + AT, None),
    # A thread of its own crashes while op_Idle waits for it: the call is cut short with that crash.
    ("crash-thread", "crashed", r"crashed in op_Idle: access violation writing 0x00000000" + AT
     + r" \(on a thread of its own\)", None),
    ("recurse-init", "crashed", r"crashed in op_Initialize: stack overflow" + AT, None),
    ("recurse-idle", "crashed", r"crashed in op_Idle: stack overflow" + AT, None),
    ("free-self", "crashed", r"crashed in op_Initialize: access violation executing (0x[0-9A-F]{8}) at \1 \(no module\)",
     None),
    ("throw-init", "crashed", r"aborted in op_Initialize: called abort\(\) \(an uncaught C\+\+ exception ends there\)",
     None),
    ("stdcall", "crashed", r"broke the calling convention in op_Initialize: removed 8 bytes of arguments from the "
     r"stack \(a stdcall DoOperation; the host calls it cdecl\)", None),
    ("overrun-0", "crashed", r"crashed in op_Initialize: wrote past the end of its PInitialize \(804 bytes\)" + AT, None),
    ("overrun-22", "crashed", r"crashed in op_MenuStatus: wrote past the end of its PMenuStatus \(264 bytes\)" + AT,
     None),
    ("overrun-8", "crashed", r"crashed in op_Idle: wrote past the end of its PEvent \(16 bytes\)" + AT, None),
    ("overrun-21", "crashed", r"crashed in op_DrawIndicator: wrote past the end of its PIndicator \(\d+ bytes\)" + AT,
     None),
    ("overrun-14", "crashed",
     r"crashed in op_BuildContextualPopup: wrote past the end of its PBuildContext \(\d+ bytes\)" + AT, None),
    ("overrun-15", "crashed",
     r"crashed in op_DoContextualPopup: wrote past the end of its PDoContext \(\d+ bytes\)" + AT, None),
    ("overrun-24", "crashed", r"crashed in op_TelescopeTime: wrote past the end of its PTime \(\d+ bytes\)" + AT, None),
    ("overrun-25", "crashed",
     r"crashed in op_TelescopeLocation: wrote past the end of its PLocation \(\d+ bytes\)" + AT, None),
    ("overrun-29", "crashed",
     r"crashed in op_TelescopeSlew: wrote past the end of its PTelescopeTarget \(40 bytes\)" + AT, None),
    ("loop-dllmain", "hung", r"hung in DllMain \(loading\): no return within 1 s \(at Hostile\.{mode}\.plug\+0x[0-9A-F]+\)",
     None),
    ("loop-init", "hung", r"hung in op_Initialize: no return within 1 s \(at Hostile\.{mode}\.plug\+0x[0-9A-F]+\)", None),
    ("loop-idle", "hung", r"hung in op_Idle: no return within 1 s \(at Hostile\.{mode}\.plug\+0x[0-9A-F]+\)", None),
    # Waiting in the system, where the thread cannot be moved: the session ends from the watchdog.
    ("sleep-dllmain", "hung", r"hung in DllMain \(loading\): no return within 1 s \(at 0x[0-9A-F]{8}\)", None),
    ("sleep-idle", "hung", r"hung in op_Idle: no return within 1 s \(at \S+\+0x[0-9A-F]+\)", None),
    ("exit-dllmain", "ended", r"ended the process in DllMain \(loading\): called ExitProcess\(4\)", None),
    ("exit-init", "ended", r"ended the process in op_Initialize: called ExitProcess\(3\)", None),
    ("bad-pointers", "ok", None,
     "      failed status: om_FindObject answered 3 (bad argument), 3 times\n"
     "      failed status: om_NewWindow answered 3 (bad argument), 1 times\n"
     "      asks for centring, but its fOutParams 0x00000010 cannot be read: not carried out\n"),
    ("thread", "ok", None, "refused 100 callbacks made from another thread (status 5): the host serves its own only\n"),
    # An idle call's event time in ticks of 1/60 s since the system started (else it crashes).
    ("event-time", "ok", None, None),
    # A plug-in that asked for no idle time gets none (its idle call would crash).
    ("no-idle", "ok", None, "\n> idle 2 0\n    not sent: the plug-in asked for no idle time (fWantsIdleTime 0)\n"),
    # A centring request with a field of view but fAdjustFOV 0: the window keeps its own.
    ("centre-field", "ok", None, "adjust field of view 0 (new 57.2958°)\n        window 1 now centred there"),
    # A box waiting 2 s for a person: that time does not count against the 1 s limit.
    ("slow-box", "ok", None, 'notice "Waiting for you." [Hostile; not system-modal; OK; no icon]\n'),
    ("question", "ok", None,
     'notice "Slew past the m\u00e9ridian?" [Hostile; not system-modal; Yes/No; no icon] answered No (its default button)\n'
     '      notice "The mount does not answer." [Hostile; not system-modal; Abort/Retry/Ignore; no icon] '
     'answered Abort (its default button)\n'),
    # The answer that the transcript gives is what MessageBoxW or MessageBoxA returned:
    # the plug-in shows it in a box of its own (IDNO 7, IDCANCEL 2).
    ("answer", "ok", None,
     'notice "Park the mount?" [Hostile; not system-modal; Yes/No/Cancel; no icon] answered No (its default button)\n'
     '      notice "MessageBoxW returned 7." [Hostile; not system-modal; OK; no icon]\n'
     '      notice "Go on slewing?" [Hostile; not system-modal; OK/Cancel; no icon] answered Cancel (its default '
     'button)\n'
     '      notice "MessageBoxA returned 2." [Hostile; not system-modal; OK; no icon]\n'),
    # "Vega" with its last letter in no-access memory: refused before the host reads it.
    ("text-short", "ok", None, "      failed status: om_FindObject answered 3 (bad argument), 1 times\n"),
    # A crash reporter's filter (none, or one that says it handled the crash), then a
    # crash on a thread of its own: still the crash, with every output.
    ("filter-null", "crashed", r"crashed in op_Idle: access violation writing 0x00000000" + AT
     + r" \(on a thread of its own\)", "      returned with an unhandled-exception filter of its own; the host's own put "
     "back\n"),
    ("filter-own", "crashed", r"crashed in op_Idle: access violation writing 0x00000000" + AT
     + r" \(on a thread of its own\)", None),
    # The record's memory: the no-access page after it opened by a handler of its own
    # and written, or the record made read-only; the host finds it after the call.
    ("unguard-8", "crashed", r"crashed in op_Idle: wrote past the end of its PEvent \(16 bytes\), having made the "
     r"no-access page after it accessible", None),
    ("read-only-21", "crashed", r"crashed in op_DrawIndicator: changed the protection of the memory of its PIndicator "
     r"\(328 bytes\) with VirtualProtect", None),
    # Texts written as the trace writes them: no line feed or escape sequence of the
    # plug-in's reaches the terminal (more below).
    ("texts", "ok", None, '\n      notice "Slewing.\\n> close\\n    unloaded\\u001B[2J" [Hostile\\u001B[31m; not '
     'system-modal; OK; no icon]\n'),
]
# What the plug-in's own C++ runtime prints before it calls abort().
RUNTIME_LINE = "terminate called after throwing an instance of 'int'\n"


def hostile():
    runs = hostile_rows(HOSTILE)
    out, _ = runs.get("centre-field", ("", []))
    check("field of view 57.2958°" not in out, f"centre-field: the window's field of view kept in {out[-1500:]!r}")
    # A box of 300,000 characters is kept in part with its length, a NUL inside a text
    # does not cut the line, and a submenu is named as one (its identifier is a handle).
    out, records = runs.get("texts", ("", []))
    long_box = re.search(r'\n      notice "((?:abcdefghijklmnopqrstuvwxyz)+[a-z]*)\.\.\. \(300000 characters\)" \[Hostile;', out)
    check(long_box and len(long_box.group(1)) == 4096
          and "\n    window 1 draws \"Ve\\u0000ga\" (style 0) at " in out
          and re.search(r"\n      2\. More\\tmount +a submenu of 2 items, appended by the plug-in\n", out)
          and any(len(n) > 4096 for r in records if r["type"] == "operation" for n in r["notices"]),
          f"texts: the long box, the NUL and the submenu in {out[-3000:]!r}")


def hostile_rows(rows, options=None):
    """Each row through a session of every operation; returns {mode: (transcript, trace records)}."""
    session = os.path.join(ARGS.work, "all-operations.txt")
    with open(session, "w") as f:
        f.write(HOSTILE_SESSION)
    runs = {}
    for mode, code_name, line, excerpt in rows:
        plugin = os.path.join(ARGS.work, f"Hostile.{mode}.plug")
        shutil.copyfile(ARGS.hostile, plugin)
        trace, plot = os.path.join(ARGS.work, f"{mode}.jsonl"), os.path.join(ARGS.work, f"{mode}.svg")
        started = time.monotonic()
        on_screen = ["--show-notices"] if mode == "slow-box" else []
        code, out, err = run([plugin, "--session", session, "--call-timeout", "1", "--trace", trace, "--plot", plot]
                             + on_screen + (options or {}).get(mode, []))
        seconds = time.monotonic() - started
        check(code == EXIT[code_name], f"{mode}: exit code {code}, not {EXIT[code_name]}; {err!r}")
        if line:
            err = err.replace(RUNTIME_LINE, "") if mode == "throw-init" else err
            check(re.fullmatch(r"ombrel: \S.*Hostile\." + mode + r"\.plug " + line.replace("{mode}", mode) + "\n", err),
                  f"{mode}: one line naming the file and the fault: {err!r}")
            check("\n    nothing in the plug-in is called again\n" in out, f"{mode}: the transcript says it stopped")
        else:
            check(err == "", f"{mode}: nothing on stderr: {err!r}")
        if isinstance(excerpt, re.Pattern):
            check(excerpt.search(out), f"{mode}: the transcript shows /{excerpt.pattern}/")
        elif excerpt:
            check(excerpt in out, f"{mode}: the transcript shows {excerpt!r}")
        check(re.search(r"\n> summary\n    \d+ operations, \d+ callbacks", out), f"{mode}: a summary")
        records = json_lines(trace)
        check(records is not None and (records[-1]["type"] == "unload" or any(r["type"] == "fault" for r in records)),
              f"{mode}: the trace is whole JSON Lines")
        check(svg_frames(plot) == 0, f"{mode}: the plot is an SVG")
        # A call past the limit is cut after 1 s; a run that the limit did not end
        # would take its 100 s. The bound leaves room for two busy processors.
        check(seconds < 45, f"{mode}: {seconds:.1f} s")
        runs[mode] = (out, records or [])
    return runs


def write(name, data):
    path = os.path.join(ARGS.work, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    return path


def outputs():
    session = write("session.txt", b"menu 8203\n")
    victim = os.path.join(ARGS.work, "victim.plug")
    shutil.copyfile(ARGS.no_entry, victim)
    link = os.path.join(ARGS.work, "session-link.txt")
    if os.path.exists(link):
        os.remove(link)
    os.link(session, link)
    same = os.path.join(ARGS.work, "out.txt")
    if os.path.exists(same):
        os.remove(same)
    respelled = os.path.join(ARGS.work, "sub", "..", "OUT.TXT")
    os.makedirs(os.path.join(ARGS.work, "sub"), exist_ok=True)
    # args, the message after "ombrel: "
    clashes = [
        (["--trace", same, "--plot", same], r"--trace and --plot name the same file, .*out\.txt"),
        (["--trace", same, "--plot", respelled], r"--trace and --plot name the same file, .*OUT\.TXT"),
        (["--session", session, "--trace", session], r"--trace .*session\.txt is the session file; it would be overwritten"),
        (["--session", session, "--plot", link], r"--plot .*session-link\.txt is the session file; it would be overwritten"),
        ([victim, "--plot", victim], r"--plot .*victim\.plug is the plug-in; it would be overwritten"),
    ]
    inputs = {path: open(path, "rb").read() for path in (session, victim)}
    for args, message in clashes:
        code, out, err = run(args)
        check(code == EXIT["usage"] and re.fullmatch(r"ombrel: " + message + "\n", err) and out == "",
              f"{args}: refused before anything runs: {code} {err!r}")
    check(all(open(path, "rb").read() == data for path, data in inputs.items()), "the inputs are untouched")
    check(not os.path.exists(same), "nothing written for a refused run")

    # A trace whose writing fails (here: beyond the file-size limit, as on a full disk)
    # is reported, and the previous trace and plot stay as they were.
    trace, plot = write("kept.jsonl", b"previous trace\n"), write("kept.svg", b"previous plot\n")
    code, out, err = run(["--trace", trace, "--plot", plot], file_size_limit=100 * 1024)
    check(code == EXIT["output"], f"failed trace write: exit code {code}")
    check(re.fullmatch(r"ombrel: .*kept\.jsonl: the trace could not be written \(a write, the close or the move into "
                       r"place failed\)\n", err), f"failed trace write: one line: {err!r}")
    check(open(trace, "rb").read() == b"previous trace\n", "the previous trace is left as it was")
    check(svg_frames(plot) == 399 and "plot written to" in out, "the plot, which fits, is written")
    check(not [n for n in os.listdir(ARGS.work) if n.endswith(".tmp")], "no temporary file is left")

    # A crash still leaves a whole trace and plot in place of the previous ones.
    hostile_plugin = os.path.join(ARGS.work, "Hostile.crash-idle.plug")
    shutil.copyfile(ARGS.hostile, hostile_plugin)
    code, out, err = run([hostile_plugin, "--session", write("idle.txt", b"open\nidle\n"), "--trace", trace,
                          "--plot", plot])
    records = json_lines(trace)
    check(code == EXIT["crashed"] and records and records[-1]["type"] == "fault" and svg_frames(plot) == 0,
          f"after a crash the outputs are whole: {code} {records and records[-1]}")

    # No display: one line and the host-failure code, nothing silently lost.
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    result = subprocess.run(["bash", ARGS.wine_run, ARGS.exe], capture_output=True, text=True, timeout=100, env=env)
    check(result.returncode == EXIT["host"] and re.fullmatch(r"ombrel: no display to show the plug-in's notices on "
                                                             r"\(.*\)\n", result.stderr),
          f"no display: {result.returncode} {result.stderr!r}")


def encodings():
    # file name, bytes, exit code, a line of the transcript (ok) or the message after "FILE:" (session)
    cases = [
        ("bom-crlf.txt", b"\xef\xbb\xbfmenu 8203\r\nMENU 8204 # upper case\r\n", "ok", "    8204  Close "),
        ("utf16.txt", "menu\n".encode("utf-16"), "session", r"1:1: a byte that is not UTF-8 \(0xFF\)"),
        ("nul-byte.txt", b"open\nmenu 8204\x00\n", "session", r"2:10: a control character \(0x00\)"),
        ("cp1252.txt", b"popup Caf\xe9\n", "session", r"1:10: a byte that is not UTF-8 \(0xE9\)"),
        ("surrogate.txt", b"popup \xed\xa0\x80\n", "session", r"1:7: a byte that is not UTF-8 \(0xED\)"),
        ("beyond-unicode.txt", b"popup \xf4\x90\x80\x80\n", "session", r"1:7: a byte that is not UTF-8 \(0xF4\)"),
        ("overlong.txt", b"popup \xe0\x80\xaf\n", "session", r"1:7: a byte that is not UTF-8 \(0xE0\)"),
        ("lone-cr.txt", b"menu 8203\r\r\n", "session", r"1:10: a control character \(0x0D\)"),
        ("long-word.txt", b"x" * 1000000 + b"\n", "session", r"1: unknown command 'x{40}\u2026' \(expected .*\)"),
        ("nul.txt", b"menu\n", "session", r" is a device, not a file"),
        ("\u0436/session \u00e9.txt", b"menu 8203\n", "ok", "    8203  Open "),
    ]
    for name, data, code_name, expected in cases:
        path = write(name, data)
        code, out, err = run(["--session", path], env={"LC_ALL": "C.UTF-8"})
        check(code == EXIT[code_name], f"{name}: exit code {code}, not {EXIT[code_name]}; {err[:200]!r}")
        if code_name == "ok":
            check(expected in out, f"{name}: the transcript shows {expected!r}")
        else:
            check(re.fullmatch(r"ombrel: .*" + re.escape(os.path.basename(name)).replace("\\ ", " ") + r"?:?" + expected
                               + r"(?: \(a session file is UTF-8 text\))?\n", err) and
                  len(err) - err.find(os.path.basename(name)) < 250,  # short whatever the folder's length
                  f"{name}: one short line naming where: {err[:300]!r}")
    # A plug-in in a folder whose name is outside the ANSI code page loads.
    plugin = os.path.join(ARGS.work, "\u0436", "Telescope.plug")
    shutil.copyfile(os.path.join(os.path.dirname(ARGS.exe), "..", "plugin", "Telescope.plug"), plugin)
    code, out, err = run([plugin, "--session", os.path.join(ARGS.work, "\u0436", "session \u00e9.txt")],
                         env={"LC_ALL": "C.UTF-8"})
    check(code == 0 and "\u0436\\Telescope.plug" in out and "    loaded; DoOperation found" in out,
          f"a plug-in under \u0436: {code} {err!r}")


def windows_path(word):
    """A path as a Windows user gives it (Z: is the machine's root under Wine): Wine
    cuts a Unix path of about 248 characters or more short where the system takes it."""
    return "Z:" + word.replace("/", "\\") if word.startswith("/") else word


def paths():
    """Every file the host reads or writes, in a folder outside the ANSI code page and in
    one whose path is longer than MAX_PATH: the session, the trace, the plot, the plug-in
    and the screenshots of the window view, each under exactly its own name."""
    folders = [("non-ANSI", os.path.join(ARGS.work, "\u0417\u0432\u0451\u0437\u0434\u044b \u00e9")),
               ("long", os.path.join(ARGS.work, *["d" * 60 + str(i) for i in range(5)]))]
    for label, folder in folders:
        os.makedirs(folder)
        check(len(folder) > 260 or label != "long", "the long folder is past MAX_PATH")
        session = write(os.path.join(folder, "s\u00e9ance.txt"), b"menu 8203\n")
        plugin = os.path.join(folder, "Telescope.plug")
        shutil.copyfile(os.path.join(os.path.dirname(ARGS.exe), "..", "plugin", "Telescope.plug"), plugin)
        trace, plot = os.path.join(folder, "tr\u00e4ce.jsonl"), os.path.join(folder, "tour.svg")
        code, out, err = run([windows_path(p) for p in [plugin, "--session", session, "--trace", trace, "--plot", plot]],
                             env={"LC_ALL": "C.UTF-8"})
        check(code == 0 and "    8203  Open " in out, f"{label}: session, trace and plot: {code} {err!r}")
        check(json_lines(trace) and os.path.isfile(plot), f"{label}: the trace and the plot are written")
        shots = os.path.join(folder, "\u0441\u043d\u0438\u043c\u043a\u0438")
        code, out, err = run([windows_path(p) for p in [plugin, "--gui", "--session", session, "--screenshot", shots,
                                                        "--exit"]], env={"LC_ALL": "C.UTF-8"})
        written = sorted(os.listdir(shots)) if os.path.isdir(shots) else []
        check(code == 0 and "window-1.png" in written, f"{label}: --screenshot: {code} {written} {err!r}")
        if written:
            with open(os.path.join(shots, "window-1.png"), "rb") as png:
                check(png.read(8) == b"\x89PNG\r\n\x1a\n", f"{label}: the screenshot is a PNG")
        check(sorted(os.listdir(folder)) == sorted(["s\u00e9ance.txt", "Telescope.plug", "tr\u00e4ce.jsonl", "tour.svg",
                                                   "\u0441\u043d\u0438\u043c\u043a\u0438"]),
              f"{label}: nothing under another name: {sorted(os.listdir(folder))}")


def interactive_input():
    long_comment = "# " + "x" * 5000 + " close"
    code, out, err = run(["--interactive"], stdin=f"open\n{long_comment}\nHELP\nquit # bye\nmenu\n")
    check(code == 0, f"interactive: exit code {code}, {err!r}")
    check("> close" not in out and "\n> menu" not in out, "a long comment is one line, and quit ends the session")
    check("  idle [COUNT] [INTERVAL]" in out, "HELP in upper case lists the commands")
    for end in ("\x04", "\x1a"):
        code, out, err = run(["--interactive"], stdin=f"menu 8204\n{end}\nmenu 8203\n")
        check(code == 0 and "> menu 8204" in out and "> menu 8203" not in out, f"input ends at {end!r}: {code}")

    # Ctrl-C ends the session in order: unloaded, summed up, outputs whole.
    plot = write("interrupted.svg", b"previous plot\n")
    started = time.monotonic()
    host = subprocess.Popen(["bash", ARGS.wine_run, ARGS.exe, "--session", write("long-wait.txt", b"open\nwait 60\n"),
                             "--plot", plot], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    seen = ""
    while "> wait 60" not in seen:
        line = host.stdout.readline()
        if not line:
            break
        seen += line
    host.send_signal(signal.SIGINT)
    out, err = host.communicate(timeout=60)
    out = seen + out
    check(host.returncode == 12, f"Ctrl-C: exit code {host.returncode}, {err!r}")
    check("\n> unload\n    unloaded\n" in out and "\n> summary\n" in out, "Ctrl-C: unloaded and summed up")
    check(svg_frames(plot) == 0 and time.monotonic() - started < 30, "Ctrl-C: the plot is whole, the wait cut short")


def prefix_in_use():
    """A second Wine session of one prefix stops at once with a message: here the prefix
    of this very test run, and a fresh build tree whose lock another process holds."""
    with_wine = os.path.join(os.path.dirname(ARGS.wine_run), "with-wine")
    tree = os.path.join(ARGS.work, "tree")
    os.makedirs(tree, exist_ok=True)
    env = {k: v for k, v in os.environ.items() if k != "WINEPREFIX"}
    rows = [("a held build tree", {"BUILD_DIR": tree})]
    prefix = os.environ.get("WINEPREFIX", "")
    # Only inside a Wine session of scripts/with-wine: outside one, a second session
    # would start, and end this run's wineserver when it stops.
    with open(prefix.rstrip("/") + ".lock" if prefix else os.devnull, "a") as running:
        try:
            fcntl.flock(running, fcntl.LOCK_EX | fcntl.LOCK_NB)
            fcntl.flock(running, fcntl.LOCK_UN)
            print("not inside scripts/with-wine: this run's own prefix is not tried")
        except BlockingIOError:
            rows.append(("this run's prefix", {"WINEPREFIX": prefix}))
    with open(os.path.join(tree, "wineprefix.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        for name, extra in rows:
            started = time.monotonic()
            result = subprocess.run(["bash", with_wine, "true"], capture_output=True, text=True, timeout=60,
                                    env=dict(env, **extra))
            check(result.returncode == 75 and re.fullmatch(r"with-wine: another Wine session is using \S+wineprefix "
                                                           r"\(.*\); wait for it to end, .*BUILD_DIR\n", result.stderr),
                  f"{name}: {result.returncode} {result.stderr!r}")
            check(time.monotonic() - started < 10, f"{name}: at once")
    check(not os.path.exists(os.path.join(tree, "wineprefix")), "no prefix was made for the refused session")


def sky():
    """The sky's instant and site from the command line and the session, what time and
    location send, the body under the feet, and each bad date or site refused."""
    session = os.path.join(ARGS.work, "sky-session.txt")
    with open(session, "w") as f:
        f.write("time\nlocation\npopup Earth\n"
                "date 2000-01-01T11:58:55.816   # 12h TT\nsite -33.9 18.4 10 Cape Town\npopup Venus\ntime\nlocation\n"
                "location 0.5 -1\ndate JD2461396.5\ndate 1850-06-01\n")
    code, out, err = run(["--session", session, "--site", "40", "-105", "1600", "Boulder"])
    check(code == 0, f"sky session: exit code {code}, {err!r}")
    check("\nsky: 2026-12-22 00:00:00 UTC, advancing with the session; "
          "site: Boulder, 40\u00b0 N, 105\u00b0 W, 1600 m\n" in out, "the sky's instant and site at the start")
    sent = [float(jd) for jd in re.findall(r"\n    sends Julian date (\d+\.\d+) \(UTC\), the sky's\n", out)]
    check(len(sent) == 2 and -1 < (sent[0] - 2461396.5) * 86400 < 100 and -1 < (sent[1] - 2451544.9992571) * 86400 < 100,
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
    outside = "; outside 1900-2100, so the Sun, the Moon and the planets from ERFA's coarser theories"
    check(f"\n    the sky's instant: 1850-06-01 00:00:00 UT1, advancing from here{outside}\n" in out,
          "a date outside the ephemeris says where the positions come from")
    code, out, err = run(["--session", session], date=["--date", "2101-01-01"])
    check(code == 0 and f"\nsky: 2101-01-01 00:00:00 UTC, advancing with the session{outside}; site: " in out,
          f"the opening line says so for a date outside the ephemeris: {out[:300]!r}")

    # find: by name, designation or number, in any case; it selects and centres.
    finds = [("Arcturus", "Arcturus (Alp Boo), Star in Bootes"), ("alf Boo", "Arcturus (Alp Boo), Star in Bootes"),
             ("hr 5340", "Arcturus (Alp Boo), Star in Bootes"), ("RIGIL KENTAURUS", "Rigil Kentaurus (Alp1 Cen)"),
             ("61 Cyg B", "61 Cyg B (HR 8086), Star in Cygnus"), ("Jupiter", "Jupiter, Planet in"),
             ("Orion Nebula", "M42 (Orion Nebula), Diffuse nebula in Orion")]
    with open(session, "w") as f:
        f.write("".join(f"find {name}\n" for name, _ in finds))
    code, out, err = run(["--session", session])
    for name, found in finds:
        check(re.search(r"\n> find " + re.escape(name) + r"\n    found: " + re.escape(found) +
                        r".*; window 1 selects it and centres on it\n", out), f"find {name}: {out[-600:]!r}")
    with open(session, "w") as f:
        f.write("find Vulcan\n")
    code, out, err = run(["--session", session])
    check(code == EXIT["session"] and "find: NAME must be a catalogue object" in err and out == "",
          f"find Vulcan: exit code {code}, {err!r}")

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


# ---- The host's own state, and calls that no moved thread could end ----------------
# mode of Hostile.plug, exit code, the host's one line after "ombrel: PATH " (None: no
# line), a transcript excerpt (a string or a pattern).
RESTORED = r"; the host's own put back\n"
HOSTILE_ENVIRONMENT = [
    ("fpu-control", "ok", None, re.compile(r"\n      returned with x87 control word 0x[0-9A-F]{4} -> 0x0C72" + RESTORED)),
    ("fpu-mxcsr", "ok", None, re.compile(r"\n      returned with MXCSR 0x[0-9A-F]{4} -> 0x7D00" + RESTORED)),
    ("fpu-stack", "ok", None, re.compile(r"\n      returned with 2 values left on the x87 stack" + RESTORED)),
    ("direction", "ok", None, re.compile(r"\n      returned with the direction flag left set" + RESTORED)),
    ("fpu-dllmain", "ok", None, re.compile(r"\n    DllMain \(loading\) returned with MXCSR 0x[0-9A-F]{4} -> 0x7D00" + RESTORED)),
    # Callbacks made with the plug-in's own rounding and unmasked exceptions in force.
    ("fpu-callback", "ok", None, "      failed statuses: none\n"),
    # A modal dialog that nothing ends, and a host thread that ends itself.
    ("dialog", "hung", r"hung in op_Idle: no return within 1 s \(at \S+\+0x[0-9A-F]+\)", None),
    ("exit-thread", "hung", r"hung in op_Idle: no return: the host's thread ended inside the call \(ExitThread\(7\)\)",
     None),
    ("terminate", "terminated", r"ended the process in op_Idle: called TerminateProcess\(7\) on its own process", None),
    # The system's functions beneath kernel32's, called directly.
    ("rtl-exit", "ended", r"ended the process in op_Idle: called RtlExitUserProcess\(4\)", None),
    ("nt-terminate", "terminated", r"ended the process in op_Idle: called NtTerminateProcess\(3\) on its own process",
     None),
    # Boxes the watcher answers, shown until the call has lasted longer than the limit
    # of 1 s: their time does not count.
    ("many-boxes", "ok", None, '      notice "One of many." [Hostile; not system-modal; OK; no icon]\n'),
    # 1000 windows: the summaries list 32 and count the rest.
    ("windows-1000", "ok", None, "      ... and 968 more windows opened here\n"),
    ("probe", "ok", None, None),
    # A locale whose decimal point is a comma, set for good in op_Initialize, or its
    # numbers only in an idle call: every number the host writes or reads keeps its point.
    ("locale-init", "ok", None, re.compile(r'\n    returned with the C runtime\'s locale "C" -> "German_Germany\.1252"'
                                           + RESTORED)),
    ("locale-idle", "ok", None, re.compile(r'\n      returned with the C runtime\'s locale "C" -> "[^"]*LC_NUMERIC=French_'
                                           r'France\.1252[^"]*"' + RESTORED)),
    # What an author must be told: a write to a field of the host's, a result other than 0.
    ("host-field-15", "ok", None, "\n    fMenuHandled: 0 -> 90  [the host's: a plug-in must not write it]\n"),
    ("result", "ok", None, "\n> open\n    DoOperation returned 7, not 0 (the host reads nothing from the result)\n"),
]


def sirius(records):
    """The place of Sirius the host gave, from the centring request that carries it."""
    centrings = [r for r in records if r["type"] == "centring"]
    return (centrings[0]["ra"], centrings[0]["dec"]) if centrings else None


def popup_line(transcript):
    found = re.search(r"\n    object: M42 .*\n", transcript)
    return found.group(0) if found else None


def hostile_environment():
    runs = hostile_rows(HOSTILE_ENVIRONMENT)
    # Every call that changed the state is traced with the values before and after.
    for mode, control, mxcsr, stack, direction in [("fpu-control", 0x0C72, None, 0, 0), ("fpu-mxcsr", None, 0x7D00, 0, 0),
                                                   ("fpu-stack", None, None, 2, 0), ("direction", None, None, 0, 1)]:
        out, records = runs.get(mode, ("", []))
        restored = [r for r in records if r["type"] == "restored"]
        check(restored and all(r["call"] == "op_Idle" for r in restored), f"{mode}: restored records {restored}")
        if not restored:
            continue
        first = restored[0]
        check((control is None or first["x87_control"][1] == control) and (mxcsr is None or first["mxcsr"][1] == mxcsr)
              and first["x87_stack"] == [0, stack] and first["direction"] == [0, direction]
              and "returned with " + first["what"] + "; the host's own put back" in out,
              f"{mode}: the trace's before and after: {first}")
    # What the host computes after each of them is what it computes after a plug-in that
    # changed nothing: Sirius's place, answered on a later call (and in fpu-callback inside
    # the changed state), and M42's place in the context menu's line.
    base_out, base_records = runs.get("probe", ("", []))
    expected = sirius(base_records)
    check(expected is not None and popup_line(base_out), "the probe's Sirius and M42")
    # The trace's numbers are the doubles themselves: read back, the place that
    # om_FindObject wrote and the centring request that carried it are the very bits
    # the plug-in received.
    bits = re.search(r'notice "Sirius received as ([0-9A-F]{16}) ([0-9A-F]{16})\."', base_out)
    received = bits and tuple(struct.unpack(">d", bytes.fromhex(b))[0] for b in bits.groups())
    finds = [(r["fRightAscension"], r["fDeclination"]) for r in base_records
             if r["type"] == "callback" and r["name"] == "om_FindObject"]
    check(received and expected == received and finds and finds[0] == received,
          f"probe: Sirius received as {received}, traced as {finds[:1]} and centred on {expected}")
    for mode in ("fpu-control", "fpu-mxcsr", "fpu-stack", "direction", "fpu-callback", "locale-init", "locale-idle"):
        out, records = runs.get(mode, ("", []))
        seen = sirius(records)
        check(seen and expected and all(abs(a - b) < 1e-10 for a, b in zip(seen, expected)),
              f"{mode}: Sirius at {seen}, not {expected}")
        check(popup_line(out) == popup_line(base_out), f"{mode}: M42 at {popup_line(out)!r}")

    out, records = runs.get("locale-init", ("", []))
    restored = [r for r in records if r["type"] == "restored"]
    check(restored and restored[0]["call"] == "op_Initialize" and restored[0]["locale"] == ["C", "German_Germany.1252"]
          # The sky's instant moves on with the session: its point is what is checked.
          and re.search(r"\n    sends Julian date 2461396\.5\d{5} \(UTC\), the sky's\n", out),
          f"locale-init: the trace's locales {restored[:1]}, the transcript's numbers")
    # Commands read after the locale changed, in an idle call: each number as typed.
    plugin = os.path.join(ARGS.work, "Hostile.locale-idle.plug")
    trace = os.path.join(ARGS.work, "locale-interactive.jsonl")
    code, out, err = run([plugin, "--interactive", "--trace", trace],
                         stdin="open\nidle\ntime 2461409.5\nsite 48.85 2.35 35 Paris\nlocation\nquit\n")
    check(code == 0 and "\n    sends Julian date 2461409.500000 (UTC)\n" in out
          and re.search(r'\n    sends "Paris", latitude 0\.852593\d*, longitude 0\.041015\d*', out) and err == ""
          and json_lines(trace), f"locale-idle, interactively: exit {code}, {err!r}")

    out, records = runs.get("many-boxes", ("", []))
    idle = [r for r in records if r["type"] == "operation" and r["name"] == "op_Idle"]
    last = re.search(r'notice "The last of (\d+)\."', out)
    check(last and len(notices_of(out, "One of many.")) == int(last.group(1)) - 1 and idle and idle[0]["duration"] > 1.0,
          f"many-boxes: {len(notices_of(out, 'One of many.'))} boxes and {last and last.group(0)} in "
          f"{idle and idle[0]['duration']} s, not reported as a hang")
    out, _ = runs.get("windows-1000", ("", []))
    check("\n    ... and 969 more windows\n" in out and len(out) < 40000,
          f"windows-1000: the summary counts the windows past 32 ({len(out)} characters)")

    # A thread left running by the idle call that started it: its 100 callbacks are
    # refused between operations and counted there. The wait lets the thread finish
    # them on two busy processors too (about 0.3 s alone); one still calling when the
    # host ends would meet a host that is gone.
    shutil.copyfile(ARGS.hostile, os.path.join(ARGS.work, "Hostile.storm.plug"))
    trace = os.path.join(ARGS.work, "storm.jsonl")
    code, out, err = run([os.path.join(ARGS.work, "Hostile.storm.plug"), "--session",
                          write("storm.txt", b"open\nidle\nwait 8\nidle\nclose\n"), "--trace", trace])
    refused = [int(n) for n in re.findall(r"refused (\d+) callbacks made from another thread", out)]
    between = [int(n) for n in re.findall(r"\(between operations\) refused (\d+) callbacks", out)]
    traced = [r.get("callbacks") if r["type"] == "refused" else r.get("refused_callbacks", 0)
              for r in json_lines(trace) or [] if r["type"] in ("refused", "operation")]
    check(code == 0 and sum(refused) == 100 and between and sum(traced) == 100,
          f"storm: exit {code}, refused {refused}, between operations {between}, traced {traced}")

    # A library that pins itself: each unload says that it stays, and the trace marks it.
    shutil.copyfile(ARGS.hostile, os.path.join(ARGS.work, "Hostile.pin.plug"))
    trace = os.path.join(ARGS.work, "pin.jsonl")
    code, out, err = run([os.path.join(ARGS.work, "Hostile.pin.plug"), "--session",
                          write("reload.txt", b"open\nreload\nreload\nclose\n"), "--trace", trace])
    unloads = [r for r in json_lines(trace) or [] if r["type"] == "unload"]
    check(code == 0 and out.count("\n    unloaded\n    but still loaded after FreeLibrary (pinned, or held by a reference "
                                  "of its own): its state carries over into the next load\n") == 3
          and len(unloads) == 3 and all(r.get("still_loaded") == 1 for r in unloads),
          f"pin: exit {code}, {unloads}")

    # A library that does not load says why, and the trace holds it.
    alone, beside = os.path.join(ARGS.work, "alone"), os.path.join(ARGS.work, "beside")
    for folder in (alone, beside):
        os.makedirs(folder)
        shutil.copyfile(ARGS.needs_absent, os.path.join(folder, "NeedsAbsent.plug"))
    shutil.copyfile(ARGS.no_entry, os.path.join(beside, "Absent.dll"))
    for plugin, message in [
            (os.path.join(alone, "NeedsAbsent.plug"), r"alone\\NeedsAbsent\.plug: cannot be loaded: it imports Absent\.dll, "
                                                      r"which is not found"),
            (os.path.join(beside, "NeedsAbsent.plug"), r"beside\\NeedsAbsent\.plug: cannot be loaded: it imports "
                                                       r"AbsentFunction from Absent\.dll, which does not export it"),
            (os.path.join(ARGS.work, "Hostile.init-false.plug"), r"Hostile\.init-false\.plug: cannot be loaded: its DllMain "
                                                                  r"returned FALSE")]:
        if "init-false" in plugin:
            shutil.copyfile(ARGS.hostile, plugin)
        trace = plugin + ".jsonl"
        code, out, err = run([plugin, "--trace", trace])
        records = json_lines(trace)
        check(code == EXIT["not-library"] and re.fullmatch(r"ombrel: \S.*" + message + "\n", err) and records
              and records[-1]["type"] == "load" and records[-1]["error"] in err,
              f"{os.path.basename(plugin)}: exit {code}, {err!r}, trace {records}")


def hostile_window_view():
    """1000 windows in the window view: it shows 32, and the session gets through."""
    plugin = os.path.join(ARGS.work, "Hostile.windows-1000.plug")
    shutil.copyfile(ARGS.hostile, plugin)
    session = write("all-operations.txt", HOSTILE_SESSION.encode())
    shots = os.path.join(ARGS.work, "shots")
    os.makedirs(shots)
    started = time.monotonic()
    code, out, err = run([plugin, "--session", session, "--call-timeout", "1", "--gui", "--exit", "--screenshot", shots])
    seconds = time.monotonic() - started
    check(code == 0 and len(os.listdir(shots)) == 32 and "(the window view shows at most 32 sky windows, the first 31 "
          "and the front one; 33 are open)\n" in out,
          f"windows-1000 in the window view: exit {code}, {len(os.listdir(shots))} pictures, {seconds:.1f} s; {err!r}")

    # In the window, with the notices left for a person: a dialog with nothing to press
    # and a host thread that ends are still ended by the limit.
    for mode, line in [("dialog", r"hung in op_Idle: no return within 1 s"),
                       ("exit-thread", r"hung in op_Idle: no return: the host's thread ended inside the call")]:
        plugin = os.path.join(ARGS.work, f"Hostile.{mode}.plug")
        shutil.copyfile(ARGS.hostile, plugin)
        trace = os.path.join(ARGS.work, f"{mode}.jsonl")
        started = time.monotonic()
        code, out, err = run([plugin, "--session", session, "--call-timeout", "1", "--gui", "--trace", trace])
        seconds = time.monotonic() - started
        records = json_lines(trace)
        check(code == EXIT["hung"] and re.search(line, err) and records and records[-1]["type"] == "fault"
              and "\n> summary\n" in out and seconds < 45,
              f"{mode} in the window: exit {code}, {seconds:.1f} s, {err!r}")

    # The window's procedure runs inside the plug-in's calls (its SendMessage, its box's
    # modal loop): a command that comes then waits for the call, and a quit message the
    # plug-in posts does not end the session. Each plays the whole session, loads as many
    # times as it says.
    waited = "    command {0} came while op_Idle was under way: it waits until the call returns\n"
    for mode, excerpts, loads in [
            ("send-open", [waited.format(8203), "\n> command 8203, which waited for the call\n\n> Telescope > Open\n"], 1),
            ("reload-in-box", [waited.format(101), "\n> command 101, which waited for the call\n\n> reload\n"], 2),
            ("quit-idle", ["\n      returned with a quit message (PostQuitMessage(3)); the host's own put back\n"], 1),
            # Its DestroyWindow of the host's window: closed in the summary too.
            ("destroy-window", ["\n    window 1 was destroyed by the plug-in (DestroyWindow): closed\n",
                                "\n    window 1 (the host's): closed\n"], 1),
            # No idle time asked for: the window's beat sends none (the call would crash).
            ("no-idle", ["\n    not sent: the plug-in asked for no idle time (fWantsIdleTime 0)\n"], 1),
            # A beat whose only news is the call's result is told like any other.
            ("result", ["\n> idle (the window's beat) at +",
                        "\n    DoOperation returned 5, not 0 (the host reads nothing from the result)\n"], 1)]:
        plugin = os.path.join(ARGS.work, f"Hostile.{mode}.plug")
        shutil.copyfile(ARGS.hostile, plugin)
        trace = os.path.join(ARGS.work, f"{mode}.jsonl")
        code, out, err = run([plugin, "--session", session, "--call-timeout", "1", "--gui", "--exit", "--trace", trace])
        records = json_lines(trace) or []
        check(code == 0 and err == "" and all(e in out for e in excerpts) and "\n> close\n" in out
              and records and records[-1]["type"] == "unload"
              and sum(1 for r in records if r["type"] == "load") == loads,
              f"{mode} in the window: exit {code}, {err!r}, {[e for e in excerpts if e not in out]}, "
              f"{sum(1 for r in records if r['type'] == 'load')} loads")


def notices_of(transcript, text):
    return re.findall(r'notice "' + re.escape(text) + '"', transcript)


CASES = {"default": default_session, "load-errors": load_errors, "session-errors": session_errors,
         "interactive": interactive, "hostile": hostile, "outputs": outputs, "encodings": encodings,
         "interactive-input": interactive_input, "paths": paths, "prefix-in-use": prefix_in_use, "sky": sky,
         "hostile-environment": hostile_environment, "hostile-window-view": hostile_window_view}

if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=sorted(CASES))
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--exe", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--no-entry")
    parser.add_argument("--wrong-entry", nargs=2)
    parser.add_argument("--hostile")
    parser.add_argument("--needs-absent")
    ARGS = parser.parse_args()
    # Each case starts from an empty folder: files a killed run left must not count.
    shutil.rmtree(ARGS.work, ignore_errors=True)
    os.makedirs(ARGS.work)
    CASES[ARGS.case]()
    for failure in failures:
        print("FAILED:", failure)
    print(f"{ARGS.case}: {len(failures)} failed checks")
    sys.exit(1 if failures else 0)
