"""The third-party pieces of each release binary and the notices they need, found from the
build rather than from a list: the link map names every object and archive member a binary
took, the build's dependency graph every data file that a generator converted into it.

Each piece is the project's own (under the source or the build tree), a library pinned in
third_party/ (its licence registered in CMake, contents.txt), or a toolchain or data file
that packaging/notices.tsv names: its licence, and the paragraph of its Debian package's
copyright file (the package found by dpkg) that the notice quotes. Anything else is missing,
and the package is not made."""
import fnmatch
import os
import re
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
TABLE = os.path.join(HERE, "..", "packaging", "notices.tsv")
COMMON_LICENCES = "/usr/share/common-licenses"
# A Debian short name and the full text that Debian keeps of it.
FULL_TEXTS = {"GPL-2+": "GPL-2", "GPL-3+": "GPL-3", "LGPL-3": "LGPL-3", "CC0-1.0": "CC0-1.0"}


def read_table(path=TABLE):
    rows = []
    for line in open(path, encoding="utf-8"):
        if line.strip() and not line.startswith("#"):
            pattern, name, licence, stanza = line.rstrip("\n").split("\t")
            rows.append((pattern, name, licence, stanza))
    return rows


def linked_pieces(map_text):
    """(file, member or None) for each object the link loaded and each archive member it took."""
    pieces = []
    section = None
    for line in map_text.splitlines():
        if line.startswith("Archive member included"):
            section = "members"
        elif re.match(r"^(Discarded input sections|Allocating common symbols|Memory Configuration)", line):
            section = None
        elif section == "members" and line and not line[0].isspace():
            found = re.match(r"^(.*\.a)\((.*)\)$", line.split()[0]) if line.split() else None
            if found:
                pieces.append((os.path.normpath(found.group(1)), found.group(2)))
        elif line.startswith("LOAD ") and line != "LOAD dll stuff":
            path = os.path.normpath(line[5:].strip())
            if not path.endswith((".a", ".def")):
                pieces.append((path, None))
    return sorted(set(pieces))


def data_inputs(build, binary):
    """The files outside the source and build trees that the build graph feeds into a binary:
    the data that its generators read."""
    target = os.path.relpath(os.path.realpath(binary), os.path.realpath(build))
    text = subprocess.run(["ninja", "-C", build, "-t", "inputs", target],
                          check=True, capture_output=True, text=True).stdout
    return sorted(p for p in (os.path.normpath(l) for l in text.split()) if os.path.isabs(p))


def within(path, folder):
    return os.path.commonpath([os.path.abspath(path), os.path.abspath(folder)]) == os.path.abspath(folder)


def classify(pieces, data, trees, pinned, rows):
    """Sorts a binary's pieces. pieces: (file, member) from the map (relative files are the
    build tree's); data: absolute data files; trees: (source, build); pinned: archive file
    name -> (name, licence, licence file). Returns (own, pinned used, listed, missing):
    listed is [(label, file, row)], missing is [label]."""
    source, build = trees
    own, used, listed, missing = [], set(), [], []
    for path, member in pieces:
        full = path if os.path.isabs(path) else os.path.join(build, path)
        label = f"{os.path.basename(path)}({member})" if member else os.path.basename(path)
        if member and os.path.basename(path) in pinned and within(full, build):
            used.add(os.path.basename(path))
        elif within(full, source) or within(full, build) or path.endswith(".ltrans.o"):
            own.append(label)
        else:
            row = next((r for r in rows if fnmatch.fnmatchcase(label, r[0])), None)
            (listed.append((label, os.path.realpath(full), row)) if row else missing.append(label))
    for path in data:
        if within(path, source) or within(path, build):
            continue
        row = next((r for r in rows if fnmatch.fnmatchcase(path, r[0])), None)
        (listed.append((path, os.path.realpath(path), row)) if row else missing.append(path))
    return own, sorted(used), listed, missing


def debian_packages(files):
    """file -> the Debian package that installed it (dpkg -S), for those it knows."""
    if not files:
        return {}
    result = subprocess.run(["dpkg", "-S"] + sorted(files), capture_output=True, text=True)
    owners = {}
    for line in result.stdout.splitlines():
        package, _, path = line.partition(": ")
        owners[path] = package.split(":")[0].split(", ")[0]
    return owners


def paragraphs(text):
    """A machine-readable copyright file's paragraphs, each as its lines."""
    return [p.splitlines() for p in re.split(r"\n\s*\n(?=\S)", text) if p.strip()]


def stanza(copyright_text, key):
    """The paragraph whose Files: line starts with key, with the licence's own paragraph when
    the stanza gives only its name, and Debian's full text of a licence it names."""
    if key == "-":
        return copyright_text
    found = None
    for lines in paragraphs(copyright_text):
        if lines[0].startswith("Files:") and lines[0].split()[1:2] == [key]:
            found = lines
            break
    if not found:
        return None
    text = "\n".join(found) + "\n"
    licence_line = next((l for l in found if l.startswith("License:")), "")
    name = licence_line[len("License:"):].strip()
    after = found[found.index(licence_line) + 1:] if licence_line else []
    if not any(l.startswith(" ") for l in after):
        for lines in paragraphs(copyright_text):
            if lines[0] == f"License: {name}" and len(lines) > 1:
                text += "\n" + "\n".join(lines) + "\n"
                break
    if name in FULL_TEXTS:
        text += f"\nThe text of {name} ({FULL_TEXTS[name]}):\n\n"
        text += open(os.path.join(COMMON_LICENCES, FULL_TEXTS[name]), encoding="utf-8").read()
    return text
