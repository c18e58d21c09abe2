#!/usr/bin/env python3
"""Whole-browser cost of Velmora's page beside the least web page that draws the same frame, in
one headless Chromium.

Velmora's page (the built site, served by scripts/serve-web.sh with the isolation headers) and
bench/web_points.html (the least page: 500 points erased and drawn with 1 x 1 fillRect calls on a
2D canvas, the gray box, then a 10 ms setTimeout; opened from a file) each open in a window of
their own, both visible, so each lives in a renderer process of its own. They then take turns in
short slices as bench/whole_program.py does: the page being measured runs while the other's
renderer is stopped (SIGSTOP), so neither draws in the other's slice and the machine's drift in
speed falls on both alike. Freezing a page through the DevTools protocol (Page lifecycle
"frozen") would not do: it pauses a page's task queues, but Velmora's render thread is a worker
looping in WebAssembly that never returns to its task queue, so it would keep drawing.

For each slice it measures the CPU of every Chromium process (the browser, the GPU process that
composites in software here, the utility processes and both renderers, from
/proc/PID/task/*/schedstat, nanoseconds), and the frames each page drew: the least page counts
its own; Velmora's are those its render thread finished, read from the page's count when it keeps
one (velmoraFrames()), otherwise counted as the render worker's sleeps (its voluntary context
switches; each frame ends in one Sleep(10)). The display frames each tab showed are counted too
(requestAnimationFrame callbacks of a script the bench adds).

Then it times starts in fresh windows: from asking for the page to the first whole frame on the
canvas (the gray box complete and stars drawn), seen by a script the bench adds that reads the
canvas at every display frame; and it reports each renderer's peak memory (VmHWM) and the sum
over every Chromium process.

Usage: bench/web_program.py [--site build/web/site] [--rounds 20] [--seconds 1] [--starts 5]
                            [--verbose]
"""
import argparse
import os
import shutil
import signal
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(REPO, "tests", "web"))
from browser import Chromium, Rpc, Server  # noqa: E402
from livelib import Session, check, wait_for  # noqa: E402
from whole_program import cpu_ns, status_field  # noqa: E402

# Counts the display frames the tab showed; and, once asked, watches the canvas for the first
# whole frame (the box complete and stars drawn), noting when it came.
WATCH = r"""
(() => {
  const bench = window.__bench = {shown: 0, firstWhole: null};
  const tick = () => { bench.shown++; requestAnimationFrame(tick); };
  requestAnimationFrame(tick);
  bench.watch = () => {
    const look = () => {
      const canvas = document.getElementById('screen');
      const outer = document.getElementById('window') || canvas;
      if (canvas && canvas.width > 0 && bench.firstWhole === null) {
        const ratio = devicePixelRatio;
        const r = outer.getBoundingClientRect();
        const w = Math.round(r.width * ratio), h = Math.round(r.height * ratio);
        const even = v => { const f = Math.floor(v); const d = v - f;
          return d > 0.5 || (d === 0.5 && f % 2) ? f + 1 : f; };
        const box = [even(w / 4), even(h / 4), even(w * 3 / 4), even(h * 3 / 4)];
        const scratch = document.createElement('canvas');
        scratch.width = canvas.width; scratch.height = canvas.height;
        const c = scratch.getContext('2d');
        c.drawImage(canvas, 0, 0);
        const data = c.getImageData(0, 0, canvas.width, canvas.height).data;
        const at = (x, y) => data[(y * canvas.width + x) * 4];
        let whole = box[2] < canvas.width && box[3] < canvas.height;
        for (let x = box[0]; whole && x <= box[2]; x++)
          whole = at(x, box[1]) === 128 && at(x, box[3]) === 128;
        for (let y = box[1]; whole && y <= box[3]; y++)
          whole = at(box[0], y) === 128 && at(box[2], y) === 128;
        let white = 0;
        for (let i = 0; whole && i < data.length; i += 4) if (data[i] === 255) white++;
        if (whole && white >= 100) { bench.firstWhole = performance.now(); return; }
      }
      requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
  };
})();
"""


def descendants(root):
    """The process and all its descendants, by /proc's parent links."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                parents[int(entry)] = int(fields[1])
            except (FileNotFoundError, ProcessLookupError, IndexError):
                pass
    found = {root}
    grew = True
    while grew:
        grew = False
        for pid, parent in parents.items():
            if parent in found and pid not in found:
                found.add(pid)
                grew = True
    return found


def renderers(root):
    found = set()
    for pid in descendants(root):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if b"--type=renderer" in f.read():
                    found.add(pid)
        except (FileNotFoundError, ProcessLookupError):
            pass
    return found


def busiest(pids, seconds=0.5):
    before = {pid: cpu_ns(pid) for pid in pids}
    time.sleep(seconds)
    return max(pids, key=lambda pid: cpu_ns(pid) - before[pid])


def worker_sleeps(pid):
    """Voluntary context switches of each thread of the renderer that runs a dedicated Web
    Worker (not a service worker)."""
    counts = {}
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/comm") as f:
                name = f.read().strip()
        except FileNotFoundError:
            continue
        if name.startswith("DedicatedWorker"):
            counts[task] = status_field(pid, "voluntary_ctxt_switches", task)
    return counts


class Tab:
    def __init__(self, kind, browser, url, ready):
        self.kind = kind
        self.browser = browser
        self.page = browser.window(url, WATCH)
        wait_for(lambda: self.page.evaluate(ready), 60, f"the {kind} page to run")
        self.renderer = None
        self.slices = []
        self.render_task = None

    def frames(self):
        if self.kind == "points":
            return self.page.evaluate("window.pointsFrames")
        counted = self.page.evaluate(
            "typeof velmoraFrames === 'function' ? velmoraFrames() : null")
        if counted is not None:
            self.frame_source = "the page's count"
            return counted
        self.frame_source = "the render worker's sleeps"
        check(self.render_task, "no count of Velmora's frames: no worker thread and no count")
        return status_field(self.renderer, "voluntary_ctxt_switches", self.render_task)

    def shown(self):
        return self.page.evaluate("window.__bench.shown")

    def stop(self):
        os.kill(self.renderer, signal.SIGSTOP)

    def resume(self):
        os.kill(self.renderer, signal.SIGCONT)

    def measure(self, root, settle, seconds):
        self.resume()
        time.sleep(settle)
        frames0, shown0 = self.frames(), self.shown()
        pids = descendants(root)
        cpu0 = {pid: cpu_ns(pid) for pid in pids}
        t0 = time.monotonic()
        time.sleep(seconds)
        t1 = time.monotonic()
        cpu1 = {pid: cpu_ns(pid) for pid in pids}
        frames1, shown1 = self.frames(), self.shown()
        self.stop()
        own = cpu1[self.renderer] - cpu0[self.renderer]
        total = sum(cpu1[pid] - cpu0[pid] for pid in pids)
        self.slices.append({"renderer_ns": own, "other_ns": total - own,
                            "frames": frames1 - frames0, "shown": shown1 - shown0,
                            "seconds": t1 - t0})

    def totals(self):
        frames = sum(s["frames"] for s in self.slices)
        seconds = sum(s["seconds"] for s in self.slices)
        renderer = sum(s["renderer_ns"] for s in self.slices) / 1e3 / frames
        other = sum(s["other_ns"] for s in self.slices) / 1e3 / frames
        return {"renderer_us": renderer, "other_us": other, "total_us": renderer + other,
                "fps": frames / seconds,
                "shown_fps": sum(s["shown"] for s in self.slices) / seconds}


def per_frame_us(slice_):
    return (slice_["renderer_ns"] + slice_["other_ns"]) / 1e3 / max(slice_["frames"], 1)


def time_starts(browser, url, starts):
    """Seconds from asking for the page to its first whole frame, for `starts` fresh windows
    (the first in this browser, the others with its caches warm)."""
    times = []
    for _ in range(starts):
        page = browser.window("about:blank", WATCH + "window.__bench.watch();")
        asked = page.evaluate("performance.timeOrigin + performance.now()")
        page.call("Page.navigate", url=url)
        wait_for(lambda: page.evaluate(
            "window.__bench && window.__bench.firstWhole !== null && location.href !== "
            "'about:blank'"), 60, "the first whole frame", interval=0.05)
        first = page.evaluate("performance.timeOrigin + window.__bench.firstWhole")
        times.append((first - asked) / 1000)
        browser.close_window(page)
    return times


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--site", default=os.path.join(REPO, "build", "web", "site"))
    parser.add_argument("--rounds", type=int, default=20, help="slices of each page")
    parser.add_argument("--seconds", type=float, default=1, help="length of one slice")
    parser.add_argument("--settle", type=float, default=0.2,
                        help="time a resumed page runs before its slice is measured")
    parser.add_argument("--warmup", type=float, default=2)
    parser.add_argument("--starts", type=int, default=5, help="starts of each page to time")
    parser.add_argument("--verbose", action="store_true", help="print every slice")
    args = parser.parse_args()

    with Session() as session:
        points_dir = os.path.join(session.tmp, "points")
        os.mkdir(points_dir)
        shutil.copy(os.path.join(HERE, "web_points.html"), os.path.join(points_dir, "index.html"))
        server = Server(session, args.site)
        points_url = "file://" + os.path.join(points_dir, "index.html")
        browser = BenchBrowser(session)

        # Starts first, before the slices' windows exist.
        start_times = {"velmora": time_starts(browser, server.url, args.starts),
                       "points": time_starts(browser, points_url, args.starts)}

        # Velmora's renderer: the one that runs its threads' workers. It may have been started
        # before the page: the process its service worker runs in, kept since the starts.
        known = renderers(browser.proc.pid)
        velmora = Tab("velmora", browser, server.url, "document.body.dataset.state === 'running'")
        velmora.renderer = busiest({pid for pid in renderers(browser.proc.pid)
                                    if worker_sleeps(pid)})
        known |= {velmora.renderer}
        points = Tab("points", browser, points_url, "window.pointsFrames > 0")
        points.renderer = busiest(renderers(browser.proc.pid) - known)
        check(velmora.renderer != points.renderer, "both pages share one renderer process")
        tabs = [velmora, points]

        # Velmora's render worker: the worker thread that sleeps most often.
        before = worker_sleeps(velmora.renderer)
        time.sleep(1)
        after = worker_sleeps(velmora.renderer)
        rates = {t: after[t] - before.get(t, 0) for t in after}
        velmora.render_task = max(rates, key=rates.get) if rates else None
        if args.verbose:
            print(f"Velmora's renderer {velmora.renderer}: its workers' sleeps a second "
                  f"{sorted(rates.values(), reverse=True)}; the render worker is thread "
                  f"{velmora.render_task}", flush=True)

        for tab in tabs:
            tab.stop()
        try:
            for tab in tabs:
                tab.resume()
                time.sleep(args.warmup)
                tab.stop()
            for round_ in range(args.rounds):
                for tab in tabs:
                    tab.measure(browser.proc.pid, args.settle, args.seconds)
                    if args.verbose:
                        s = tab.slices[-1]
                        print(f"round {round_ + 1:2d} {tab.kind:8s} renderer "
                              f"{s['renderer_ns'] / 1e6:6.1f} ms  others "
                              f"{s['other_ns'] / 1e6:6.1f} ms  {s['frames']:4d} frames "
                              f"{s['shown']:4d} shown  {per_frame_us(s):7.1f} us/frame",
                              flush=True)
        finally:
            for tab in tabs:
                tab.resume()
        peaks = {tab.kind: status_field(tab.renderer, "VmHWM") / 1024 for tab in tabs}
        everything = sum(status_field(pid, "VmHWM") for pid in
                         descendants(browser.proc.pid)) / 1024

    print(f"{args.rounds} alternating slices of {args.seconds:g} s each; Velmora's frames from "
          f"{velmora.frame_source}\n")
    print(f"{'page':8s} {'renderer/frame':>15s} {'others/frame':>13s} {'total/frame':>12s}"
          f" {'frames/s':>9s} {'shown/s':>8s} {'renderer peak':>14s}")
    totals = {}
    for tab in tabs:
        t = totals[tab.kind] = tab.totals()
        print(f"{tab.kind:8s} {t['renderer_us']:12.1f} us {t['other_us']:10.1f} us"
              f" {t['total_us']:9.1f} us {t['fps']:9.1f} {t['shown_fps']:8.1f}"
              f" {peaks[tab.kind]:10.1f} MiB")
    print(f"\npeak RSS summed over every Chromium process (shared pages counted in each): "
          f"{everything:.0f} MiB")
    paired = [per_frame_us(v) / per_frame_us(p) for v, p in zip(velmora.slices, points.slices)]
    quartiles = statistics.quantiles(paired, n=4)
    print(f"ratio velmora / points (all Chromium processes' CPU per frame): "
          f"{totals['velmora']['total_us'] / totals['points']['total_us']:.2f} over all slices; "
          f"paired slices median {statistics.median(paired):.2f} "
          f"(quartiles {quartiles[0]:.2f}..{quartiles[2]:.2f})")
    for kind, times in start_times.items():
        print(f"{kind}: first whole frame {times[0]:.2f} s after asking for the page in a fresh "
              f"browser; median of the next {len(times) - 1}: "
              f"{statistics.median(times[1:]) if len(times) > 1 else float('nan'):.2f} s")


class BenchBrowser(Chromium):
    """Chromium with pages in windows of their own, so that every page is visible at once."""

    def __init__(self, session):
        super().__init__(session)
        with open(os.path.join(self.profile, "DevToolsActivePort")) as f:
            path = f.read().split()[1]
        self.rpc = Rpc(f"ws://127.0.0.1:{self.port}{path}")
        session.closers.append(self.rpc.close)

    def window(self, url, script):
        target = self.rpc.call("Target.createTarget", {"url": "about:blank", "newWindow": True})
        page = self.attach(target["targetId"])
        page.call("Page.addScriptToEvaluateOnNewDocument", source=script)
        if url != "about:blank":
            page.open(url)
        else:
            page.evaluate(script)
        check(page.evaluate("document.visibilityState") == "visible", "a window is hidden")
        return page

    def close_window(self, page):
        page.rpc.close()
        self.pages.remove(page)
        self.rpc.call("Target.closeTarget", {"targetId": page.target_id})


if __name__ == "__main__":
    sys.exit(main())
