#!/usr/bin/env python3
"""The release package as scripts/package makes it passes its check, and the check
finds each fault a package can have: a binary that imports a module a user's
Windows does not have, a binary without the version, a licence left out, empty or
registered nowhere, a file whose sum does not match or that has none, the real
telescope plug-in left out, a plug-in kit left out or one whose callbacks are not
the host's; and its entries carry no date of the clock's.

usage: package_test.py CONTENTS GUIDE WORK --objdump OBJDUMP --windres WINDRES --no-version NoEntry.plug
                       --foreign-import Hostile.plug"""
import argparse
import fnmatch
import os
import shutil
import subprocess
import sys
import time
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import check_package  # noqa: E402
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
import notices  # noqa: E402

MAKE = os.path.join(HERE, "..", "..", "scripts", "make-package.py")


class Package(unittest.TestCase):
    def make(self, name, contents_lines):
        """A package from a contents file of these lines, in a folder of its own."""
        folder = os.path.join(ARGS.work, name)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        contents = os.path.join(folder, "contents.txt")
        with open(contents, "w", encoding="utf-8") as f:
            f.writelines(contents_lines)
        result = subprocess.run([sys.executable, MAKE, contents, ARGS.guide, folder], capture_output=True, text=True)
        zips = [n for n in os.listdir(folder) if n.endswith(".zip")]
        return result, os.path.join(folder, zips[0]) if zips else None, contents

    def built(self):
        """The package of the build's own contents, made once for every test that only reads it or edits a copy."""
        global BUILT_PACKAGE
        if BUILT_PACKAGE is None:
            BUILT_PACKAGE = self.make("built", BUILT)
        return BUILT_PACKAGE

    def problems(self, zip_path, contents=None):
        return check_package.check(zip_path, ARGS.objdump, ARGS.windres, contents)

    def test_the_built_package_passes_and_holds_what_a_user_needs(self):
        result, zip_path, contents = self.built()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.problems(zip_path, contents), [])
        names = zipfile.ZipFile(zip_path).namelist()
        folder = os.path.basename(zip_path)[:-4]
        for wanted in ("host/ombrel.exe", "plugin/Telescope.plug", "USER-GUIDE.txt", "SHA256SUMS.txt",
                       "sdk/example/Marker.cpp", "sdk/docs/writing-a-plugin.md"):
            self.assertIn(f"{folder}/{wanted}", names)
        self.assertTrue(any(n.endswith("-BSD-3-Clause.txt") for n in names) and any(n.endswith("-MIT.txt") for n in names))
        # The same build gives the same bytes, on any day: no entry's date is the clock's
        # (two zips made in the same second would agree on it).
        _, again, _ = self.make("built-again", BUILT)
        self.assertEqual(open(zip_path, "rb").read(), open(again, "rb").read())
        with zipfile.ZipFile(zip_path) as archive:
            dates = {info.date_time for info in archive.infolist()}
        self.assertEqual(len(dates), 1, dates)
        self.assertGreater(abs(time.time() - time.mktime(next(iter(dates)) + (0, 0, -1))), 86400, dates)

    def test_each_fault_is_found(self):
        binaries = [line for line in BUILT if line.startswith("binary\t")]
        licences = [line for line in BUILT if line.startswith("licence\t")]
        version = [line for line in BUILT if line.startswith("version\t")]
        exe = next(line for line in binaries if line.rstrip().endswith(".exe"))
        plugins = [line for line in binaries if line != exe]
        stage = os.path.join(ARGS.work, "stage")
        os.makedirs(stage, exist_ok=True)
        # A host that imports a module of its own (the test plug-in, under the host's name).
        foreign = os.path.join(stage, "ombrel.exe")
        if os.path.lexists(foreign):
            os.remove(foreign)
        os.symlink(ARGS.foreign_import, foreign)
        # The stand-ins link nothing of a third party's.
        empty_map = os.path.join(stage, "empty.map")
        open(empty_map, "w").close()

        def stand_in(path):
            return [f"binary\t{path}\n", f"map\t{path}\t{empty_map}\n"]
        rest = [line for line in BUILT if line.startswith(("trees\t", "map\t"))]
        cases = [
            ("foreign-import", version + plugins + stand_in(foreign) + licences + rest,
             "host/ombrel.exe: imports ombrel.exe, which is not a Windows system DLL"),
            ("no-version", version + binaries + stand_in(ARGS.no_version) + licences + rest,
             "plugin/NoEntry.plug: no version resource"),
            ("other-version", ["version\t9.9.9\n"] + binaries + licences + rest, "plugin/Telescope.plug: FILEVERSION"),
        ]
        for name, lines, expected in cases:
            with self.subTest(name):
                result, zip_path, contents = self.make(name, lines)
                self.assertEqual(result.returncode, 0, result.stderr)
                problems = self.problems(zip_path, contents)
                self.assertTrue(any(p.startswith(expected) for p in problems), problems)
        with self.subTest("a linked library without a registered licence: no package"):
            result, zip_path, _ = self.make("missing", BUILT + ["missing\tjsonlib\n"])
            self.assertNotEqual(result.returncode, 0)
            self.assertIn("jsonlib", result.stderr)
            self.assertIsNone(zip_path)
        with self.subTest("a registered licence left out of the zip"):
            _, zip_path, _ = self.make("licence-left-out", [l for l in BUILT if not l.startswith("licence\tExpat")])
            self.assertIn("Expat (MIT): linked, but its licence is not in the package", self.problems(zip_path, BUILT_PATH))
        with self.subTest("the plug-in kit left out"):
            _, zip_path, contents = self.make("no-kit", [l for l in BUILT if not l.startswith("sdk\t")])
            self.assertIn("sdk/include/PluginRecords.h: missing", self.problems(zip_path, contents))
        with self.subTest("a kit whose .def names a callback the host does not export"):
            wrong_def = os.path.join(stage, "ombrel.def")
            with open(wrong_def, "w") as f:
                f.write(open(next(l for l in BUILT if l.startswith("sdk\tlib/ombrel.def")).split("\t")[2].strip()).read()
                        + "  om_NoSuchCallback\n")
            lines = [f"sdk\tlib/ombrel.def\t{wrong_def}\n" if l.startswith("sdk\tlib/ombrel.def") else l for l in BUILT]
            _, zip_path, contents = self.make("wrong-def", lines)
            problems = self.problems(zip_path, contents)
            self.assertIn("sdk/lib/ombrel.def: lists ['om_NoSuchCallback'] not as host/ombrel.exe exports them", problems)
            self.assertIn("sdk/lib/libombrel.a: imports ['om_NoSuchCallback'] not as sdk/lib/ombrel.def lists them",
                          problems)
        release = next(line for line in BUILT if line.startswith("version\t")).split("\t")[1].strip()
        # The built package changed afterwards, each time a copy of it: each entry's new
        # bytes (None drops it), and entries added.
        edits = [
            ("a file changed after its sum", lambda name, data: data + b"x" if name == "USER-GUIDE.txt" else data, {},
             "SHA256SUMS.txt: USER-GUIDE.txt does not match"),
            ("an empty licence", lambda name, data: b"" if name == "licences/Expat-MIT.txt" else data, {},
             "licences/Expat-MIT.txt: the licence of Expat is missing or empty"),
            ("a file with no sum", lambda name, data: data, {"notes.txt": b"Read me first.\r\n"},
             "SHA256SUMS.txt: notes.txt has no sum"),
            ("the real telescope plug-in left out",
             lambda name, data: None if name == "plugin/TelescopeMount.plug" else data, {},
             "plugin/: the real telescope plug-in is missing"),
            # A version string that begins with the package's version but is not its own.
            ("a binary's version past the package's",
             lambda name, data: data.replace(f"{release}.0".encode("utf-16-le"), f"{release}.9".encode("utf-16-le"))
             if name == "plugin/Telescope.plug" else data, {},
             f"plugin/Telescope.plug: FileVersion {release}.9, not {release}.0"),
            # An entry added beside the folder rather than in it ("/": at the zip's top).
            ("an entry outside the folder", lambda name, data: data, {"/stray.txt": b"x"},
             "{zip}: entries outside the folder {folder}/"),
        ]
        for name, edit, added, expected in edits:
            with self.subTest(name):
                _, built, contents = self.built()
                folder = os.path.basename(built)[:-4]
                zip_path = os.path.join(ARGS.work, "edited", os.path.basename(built))
                os.makedirs(os.path.dirname(zip_path), exist_ok=True)
                with zipfile.ZipFile(built) as source, zipfile.ZipFile(zip_path, "w") as target:
                    for info in source.infolist():
                        data = edit(info.filename[len(folder) + 1:], source.read(info))
                        if data is not None:
                            target.writestr(info, data)
                    for entry, data in added.items():
                        where = entry[1:] if entry.startswith("/") else f"{folder}/{entry}"
                        target.writestr(zipfile.ZipInfo(where, (2020, 1, 1, 0, 0, 0)), data)
                self.assertIn(expected.format(zip=os.path.basename(zip_path), folder=folder),
                              self.problems(zip_path, contents))

    def test_a_piece_without_a_licence_entry_stops_the_package(self):
        exe = next(l.split("\t")[1].rstrip("\n") for l in BUILT if l.startswith("binary\t") and l.rstrip().endswith(".exe"))
        map_line = next(l for l in BUILT if l.startswith(f"map\t{exe}\t"))
        with self.subTest("an archive member that no row names, in the host's link map"):
            text = open(map_line.rstrip("\n").split("\t")[2], encoding="utf-8", errors="replace").read()
            header = "Archive member included to satisfy reference by file (symbol)\n\n"
            self.assertIn(header, text)
            planted = "/usr/lib/gcc/i686-w64-mingw32/12-posix/libquadmath.a(quadmath_snprintf.o)\n" \
                      "                              Main.cpp.obj (quadmath_snprintf)\n"
            os.makedirs(os.path.join(ARGS.work, "stage"), exist_ok=True)
            planted_map = os.path.join(ARGS.work, "stage", "ombrel.map")
            with open(planted_map, "w", encoding="utf-8") as f:
                f.write(text.replace(header, header + planted, 1))
            lines = [f"map\t{exe}\t{planted_map}\n" if l == map_line else l for l in BUILT]
            result, zip_path, _ = self.make("unlisted-member", lines)
            self.assertNotEqual(result.returncode, 0)
            self.assertIn("host/ombrel.exe: libquadmath.a(quadmath_snprintf.o)", result.stderr)
            self.assertIsNone(zip_path)
        trees = tuple(next(l for l in BUILT if l.startswith("trees\t")).rstrip("\n").split("\t")[1:])
        data = notices.data_inputs(trees[1], exe)
        rows = notices.read_table()
        for name, dropped in [("the star catalogue", "/usr/share/xplanet/stars/BSC"),
                              ("the ephemeris' data", "/usr/share/libswe/ephe/sepl_18.se1")]:
            with self.subTest(f"a converted data file without a row: {name}"):
                self.assertIn(dropped, data)
                kept = [r for r in rows if not fnmatch.fnmatchcase(dropped, r[0])]
                self.assertEqual(notices.classify([], data, trees, {}, rows)[3], [])
                self.assertIn(dropped, notices.classify([], data, trees, {}, kept)[3])


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("contents")
    parser.add_argument("guide")
    parser.add_argument("work")
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--windres", required=True)
    parser.add_argument("--no-version", required=True)
    parser.add_argument("--foreign-import", required=True)
    ARGS, rest = parser.parse_known_args()
    BUILT_PATH = ARGS.contents
    BUILT = open(ARGS.contents, encoding="utf-8").readlines()
    BUILT_PACKAGE = None
    shutil.rmtree(ARGS.work, ignore_errors=True)
    os.makedirs(ARGS.work)
    unittest.main(argv=[sys.argv[0]] + rest)
