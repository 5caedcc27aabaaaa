#!/usr/bin/env python3
"""Checks a release zip as a user's machine would meet it: every binary imports only
Windows system DLLs (the plug-ins also ombrel.exe, the host's callbacks) and carries
the package's version in its version resource; the licences listed are there and not
empty; the SHA-256 sums match; the user's guide is there; the plug-in kit (sdk/) holds
the headers, the host's .def and an import library of exactly the callbacks that the
packaged ombrel.exe exports, the example and the pages.

usage: check_package.py ZIP --objdump OBJDUMP --windres WINDRES [--contents contents.txt]
With --contents, also that every licence the build registered is in the zip, and
every file of the kit, as the build has it.
Prints one line per problem and exits 1 if there is any."""
import argparse
import hashlib
import os
import re
import subprocess
import sys
import tempfile
import zipfile

# DLLs that every Windows from 7 on has in its system folder.
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "msvcrt.dll", "advapi32.dll", "shell32.dll", "ole32.dll", "oleaut32.dll",
               "comdlg32.dll", "comctl32.dll", "ws2_32.dll", "windowscodecs.dll", "shlwapi.dll", "version.dll"}
HOST = "ombrel.exe"
# What an author needs from the kit whatever else it holds.
SDK_FILES = ("sdk/include/PluginRecords.h", "sdk/include/HostCallbacks.h", "sdk/include/StringAssign.cpp",
             "sdk/lib/ombrel.def", "sdk/lib/libombrel.a", "sdk/docs/writing-a-plugin.md", "sdk/docs/validator.md")


def imports(objdump, path):
    text = subprocess.run([objdump, "-p", path], check=True, capture_output=True, text=True).stdout
    return [name.lower() for name in re.findall(r"^\s*DLL Name: (\S+)", text, re.M)]


def version_of(windres, path):
    """FILEVERSION and the FileVersion/ProductVersion strings, or None without a version resource."""
    result = subprocess.run([windres, "-i", path, "-O", "rc"], capture_output=True, text=True)
    found = re.search(r"^\s*FILEVERSION (\d+), (\d+), (\d+), (\d+)", result.stdout, re.M)
    if not found:
        return None
    strings = dict(re.findall(r'VALUE "(FileVersion|ProductVersion)", "([^"]*)"', result.stdout))
    # The manifest's own assembly version, where the binary has a manifest.
    manifest = re.search(r'assemblyIdentity type=""win32"" name=""[^"]*"" version=""([^"]*)""', result.stdout)
    if manifest:
        strings["manifest version"] = manifest.group(1)
    return ".".join(found.groups()), strings


def maker_of(windres, path):
    """The version resource's CompanyName and LegalCopyright that are there and not empty."""
    result = subprocess.run([windres, "-i", path, "-O", "rc"], capture_output=True, text=True)
    return {k for k, v in re.findall(r'VALUE "(CompanyName|LegalCopyright)", "([^"]*)"', result.stdout) if v}


def exported(objdump, path):
    """The names in a binary's export table."""
    text = subprocess.run([objdump, "-p", path], check=True, capture_output=True, text=True).stdout
    table = text.split("[Ordinal/Name Pointer] Table", 1)
    return set(re.findall(r"^\s*\[\s*\d+\] (\S+)$", table[1].split("\n\n", 1)[0], re.M)) if len(table) > 1 else set()


def check_sdk(archive, entries, objdump, work):
    """The kit: its files there, its .def, import library and host agreeing name for name."""
    problems = [f"{wanted}: missing" for wanted in SDK_FILES if wanted not in entries]
    if not any(e.startswith("sdk/example/") and e.endswith(".cpp") for e in entries):
        problems.append("sdk/example/: no example plug-in")
    if problems:
        return problems
    listed = set(re.findall(r"^\s+(om_\w+)\s*$", archive.read(entries["sdk/lib/ombrel.def"]).decode(), re.M))
    library = archive.extract(entries["sdk/lib/libombrel.a"], work)
    symbols = subprocess.run([objdump, "-t", library], check=True, capture_output=True, text=True).stdout
    imported = set(re.findall(r" __imp__(om_\w+)$", symbols, re.M))
    if imported != listed:
        problems.append(f"sdk/lib/libombrel.a: imports {sorted(imported ^ listed)} not as sdk/lib/ombrel.def lists them")
    if "host/ombrel.exe" in entries:
        offered = {n for n in exported(objdump, archive.extract(entries["host/ombrel.exe"], work)) if n.startswith("om_")}
        if offered != listed:
            problems.append(f"sdk/lib/ombrel.def: lists {sorted(listed ^ offered)} not as host/ombrel.exe exports them")
    return problems


def check(zip_path, objdump, windres, contents=None):
    problems = []
    name = os.path.basename(zip_path)
    match = re.fullmatch(r"(TelescopeController-(\d+\.\d+\.\d+))\.zip", name)
    if not match:
        return [f"{name}: not named TelescopeController-VERSION.zip"]
    folder, version = match.groups()
    with zipfile.ZipFile(zip_path) as archive, tempfile.TemporaryDirectory() as work:
        entries = {e[len(folder) + 1:]: e for e in archive.namelist() if e.startswith(folder + "/")}
        if len(entries) != len(archive.namelist()):
            problems.append(f"{name}: entries outside the folder {folder}/")
        binaries = [e for e in entries if e.endswith((".plug", ".exe"))]
        for wanted in ("host/ombrel.exe", "plugin/Telescope.plug", "USER-GUIDE.txt", "SHA256SUMS.txt",
                       "licences/README.txt"):
            if wanted not in entries:
                problems.append(f"{wanted}: missing")
        if len([b for b in binaries if b.endswith(".plug")]) < 2:
            problems.append("plugin/: the real telescope plug-in is missing")
        for binary in binaries:
            path = archive.extract(entries[binary], work)
            allowed = SYSTEM_DLLS | ({HOST} if binary.endswith(".plug") else set())
            for dll in imports(objdump, path):
                if dll not in allowed:
                    problems.append(f"{binary}: imports {dll}, which is not a Windows system DLL")
            found = version_of(windres, path)
            if not found:
                problems.append(f"{binary}: no version resource")
                continue
            numbers, strings = found
            for field in sorted({"CompanyName", "LegalCopyright"} - maker_of(windres, path)):
                problems.append(f"{binary}: no {field} in its version resource")
            for field, value in [("FILEVERSION", numbers)] + sorted(strings.items()):
                if value != version + ".0":
                    problems.append(f"{binary}: {field} {value}, not {version}.0")
        problems += check_sdk(archive, entries, objdump, work)
        listed = []
        if "licences/README.txt" in entries:
            index = archive.read(entries["licences/README.txt"]).decode("utf-8")
            listed = re.findall(r"^(.+?): (\S+), (licences/\S+)\r?$", index, re.M)
            if not listed:
                problems.append("licences/README.txt lists no licence")
        for library, licence, entry in listed:
            if entry not in entries or len(archive.read(entries[entry]).strip()) < 200:
                problems.append(f"{entry}: the licence of {library} is missing or empty")
        if contents:
            for line in open(contents, encoding="utf-8"):
                kind, *fields = line.rstrip("\n").split("\t")
                if kind == "licence" and (fields[0], fields[1]) not in {(l, c) for l, c, _ in listed}:
                    problems.append(f"{fields[0]} ({fields[1]}): linked, but its licence is not in the package")
                elif kind == "missing":
                    problems.append(f"{fields[0]}: linked, without a registered licence")
                elif kind == "sdk":
                    data = open(fields[1], "rb").read()
                    entry = entries.get(f"sdk/{fields[0]}")
                    if entry is None or archive.read(entry) not in (data, data.replace(b"\n", b"\r\n")):
                        problems.append(f"sdk/{fields[0]}: not in the package as the build has it")
        if "SHA256SUMS.txt" in entries:
            sums = re.findall(r"^([0-9a-f]{64}) \*(.+?)\r?$", archive.read(entries["SHA256SUMS.txt"]).decode(), re.M)
            summed = {entry for _, entry in sums}
            for digest, entry in sums:
                if entry not in entries or hashlib.sha256(archive.read(entries[entry])).hexdigest() != digest:
                    problems.append(f"SHA256SUMS.txt: {entry} does not match")
            for entry in entries:
                if entry != "SHA256SUMS.txt" and entry not in summed:
                    problems.append(f"SHA256SUMS.txt: {entry} has no sum")
    return problems


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("zip")
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--windres", required=True)
    parser.add_argument("--contents")
    args = parser.parse_args()
    problems = check(args.zip, args.objdump, args.windres, args.contents)
    for problem in problems:
        print(f"{os.path.basename(args.zip)}: {problem}")
    print(f"{os.path.basename(args.zip)}: {'package checked' if not problems else f'{len(problems)} problems'}")
    sys.exit(1 if problems else 0)
