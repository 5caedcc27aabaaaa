#!/usr/bin/env python3
"""Runs ombrel.exe --validate under Wine and checks its verdicts from outside, as a
plug-in's CI would read them: the human report, the JSON report and the exit code.

usage: check_validator.py CASE --wine-run scripts/wine-run --exe ombrel.exe --plugin Telescope.plug
                          --indi TelescopeMount.plug --hostile Hostile.plug --work DIR
CASE: telescope (every check passes; the JSON agrees; a seed replays its sequence),
      indi (TelescopeMount.plug passes with no server to reach),
      hostile-1, hostile-2 (each broken plug-in fails the right check and only that one; two halves),
      hostile-3, hostile-4 (the same for the rules the first two leave alone; a plug-in that uses all
                            that the rules allow passes),
      environment-1, -2, -3 (the same for the floating-point state, endless calls and libraries
      that do not load),
      usage (options, --list and exit codes)
"""
import argparse
import json
import os
import re
import shutil
import socket
import subprocess
import sys

CHECKS = ["binary", "load", "convention", "initialise", "confinement", "idle", "menu-status", "context-menu",
          "every-code", "callbacks", "random", "notices"]
# The boxes of a DllMain that shows one on every notification, the interface's own
# behaviour for Telescope.plug: the only warnings it may get.
DLLMAIN_WARNINGS = [r"DllMain showed a box while (loading|unloading) \(a dialog under the loader lock\)",
                    r'a box from a thread other than the host\'s: "DLLMain Called"']
# Hostile.<mode>.plug, the one check it fails, and what that check says.
HOSTILE = [
    ("gap-22", "confinement", r"op_MenuStatus, fresh: wrote fGap262 at offset 262 \(0xA5 -> 0x55\) of its PMenuStatus"),
    ("overrun-21", "confinement", r"op_DrawIndicator, fresh: wrote past the end of its PIndicator \(328 bytes\)"),
    ("stack-idle", "idle", r"op_Idle, fresh: out_CentrePoint with fOutParams 0x[0-9A-F]{8}, on the host's stack"),
    ("sleep-idle", "idle", r"op_Idle, fresh: no return within 1 s \(at ntdll\.dll\+0x[0-9A-F]+\); the thread could "
                           r"not be brought back"),
    ("ebx", "convention", r"op_Initialize: EBX 0x1BADB0B1 -> 0x00000000"),
    ("ebp", "convention", r"op_Initialize: EBP 0x4BADB0B4 -> 0x00000000"),
    ("stdcall", "convention", r"op_Initialize: the stack pointer moved by 8 bytes \(the callee removed its arguments"),
    # Every cycle's window named, one a cycle; a window that appears meanwhile from
    # elsewhere (seen once under a loaded run) is counted beside them.
    ("window", "load", r"(\d+) load cycles left \d+ windows behind \(\d+ -> \d+\): (?:[^;]*; )*\1 of class \"Static\", "
                       r"title \"left behind\", made in DllMain \(loading\)"),
    ("loop-dllmain", "load", r"loading \(DllMain\): no return within 1 s \(at Hostile\.loop-dllmain\.plug\+0x"),
    ("thread", "callbacks", r"op_Idle, open: 100 callbacks from a thread other than the host's \(refused\)"),
    ("recurse", "callbacks", r"om_ImmediateUpdateWindow: an idle call sent from inside a callback made another "
                             r"callback, 16 levels deep \(unbounded recursion\)"),
    ("menu-value", "menu-status", r"op_MenuStatus, command 8200, fresh: fIsEnabled 2, not 0 or 1"),
    ("bad-action", "idle", r"op_Idle, fresh: fOutOperation 9, not an action \(0 to 5\)"),
    ("crash-idle", "idle", r"op_Idle, fresh: access violation writing 0x00000000 at Hostile\.crash-idle\.plug\+0x"),
    ("loop-init", "initialise", r"op_Initialize, version 1: no return within 1 s \(at Hostile\.loop-init\.plug\+0x"),
]
# The rules that no row above breaks, each by a mode made for it: a row's pattern, or
# each of its patterns, must be among what the check says. A host field is changed in
# its last byte, so a comparison that stops one byte short lets it through.
def host_fields(operation, record, *fields):
    return tuple(rf"{operation}, fresh: wrote {field} at offset \d+ \(0x[0-9A-F]{{2}} -> 0x[0-9A-F]{{2}}\) of its "
                 rf"{record}, which belongs to the host" for field in fields)


HOSTILE_FIELDS = [
    ("host-field-0", "confinement",
     host_fields("op_Initialize", "PInitialize", "fWindowVisible", "fWindowID", "fWindowFloats", "fWindowBounds")),
    ("host-field-8", "confinement", host_fields("op_Idle", "PEvent", "fEventRecord", "fInWindow")),
    ("host-field-15", "confinement",
     host_fields("op_DoContextualPopup", "PDoContext", "fMenuHandled", "fMenuItem", "fMenuCommand")),
    ("host-field-21", "confinement", host_fields("op_DrawIndicator", "PIndicator", "fPixelsPerRadian", "fRed",
                                                 "fGreen", "fBlue", "fWindowThatIsDrawing")),
    ("host-field-22", "confinement", host_fields("op_MenuStatus", "PMenuStatus", "fMenuCommand", "fMenuText")),
]
HOSTILE_RULES = [
    ("check-value", "menu-status", r"op_MenuStatus, command 8200, fresh: fHasCheck 2, not 0 or 1"),
    ("success-value", "initialise", r"op_Initialize, version 1: fSuccess 2, not 0 or 1"),
    ("foreign-command", "context-menu", r"op_DoContextualPopup, command 1, fresh: a command of the host's made the "
                                        r"plug-in act \(0 boxes, 1 callbacks\)"),
    ("leak-thread", "load", r"\d+ load cycles: threads (\d+) -> (\d+) \(left behind by every load\)"),
    # "Vega" with its last character in no-access memory: refused, not read by the host.
    ("text-short", "callbacks", r"om_FindObject: argument 2 is a text at 0x[0-9A-F]{8} that cannot be read whole "
                                r"\(refused\)"),
    # The record's memory changed with VirtualProtect, found after the call.
    ("unguard-22", "confinement", r"op_MenuStatus, fresh: wrote past the end of its PMenuStatus \(264 bytes\), having "
                                  r"made the no-access page after it accessible$"),
    ("read-only-8", "confinement", r"op_Idle, fresh: changed the protection of the memory of its PEvent \(16 bytes\) "
                                   r"with VirtualProtect$"),
]
# Hostile.plug carries a static C++ runtime whose threads library keeps two handles
# of every load (the loading thread's record) after the unload: the load check counts
# them, rightly, in every row.
RUNTIME_LEAK = re.compile(r"(\d+) load cycles: handles (\d+) -> (\d+) \(left behind by every load\)")
HUMAN_LINE = re.compile(r"  (pass|warning|fail|not run) +(\S+) +(\d+\.\d) s(?:  (.*))?$")

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


def validate(plugin, *options, timeout=200):
    # Four children at a time whatever the machine: most of a check's time is waiting.
    result = subprocess.run(["bash", ARGS.wine_run, ARGS.exe, "--validate", plugin, "--jobs", "4"] + list(options),
                            capture_output=True, text=True, timeout=timeout)
    return result.returncode, result.stdout, result.stderr


def human_report(out):
    """{check: (verdict, [details])} from the human report, and its summary line."""
    checks, current = {}, None
    for line in out.splitlines():
        match = HUMAN_LINE.match(line)
        if match:
            current = match.group(2)
            checks[current] = (match.group(1), [match.group(4)] if match.group(4) else [])
        elif line.startswith(" " * 34) and current:
            checks[current][1].append(line.strip())
    summary = re.search(r"^(\d+) passed, (\d+) with warnings, (\d+) failed(?:, (\d+) not run)? in [\d.]+ s; seed (\d+) ",
                        out, re.M)
    return checks, summary


def json_agrees(label, out, json_path, seed):
    with open(json_path, encoding="utf-8") as f:
        report = json.load(f)
    human, summary = human_report(out)
    from_json = {c["name"]: (c["verdict"], c["details"]) for c in report["checks"]}
    check(from_json == human, f"{label}: the JSON report and the human one differ:\n{from_json}\n{human}")
    check(all(c["seed"] == seed and c["time"] >= 0 for c in report["checks"]), f"{label}: seed and time per check")
    counts = [sum(1 for v, _ in from_json.values() if v == name) for name in ("pass", "warning", "fail", "not run")]
    check(summary and [int(summary.group(i) or 0) for i in (1, 2, 3, 4)] == counts and int(summary.group(5)) == seed,
          f"{label}: summary line {summary and summary.group(0)} against {counts}")
    check([report["summary"][k] for k in ("pass", "warning", "fail", "not_run")] == counts and report["seed"] == seed,
          f"{label}: the JSON summary {report['summary']}")
    return from_json


def sequence_of(checks):
    notes = [d for d in checks["random"][1] if "random operations, sequence" in d]
    return notes[0] if notes else None


def telescope():
    json_path = os.path.join(ARGS.work, "telescope.json")
    code, out, err = validate(ARGS.plugin, "--seed", "20261222", "--json", json_path)
    check(code == 0, f"Telescope.plug: exit code {code}; {err}")
    checks = json_agrees("Telescope.plug", out, json_path, 20261222)
    check(list(checks) == CHECKS, f"every check, in order: {list(checks)}")
    for name, (verdict, details) in checks.items():
        check(verdict in ("pass", "warning"), f"Telescope.plug fails {name}: {details}")
        if verdict == "warning":
            check(any(re.fullmatch(w, d) for d in details for w in DLLMAIN_WARNINGS) and name in ("load", "notices"),
                  f"{name}: a warning other than DllMain's boxes: {details}")
    check('"Slew Telescope" (20000), "Synch Telescope" (20001)' in " ".join(checks["context-menu"][1]),
          "the context menu's items read back")

    # The same seed gives the same sequence, in a child process or in this one; another seed another.
    first = sequence_of(checks)
    code, out, _ = validate(ARGS.plugin, "--seed", "20261222", "--filter", "random", "--in-process", "--strictness", "5")
    again = sequence_of(human_report(out)[0])
    code2, out2, _ = validate(ARGS.plugin, "--seed", "1", "--filter", "random", "--strictness", "5")
    other = sequence_of(human_report(out2)[0])
    check(first is not None and first == again, f"seed 20261222 twice: {first} and {again}")
    check(other is not None and other != first, f"seeds 20261222 and 1: {first} and {other}")
    check(code == 0 and code2 == 0, f"random alone: exit codes {code}, {code2}")


def indi(settings="[Server]\nHost=127.0.0.1\nPort={port}\n", named="127.0.0.1:{port}"):
    # A port bound on loopback but never listening: every connection is refused, and
    # no server of another test can take the port while this runs.
    with socket.socket() as blocker:
        blocker.bind(("127.0.0.1", 0))
        port = blocker.getsockname()[1]
        # A name of its own, so that no user's file in the prefix overrides the port.
        plugin = os.path.join(ARGS.work, "TelescopeMount-validate.plug")
        shutil.copyfile(ARGS.indi, plugin)
        with open(os.path.join(ARGS.work, "TelescopeMount-validate.ini"), "w") as f:
            f.write(settings.format(port=port))
        json_path = os.path.join(ARGS.work, "indi.json")
        code, out, err = validate(plugin, "--seed", "20261222", "--json", json_path)
    check(code == 0, f"TelescopeMount.plug: exit code {code}; {err}")
    checks = json_agrees("TelescopeMount-validate.plug", out, json_path, 20261222)
    check(list(checks) == CHECKS, f"every check, in order: {list(checks)}")
    failed = {name: details for name, (verdict, details) in checks.items() if verdict != "pass"}
    check(not failed, f"TelescopeMount.plug does not pass: {failed}")
    check(named.format(port=port) in " ".join(checks["notices"][1]), f"the refused connection's notice: {checks['notices']}")


def alpaca():
    indi("[Server]\nProtocol=Alpaca\n[Alpaca]\nHost=127.0.0.1\nPort={port}\nDeviceNumber=0\n")


def ascom():
    # No driver is registered under the ProgID: Open fails with a notice that names it.
    indi("[Server]\nProtocol=ASCOM\n[ASCOM]\nProgID=Validate.NoSuchTelescope\n", named="Validate.NoSuchTelescope")


def hostile_copy(mode, folder=None):
    """Hostile.<mode>.plug, the test tree's one hostile plug-in under a name that picks its fault."""
    plugin = os.path.join(folder or ARGS.work, f"Hostile.{mode}.plug")
    shutil.copyfile(ARGS.hostile, plugin)
    return plugin


def runtime_leak_only(checks):
    """Whether the load check's one fault is the runtime's two handles a load."""
    verdict, details = checks.get("load", ("", []))
    leaks = [RUNTIME_LEAK.fullmatch(d) for d in details]
    faults = [d for d in details if not re.match(r"\d+ load cycles: windows |also seen, reported by |\.\.\. and ", d)]
    return (verdict == "fail" and len(faults) == 1 and leaks[details.index(faults[0])] is not None and
            int(leaks[details.index(faults[0])].group(3)) - int(leaks[details.index(faults[0])].group(2)) ==
            2 * int(leaks[details.index(faults[0])].group(1)))


def failed_checks(checks):
    """The checks that failed, but for the load check's count of the runtime's handles."""
    return [name for name, (verdict, _) in checks.items()
            if verdict == "fail" and not (name == "load" and runtime_leak_only(checks))]


def hostile_rows(rows, *options):
    for mode, failing, seen in rows:
        plugin = hostile_copy(mode)
        json_path = os.path.join(ARGS.work, f"{mode}.json")
        code, out, err = validate(plugin, "--seed", "5", "--strictness", "1", "--call-timeout", "1", "--json", json_path,
                                  *options)
        check(code == 1, f"{mode}: exit code {code}, not 1; {err}")
        checks = json_agrees(mode, out, json_path, 5)
        failed = failed_checks(checks)
        check(failed == [failing], f"{mode}: fails {failed}, not only {failing}")
        details = checks.get(failing, ("", []))[1]
        for pattern in (seen,) if isinstance(seen, str) else seen:
            check(any(re.match(pattern, d) for d in details), f"{mode}: {failing} does not say /{pattern}/: {details}")


def passes_everything(plugin, strictness=1):
    """Every check passes the plug-in, but for the load check's count of the runtime's handles."""
    code, out, err = validate(plugin, "--seed", "5", "--strictness", str(strictness))
    checks = human_report(out)[0]
    others = set(v for name, (v, _) in checks.items() if name != "load")
    check(code == 1 and runtime_leak_only(checks) and others == {"pass"} and "11 passed" in out,
          f"a well-behaved plug-in {os.path.basename(plugin)}: exit {code}, {out}{err}")
    return checks


def hostile_1():
    """Half the table: each half has one of the two slow rows, the endless loops."""
    hostile_rows(HOSTILE[:9])


def hostile_2():
    hostile_rows(HOSTILE[9:])

    # A hang that outlasts the check's own limit: the child is ended and the check fails.
    code, out, _ = validate(os.path.join(ARGS.work, "Hostile.loop-init.plug"), "--seed", "5", "--filter", "initialise",
                            "--call-timeout", "30", "--check-timeout", "2")
    checks = human_report(out)[0]
    check(code == 1 and checks.get("initialise", ("", []))[0] == "fail" and
          re.match(r"no verdict within 2\.0 s: the check's process was ended", checks["initialise"][1][0]),
          f"a check past its time limit: exit {code}, {checks}")

    # The same source with no misbehaviour passes everything, from a folder whose
    # name the child processes' command lines must carry whole.
    folder = os.path.join(ARGS.work, "a folder \u0436")
    os.makedirs(folder, exist_ok=True)
    passes_everything(hostile_copy("none", folder))

    # --only-failed keeps the failing line and the summary.
    code, out, _ = validate(hostile_copy("gap-22"), "--seed", "5", "--strictness", "1", "--only-failed")
    listed = [m.group(2) for m in map(HUMAN_LINE.match, out.splitlines()) if m]
    check(code == 1 and listed == ["load", "confinement"] and "2 failed" in out, f"--only-failed: {listed}, exit {code}")

    # --repeat runs a check with the seeds S, S+1, ...; the seed reported is the first with a fault.
    json_path = os.path.join(ARGS.work, "repeat.json")
    code, out, _ = validate(hostile_copy("gap-22"), "--seed", "9", "--strictness", "1",
                            "--filter", "confinement,menu-status", "--repeat", "2", "--json", json_path)
    checks = json_agrees("--repeat", out, json_path, 9)
    check(code == 1 and [v for v, _ in checks.values()] == ["fail", "warning"], f"--repeat 2: exit {code}, {checks}")


def hostile_3():
    hostile_rows(HOSTILE_FIELDS)


def hostile_4():
    hostile_rows(HOSTILE_RULES)
    # All that the rules allow: every field a plug-in may write, both values of each
    # flag, versions accepted and declined, every idle action, an item of its own
    # that makes a callback, a text that ends on the last readable byte. Strictness 2:
    # the idle check's eight calls see all six actions.
    checks = passes_everything(hostile_copy("legal"), 2)
    check("6 declined" in " ".join(checks.get("initialise", ("", []))[1]), f"legal: a version declined: {checks}")
    check('appended "Hostile item" (20100)' in " ".join(checks.get("context-menu", ("", []))[1]),
          f"legal: its own item: {checks}")
    # An acceptance that leaves the version as offered and the layer unwritten: a warning that says both.
    code, out, _ = validate(hostile_copy("echo-init"), "--seed", "5", "--filter", "initialise")
    verdict, details = human_report(out)[0].get("initialise", ("", []))
    check(code == 0 and verdict == "warning" and
          "accepted with fPluginAPI left as offered (5 6): answer the interface version the plug-in was built for (4)"
          in details and "accepted without writing fLayer (0xA5A5A5A5 left as the host put it)" in details,
          f"echo-init: exit {code}, {verdict}, {details}")


# ---- The host's own state, and calls that no moved thread could end ----------------
# Hostile.<mode>.plug, the one check it fails, and what that check says.
ENVIRONMENT = [
    ("fpu-control", "convention", r"op_Idle: returned with x87 control word 0x[0-9A-F]{4} -> 0x0C72$"),
    ("fpu-mxcsr", "convention", r"op_Idle: returned with MXCSR 0x[0-9A-F]{4} -> 0x7D00$"),
    ("fpu-stack", "convention", r"op_Idle: returned with 2 values left on the x87 stack$"),
    ("direction", "convention", r"op_Idle: returned with the direction flag left set$"),
    ("fpu-dllmain", "convention", r"loading \(DllMain\): returned with MXCSR 0x[0-9A-F]{4} -> 0x7D00$"),
    # The host's word changed in its rounding bits alone, and in its precision bits alone.
    ("fpu-rounding", "convention", r"op_Idle: returned with x87 control word 0x037F -> 0x0F7F$"),
    ("fpu-precision", "convention", r"op_Idle: returned with x87 control word 0x037F -> 0x027F$"),
    # MXCSR's denormals-are-zero bit alone (the sticky flags below it as the call left them).
    ("fpu-daz", "convention", r"op_Idle: returned with MXCSR 0x1F80 -> 0x1F[C-F][0-9A-F]$"),
    ("locale-init", "convention", r'op_Initialize: returned with the C runtime\'s locale "C" -> '
                                  r'"German_Germany\.1252"$'),
    ("locale-idle", "convention", r'op_Idle: returned with the C runtime\'s locale "C" -> "[^"]*LC_NUMERIC=French_'
                                  r'France\.1252[^"]*"$'),
    ("quit-idle", "convention", r"op_Idle: returned with a quit message \(PostQuitMessage\(3\)\)$"),
    ("exit-thread", "idle", r"op_Idle, fresh: no return: the host's thread ended inside the call \(ExitThread\(7\)\)"),
    ("terminate", "idle", r"op_Idle, fresh: called TerminateProcess\(7\) on its own process$"),
    ("rtl-exit", "idle", r"op_Idle, fresh: called RtlExitUserProcess\(4\)$"),
    ("nt-terminate", "idle", r"op_Idle, fresh: called NtTerminateProcess\(3\) on its own process$"),
    ("dialog", "idle", r"op_Idle, fresh: no return within 1 s \(at \S+\+0x[0-9A-F]+\); the thread could not be brought "
                       r"back"),
    # A thread left running by the idle call that started it calls back between calls.
    ("storm", "callbacks", r".+: \d+ callbacks from a thread other than the host's, between calls \(refused\)$"),
    # A crash reporter's filter, then a crash on a thread of its own while the call waits.
    ("filter-null", "idle", r"op_Idle, fresh: access violation writing 0x00000000 at Hostile\.filter-null\.plug\+0x"
                            r"[0-9A-F]+ \(on a thread of its own\)$"),
    ("filter-own", "idle", r"op_Idle, fresh: access violation writing 0x00000000 at Hostile\.filter-own\.plug\+0x"
                           r"[0-9A-F]+ \(on a thread of its own\)$"),
    ("pin", "load", r"unloading: still loaded after FreeLibrary \(it pinned itself\)$"),
]


def environment_1():
    hostile_rows(ENVIRONMENT[:10])
    # In this process too.
    code, out, _ = validate(hostile_copy("fpu-control"), "--seed", "5", "--strictness", "1", "--in-process",
                            "--filter", "convention")
    checks = human_report(out)[0]
    check(code == 1 and checks.get("convention", ("", []))[0] == "fail" and
          re.match(ENVIRONMENT[0][2], checks["convention"][1][0]), f"fpu-control --in-process: exit {code}, {checks}")
    # A locale with a decimal comma in force in this process: its JSON report stays JSON.
    json_path = os.path.join(ARGS.work, "locale-in-process.json")
    code, out, _ = validate(hostile_copy("locale-init"), "--seed", "5", "--strictness", "1", "--in-process",
                            "--filter", "convention,random", "--json", json_path)
    checks = json_agrees("locale-init --in-process", out, json_path, 5)
    check(code == 1 and checks.get("convention", ("", []))[0] == "fail", f"locale-init --in-process: exit {code}, {checks}")


def environment_3():
    # Callbacks made with the plug-in's own state in force, and boxes that the watcher
    # answers for longer than the limit of one idle call: nothing is wrong.
    for mode, options in [("fpu-callback", []), ("many-boxes", ["--filter", "idle"])]:
        code, out, err = validate(hostile_copy(mode), "--seed", "5", "--strictness", "1", "--call-timeout", "1",
                                  *options)
        checks = human_report(out)[0]
        check(failed_checks(checks) == [] and set(v for name, (v, _) in checks.items() if name != "load") == {"pass"},
              f"{mode}: {checks}")


def environment_2():
    hostile_rows(ENVIRONMENT[10:])
    # A library that does not load: the check that owns the reason fails with it, the
    # rest are not run.
    alone = os.path.join(ARGS.work, "alone")
    os.makedirs(alone, exist_ok=True)
    shutil.copyfile(ARGS.needs_absent, os.path.join(alone, "NeedsAbsent.plug"))
    for plugin, owner, reason in [
            (os.path.join(alone, "NeedsAbsent.plug"), "binary", "it imports Absent.dll, which is not found"),
            (hostile_copy("init-false"), "load", "its DllMain returned FALSE")]:
        json_path = plugin + ".json"
        code, out, err = validate(plugin, "--seed", "5", "--strictness", "1", "--json", json_path)
        checks = json_agrees(os.path.basename(plugin), out, json_path, 5)
        not_run = [name for name, (verdict, _) in checks.items() if verdict == "not run"]
        expected = [name for name in CHECKS if name not in ("binary", owner)]
        details = checks.get(owner, ("", []))[1]
        check(code == 1 and failed_checks(checks) == [owner] and not_run == expected and
              any(reason in d for d in details) and
              all(checks[name][1] == [f"not run: the library cannot be loaded: {reason} ({owner} says why)"]
                  for name in not_run), f"{os.path.basename(plugin)}: exit {code}, {checks}")


def usage():
    result = subprocess.run(["bash", ARGS.wine_run, ARGS.exe, "--validate", "--list"], capture_output=True, text=True,
                            timeout=60)
    listed = re.findall(r"^  (\S+) +\S", result.stdout, re.M)
    check(result.returncode == 0 and listed == CHECKS, f"--list: exit {result.returncode}, {listed}")
    bad = [
        (["--strictness", "11"], "--strictness must be a whole number from 1 to 10, not '11'"),
        (["--filter", "bogus"], "--filter: no check named 'bogus' (--list names them)"),
        (["--seed", "-3"], "--seed must be a whole number from 0 to 4294967295, not '-3'"),
        (["--frobnicate"], "unknown option '--frobnicate'"),
        (["--jobs", "0"], "--jobs must be a whole number from 1 to 64, not '0'"),
    ]
    for options, message in bad:
        code, out, err = validate(ARGS.plugin, *options, timeout=60)
        check(code == 2 and err.startswith(f"ombrel: {message}\n"), f"{options}: exit {code}, {err!r}")
    # From a folder longer than MAX_PATH, where no program can be started: the checks still
    # run in child processes (of a copy in the temporary folder).
    long_folder = os.path.join(ARGS.work, *["v" * 60 + str(i) for i in range(5)])
    os.makedirs(long_folder, exist_ok=True)
    check(len(long_folder) > 260, "the long folder is past MAX_PATH")
    long_exe, long_plugin = os.path.join(long_folder, "ombrel.exe"), os.path.join(long_folder, "Telescope.plug")
    shutil.copyfile(ARGS.exe, long_exe)
    shutil.copyfile(ARGS.plugin, long_plugin)
    result = subprocess.run(["bash", ARGS.wine_run, "Z:" + long_exe.replace("/", "\\"), "--validate",
                             "Z:" + long_plugin.replace("/", "\\"), "--filter", "load", "--jobs", "4"],
                            capture_output=True, text=True, timeout=60)
    check(result.returncode == 0 and "in child processes" in result.stdout and
          re.search(r"^\d passed, \d with warnings, 0 failed", result.stdout, re.M),
          f"from a folder past MAX_PATH: exit {result.returncode}, {result.stdout!r}")
    code, out, err = validate(os.path.join(ARGS.work, "missing.plug"), timeout=60)
    check(code == 2 and "missing.plug: no such file" in err, f"a missing plug-in: exit {code}, {err!r}")
    os.makedirs(os.path.join(ARGS.work, "folder.plug"), exist_ok=True)
    code, out, err = validate(os.path.join(ARGS.work, "folder.plug"), timeout=60)
    check(code == 2 and "folder.plug: a folder, not a file" in err, f"a folder: exit {code}, {err!r}")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=["telescope", "indi", "alpaca", "ascom", "hostile-1", "hostile-2", "hostile-3", "hostile-4",
                                         "usage", "environment-1", "environment-2", "environment-3"])
    for option in ("--wine-run", "--exe", "--plugin", "--indi", "--hostile", "--work"):
        parser.add_argument(option, required=True)
    parser.add_argument("--needs-absent")
    ARGS = parser.parse_args()
    os.makedirs(ARGS.work, exist_ok=True)
    globals()[ARGS.case.replace("-", "_")]()
    for failure in failures:
        print("FAIL:", failure)
    sys.exit(1 if failures else 0)
