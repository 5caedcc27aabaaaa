#!/usr/bin/env python3
"""The Windows 7 floor holds: with the build's definitions a Windows 7 call compiles
and a call that Windows 8 brought does not, so a newer call fails in the build, not
on the user's machine.

usage: check_floor.py COMPILER [-DNAME=VALUE...]"""
import os
import subprocess
import sys
import tempfile

COMPILER, DEFINITIONS = sys.argv[1], sys.argv[2:]
# The MinGW-w64 headers gate most newer calls, not all: GetSystemTimePreciseAsFileTime
# and CopyFile2 (Windows 8) are declared whatever the level, so they are not cases.
CASES = [
    ("Windows 7: GetTickCount64", "ULONGLONG f() { return GetTickCount64(); }", True),
    ("Windows 8: CreateFile2", "HANDLE f() { return CreateFile2(L\"x\", 0, 0, OPEN_EXISTING, nullptr); }", False),
    ("Windows 10: GetDpiForWindow", "UINT f(HWND w) { return GetDpiForWindow(w); }", False),
    ("Windows 10: SetThreadDescription", "HRESULT f() { return SetThreadDescription(GetCurrentThread(), L\"x\"); }",
     False),
]
failures = []
with tempfile.TemporaryDirectory() as work:
    for name, body, compiles in CASES:
        source = os.path.join(work, "call.cpp")
        with open(source, "w") as f:
            f.write("#include <windows.h>\n" + body + "\n")
        result = subprocess.run([COMPILER, *DEFINITIONS, "-fsyntax-only", source], capture_output=True, text=True)
        if (result.returncode == 0) != compiles:
            failures.append(f"{name}: {'does not compile' if compiles else 'compiles'}\n{result.stderr[:500]}")
for failure in failures:
    print("FAILED:", failure)
print(f"Windows 7 floor: {len(failures)} failed checks")
sys.exit(1 if failures else 0)
