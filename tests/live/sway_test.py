#!/usr/bin/env python3
"""The fixed-size window under sway, a tiling Wayland compositor, on its headless backend: it
must float at its own size rather than fill a tile, and draw. sway refuses to run as root, so
when the test runs as root, sway and the program run as the unprivileged user `nobody`.

usage: sway_test.py {floats|close} VELMORA
  floats  then ended by SIGTERM
  close   then closed by the compositor (sway's `kill`, xdg-shell's close), within the close
          bound as a signal
"""

import glob
import json
import os
import pwd
import shutil
import signal
import subprocess
import sys
import tempfile

from livelib import (BLACK, CLIENT, CLOSE_BOUND, GRAY, START_DEADLINE, WHITE, box_for, check,
                     check_clean_exit, drawn_client, Image, main, outline, Session, time_to_exit,
                     wait_for)

OUTPUT = (1280, 800)

# No Xwayland (nothing of X11 is wanted here) and a plain blue background that nothing of the
# program's black, white and gray can be mistaken for.
SWAY_CONFIG = f"""\
xwayland disable
output * resolution {OUTPUT[0]}x{OUTPUT[1]} bg #0000c0 solid_color
"""

HERE = os.path.dirname(os.path.abspath(__file__))


def unprivileged_user():
    """Who runs sway and the program: this user unless it is root, else `nobody`."""
    if os.geteuid() != 0:
        return None
    try:
        return pwd.getpwnam("nobody")
    except KeyError:
        raise AssertionError("no user `nobody` to run sway as") from None


def velmora_node(tree):
    """The program's node in sway's tree, or None."""
    nodes = [tree]
    while nodes:
        node = nodes.pop()
        if node.get("app_id") == "velmora":
            return node
        nodes += node.get("nodes", []) + node.get("floating_nodes", [])
    return None


def case_floats(exe, close_by_compositor=False):
    user = unprivileged_user()
    with Session() as session:
        # The session's own directory is private to this user; sway's user needs one of its own,
        # holding everything it and the program read.
        home = tempfile.mkdtemp(prefix="velmora-sway-")
        try:
            if user:
                os.chown(home, user.pw_uid, user.pw_gid)
            config = os.path.join(home, "config")
            with open(config, "w") as out:
                out.write(SWAY_CONFIG)
            program = os.path.join(home, "velmora")
            shutil.copy(exe, program)
            suppressions = os.path.join(home, "wayland-tsan.supp")
            shutil.copy(os.path.join(HERE, "wayland-tsan.supp"), suppressions)
            for path in (config, program, suppressions):
                os.chmod(path, 0o755)

            base = {k: v for k, v in os.environ.items()
                    if k not in ("DISPLAY", "WAYLAND_DISPLAY", "SWAYSOCK", "SDL_VIDEODRIVER")}
            base.update(XDG_RUNTIME_DIR=home, HOME=home)
            sway_env = dict(base, WLR_BACKENDS="headless", WLR_RENDERER="pixman",
                            WLR_LIBINPUT_NO_DEVICES="1")
            sway = session.start("sway", ["sway", "--config", config], env=sway_env, user=user)

            def sway_ready():
                check(sway.poll() is None, f"sway exited with {sway.returncode}")
                sockets = glob.glob(os.path.join(home, "sway-ipc.*.sock"))
                displays = [p for p in glob.glob(os.path.join(home, "wayland-*"))
                            if not p.endswith(".lock")]
                return sockets and displays and (sockets[0], os.path.basename(displays[0]))
            swaysock, wayland_display = wait_for(sway_ready, START_DEADLINE, "sway's sockets")
            client_env = dict(base, WAYLAND_DISPLAY=wayland_display, SWAYSOCK=swaysock)

            def as_user(*argv):
                done = subprocess.run(argv, env=client_env, stdin=subprocess.DEVNULL,
                                      capture_output=True, timeout=30,
                                      **({} if user is None else
                                         dict(user=user.pw_uid, group=user.pw_gid,
                                              extra_groups=[])))
                return done.stdout if done.returncode == 0 else b""

            env = dict(client_env)
            env.pop("LSAN_OPTIONS", None)  # leaks are not looked for here, see below
            # As in the weston test: the libraries under SDL's Wayland backend are not
            # instrumented, and SDL 2.26 leaks there by itself.
            env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + " detect_leaks=0").strip()
            env["TSAN_OPTIONS"] = (env.get("TSAN_OPTIONS", "") +
                                   " suppressions=" + suppressions).strip()
            proc = session.start_velmora(program, env, user=user)

            def floating():
                check(proc.poll() is None, f"velmora exited with {proc.returncode}")
                tree = as_user("swaymsg", "-t", "get_tree", "--raw")
                node = velmora_node(json.loads(tree)) if tree else None
                return node if node and node["type"] == "floating_con" else None
            try:
                node = wait_for(floating, START_DEADLINE, "the window to float")
            except AssertionError as failure:
                tree = as_user("swaymsg", "-t", "get_tree", "--raw")
                node = velmora_node(json.loads(tree)) if tree else None
                shown = node and (node["type"], node["window_rect"])
                raise type(failure)(f"{failure}: {shown}") from None
            client = node["window_rect"]
            check((client["width"], client["height"]) == CLIENT,
                  f"floats at {client['width']}x{client['height']}, not {CLIENT}")

            # No frame extents on Wayland: the outer size is the client size. The window is
            # found on the screen by its gray box.
            box = box_for(CLIENT)
            shot = os.path.join(home, "shot.ppm")

            def drawn():
                check(proc.poll() is None, f"velmora exited with {proc.returncode}")
                if os.path.exists(shot):
                    os.remove(shot)
                as_user("grim", "-t", "ppm", shot)
                try:
                    with open(shot, "rb") as data:
                        image = Image.from_ppm(data.read())
                except (OSError, AssertionError, IndexError, ValueError):
                    return None
                return drawn_client(image, box)
            window = wait_for(drawn, START_DEADLINE, "the window's stars and gray box")
            check(set(window.positions(GRAY)) == outline(*box),
                  "gray pixels other than the box's in the window")
            colours = window.colours()
            check(set(colours) <= {BLACK, WHITE, GRAY},
                  f"colours other than black, white and gray in the window: "
                  f"{colours.most_common(8)}")

            print(f"floats at {CLIENT[0]}x{CLIENT[1]} and draws")
            if close_by_compositor:
                took = time_to_exit(proc, lambda: as_user("swaymsg", "[app_id=velmora]", "kill"))
                check_clean_exit(proc)
                check(took <= CLOSE_BOUND, f"velmora ended {took:.3f} s after sway's close, "
                      f"more than {CLOSE_BOUND} s")
                print(f"closed by sway: ended after {took:.3f} s")
            else:
                os.kill(proc.pid, signal.SIGTERM)
                check_clean_exit(proc)
        finally:
            for proc in reversed(session.processes):
                session._end(proc)
            shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main({"floats": case_floats,
                   "close": lambda exe: case_floats(exe, close_by_compositor=True)}, sys.argv))
