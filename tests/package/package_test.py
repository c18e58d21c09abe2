#!/usr/bin/env python3
"""Builds the Debian package with CPack and either checks it as a distribution would (`checks`),
or installs it, starts the installed program the way the menu does, closes it and removes the
package (`installed`).

`installed` needs root (or password-less sudo) for dpkg, and skips with status 77 without.
Usage: package_test.py {checks|installed} BUILD_DIR VERSION [--screenshot PATH]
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
from xdesktop import START_DEADLINE, Desktop, LiveTestFailure, check, errors, wait_for

SKIP = 77
DPKG_LOCK_DEADLINE = 150.0  # someone else's apt run may hold dpkg for a while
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
    check(result.returncode == 0, f"{' '.join(argv)} failed ({result.returncode}):\n"
                                  f"{result.stdout}{result.stderr}")
    return result.stdout


def as_root(argv):
    return argv if os.geteuid() == 0 else ["sudo", "-n", *argv]


def build_package(build_dir, out_dir, version):
    run(["cpack", "-G", "DEB", "--config", os.path.join(build_dir, "CPackConfig.cmake"),
         "-B", out_dir])
    deb = os.path.join(out_dir, f"velmora_{version}_amd64.deb")
    check(os.path.isfile(deb), f"no {os.path.basename(deb)} in {os.listdir(out_dir)}")
    return deb


def check_control(deb, version):
    field = lambda name: run(["dpkg-deb", "-f", deb, name]).strip()
    for name, value in (("Package", "velmora"), ("Version", version), ("Architecture", "amd64")):
        check(field(name) == value, f"{name}: {field(name)!r}, not {value!r}")
    # Computed from the binary by dpkg-shlibdeps, not written by hand.
    depends = field("Depends")
    for library in ("libxcb1", "libx11-6", "libwayland-client0", "libdecor-0-0", "libxkbcommon0",
                    "libc6", "libstdc++6"):
        check(library in depends, f"Depends lacks {library}: {depends}")
    check("sdl" not in depends.lower(), f"Depends names SDL: {depends}")
    recommends = field("Recommends")
    check(recommends == "libdecor-0-plugin-1-cairo", f"Recommends: {recommends!r}")
    check("<" in field("Maintainer"), f"Maintainer without an address: {field('Maintainer')!r}")
    for name in ("Section", "Description"):
        check(field(name), f"no {name}")


def check_contents(root):
    files = {os.path.relpath(os.path.join(d, f), root)
             for d, _, names in os.walk(root) for f in names}
    missing, extra = EXPECTED_FILES - files, files - EXPECTED_FILES
    check(not missing and not extra, f"missing {sorted(missing)}, unexpected {sorted(extra)}")
    for size in ICON_SIZES:
        png = os.path.join(root, f"usr/share/icons/hicolor/{size}x{size}/apps/velmora.png")
        got = run(["identify", "-format", "%wx%h", png])
        check(got == f"{size}x{size}", f"{size} px icon is {got}")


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
    check(launchable == os.path.basename(desktop), f"launchable {launchable}")
    newest = component.find("releases/release").get("version")
    check(newest == version, f"metadata's newest release is {newest}, the package {version}")
    check(component.find("screenshots/screenshot/image") is not None, "no screenshot")

    entry = read_desktop_entry(desktop)
    for key, value in (("Name", "Velmora"), ("Icon", "velmora"), ("StartupWMClass", "velmora")):
        check(entry.get(key) == value, f"desktop entry's {key}: {entry.get(key)!r}")


def check_lintian(deb):
    result = subprocess.run(["lintian", "--fail-on", "error", deb], capture_output=True, text=True)
    print(result.stdout, end="")
    check(result.returncode == 0, f"lintian reports errors:\n{result.stdout}{result.stderr}")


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
    end = time.monotonic() + DPKG_LOCK_DEADLINE
    while True:
        result = subprocess.run(as_root(["dpkg", *args]), capture_output=True, text=True)
        if result.returncode == 0:
            return
        check("lock" in result.stderr and time.monotonic() < end,
              f"dpkg {' '.join(args)} failed:\n{result.stderr}")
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
        check(found == "/usr/bin/velmora", f"the menu's command {command[0]} is {found}")
        process = desktop.launch(command)
        window = desktop.window_of(process)

        wm_class = desktop.run(["xprop", "-id", window, "WM_CLASS"])
        check(f'"{entry["StartupWMClass"]}"' in wm_class, f"WM_CLASS {wm_class}")
        # The window shows the installed artwork: the icon the window hands the window manager is
        # the 48 px rendering, pixel for pixel.
        shown = desktop.cardinals(window, "_NET_WM_ICON")
        check(shown == icon_argb("/usr/share/icons/hicolor/48x48/apps/velmora.png"),
              f"the window's icon ({shown[:2]}) differs from the installed 48 px icon")
        if screenshot:
            wait_for(lambda: desktop.client_pixels(window).where(GRAY), START_DEADLINE,
                     "the first frame")
            desktop.screenshot(window, screenshot)

        status = desktop.close(window, process)
        check(status == 0, f"exit status {status}: {errors(process)}")


def may_be_root():
    if os.geteuid() == 0:
        return True
    try:
        return subprocess.run(["sudo", "-n", "true"], capture_output=True).returncode == 0
    except OSError:  # no sudo to be had
        return False


def checks(deb, work, version):
    check_control(deb, version)
    root = os.path.join(work, "root")
    run(["dpkg-deb", "-x", deb, root])
    check_contents(root)
    check_metadata(root, version)
    check_lintian(deb)
    print(f"{os.path.basename(deb)}: built and validated")


def installed_run(deb, screenshot):
    with installed(deb):
        check_installed_program(screenshot)
    leftovers = [f for f in EXPECTED_FILES if os.path.exists("/" + f)]
    check(not leftovers, f"dpkg -r left {leftovers}")
    print(f"{os.path.basename(deb)}: installed, ran, removed")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("part", choices=("checks", "installed"))
    parser.add_argument("build_dir")
    parser.add_argument("version")
    parser.add_argument("--screenshot")
    args = parser.parse_args()

    if args.part == "installed" and not may_be_root():
        print("needs root or password-less sudo to install the package: skipped")
        return SKIP
    try:
        with tempfile.TemporaryDirectory() as work:
            deb = build_package(args.build_dir, work, args.version)
            if args.part == "checks":
                checks(deb, work, args.version)
            else:
                installed_run(deb, args.screenshot)
    except LiveTestFailure as failure:
        print(f"FAIL {args.part}: {failure}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
