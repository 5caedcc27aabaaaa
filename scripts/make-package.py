#!/usr/bin/env python3
"""Makes the release zip from build/package/contents.txt (written by the CMake
configure: the version, the binaries, the licences of the libraries they link).

usage: make-package.py CONTENTS GUIDE DIST [STAGE]
Writes DIST/TelescopeController-VERSION.zip, whose one folder holds plugin/*.plug,
host/ombrel.exe, sdk/ (the plug-in kit), USER-GUIDE.txt, TELESCOPES.txt, LICENSE.txt,
licences/ and SHA256SUMS.txt, and beside it the zip's own sum; with STAGE, the same files unpacked
there for the installer. Every entry has a fixed time, so the same build gives the same
zip."""
import hashlib
import os
import re
import shutil
import sys
import zipfile

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import notices  # noqa: E402

FIXED_TIME = (2020, 1, 1, 0, 0, 0)


def read_contents(path):
    found = {"version": None, "trees": None, "binaries": [], "maps": {}, "licences": [], "missing": [], "sdk": []}
    with open(path, encoding="utf-8") as f:
        for line in f:
            kind, *fields = line.rstrip("\n").split("\t")
            if kind == "version":
                found["version"] = fields[0]
            elif kind == "trees":
                found["trees"] = tuple(fields)
            elif kind == "binary":
                found["binaries"].append(fields[0])
            elif kind == "map":
                found["maps"][fields[0]] = fields[1]
            elif kind == "licence":
                found["licences"].append(fields)
            elif kind == "missing":
                found["missing"].append(fields[0])
            elif kind == "sdk":
                found["sdk"].append(fields)
    return found


def crlf(data):
    """Text for Notepad on Windows 7, which shows a bare LF as nothing."""
    return data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def place_of(binary):
    return f"{'host' if binary.endswith('.exe') else 'plugin'}/{os.path.basename(binary)}"


def file_name(name, licence):
    return "licences/" + re.sub(r"[^A-Za-z0-9.+-]+", "-", f"{name}-{licence}").strip("-") + ".txt"


# Licences whose terms bind a binary that embeds what they cover: such a binary is conveyed
# as a whole under the GPL, version 3 or later, the least that all of them allow.
COPYLEFT = {"GPL-2+", "GPL-3+", "LGPL-3"}


def third_party_notices(contents):
    """The licence files, the index and each binary's list of pieces, or exits naming each
    piece that has no licence entry."""
    trees = contents["trees"]
    pinned = {fields[3]: fields[:3] for fields in contents["licences"] if len(fields) > 3}
    rows = notices.read_table()
    per_binary, missing, listed_all = {}, [], []
    for binary in contents["binaries"]:
        if binary not in contents["maps"]:
            missing.append(f"{place_of(binary)}: no link map, so what it holds is not known")
            continue
        pieces = notices.linked_pieces(open(contents["maps"][binary], encoding="utf-8", errors="replace").read())
        data = notices.data_inputs(trees[1], binary)
        _, used, listed, absent = notices.classify(pieces, data, trees, pinned, rows)
        per_binary[binary] = (used, listed)
        missing += [f"{place_of(binary)}: {label}" for label in absent]
        listed_all += listed
    owners = notices.debian_packages({path for _, path, _ in listed_all})
    texts = {}  # (name, licence) -> (text, package)
    for label, path, (_, name, licence, key) in listed_all:
        if (name, licence) in texts:
            continue
        package = owners.get(path)
        copyright_file = f"/usr/share/doc/{package}/copyright" if package else None
        text = notices.stanza(open(copyright_file, encoding="utf-8").read(), key) \
            if copyright_file and os.path.exists(copyright_file) else None
        if text is None:
            missing.append(f"{label}: no Debian copyright paragraph \"{key}\" for {path}")
            continue
        texts[(name, licence)] = (text, package)
    if missing:
        sys.exit("package: no licence entry (packaging/notices.tsv) for what a binary takes in:\n  "
                 + "\n  ".join(missing))
    return per_binary, texts, pinned


def describe(binary, used, listed, pinned):
    """The index's lines for one binary: its terms, then each notice and the pieces it covers."""
    licences = {row[2] for _, _, row in listed}
    copyleft = sorted(licences & COPYLEFT)
    lines = [f"{place_of(binary)}:"]
    if copyleft:
        lines.append(f"  Terms: the GNU GPL, version 3 or later, as a whole (it embeds data under {' and '.join(copyleft)});")
        lines.append("  the project's own code in it stays under LICENSE.txt. Its corresponding source is the")
        lines.append("  project's source of this version with the data files named below.")
    else:
        lines.append("  Terms: the project's licence, LICENSE.txt.")
    groups = {}
    for label, _, (_, name, licence, _) in listed:
        groups.setdefault((name, licence), []).append(label)
    for archive in used:
        name, licence, _ = pinned[archive]
        groups.setdefault((name, licence), []).append(archive)
    for (name, licence), labels in sorted(groups.items()):
        shown = ", ".join(labels) if len(labels) <= 12 else \
            f"{len(labels)} pieces of {', '.join(sorted({l.split('(')[0] for l in labels}))}"
        lines.append(f"  {name} ({licence}), {file_name(name, licence)}: {shown}")
    return lines


def main():
    contents_path, guide, dist = sys.argv[1:4]
    stage = sys.argv[4] if len(sys.argv) > 4 else None
    contents = read_contents(contents_path)
    version = contents["version"]
    if contents["missing"]:
        missing = contents["missing"]
        sys.exit("package: no licence registered for the linked third-party "
                 f"librar{'y' if len(missing) == 1 else 'ies'} {', '.join(missing)} (third_party_licence in cmake/)")
    per_binary, texts, pinned = third_party_notices(contents)
    folder = f"TelescopeController-{version}"
    files = []  # (name in the folder, bytes)
    for binary in contents["binaries"]:
        files.append((place_of(binary), open(binary, "rb").read()))
    for place, path in contents["sdk"]:
        data = open(path, "rb").read()
        files.append((f"sdk/{place}", crlf(data) if place.endswith(".txt") else data))
    files.append(("USER-GUIDE.txt", crlf(open(guide, "rb").read().replace(b"@VERSION@", version.encode()))))
    files.append(("TELESCOPES.txt", crlf(open(os.path.join(ROOT, "docs", "telescopes.md"), "rb").read())))
    files.append(("LICENSE.txt", crlf(open(os.path.join(ROOT, "LICENSE"), "rb").read())))
    index = ["The third-party pieces of these binaries, and the licences that travel with them.",
             "Each line of the first list: a name, its licence, its file here.", ""]
    entries = []
    for name, licence, path, *_ in contents["licences"]:
        entries.append((name, licence, crlf(open(path, "rb").read())))
    for (name, licence), (text, package) in sorted(texts.items()):
        header = f"{name}: {licence}, as Debian's package {package} states it (its copyright file):\n\n"
        entries.append((name, licence, crlf((header + text).encode())))
    if any(row[2] in COPYLEFT for _, listed in per_binary.values() for _, _, row in listed):
        entries.append(("GNU GPL version 3", "GPL-3.0", crlf(open(os.path.join(notices.COMMON_LICENCES, "GPL-3"), "rb").read())))
    for name, licence, data in entries:
        files.append((file_name(name, licence), data))
        index.append(f"{name}: {licence}, {file_name(name, licence)}")
    index.append("")
    index.append("What each binary holds, found from its link map and the data its build converted:")
    for binary in contents["binaries"]:
        used, listed = per_binary[binary]
        index += [""] + describe(binary, used, listed, pinned)
    files.append(("licences/README.txt", crlf(("\n".join(index) + "\n").encode())))
    sums = "".join(f"{hashlib.sha256(data).hexdigest()} *{name}\n" for name, data in files)
    files.append(("SHA256SUMS.txt", crlf(sums.encode())))

    os.makedirs(dist, exist_ok=True)
    zip_path = os.path.join(dist, folder + ".zip")
    with zipfile.ZipFile(zip_path + ".part", "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in files:
            info = zipfile.ZipInfo(f"{folder}/{name}", FIXED_TIME)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            archive.writestr(info, data)
    os.replace(zip_path + ".part", zip_path)
    digest = hashlib.sha256(open(zip_path, "rb").read()).hexdigest()
    with open(zip_path + ".sha256", "w") as f:
        f.write(f"{digest} *{os.path.basename(zip_path)}\n")
    # The same files, unpacked, for the installer.
    if stage:
        shutil.rmtree(stage, ignore_errors=True)
        for name, data in files:
            path = os.path.join(stage, *name.split("/"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
    print(f"package: {zip_path} ({os.path.getsize(zip_path)} bytes)")
    for name, data in files:
        print(f"  {len(data):>9}  {folder}/{name}")


if __name__ == "__main__":
    main()
