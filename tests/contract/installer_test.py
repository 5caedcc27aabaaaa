#!/usr/bin/env python3
"""The Windows installer under Wine, as an administrator's script runs it, per user and
for every user: a silent install into a folder and a plug-in folder given on the command
line puts every file of the package where it belongs, with its Start-menu entries and its
Add/Remove Programs entry; the installed host runs the installed plug-ins; the silent uninstall removes what
the install put there and leaves the user's settings; and the same package gives the same
installer bytes.

usage: installer_test.py CONTENTS GUIDE WORK [--installer SETUP.exe]
Without --installer, makes the package's files and the installer into WORK first (twice, with a
quicker compressor than the shipped one).
Runs Wine in the prefix and on the display of its environment (scripts/in-lane)."""
import argparse
import os
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
WINE_RUN = os.path.join(ROOT, "scripts", "wine-run")
# Folders without spaces: wine quotes an argument that has one, and an NSIS /D= must not be quoted.
FOLDER = r"C:\installer-test\TC"
PLUGINS = r"C:\installer-test\planetarium\plugins"
UNINSTALL_KEY = r"Software\Microsoft\Windows\CurrentVersion\Uninstall\TelescopeController"
PRODUCT_KEY = r"Software\Telescope Controller"
# Per user (the default) and for every user: the option, the keys' root, the Start menu's folder.
MODES = [("per user", [], "HKCU", "%APPDATA%"), ("for every user", ["/AllUsers"], "HKLM", "%ProgramData%")]


def make_installer(contents, guide, work, name, shipped=True):
    """The installer of a fresh package. Not shipped: compressed with zlib, a quarter of
    lzma's processor time, which changes none of what is checked here (the files as
    installed, the keys, the links, two builds' bytes agreeing); scripts/package checks
    the shipped compressor's installer, installed and made again, with --installer."""
    stage = os.path.join(work, "stage")
    subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "make-package.py"), contents, guide,
                    os.path.join(work, "dist"), stage], check=True, capture_output=True)
    version = next(l.split("\t")[1].strip() for l in open(contents, encoding="utf-8") if l.startswith("version\t"))
    out = os.path.join(work, name)
    compressor = [] if shipped else ["-XSetCompressor /FINAL /SOLID zlib"]
    subprocess.run(["makensis", "-V1", *compressor, f"-DVERSION={version}", f"-DSTAGE={stage}", f"-DOUTFILE={out}",
                    os.path.join(ROOT, "packaging", "installer.nsi")], check=True)
    return out, stage


def wine(*args, timeout=90):
    return subprocess.run(["bash", WINE_RUN, *args], capture_output=True, text=True, timeout=timeout)


def unix(path):
    """A C:\\ path as the prefix's file."""
    return os.path.join(os.environ["WINEPREFIX"], "drive_c", *path[3:].split("\\"))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def files_under(folder):
    return sorted(os.path.relpath(os.path.join(d, f), folder) for d, _, fs in os.walk(folder) for f in fs)


class Installer(unittest.TestCase):
    def setUp(self):
        shutil.rmtree(unix(r"C:\installer-test"), ignore_errors=True)
        self.appdata = wine("cmd", "/c", "echo", "%APPDATA%").stdout.strip()
        self.settings = unix(self.appdata + r"\Telescope Controller")

    def menu_of(self, folder_variable):
        folder = wine("cmd", "/c", "echo", folder_variable).stdout.strip()
        return unix(folder + r"\Microsoft\Windows\Start Menu\Programs\Telescope Controller")

    def tearDown(self):
        shutil.rmtree(unix(r"C:\installer-test"), ignore_errors=True)
        for _, _, root, menu in MODES:
            shutil.rmtree(self.menu_of(menu), ignore_errors=True)
            wine("reg", "delete", f"{root}\\{UNINSTALL_KEY}", "/f")
            wine("reg", "delete", f"{root}\\{PRODUCT_KEY}", "/f")

    def test_silent_install_run_and_uninstall(self):
        for mode, options, root, menu_folder in MODES:
            with self.subTest(mode):
                self.install_run_and_uninstall(options, root, self.menu_of(menu_folder))

    def install_run_and_uninstall(self, options, root, menu):
        result = wine(SETUP, "/S", *options, f"/PLUGINDIR={PLUGINS}", f"/D={FOLDER}")
        self.assertEqual(result.returncode, 0, result.stderr)
        # Every file of the package in the program's folder, but the mount plug-in, which is
        # in the planetarium's, and the uninstaller beside them.
        packaged = [f for f in files_under(STAGE) if f != os.path.join("plugin", "TelescopeMount.plug")]
        self.assertEqual(files_under(unix(FOLDER)), sorted(packaged + ["Uninstall.exe"]))
        self.assertEqual(files_under(unix(PLUGINS)), ["TelescopeMount.plug"])
        self.assertEqual(read(unix(PLUGINS + r"\TelescopeMount.plug")),
                         read(os.path.join(STAGE, "plugin", "TelescopeMount.plug")))
        self.assertEqual(sorted(os.listdir(menu)),
                         ["Licences.lnk", "Plug-in kit.lnk", "Settings folder.lnk", "Telescopes.lnk", "Uninstall.lnk",
                          "User's guide.lnk"])
        entry = wine("reg", "query", f"{root}\\{UNINSTALL_KEY}").stdout
        for value in ("DisplayName    REG_SZ    Telescope Controller", f"DisplayVersion    REG_SZ    {VERSION}",
                      f"InstallLocation    REG_SZ    {FOLDER}", "QuietUninstallString"):
            self.assertIn(value, entry)
        remembered = wine("reg", "query", f"{root}\\{PRODUCT_KEY}", "/v", "PluginFolder").stdout
        self.assertIn(PLUGINS, remembered)

        # The installed host runs the installed plug-ins: the sample by default, the mount by its path.
        session = unix(r"C:\installer-test\session.txt")
        with open(session, "w") as f:
            f.write("menu\n")
        for plugin in ([], [PLUGINS + r"\TelescopeMount.plug"]):
            with self.subTest(plugin=plugin or "default"):
                run = wine(FOLDER + r"\host\ombrel.exe", "--session", r"C:\installer-test\session.txt", *plugin)
                self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
                self.assertIn("menu", run.stdout)
        os.remove(session)

        # The user's settings, which the uninstall leaves (a file of this test's own: other
        # tests in the prefix write and remove TelescopeMount.ini there).
        os.makedirs(self.settings, exist_ok=True)
        ini = os.path.join(self.settings, "InstallerTest.ini")
        with open(ini, "w") as f:
            f.write("[Server]\r\nHost=mount\r\n")
        try:
            # In place (_?=), so that it returns when done: it cannot delete its own file then.
            result = wine(FOLDER + r"\Uninstall.exe", "/S", f"_?={FOLDER}")
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(files_under(unix(FOLDER)), ["Uninstall.exe"])
            self.assertFalse(os.path.exists(unix(PLUGINS)))
            self.assertFalse(os.path.exists(menu))
            self.assertNotEqual(wine("reg", "query", f"{root}\\{UNINSTALL_KEY}").returncode, 0)
            self.assertNotEqual(wine("reg", "query", f"{root}\\{PRODUCT_KEY}").returncode, 0)
            self.assertTrue(os.path.exists(ini))
        finally:
            if os.path.exists(ini):
                os.remove(ini)
            shutil.rmtree(unix(r"C:\installer-test"), ignore_errors=True)

    def test_an_uninstaller_outside_its_folder_deletes_nothing(self):
        self.assertEqual(wine(SETUP, "/S", f"/PLUGINDIR={PLUGINS}", f"/D={FOLDER}").returncode, 0)
        before = files_under(unix(FOLDER))
        result = wine(FOLDER + r"\Uninstall.exe", "/S", r"_?=C:\installer-test")
        self.assertNotEqual(result.returncode, 0)
        self.assertEqual(files_under(unix(FOLDER)), before)
        self.assertEqual(files_under(unix(PLUGINS)), ["TelescopeMount.plug"])


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("contents")
    parser.add_argument("guide")
    parser.add_argument("work")
    parser.add_argument("--installer")
    ARGS, rest = parser.parse_known_args()
    shutil.rmtree(ARGS.work, ignore_errors=True)
    os.makedirs(ARGS.work)
    VERSION = next(l.split("\t")[1].strip() for l in open(ARGS.contents, encoding="utf-8") if l.startswith("version\t"))
    SETUP, STAGE = make_installer(ARGS.contents, ARGS.guide, ARGS.work, "setup.exe", shipped=bool(ARGS.installer))
    if ARGS.installer:
        # The installer given must be the one this package makes, byte for byte.
        if read(ARGS.installer) != read(SETUP):
            sys.exit(f"{ARGS.installer}: not the bytes that the same package gives again")
        SETUP = ARGS.installer
    else:
        again, _ = make_installer(ARGS.contents, ARGS.guide, os.path.join(ARGS.work, "again"), "setup.exe", shipped=False)
        if read(again) != read(SETUP):
            sys.exit("the same package gave two installers of different bytes")
    unittest.main(argv=[sys.argv[0]] + rest)
