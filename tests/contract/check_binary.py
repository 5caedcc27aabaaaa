#!/usr/bin/env python3
"""Checks the binary contract of the built plug-in from its PE headers (objdump -p):
its export directory, its one export and the modules and callbacks it imports."""
import re
import subprocess
import sys
import unittest

OBJDUMP, PLUGIN = sys.argv[1], sys.argv[2]
# --indi: TelescopeMount.plug, which also imports ws2_32, shell32, ole32, oleaut32 and advapi32 and
# none of the callbacks.
INDI = sys.argv[3:] == ["--indi"]

LIBRARY_NAME = "TelescopeMount.plug" if INDI else "Telescope.plug"
# The real plug-in also needs sockets, the user's application data folder (shell32
# for its place, ole32 to free the answer), and COM drivers (ole32, oleaut32, and
# advapi32 for the ASCOM Profile in the registry).
ALLOWED_MODULES = {"kernel32.dll", "user32.dll", "gdi32.dll", "msvcrt.dll", "ombrel.exe"} | (
    {"ws2_32.dll", "shell32.dll", "ole32.dll", "oleaut32.dll", "advapi32.dll"} if INDI else set())
HOST_CALLBACKS = {
    "om_BringDocumentWindowToFront", "om_CentreWindowAtCoords", "om_CloseWindow", "om_FindObject",
    "om_GotoFixedLocation", "om_GotoPlanet", "om_GrabScreenshot", "om_ImmediateUpdateWindow",
    "om_NewWindow", "om_RealWorldAzimuth2Mathematical", "om_ScrollbarsOnOff", "om_SetFieldOfView",
    "om_SetViewerLocation", "om_SetWindowContentRect", "om_SphericalToXYZ", "om_TurnFeetOnOff",
    "om_TurnGuidesOnOff", "om_TurnHorizonOnOff",
}


def headers():
    return subprocess.run([OBJDUMP, "-p", PLUGIN], check=True, capture_output=True, text=True).stdout


def imports(text):
    """{module: [(hint, name)]} from the import tables."""
    modules, current = {}, None
    for line in text.splitlines():
        match = re.match(r"\s*DLL Name: (\S+)", line)
        if match:
            current = match.group(1)
            modules[current] = []
            continue
        match = re.match(r"\s*[0-9a-f]+\s+(\d+)\s+(\S+)\s*$", line)
        if current and match:
            modules[current].append((int(match.group(1)), match.group(2)))
        elif current and not line.strip():
            current = None
    return modules


class BinaryContract(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.text = headers()

    def test_export_directory_names_the_library(self):
        self.assertRegex(self.text, r"\nName\s+[0-9a-f]+ %s\n" % re.escape(LIBRARY_NAME))

    def test_exactly_one_export_do_operation_at_ordinal_1(self):
        addresses = self.text.split("Export Address Table -- Ordinal Base", 1)[1].split("\n\n", 1)[0]
        self.assertEqual(re.findall(r"\+base\[\s*(\d+)\]", addresses), ["1"])
        table = self.text.split("[Ordinal/Name Pointer] Table", 1)[1]
        names = re.findall(r"^\s+\[\s*\d+\]\s+(\S+)\s*$", table.split("\n\n", 1)[0], re.M)
        self.assertEqual(names, ["DoOperation"])

    def test_imports_only_system_modules_and_the_host(self):
        modules = {name.lower() for name in imports(self.text)}
        self.assertTrue(modules, "no import table found")
        self.assertLessEqual(modules, ALLOWED_MODULES, "unexpected modules: %s" % (modules - ALLOWED_MODULES))

    def test_imports_exactly_the_host_callbacks_by_name(self):
        if INDI:
            self.assertNotIn("ombrel.exe", {name.lower() for name in imports(self.text)})
            return
        host = [entries for name, entries in imports(self.text).items() if name.lower() == "ombrel.exe"]
        self.assertEqual(len(host), 1, "ombrel.exe is imported once")
        names = [name for _, name in host[0]]
        self.assertEqual(len(names), len(set(names)))
        self.assertEqual(set(names), HOST_CALLBACKS)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
