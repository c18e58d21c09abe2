#!/usr/bin/env python3
"""Builds the Debian package with CPack and checks it as a distribution would, then installs it,
starts the installed program the way the menu does, closes it and removes the package.

Needs root (or password-less sudo) for dpkg; skips with status 77 without.
Usage: package_test.py BUILD_DIR VERSION [--screenshot PATH]
"""

import argparse
import configparser
import contextlib
import fcntl
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
from xdesktop import DEADLINE, Desktop, wait_for

SKIP = 77
GRAY = (0x80, 0x80, 0x80)
ICON_SIZES = (16, 32, 48, 64, 128, 256)
METAINFO = "usr/share/metainfo/io.github.velmora.velmora.metainfo.xml"
DESKTOP_ENTRY = "usr/share/applications/velmora.desktop"
EXPECTED_FILES = {
    "usr/bin/velmora",
    DESKTOP_ENTRY,
    METAINFO,
    "usr/share/icons/hicolor/scalable/apps/velmora.svg",
    "usr/share/man/man6/velmora.6.gz",
    "usr/share/doc/velmora/copyright",
    "usr/share/doc/velmora/changelog.gz",
} | {f"usr/share/icons/hicolor/{s}x{s}/apps/velmora.png" for s in ICON_SIZES}


def run(argv, **kwargs):
    result = subprocess.run(argv, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        raise AssertionError(f"{' '.join(argv)} failed ({result.returncode}):\n"
                             f"{result.stdout}{result.stderr}")
    return result.stdout


def as_root(argv):
    return argv if os.geteuid() == 0 else ["sudo", "-n", *argv]


def build_package(build_dir, out_dir, version):
    run(["cpack", "-G", "DEB", "--config", os.path.join(build_dir, "CPackConfig.cmake"),
         "-B", out_dir])
    deb = os.path.join(out_dir, f"velmora_{version}_amd64.deb")
    assert os.path.isfile(deb), f"no {os.path.basename(deb)} in {os.listdir(out_dir)}"
    return deb


def check_control(deb, version):
    field = lambda name: run(["dpkg-deb", "-f", deb, name]).strip()
    assert field("Package") == "velmora" and field("Version") == version
    assert field("Architecture") == "amd64"
    # Computed from the binary by dpkg-shlibdeps, not written by hand.
    depends = field("Depends")
    for library in ("libsdl2-2.0-0", "libx11-6", "libc6", "libstdc++6"):
        assert library in depends, f"Depends lacks {library}: {depends}"
    recommends = field("Recommends")
    assert recommends == "libdecor-0-plugin-1-cairo", f"Recommends: {recommends!r}"
    assert "<" in field("Maintainer") and field("Section") and field("Description")


def check_contents(root):
    files = {os.path.relpath(os.path.join(d, f), root)
             for d, _, names in os.walk(root) for f in names}
    missing, extra = EXPECTED_FILES - files, files - EXPECTED_FILES
    assert not missing and not extra, f"missing {sorted(missing)}, unexpected {sorted(extra)}"
    for size in ICON_SIZES:
        png = os.path.join(root, f"usr/share/icons/hicolor/{size}x{size}/apps/velmora.png")
        got = run(["identify", "-format", "%wx%h", png])
        assert got == f"{size}x{size}", f"{size} px icon is {got}"


def read_desktop_entry(path):
    entry = configparser.ConfigParser(interpolation=None)
    entry.optionxform = str
    entry.read(path)
    return entry["Desktop Entry"]


def check_metadata(root, version):
    desktop = os.path.join(root, DESKTOP_ENTRY)
    metainfo = os.path.join(root, METAINFO)
    run(["desktop-file-validate", desktop])
    run(["appstreamcli", "validate", "--no-net", metainfo])
    # The tree as installed: file names, the launchable's desktop entry, the icon.
    run(["appstreamcli", "validate-tree", "--no-net", root])

    component = ET.parse(metainfo).getroot()
    launchable = component.find("launchable[@type='desktop-id']").text
    assert launchable == os.path.basename(desktop), f"launchable {launchable}"
    newest = component.find("releases/release").get("version")
    assert newest == version, f"metadata's newest release is {newest}, the package {version}"
    assert component.find("screenshots/screenshot/image") is not None

    entry = read_desktop_entry(desktop)
    assert entry["Name"] == "Velmora" and entry["Icon"] == "velmora"
    assert entry["StartupWMClass"] == "velmora"


def check_lintian(deb):
    result = subprocess.run(["lintian", "--fail-on", "error", deb], capture_output=True, text=True)
    print(result.stdout, end="")
    assert result.returncode == 0, f"lintian reports errors:\n{result.stdout}{result.stderr}"


@contextlib.contextmanager
def installed(deb):
    """The package installed for the duration; one test run at a time holds dpkg."""
    with open(os.path.join(tempfile.gettempdir(), "velmora-package-test.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        dpkg(["-i", deb])
        try:
            yield
        finally:
            dpkg(["-r", "velmora"])


def dpkg(args):
    """dpkg, waiting (with a deadline) while someone else's apt or dpkg holds its lock."""
    end = time.monotonic() + 5 * DEADLINE
    while True:
        result = subprocess.run(as_root(["dpkg", *args]), capture_output=True, text=True)
        if result.returncode == 0:
            return
        if "lock" not in result.stderr or time.monotonic() >= end:
            raise AssertionError(f"dpkg {' '.join(args)} failed:\n{result.stderr}")
        time.sleep(1)


def icon_argb(png):
    """The words of an _NET_WM_ICON (width, height, ARGB pixels) for a PNG."""
    size = run(["identify", "-format", "%w %h", png]).split()
    raw = subprocess.run(["convert", png, "-depth", "8", "rgba:-"], capture_output=True,
                         check=True).stdout
    pixels = [raw[i + 3] << 24 | raw[i] << 16 | raw[i + 1] << 8 | raw[i + 2]
              for i in range(0, len(raw), 4)]
    return [int(size[0]), int(size[1]), *pixels]


def check_installed_program(screenshot):
    entry = read_desktop_entry("/" + DESKTOP_ENTRY)
    command = [arg for arg in shlex.split(entry["Exec"]) if not arg.startswith("%")]
    with Desktop() as desktop:
        found = shutil.which(command[0], path=desktop.env.get("PATH"))
        assert found == "/usr/bin/velmora", f"the menu's command {command[0]} is {found}"
        process = desktop.start(command)
        window = desktop.window_of(process)

        wm_class = desktop.run(["xprop", "-id", window, "WM_CLASS"])
        assert f'"{entry["StartupWMClass"]}"' in wm_class, wm_class
        # The window shows the installed artwork: the icon SDL hands the window manager is the
        # 48 px rendering, pixel for pixel.
        shown = desktop.cardinals(window, "_NET_WM_ICON")
        assert shown == icon_argb("/usr/share/icons/hicolor/48x48/apps/velmora.png"), (
            f"the window's icon ({shown[:2]}) differs from the installed 48 px icon")
        if screenshot:
            wait_for("the first frame", lambda: desktop.client_pixels(window).where(GRAY))
            desktop.screenshot(window, screenshot)

        status = desktop.close(window, process)
        assert status == 0, f"exit status {status}: {process.stderr.read()}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("version")
    parser.add_argument("--screenshot")
    args = parser.parse_args()

    if os.geteuid() != 0 and subprocess.run(["sudo", "-n", "true"],
                                            capture_output=True).returncode != 0:
        print("needs root or password-less sudo to install the package: skipped")
        return SKIP

    with tempfile.TemporaryDirectory() as work:
        deb = build_package(args.build_dir, work, args.version)
        check_control(deb, args.version)
        root = os.path.join(work, "root")
        run(["dpkg-deb", "-x", deb, root])
        check_contents(root)
        check_metadata(root, args.version)
        check_lintian(deb)
        with installed(deb):
            check_installed_program(args.screenshot)
        leftovers = [f for f in EXPECTED_FILES if os.path.exists("/" + f)]
        assert not leftovers, f"dpkg -r left {leftovers}"
    print(f"velmora_{args.version}_amd64.deb: built, validated, installed, ran, removed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
