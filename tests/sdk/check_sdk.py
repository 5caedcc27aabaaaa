#!/usr/bin/env python3
"""The plug-in kit as an author meets it: the release zip's sdk/ folder, the page
docs/writing-a-plugin.md and the plug-ins built from them.

usage: check_sdk.py CASE --source REPO [--contents contents.txt --guide GUIDE --work DIR
                    --wine-run scripts/wine-run --compiler G++ --objdump OBJDUMP]
CASE: page         the page names every operation code, action and callback of the
                   headers, quotes the example as it is, and gives one build line
      declaration  DoOperation's declaration makes the two classic mistakes fail to compile
      example      the kit's example, built in the unpacked kit by the page's line, runs
                   its session and passes the validator
      author       the same for a different plug-in written from the page alone
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import zipfile

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


def read(*parts):
    with open(os.path.join(ARGS.source, *parts), encoding="utf-8") as f:
        return f.read()


def enum_values(header, name):
    """The (value, name) pairs of an enumeration of PluginRecords.h."""
    body = re.search(r"enum " + name + r" : unsigned char \{(.*?)\};", header, re.S).group(1)
    return {(int(v), n) for n, v in re.findall(r"(\w+) = (\d+),", body)}


def build_line(text):
    lines = re.findall(r"^\s*(?://\s*)?(i686-w64-mingw32-g\+\+ -shared .*)$", text, re.M)
    return lines


def page():
    text = read("docs", "writing-a-plugin.md")
    header = read("interface", "PluginRecords.h")
    codes = enum_values(header, "OperationT")
    listed = {(int(v), n) for v, n in re.findall(r"^\| (\d+) \| `(op_\w+)` \|", text, re.M)}
    check(len(codes) == 41 and listed == codes,
          f"the operation table: missing {sorted(codes - listed)}, not in the header {sorted(listed - codes)}")
    actions = enum_values(header, "ActionT")
    shown = {(int(v), n) for n, v in re.findall(r"^\| `(out_\w+)` \| (\d+) \|", text, re.M)}
    check(len(actions) == 6 and shown == actions,
          f"the action table: missing {sorted(actions - shown)}, not in the header {sorted(shown - actions)}")
    exported = set(re.findall(r"^\s+(om_\w+)\s*$", read("interface", "ombrel.def"), re.M))
    described = set(re.findall(r"^\| `(om_\w+)\(", text, re.M)) | set(re.findall(r", `(om_\w+)\(", text))
    check(len(exported) == 18 and described == exported,
          f"the callback table: missing {sorted(exported - described)}, not exported {sorted(described - exported)}")
    # The example's code as the page quotes it, and one build line everywhere.
    example = read("examples", "marker", "Marker.cpp")
    section = text.split("## The example", 1)[1].split("\n## ", 1)[0]
    quoted = re.findall(r"```cpp\n(.*?)```", section, re.S)
    check(quoted, "the page quotes the example")
    for block in quoted:
        check(block in example, f"the page quotes code that is not in Marker.cpp as it stands:\n{block}")
    lines = build_line(text) + build_line(example) + build_line(read("sdk", "README.txt"))
    check(len(lines) == 3 and len(set(lines)) == 1, f"one build line in the page, Marker.cpp and README.txt: {lines}")


def compiles(source):
    path = os.path.join(ARGS.work, "declaration.cpp")
    with open(path, "w") as f:
        f.write('#include "PluginRecords.h"\n' + source + "\n")
    result = subprocess.run([ARGS.compiler, "-fsyntax-only", "-I", os.path.join(ARGS.source, "interface"), path],
                            capture_output=True, text=True)
    return result.returncode == 0, result.stderr


def declaration():
    cases = [
        ("the declared form", "short __cdecl DoOperation(unsigned long, void*) { return 0; }", True),
        ("without extern \"C\": the header gives it C linkage", "short DoOperation(unsigned long, void*) { return 0; }",
         True),
        ("stdcall", 'extern "C" short __stdcall DoOperation(unsigned long, void*) { return 0; }', False),
        ("WINAPI", "short WINAPI DoOperation(unsigned long, void*) { return 0; }", False),
        ("another result", "int DoOperation(unsigned long, void*) { return 0; }", False),
    ]
    for name, source, ok in cases:
        compiled, errors = compiles(source)
        check(compiled == ok, f"{name}: {'does not compile' if ok else 'compiles'}: {errors}")


SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "msvcrt.dll", "ombrel.exe"}


def unpacked_kit():
    """The release zip made from the build's contents, unpacked: its folder."""
    dist = os.path.join(ARGS.work, "dist")
    subprocess.run([sys.executable, os.path.join(ARGS.source, "scripts", "make-package.py"), ARGS.contents, ARGS.guide,
                    dist], check=True, capture_output=True)
    archive = next(os.path.join(dist, n) for n in os.listdir(dist) if n.endswith(".zip"))
    with zipfile.ZipFile(archive) as z:
        z.extractall(ARGS.work)
    return os.path.join(ARGS.work, os.path.basename(archive)[:-4])


def build_in_kit(kit, source, name):
    """The page's line, run in the kit's folder, for this source and plug-in name."""
    line = build_line(read("docs", "writing-a-plugin.md"))[0]
    line = line.replace("example/Marker.cpp", source).replace("Marker.plug", name)
    result = subprocess.run(["bash", "-c", line.replace("i686-w64-mingw32-g++", ARGS.compiler, 1)], cwd=kit,
                            capture_output=True, text=True)
    if not check(result.returncode == 0, f"{line}: {result.stderr}"):
        return None
    plugin = os.path.join(kit, name)
    dump = subprocess.run([ARGS.objdump, "-p", plugin], capture_output=True, text=True).stdout
    imports = {d.lower() for d in re.findall(r"^\s*DLL Name: (\S+)", dump, re.M)}
    check(imports <= SYSTEM_DLLS, f"{name} imports {sorted(imports - SYSTEM_DLLS)}")
    check(re.search(r"^\s*\[\s*0\] DoOperation$", dump, re.M), f"{name} exports DoOperation by its plain name")
    return plugin


def ombrel(kit, *args):
    host = os.path.join(os.path.dirname(kit), "host", "ombrel.exe")
    result = subprocess.run(["bash", ARGS.wine_run, host, *args], cwd=kit,
                            capture_output=True, text=True, timeout=200)
    return result.returncode, result.stdout, result.stderr


def session_and_validation(kit, plugin, session, expected):
    code, out, err = ombrel(kit, "--date", "2026-12-22T00:00:00Z", "--session", session, plugin)
    check(code == 0 and err == "", f"{session}: exit code {code}, {err!r}")
    for excerpt in expected:
        check(re.search(excerpt, out), f"{session}: the transcript shows /{excerpt}/:\n{out}")
    code, out, err = ombrel(kit, "--validate", plugin, "--seed", "7", "--strictness", "2")
    check(code == 0 and re.search(r"^12 passed, 0 with warnings, 0 failed in ", out, re.M),
          f"{os.path.basename(plugin)} validated: exit code {code}\n{out}{err}")


# Each plug-in built in the kit: its source in the kit (copied there from the tests
# first, for the author's), its file, its session and what the transcript must show.
PLUGINS = {
    "example": ("example/Marker.cpp", "Marker.plug", "example/marker-session.txt", [], [
        r"accepted: interface version 4; not a telescope controller; no idle time; no menu item; no window; layer 0\n",
        r"\n> indicator\n    nothing to draw\n",
        r"\n      2\. Mark This Object command 21000, appended by the plug-in\n",
        r"\n> pick 21000\n    picked, item 2 of the menu for M42 ",
        r'\n    window 1 draws "M42" \(style 0\) at RA 5h35m1\ds, Dec -5\.39\d*°, 1° high ',
        r"\n> idle 2\n    not sent: the plug-in asked for no idle time \(fWantsIdleTime 0\)\n",
        r"\n> menu 8203\n    not sent: the plug-in is not a telescope controller \(fIsTelescopeController 0\)",
    ]),
    "author": ("Pointer.cpp", "Pointer.plug", "pointer-session.txt", ["Pointer.cpp", "pointer-session.txt"], [
        r"accepted: interface version 4; a telescope controller; wants idle time; no menu item; no window; layer 40000\n",
        r"\n> menu\n(?:    .*\n)*?    8203  Open +yes +no\n(?:    .*\n)*?    8204  Close +no +no\n",
        r"> slew 1\.0 0\.5\n    1 callbacks from inside the call",
        r"\n      centring request: RA 3h49m11s, Dec 28\.6479°; custom pan 1, pan 0, adjust field of view 0 ",
        r'\n    window 1 draws "Pointer" \(style 1\) at RA 3h49m11s, Dec 28\.6479°, 0\.4985° high',
        r"> menu 8205\n.*\n    8205  Track +yes +yes\n",
    ]),
}


def built_in_kit():
    source, name, session, copied, expected = PLUGINS[ARGS.case]
    kit = os.path.join(unpacked_kit(), "sdk")
    for file in copied:
        shutil.copyfile(os.path.join(ARGS.source, "tests", "sdk", file), os.path.join(kit, file))
    plugin = build_in_kit(kit, source, name)
    if plugin:
        session_and_validation(kit, plugin, session, expected)


CASES = {"page": page, "declaration": declaration, "example": built_in_kit, "author": built_in_kit}

if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=sorted(CASES))
    parser.add_argument("--source", required=True)
    parser.add_argument("--contents")
    parser.add_argument("--guide")
    parser.add_argument("--work")
    parser.add_argument("--wine-run")
    parser.add_argument("--compiler")
    parser.add_argument("--objdump")
    ARGS = parser.parse_args()
    if ARGS.work:
        shutil.rmtree(ARGS.work, ignore_errors=True)
        os.makedirs(ARGS.work)
    CASES[ARGS.case]()
    for failure in failures:
        print(f"FAILED: {failure}")
    print(f"{ARGS.case}: {'ok' if not failures else f'{len(failures)} failed checks'}")
    sys.exit(1 if failures else 0)
