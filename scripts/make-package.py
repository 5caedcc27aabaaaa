#!/usr/bin/env python3
"""Makes the release zip from build/package/contents.txt (written by the CMake
configure: the version, the binaries, the licences of the libraries they link).

usage: make-package.py CONTENTS GUIDE DIST
Writes DIST/TelescopeController-VERSION.zip, whose one folder holds plugin/*.plug,
host/ombrel.exe, sdk/ (the plug-in kit), USER-GUIDE.txt, licences/ and SHA256SUMS.txt,
and beside it the zip's own sum. Every entry has a fixed time, so the same build gives the same zip."""
import hashlib
import os
import sys
import zipfile

FIXED_TIME = (2020, 1, 1, 0, 0, 0)


def read_contents(path):
    version, binaries, licences, missing, sdk = None, [], [], [], []
    with open(path, encoding="utf-8") as f:
        for line in f:
            kind, *fields = line.rstrip("\n").split("\t")
            if kind == "version":
                version = fields[0]
            elif kind == "binary":
                binaries.append(fields[0])
            elif kind == "licence":
                licences.append(fields)
            elif kind == "missing":
                missing.append(fields[0])
            elif kind == "sdk":
                sdk.append(fields)
    return version, binaries, licences, missing, sdk


def crlf(data):
    """Text for Notepad on Windows 7, which shows a bare LF as nothing."""
    return data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def main():
    contents, guide, dist = sys.argv[1:4]
    version, binaries, licences, missing, sdk = read_contents(contents)
    if missing:
        sys.exit("package: no licence registered for the linked third-party "
                 f"librar{'y' if len(missing) == 1 else 'ies'} {', '.join(missing)} (third_party_licence in cmake/)")
    folder = f"TelescopeController-{version}"
    files = []  # (name in the folder, bytes)
    for binary in binaries:
        place = "host" if binary.endswith(".exe") else "plugin"
        files.append((f"{place}/{os.path.basename(binary)}", open(binary, "rb").read()))
    for place, path in sdk:
        data = open(path, "rb").read()
        files.append((f"sdk/{place}", crlf(data) if place.endswith(".txt") else data))
    files.append(("USER-GUIDE.txt", crlf(open(guide, "rb").read().replace(b"@VERSION@", version.encode()))))
    index = ["The third-party libraries and data in these binaries, and the licences that travel with them:", ""]
    for name, licence, path in licences:
        entry = f"licences/{name}-{licence}.txt"
        files.append((entry, crlf(open(path, "rb").read())))
        index.append(f"{name}: {licence}, {entry}")
    files.append(("licences/README.txt", crlf(("\n".join(index) + "\n").encode())))
    sums = "".join(f"{hashlib.sha256(data).hexdigest()} *{name}\n" for name, data in files)
    files.append(("SHA256SUMS.txt", sums.encode()))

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
    print(f"package: {zip_path} ({os.path.getsize(zip_path)} bytes)")
    for name, data in files:
        print(f"  {len(data):>9}  {folder}/{name}")


if __name__ == "__main__":
    main()
