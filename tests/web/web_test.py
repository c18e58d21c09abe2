#!/usr/bin/env python3
"""Live tests of the page in real browsers: headless Chromium over its DevTools protocol, and
Firefox ESR over WebDriver BiDi, the page served by scripts/serve-web.sh (with the isolation
headers, or without them for the service worker), or opened from a file.

A group shares one browser, and one server, for its cases: a browser start costs more than most
cases. Each case reports PASS or FAIL by name; the group fails if any case does.

usage: web_test.py GROUP SITE [--case NAME] [--screenshots DIR]
  GROUP  chromium | hidpi | service-worker | offline | file | firefox | server | phone | page
  SITE   the built site folder (build/web/site)
"""

import argparse
import collections
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import time
import types
import urllib.error

from browser import REPO, SHIFT, Chromium, FaultyHost, Firefox, Server, png_image
from livelib import (BLACK, CLIENT, GRAY, WHITE, Image, LiveTestFailure, Session, box_for,
                     check, outline, wait_for)

START_DEADLINE = 30.0
# What the user sees: the close button ends the render thread and takes the window away within
# this.
CLOSE_BOUND = 0.25


class Shown:
    """The page's geometry in device pixels and one screenshot of its window."""

    GEOMETRY = """(() => {
        const rect = id => { const e = document.getElementById(id);
            if (!e) return null; const r = e.getBoundingClientRect();
            return [r.left, r.top, r.width, r.height]; };
        const c = document.getElementById('screen');
        return {dpr: devicePixelRatio, window: rect('window'), screen: rect('screen'),
                backing: c ? [c.width, c.height] : null};
    })()"""

    def __init__(self, page):
        g = page.evaluate(self.GEOMETRY)
        check(g["window"] and g["screen"], f"no #window or #screen in the page: {g}")
        self.dpr = g["dpr"]
        wx, wy, ww, wh = g["window"]
        sx, sy, sw, sh = g["screen"]
        # Width and Height as the program sees them: the drawn frame's outer size.
        self.outer = (round(ww * self.dpr), round(wh * self.dpr))
        self.client = (round(sw * self.dpr), round(sh * self.dpr))
        self.backing = tuple(g["backing"])
        self.box = box_for(self.outer)
        # Drawn 1:1 on the device's pixels only if the canvas starts on a whole device pixel.
        self.aligned = all(abs(v * self.dpr - round(v * self.dpr)) < 0.01 for v in (sx, sy))
        self.screen_at = (sx, sy)
        # The window's own box: a box of whole CSS pixels round it would start between device
        # pixels at a ratio such as 2.25, and the screenshot would be resampled.
        clip = (wx, wy, ww, wh)
        self.image = page.screenshot(clip)
        left = round((sx - clip[0]) * self.dpr)
        top = round((sy - clip[1]) * self.dpr)
        self.frame = self.image
        self.screen = self.image.crop(left, top, min(self.client[0], self.image.width - left),
                                      min(self.client[1], self.image.height - top))

    def stars(self):
        return self.screen.positions(WHITE)


def check_drawn(shown, exact_client):
    """The client area: the size it must have, 1:1 on device pixels, only black, white and the
    gray of the box, the box exactly where the outer size puts it, and stars."""
    check(shown.client == exact_client and shown.backing == exact_client,
          f"drawing area {shown.client} shown, {shown.backing} in its backing store; "
          f"expected {exact_client} device pixels")
    check(shown.aligned, "the drawing area does not start on a whole device pixel")
    colours = shown.screen.colours()
    check(set(colours) <= {BLACK, WHITE, GRAY},
          f"colours other than black, white and gray: {colours.most_common(8)}")
    gray = set(shown.screen.positions(GRAY))
    expected = outline(*shown.box)
    check(gray == expected,
          f"gray box differs from {shown.box} (outer size {shown.outer}): "
          f"{len(gray - expected)} stray gray pixels, {len(expected - gray)} missing")
    stars = len(shown.stars())
    # 500 stars of one pixel each: some hide under the box or lie outside, none leave trails.
    check(150 <= stars <= 500, f"{stars} white pixels")


def wait_drawn(page, what="a whole frame"):
    """A screenshot once stars and as much gray as the box has show (the first frame comes
    50 ms after start); whether the box is where it belongs is the caller's to check."""
    def probe():
        shown = Shown(page)
        whole = len(shown.screen.positions(GRAY)) >= len(outline(*shown.box)) and \
            len(shown.stars()) >= 100
        return shown if whole else None
    return wait_for(probe, START_DEADLINE, what, interval=0.05)


class Context:
    def __init__(self, session, site, screenshots):
        self.session = session
        self.site = os.path.abspath(site)
        self.screenshots = screenshots
        self.page = None

    def save(self, image, name):
        if self.screenshots:
            os.makedirs(self.screenshots, exist_ok=True)
            path = os.path.join(self.screenshots, name)
            image.save_png(path)
            print(f"  saved {path}")


# Listeners of the test's own, at the window, after the page's: whether a key's default action
# was prevented, and when the close button was pressed and the page reported each state.
OBSERVE = """(() => {
    if (window.__velmoraTest) return true;
    const t = window.__velmoraTest = {keys: [], states: []};
    window.addEventListener('keydown', e => t.keys.push([e.key, e.defaultPrevented]));
    window.addEventListener('click', e => {
        if (e.target.closest && e.target.closest('#close')) t.closeClicked = performance.now(); },
        true);
    new MutationObserver(() => t.states.push([document.body.dataset.state, performance.now()]))
        .observe(document.body, {attributes: true, attributeFilter: ['data-state']});
    return true;
})()"""


# How near the box's centre the field's middle must be to be home, and how far right of it to
# have swung, at a device pixel ratio of 1: a field at rest sways by some 25 pixels as stars
# come and go; a push swings it by 150.
HOME = 40
SWUNG = 60


# A look at the field counts only when it shows most of the stars: while the vanishing point
# moves, each step repaints the drawing area black, and a display frame may show it before the
# render thread's next frame has drawn the stars again.
def field_x(page):
    """Where the field centres in x: the stars' median x in the drawing area (the far stars
    crowd round the vanishing point, and the near ones, few and wide, would sway a mean), or None
    when too few show to tell."""
    stars = Shown(page).stars()
    return statistics.median(x for x, _ in stars) if len(stars) >= 100 else None


def centred(page, middle, tolerance):
    x = field_x(page)
    return None if x is None else abs(x - middle) <= tolerance


def wait_home(page, shown, deadline, what):
    """Waits until the field settles on the box's centre (three looks in a row); returns when it
    was first seen there, on the monotonic clock."""
    middle = (shown.box[0] + shown.box[2]) / 2
    tolerance = HOME * shown.dpr
    run = {"count": 0, "since": None}

    def home():
        now = time.monotonic()
        there = centred(page, middle, tolerance)
        if there:
            run["count"] += 1
            run["since"] = run["since"] or now
        elif there is not None:
            run["count"], run["since"] = 0, None
        return run["count"] >= 3
    wait_for(home, deadline, what, interval=0.0)
    return run["since"]


def swing_right(page, shown):
    """Presses Left on the drawing area and waits for the field to swing right; returns when it
    was seen there."""
    middle = (shown.box[0] + shown.box[2]) / 2
    page.key("Left")
    try:
        wait_for(lambda: (field_x(page) or middle) > middle + SWUNG * shown.dpr, 10.0,
                 "the field to swing right after Left", interval=0.0)
    except LiveTestFailure as failure:
        raise LiveTestFailure(f"{failure} (the focus on {focused(page)!r}, the field at "
                              f"{field_x(page)}, its middle {middle}, the page "
                              f"{page.state()!r})") from None
    return time.monotonic()


def focused(page):
    return page.evaluate("document.activeElement ? document.activeElement.id : ''")


# ---- Chromium, the page served with the isolation headers -------------------------------------

def case_isolated(ctx):
    headers = ctx.server.headers()
    check(headers.get("Cross-Origin-Opener-Policy") == "same-origin" and
          headers.get("Cross-Origin-Embedder-Policy") == "require-corp",
          f"serve-web.sh sent {headers}")
    check(ctx.page.evaluate("crossOriginIsolated") is True, "the page is not cross-origin isolated")
    check(ctx.page.evaluate("typeof SharedArrayBuffer") == "function", "no SharedArrayBuffer")
    check(ctx.page.state() == "running", f"state {ctx.page.state()!r}")


def case_title_icon(ctx):
    page = ctx.page
    title = page.evaluate("document.title")
    check(title == "Velmora", f"title {title!r}")
    icon = page.evaluate("""(() => { const l = document.querySelector('link[rel~="icon"]');
        return l ? l.href : null; })()""")
    check(icon and "velmora" in icon.rsplit("/", 1)[-1].lower(), f"icon link {icon!r}")
    # The icon the link names is there, as an image, and the title bar shows it too.
    loaded = page.evaluate(f"""fetch({json.dumps(icon)}).then(r =>
        [r.status, r.headers.get('content-type')])""")
    check(loaded[0] == 200 and loaded[1].startswith("image/"), f"icon answers {loaded}")
    bar = page.evaluate("""(() => { const b = document.getElementById('titlebar');
        if (!b) return null; const img = b.querySelector('img');
        return {text: b.textContent.trim(),
                img: img ? img.complete && img.naturalWidth > 0 : false};
    })()""")
    check(bar and "Velmora" in bar["text"] and bar["img"], f"title bar {bar}")


def case_frame_box(ctx):
    page = ctx.page
    close = page.evaluate("""(() => { const c = document.getElementById('close');
        if (!c) return null;
        return {tag: c.tagName, label: c.getAttribute('aria-label') || c.textContent.trim(),
                inBar: !!c.closest('#titlebar')}; })()""")
    check(close == {"tag": "BUTTON", "label": "Close", "inBar": True}, f"close button {close}")
    shown = wait_drawn(page)
    # A thin border around the drawing area and a title bar above it.
    extra = (shown.outer[0] - shown.client[0], shown.outer[1] - shown.client[1])
    check(0 < extra[0] <= 16 * shown.dpr and 16 * shown.dpr <= extra[1] <= 48 * shown.dpr,
          f"the frame adds {extra} device pixels to the drawing area")
    check_drawn(shown, CLIENT)
    ctx.save(shown.frame, "chromium.png")


def case_stars_move(ctx):
    first = set(wait_drawn(ctx.page).stars())
    wait_for(lambda: set(Shown(ctx.page).stars()) != first, 5.0, "the stars to move")


def back_from_right(page, shown, deadline, what):
    """Waits until the field, swung right, is back within HOME of the box's centre; returns when
    it was first seen there. The field's middle lags the vanishing point a little (stars already
    out keep their course) and may pass the centre: this is the crossing, not the settling."""
    middle = (shown.box[0] + shown.box[2]) / 2
    wait_for(lambda: (field_x(page) or 1e9) <= middle + HOME * shown.dpr, deadline, what,
             interval=0.0)
    return time.monotonic()


def case_steer(ctx):
    page = ctx.page
    shown = wait_drawn(page)
    wait_home(page, shown, 20.0, "the field at rest round the box's centre")
    page.evaluate(OBSERVE)
    swung = swing_right(page, shown)
    # Left pushes the vanishing point toward the right edge; the field follows it and comes home.
    ctx.natural_return = back_from_right(page, shown, 20.0, "the field to come back") - swung
    wait_home(page, shown, 20.0, "the field to settle home")
    print(f"  back {ctx.natural_return:.2f} s after the swing was seen")
    keys = page.evaluate("window.__velmoraTest.keys")
    check(keys and keys[-1] == ["ArrowLeft", True],
          f"Left's default action (scrolling) was not prevented: {keys}")


def case_escape(ctx):
    page = ctx.page
    shown = wait_drawn(page)
    middle = (shown.box[0] + shown.box[2]) / 2
    wait_home(page, shown, 20.0, "the field at rest round the box's centre")
    page.evaluate(OBSERVE)
    # Left and, at once, Escape: Escape sends the target straight home, so the field never
    # swings out, where Left alone swings it past SWUNG for half a second (the steer case). A
    # key that only made the steering timer tick faster would let the swing run its course.
    page.key("Left", up=False)
    page.key("Escape")
    page.key("Left", down=False)
    end = time.monotonic() + 1.5
    while time.monotonic() < end:
        x = field_x(page)
        if x is not None and x > middle + SWUNG * shown.dpr:
            raise LiveTestFailure(f"the field swung to x={x:.0f} after Left and Escape "
                                  f"(centre {middle})")
    keys = page.evaluate("window.__velmoraTest.keys")
    check(keys[-2:] == [["ArrowLeft", True], ["Escape", True]],
          f"the keys' default actions ran: {keys}")
    check(page.state() == "running", f"Escape left the page {page.state()!r}")


def case_tab(ctx):
    page = ctx.page
    shown = wait_drawn(page)
    page.evaluate(OBSERVE)
    if focused(page) != "screen":
        page.click(*centre_of(page, "screen"))
    check(focused(page) == "screen", f"the drawing area lacks the focus ({focused(page)!r})")
    middle = (shown.box[0] + shown.box[2]) / 2
    for modifiers in (0, SHIFT):
        page.key("Tab", modifiers)
        keys = page.evaluate("window.__velmoraTest.keys")
        check(keys and keys[-1] == ["Tab", False], f"Tab was kept from the page: {keys}")
        check(focused(page) != "screen",
              f"{'Shift+' if modifiers else ''}Tab left the focus on the drawing area")
        # The arrows go where the focus went, not to the program: the field stays home for
        # longer than a Left that reaches it takes to swing it (a fraction of a second).
        away = focused(page)
        page.key("Left")
        end = time.monotonic() + 1.5
        while time.monotonic() < end:
            check((field_x(page) or middle) <= middle + SWUNG * shown.dpr,
                  f"Left steered with the focus on {away!r}")
        page.click(*centre_of(page, "screen"))
        wait_for(lambda: focused(page) == "screen", 5.0, "a click to focus the drawing area")


def case_titlebar_focus(ctx):
    """A press on the title bar, as on a desktop window's, gives the drawing area the keys back."""
    page = ctx.page
    shown = wait_drawn(page)
    wait_home(page, shown, 20.0, "the field at rest round the box's centre")
    page.key("Tab")
    check(focused(page) != "screen", "Tab left the focus on the drawing area")
    page.click(*centre_of(page, "title"))
    check(focused(page) == "screen",
          f"a press on the title bar left the focus on {focused(page)!r}")
    swing_right(page, shown)
    wait_home(page, shown, 20.0, "the field to come home after the title bar's press")


def centre_of(page, ident):
    r = page.rect(f"#{ident}")
    check(r, f"no #{ident}")
    return (r["left"] + r["width"] / 2, r["top"] + r["height"] / 2)


def case_close(ctx):
    page = ctx.page
    wait_drawn(page)
    page.evaluate(OBSERVE)
    # The program's threads are the page's workers: the UI thread's and the render thread's.
    page.call("Target.setAutoAttach", autoAttach=True, waitForDebuggerOnStart=False,
              flatten=True)
    workers = wait_for(lambda: {e["params"]["sessionId"] for e in page.rpc.events
                                if e["method"] == "Target.attachedToTarget" and
                                e["params"]["targetInfo"]["type"] == "worker"} or None,
                       START_DEADLINE, "the program's workers")
    check(len(workers) >= 2, f"{len(workers)} worker threads before closing")
    clicked = time.monotonic()
    page.click(*centre_of(page, "close"))

    def gone():
        page.evaluate("0")  # reads what has arrived meanwhile
        ended = {e["params"]["sessionId"]: e["received"] for e in page.rpc.events
                 if e["method"] == "Target.detachedFromTarget"}
        return max(ended.values()) if set(ended) >= workers else None
    last = wait_for(gone, START_DEADLINE, "the program's workers to end", interval=0.005)
    page.wait_state("ended", START_DEADLINE)
    t = page.evaluate("window.__velmoraTest")
    ended = [at for state, at in t["states"] if state == "ended"]
    check("closeClicked" in t and ended, f"no click or no end seen: {t}")
    took = (ended[0] - t["closeClicked"]) / 1000
    # Seen from here, so with the DevTools connection's delays on top: a bound from above.
    threads = last - clicked
    print(f"  ended {took * 1000:.0f} ms after the click, every worker gone within "
          f"{threads * 1000:.0f} ms")
    check(took <= CLOSE_BOUND, f"the page ended {took:.3f} s after the click, over {CLOSE_BOUND} s")
    check(threads <= CLOSE_BOUND, f"the program's threads ended {threads:.3f} s after the click, "
          f"over {CLOSE_BOUND} s")
    after = page.evaluate("""(() => { const w = document.getElementById('window');
        const m = document.getElementById('message'); const r = document.getElementById('restart');
        const shown = e => !!e && e.getClientRects().length > 0 &&
            getComputedStyle(e).visibility !== 'hidden';
        return {window: shown(w), message: m ? m.textContent.trim() : null,
                messageShown: shown(m), restart: shown(r)}; })()""")
    check(not after["window"], "the window still shows after it ended")
    check(after["messageShown"] and after["message"] and
          after["message"].startswith("Velmora has ended."), f"message {after}")
    check(after["restart"], "no Start again button")


def top_loads(page):
    """The page's own navigations seen so far (not its frames')."""
    return [e for e in page.rpc.events if e["method"] == "Page.frameNavigated" and
            "parentId" not in e["params"]["frame"]]


def case_restart(ctx):
    page = ctx.page
    check(page.state() == "ended", f"state {page.state()!r} before Start again")
    seen = {e["params"]["frame"]["loaderId"] for e in top_loads(page)}
    page.click(*centre_of(page, "restart"))
    # Start again reloads the page; until the new document is there, the old one still says
    # "ended".
    page.rpc.event("Page.frameNavigated", START_DEADLINE,
                   lambda p: "parentId" not in p["frame"] and p["frame"]["loaderId"] not in seen)
    page.wait_state("running", START_DEADLINE)
    check_drawn(wait_drawn(page, "a whole frame after Start again"), CLIENT)
    check(focused(page) == "screen", f"the drawing area lacks the focus ({focused(page)!r})")
    shown = Shown(page)
    middle = (shown.box[0] + shown.box[2]) / 2
    check(abs(statistics.median(x for x, _ in shown.stars()) - middle) <= HOME * shown.dpr,
          "the field started away from home")
    swing_right(page, shown)
    wait_home(page, shown, 20.0, "the field to come home after Start again")


def group_chromium(ctx):
    ctx.server = Server(ctx.session, ctx.site)
    browser = Chromium(ctx.session)
    ctx.page = browser.page(ctx.server.url)
    ctx.page.wait_state("running", START_DEADLINE)
    return [("isolated", case_isolated), ("title-icon", case_title_icon),
            ("frame-box", case_frame_box), ("stars-move", case_stars_move),
            ("steer", case_steer), ("escape", case_escape), ("tab", case_tab),
            ("titlebar-focus", case_titlebar_focus), ("close", case_close),
            ("restart", case_restart)]


# ---- Chromium at a device scale factor of 2 --------------------------------------------------

def case_hidpi(ctx):
    page = ctx.page
    check(page.evaluate("devicePixelRatio") == 2, f"device pixel ratio "
          f"{page.evaluate('devicePixelRatio')}")
    shown = wait_drawn(page)
    check_drawn(shown, (CLIENT[0] * 2, CLIENT[1] * 2))
    ctx.save(shown.frame, "chromium-hidpi.png")


# The ratios of desktop scaling (125 % to 175 % on many laptops) and of phones, where a device
# pixel is not a whole number of the layout's units of a CSS pixel.
FRACTIONAL_RATIOS = (1.25, 1.5, 1.75, 2.25, 2.625, 3.5)


def case_ratios(ctx):
    """At each fractional ratio, on a desktop: the drawing area on whole device pixels, in whole
    uniform blocks, with no blended row or column at its edges."""
    failures = []
    for ratio in FRACTIONAL_RATIOS:
        page = at_ratio(ctx, 1024, 768, ratio, mobile=False)
        page.open(ctx.server.url)
        page.wait_state("running", START_DEADLINE)
        try:
            check(page.evaluate("devicePixelRatio") == ratio,
                  f"laid out at a ratio of {page.evaluate('devicePixelRatio')}")
            blocks = wait_blocks(page)
            check_blocks_drawn(blocks)
        except LiveTestFailure as failure:
            failures.append(f"at {ratio:g}: {failure}")
            continue
        finally:
            park(ctx, page)
        print(f"  at {ratio:g}: {blocks.shown.backing} program pixels in blocks of "
              f"{blocks.block}, at {blocks.shown.screen_at} CSS pixels")
        ctx.save(blocks.shown.frame, f"desktop-{ratio:g}.png")
    check(not failures, "\n".join(failures))


def group_hidpi(ctx):
    ctx.server = Server(ctx.session, ctx.site)
    ctx.page = Chromium(ctx.session, scale=2).page(ctx.server.url)
    ctx.page.wait_state("running", START_DEADLINE)
    return [("hidpi", case_hidpi), ("stars-move", case_stars_move), ("ratios", case_ratios)]


# ---- Chromium, the page served without the isolation headers ------------------------------------

def case_service_worker(ctx):
    page = ctx.page
    headers = ctx.server.headers()
    check("Cross-Origin-Opener-Policy" not in headers and
          "Cross-Origin-Embedder-Policy" not in headers,
          f"the server sent isolation headers itself: {headers}")
    page.call("Page.navigate", url=ctx.server.url)
    # The first load is not isolated; the service worker takes over and the page reloads once.
    wait_for(lambda: page.state() == "running", START_DEADLINE,
             "the page to run through its service worker", interval=0.1)
    check(page.evaluate("crossOriginIsolated") is True, "running but not cross-origin isolated")
    check(page.evaluate("!!navigator.serviceWorker.controller"),
          "no service worker controls the page")
    check_drawn(wait_drawn(page), CLIENT)
    loads = top_loads(page)
    check(len(loads) <= 2, f"the page loaded {len(loads)} times, more than once again")


def write_files(folder, files):
    os.makedirs(folder, exist_ok=True)
    for name, content in files.items():
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb" if isinstance(content, bytes) else "w") as out:
            out.write(content)


def case_other_site(ctx):
    """Another site served later on the same origin, at the same root or beside it, keeps the
    headers its server sends: not cross-origin isolated, and an image from another origin that
    sends no Cross-Origin-Resource-Policy loads. Velmora's worker then leaves."""
    page = ctx.page
    check(page.evaluate("!!navigator.serviceWorker.controller"),
          "Velmora did not run through its service worker")
    with open(os.path.join(ctx.site, "velmora-32.png"), "rb") as icon:
        picture = icon.read()
    images = os.path.join(ctx.session.tmp, "images")
    write_files(images, {"index.html": "", "picture.png": picture})
    image_server = Server(ctx.session, images, isolation=False)
    other = os.path.join(ctx.session.tmp, "other-site")
    html = f'<!doctype html><title>Other</title><img src="{image_server.url}picture.png">'
    # It answers for Velmora's worker script too, with its page, as hosts that answer every
    # address with their own page do.
    write_files(other, {"index.html": html, "elsewhere/index.html": html, "sw.js": html})
    port = ctx.server.port
    ctx.server.stop()
    ctx.server = Server(ctx.session, other, isolation=False, port=port)
    for path in ("elsewhere/", ""):
        page.open(ctx.server.url + path)
        seen = page.evaluate("""({title: document.title, isolated: crossOriginIsolated,
            image: document.querySelector('img').naturalWidth})""")
        print(f"  /{path}: {seen}")
        check(seen["title"] == "Other", f"/{path} shows {seen['title']!r}, not the other site")
        check(seen["isolated"] is False, f"/{path} of the other site is cross-origin isolated")
        check(seen["image"] > 0, f"/{path} of the other site cannot load its image from "
              "another origin")
    wait_for(lambda: page.evaluate("navigator.serviceWorker.getRegistrations()"
                                   ".then(r => r.length)") == 0,
             10.0, "Velmora's service worker to leave the origin")


def case_renamed(ctx):
    """The page copied under another name beside index.html: where the host isolates it, it
    runs; where the service worker must, which answers for Velmora's own page alone, it says so
    and where to go, in one sentence. A query string on the page's own address runs through the
    worker."""
    page = ctx.page
    site = os.path.join(ctx.session.tmp, "renamed-site")
    shutil.copytree(ctx.site, site)
    shutil.copy(os.path.join(site, "index.html"), os.path.join(site, "play.html"))
    for isolation in (True, False):
        server = Server(ctx.session, site, isolation=isolation)
        page.open(server.url + "play.html?level=2")
        if isolation:
            page.wait_state("running", START_DEADLINE)
        else:
            page.wait_state("failed", START_DEADLINE)
            said = page.evaluate("document.getElementById('message').innerText.trim()")
            check(re.search(r"\bindex\.html\b", said) and "browser" not in said and
                  said.endswith(".") and len(said.split(". ")) == 1,
                  f"play.html on a host without the headers says {said!r}")
            print(f"  play.html without the headers: {said!r}")
            for address in ("?level=2", "index.html?level=2#here"):
                page.open(server.url + address)
                wait_for(lambda: page.state() == "running", START_DEADLINE,
                         f"{address} to run through the service worker", interval=0.1)
                check(page.evaluate("crossOriginIsolated") is True,
                      f"{address} runs, not isolated")
        server.stop()


def group_service_worker(ctx):
    ctx.server = Server(ctx.session, ctx.site, isolation=False)
    ctx.page = Chromium(ctx.session).page()
    # Start again reloads the page: it must come back isolated through the worker, not fall into
    # a reload loop or the sentence.
    return [("service-worker", case_service_worker), ("close", case_close),
            ("restart", case_restart), ("renamed", case_renamed),
            ("other-site", case_other_site)]


# ---- Chromium: offline, a new build, the installed app -----------------------------------------

# Before the page's own scripts: which module the program was built from, seen by its custom
# sections (a rebuilt one carries a mark).
WATCH_MODULE = """(() => {
    const seen = self.velmoraModules = [];
    const note = (result) => { seen.push(WebAssembly.Module.customSections(
        result.module || result, 'velmora-test-mark').length); return result; };
    const streaming = WebAssembly.instantiateStreaming, instantiate = WebAssembly.instantiate;
    if (streaming) WebAssembly.instantiateStreaming = (...a) => streaming(...a).then(note);
    WebAssembly.instantiate = (...a) => instantiate(...a).then(note);
})()"""

# Whether the page's service worker is active with nothing installing or waiting.
WORKER_SETTLED = """navigator.serviceWorker.getRegistration().then(r => !!r && !!r.active &&
    r.active.state === 'activated' && !r.installing && !r.waiting)"""


# The page's service workers by their state, for a failure's report.
WORKERS = """navigator.serviceWorker.getRegistration().then(r => r && Object.fromEntries(
    ['installing', 'waiting', 'active'].map(k => [k, r[k] && r[k].state])))"""


# For each build the origin keeps in its caches, whether its page script is the rebuilt one.
KEPT = """caches.keys().then(names => Promise.all(names.map(name => caches.open(name)
    .then(cache => cache.match('page.js')).then(r => r ? r.text() : '')
    .then(text => text.includes('velmoraMarks')))))"""


def reopen(page, url, how):
    """Opens the page again, by its own reload or by its address, and waits for the new document
    to run. (DevTools' own Page.reload is not used: in this Chromium it does not reach the
    service worker of a page that worker served.)"""
    seen = {e["params"]["frame"]["loaderId"] for e in top_loads(page)}
    if how == "reload":
        page.evaluate("setTimeout(() => location.reload()), true")
    else:
        page.call("Page.navigate", url=url)
    page.rpc.event("Page.frameNavigated", START_DEADLINE,
                   lambda p: "parentId" not in p["frame"] and p["frame"]["loaderId"] not in seen)
    page.wait_state("running", START_DEADLINE)


def visit(page, url):
    """Opens the page, through the service worker's one reload where the server does not
    isolate it, and waits until the worker has settled, its files kept."""
    page.open(url)
    wait_for(lambda: page.state() == "running", START_DEADLINE, f"{url} to run", interval=0.1)
    wait_for(lambda: page.evaluate(WORKER_SETTLED), START_DEADLINE,
             "the service worker to keep the page's files")


def case_offline(ctx):
    """After one visit the page opens and runs with the server gone, with the isolation headers
    from the server or without them."""
    page = ctx.page
    for isolation in (True, False):
        headers = "with" if isolation else "without"
        server = Server(ctx.session, ctx.site, isolation=isolation)
        visit(page, server.url)
        server.stop()
        for how in ("reload", "address"):
            reopen(page, server.url, how)
            check(page.evaluate("crossOriginIsolated") is True,
                  f"{headers} the isolation headers, opened offline by its {how}: "
                  "not cross-origin isolated")
            check_drawn(wait_drawn(page, f"a whole frame offline, opened by its {how}"), CLIENT)
            print(f"  {headers} the isolation headers, offline, by its {how}: runs")
    # Its build gone from the cache while it still answers the page (as when a newer build's
    # worker has just deleted it): what it answers then leaves no empty cache of that build.
    page.evaluate("caches.keys().then(names => Promise.all(names.map(n => caches.delete(n))))")
    answered = page.evaluate("fetch('page.js').then(r => r.status, () => 'no answer')")
    left = page.evaluate("caches.keys()")
    check(left == [], f"a file asked for once its build was gone ({answered}) made the caches {left}")


def wasm_with_mark(module):
    """The module with a custom section added: another build of the same program."""
    name = b"velmora-test-mark"
    body = bytes([len(name)]) + name + b"rebuilt"
    return module + b"\x00" + bytes([len(body)]) + body


# Which build each file the page used came from, by the marks a rebuild adds (see rebuild): the
# page itself, its style, its script, the program's script and its module.
BUILD_SEEN = """(() => ({
    html: !!document.querySelector('meta[name="velmora-test-mark"]'),
    css: getComputedStyle(document.documentElement).getPropertyValue('--velmora-test-mark')
        .trim() === '1',
    page: (self.velmoraMarks || []).includes('page'),
    program: (self.velmoraMarks || []).includes('program'),
    module: (self.velmoraModules || []).length === 1 ? self.velmoraModules[0] === 1 : null,
}))()"""


def check_build(page, rebuilt, when):
    """The page ran every file of one build: the rebuilt one or the first."""
    seen = page.evaluate(BUILD_SEEN)
    check(set(seen.values()) == {rebuilt}, f"{when}, the page ran {seen}: not the "
          f"{'new' if rebuilt else 'first'} build whole")


def rebuild(site):
    """Another build of the site in place: each file the page uses marked, the service worker
    written again the way the build writes it."""
    marks = {"page.js": "page", "velmora.js": "program"}
    for name, mark in marks.items():
        with open(os.path.join(site, name), "a") as script:
            script.write(f"\nself.velmoraMarks = (self.velmoraMarks || []).concat('{mark}');\n")
    with open(os.path.join(site, "index.html"), "a") as html:
        html.write('<meta name="velmora-test-mark">\n')
    with open(os.path.join(site, "velmora.css"), "a") as css:
        css.write(":root { --velmora-test-mark: 1; }\n")
    with open(os.path.join(site, "velmora.worker.js"), "a") as script:
        script.write("\n// velmora-test-mark\n")
    with open(os.path.join(site, "manifest.webmanifest")) as manifest:
        fields = json.load(manifest)
    with open(os.path.join(site, "manifest.webmanifest"), "w") as manifest:
        json.dump({**fields, "velmora_test_mark": True}, manifest)
    with open(os.path.join(site, "velmora.wasm"), "rb") as module:
        rebuilt = wasm_with_mark(module.read())
    with open(os.path.join(site, "velmora.wasm"), "wb") as module:
        module.write(rebuilt)
    rewrite_service_worker(site)


def worker_versions(page, field="status"):
    """Each service worker version the browser knows, by its id: its latest status, or another
    field (DevTools' ServiceWorker domain, enabled on the page)."""
    page.evaluate("0")  # takes in what has arrived meanwhile
    versions = {}
    for e in page.rpc.events:
        if e["method"] == "ServiceWorker.workerVersionUpdated":
            for v in e["params"]["versions"]:
                versions[v["versionId"]] = v[field]
    return versions


def case_new_build(ctx):
    """A new build on the server is kept whole in the background at the next visit, which still
    runs the build it opened with; once every tab of that build is closed, the next visit runs
    the new build whole, online and then offline, the one build kept."""
    browser = ctx.page.browser
    site = os.path.join(ctx.session.tmp, "rebuilt-site")
    shutil.copytree(ctx.site, site)
    ctx.page.call("Page.addScriptToEvaluateOnNewDocument", source=WATCH_MODULE)
    server = Server(ctx.session, site)
    visit(ctx.page, server.url)
    check_build(ctx.page, False, "at the first visit")
    rebuild(site)
    visit(ctx.page, server.url)
    check_build(ctx.page, False, "at the visit that finds the new build")
    # Found by that visit's check of sw.js and kept whole, it waits.
    wait_for(lambda: ctx.page.evaluate("""navigator.serviceWorker.getRegistration().then(r =>
        !!r && !!r.waiting && r.waiting.state === 'installed')"""), START_DEADLINE,
             "the new build to be kept whole, waiting")
    check(ctx.page.evaluate(KEPT) in ([False, True], [True, False]),
          f"kept while the first build runs: {ctx.page.evaluate(KEPT)}")
    reopen(ctx.page, server.url, "reload")
    check_build(ctx.page, False, "reloaded while the first build's tab is open")
    # The visitor closes the tab and comes back.
    page = browser.page()
    page.call("ServiceWorker.enable")
    browser.close_page(ctx.page)
    ctx.page = page
    wait_for(lambda: sorted(set(worker_versions(page).values()) - {"redundant"}) ==
             ["activated"], START_DEADLINE, "the new build's worker to take over")
    page.call("Page.addScriptToEvaluateOnNewDocument", source=WATCH_MODULE)
    for when in ("online", "offline"):
        if when == "offline":
            server.stop()
            reopen(page, server.url, "reload")
        else:
            visit(page, server.url)
        check_build(page, True, when)
        check_drawn(wait_drawn(page, f"a whole frame of the new build {when}"), CLIENT)
        try:
            wait_for(lambda: page.evaluate(KEPT) == [True], START_DEADLINE,
                     "the new build alone to be kept for opening offline")
        except LiveTestFailure:
            print(f"  kept: {page.evaluate(KEPT)}, workers: {page.evaluate(WORKERS)}")
            raise
        print(f"  {when}: the new build whole")
    page.call("ServiceWorker.disable")


# A visitor who has opened the page once sees it running again within this, whatever the host
# or the network does.
KEPT_OPENS = 2.0


def open_within(page, url, deadline, what):
    """Opens `url` in the tab and waits, within `deadline` seconds of asking, for the new
    document to run."""
    seen = {e["params"]["frame"]["loaderId"] for e in top_loads(page)}
    end = time.monotonic() + deadline
    left = lambda: max(0.01, end - time.monotonic())  # noqa: E731
    try:
        page.call("Page.navigate", left(), url=url)
        page.rpc.event("Page.frameNavigated", left(), lambda p: "parentId" not in p["frame"]
                       and p["frame"]["loaderId"] not in seen)
        page.wait_state("running", left())
    except LiveTestFailure as failure:
        raise LiveTestFailure(f"{what}: not running within {deadline:g} s: {failure}") from None


def case_host_faults(ctx):
    """After one visit, the kept build opens within KEPT_OPENS when the host stalls, answers
    500 to everything, or 404 for the module; with the isolation headers from the host or
    without them."""
    page = ctx.page
    failures = []
    for isolation in (False, True):
        headers = "with" if isolation else "without"
        server = Server(ctx.session, ctx.site, isolation=isolation)
        visit(page, server.url)
        server.stop()
        # Each fault on its own: what the visitor sees in one says nothing of the others.
        for fault in ("stalls", "500", "404 velmora.wasm"):
            what = f"{headers} the isolation headers, a host that {fault}"
            try:
                with FaultyHost(server.port, fault, ctx.site, isolation):
                    open_within(page, server.url, KEPT_OPENS, what)
                    check(page.evaluate("crossOriginIsolated") is True,
                          f"{what}: not cross-origin isolated")
                    check_drawn(wait_drawn(page, f"a whole frame, {what}"), CLIENT)
            except LiveTestFailure as failure:
                failures.append(str(failure))
                continue
            print(f"  {what}: runs")
    check(not failures, "\n".join(failures))


def case_stopped_worker(ctx):
    """A page opened from the kept build takes its later files from that build, although its
    worker was stopped between its loads and the server has a new build by then."""
    page = ctx.page
    site = os.path.join(ctx.session.tmp, "stopped-worker-site")
    shutil.copytree(ctx.site, site)
    server = Server(ctx.session, site, isolation=False)
    visit(page, server.url)
    server.stop()
    reopen(page, server.url, "reload")
    rebuild(site)
    page.call("ServiceWorker.enable")
    page.call("ServiceWorker.stopAllWorkers")
    wait_for(lambda: set(worker_versions(page, "runningStatus").values()) == {"stopped"},
             START_DEADLINE, "the service worker to stop")
    page.call("ServiceWorker.disable")
    server = Server(ctx.session, site, isolation=False, port=server.port)
    later = page.evaluate("""Promise.all(['index.html', 'page.js', 'velmora.css', 'velmora.js',
        'velmora.worker.js', 'manifest.webmanifest'].map(name => fetch(name)
            .then(r => r.text()).then(text => [name, /velmora.test.mark|velmoraMarks/
                .test(text)])))""")
    mixed = [name for name, marked in later if marked]
    check(not mixed, f"the page took {mixed} of the new build after its worker stopped")
    module = page.evaluate("""fetch('velmora.wasm').then(r => r.arrayBuffer()).then(b =>
        WebAssembly.Module.customSections(new WebAssembly.Module(b), 'velmora-test-mark')
            .length)""")
    check(module == 0, "the page took the new build's module after its worker stopped")
    server.stop()


def case_half_updated(ctx):
    """A host half way through an update (a module that is not the build's that sw.js names)
    keeps no mixed build: without the headers, where the page needs the worker, the page says it
    could not be loaded; with them it runs from the network, and no worker takes the files."""
    page = ctx.page
    site = os.path.join(ctx.session.tmp, "half-updated-site")
    shutil.copytree(ctx.site, site)
    with open(os.path.join(site, "velmora.wasm"), "rb") as module:
        changed = wasm_with_mark(module.read())
    with open(os.path.join(site, "velmora.wasm"), "wb") as module:
        module.write(changed)
    for isolation in (False, True):
        server = Server(ctx.session, site, isolation=isolation)
        page.open(server.url)
        if isolation:
            page.wait_state("running", START_DEADLINE)
            # The worker the page registers (a second register joins the first), to its end.
            ended = page.evaluate("""navigator.serviceWorker.register('sw.js').then(r => {
                const w = r.installing || r.waiting || r.active;
                return w.state === 'activated' || w.state === 'redundant' ? w.state :
                    new Promise(done => w.addEventListener('statechange', () => {
                        if (w.state === 'activated' || w.state === 'redundant') done(w.state);
                    }));
            })""")
            check(ended == "redundant", f"the service worker's install ended {ended!r}")
        else:
            page.wait_state("failed", START_DEADLINE)
            said = page.evaluate("document.getElementById('message').textContent.trim()")
            check(said.startswith("Velmora could not be loaded"), f"the page says {said!r}")
        settled = page.evaluate("navigator.serviceWorker.getRegistration()"
                                ".then(r => r ? [!!r.active, !!r.waiting] : null)")
        check(settled in (None, [False, False]), f"a worker took a mixed build: {settled}")
        print(f"  {'with' if isolation else 'without'} the headers: "
              f"{page.state()}, no worker active")
        server.stop()


def rewrite_service_worker(site):
    """The build's own step that writes the service worker for the files of `site`."""
    with open(os.path.join(site, "sw.js")) as worker:
        files = re.findall(r"^  '([^']+)': '[0-9a-f]{64}',$", worker.read(), re.M)
    check(files, "no files listed in sw.js")
    subprocess.run(["cmake", f"-DSITE={site}",
                    f"-DTEMPLATE={os.path.join(REPO, 'src/platform/web/page/sw.js.in')}",
                    f"-DFILES={';'.join(files)}", "-P",
                    os.path.join(REPO, "cmake/VelmoraServiceWorker.cmake")],
                   check=True, timeout=60)


def case_manifest(ctx):
    """Chromium reads the manifest without errors and would install the page: its id, start,
    own window, theme colour and a maskable icon, drawn full bleed with the artwork inside."""
    page = ctx.page
    server = Server(ctx.session, ctx.site)
    page.open(server.url)
    page.wait_state("running", START_DEADLINE)
    got = page.call("Page.getAppManifest")
    check(not got.get("errors"), f"manifest errors: {got.get('errors')}")
    manifest = json.loads(got["data"])
    for field, wanted in (("id", "./"), ("start_url", "./"), ("display", "standalone"),
                          ("theme_color", "#1d2330")):
        check(manifest.get(field) == wanted, f"manifest {field} {manifest.get(field)!r}")
    installable = page.call("Page.getInstallabilityErrors")["installabilityErrors"]
    check(not installable, f"not installable: {installable}")
    masked = [icon for icon in manifest["icons"] if "maskable" in icon.get("purpose", "")]
    check(len(masked) == 1 and masked[0]["sizes"] == "512x512", f"maskable icons {masked}")
    with urllib.request.urlopen(server.url + masked[0]["src"], timeout=10) as response:
        data = response.read()
    opaque = subprocess.run(["identify", "-format", "%w %h %[opaque]", "png:-"], input=data,
                            capture_output=True, timeout=60).stdout.decode()
    check(opaque.lower() == "512 512 true", f"the maskable icon is {opaque!r}, not 512 x 512 opaque")
    # Beyond the middle 80 %, only the background: no mask cuts into the artwork.
    icon = png_image(data)
    drawn = 512 * 512 - len(icon.positions(BLACK))
    drawn_inside = 410 * 410 - len(icon.positions(BLACK, (51, 51, 460, 460)))
    check(drawn_inside > 0 and drawn == drawn_inside, f"{drawn - drawn_inside} pixels of the "
          f"artwork outside the middle 80 %, {drawn_inside} inside")


def group_offline(ctx):
    ctx.page = Chromium(ctx.session).page()
    return [("offline", case_offline), ("host-faults", case_host_faults),
            ("stopped-worker", case_stopped_worker), ("new-build", case_new_build),
            ("half-updated", case_half_updated), ("manifest", case_manifest)]


# ---- Chromium, the page opened from a file ---------------------------------------------------

def case_file(ctx):
    page = ctx.page
    page.open("file://" + os.path.join(ctx.site, "index.html"))
    page.wait_state("failed", START_DEADLINE)
    said = page.evaluate("""(() => { const m = document.getElementById('message');
        return m ? {text: m.innerText.trim(), shown: m.getClientRects().length > 0} : null; })()""")
    check(said and said["shown"], f"no message shown: {said}")
    text = said["text"]
    sentences = [s for s in text.replace("\n", " ").split(". ") if s.strip()]
    check(text and "\n" not in text and len(sentences) == 1 and text.endswith("."),
          f"not one plain sentence: {text!r}")
    # It says what to do: serve the folder.
    check(re.search(r"\bserve", text, re.I), f"the sentence does not say to serve it: {text!r}")
    check(not any(word in text for word in ("undefined", "Error", "wasm", "SharedArrayBuffer",
                                            "exception")),
          f"a library's words in the sentence: {text!r}")
    drawing = page.evaluate("""(() => { const w = document.getElementById('window');
        return !!w && w.getClientRects().length > 0; })()""")
    check(not drawing, "the window shows beside the sentence")


def group_file(ctx):
    ctx.page = Chromium(ctx.session).page()
    return [("file", case_file)]


# ---- Firefox ESR, once -------------------------------------------------------------------------

def case_firefox(ctx):
    firefox = ctx.firefox
    firefox.open(ctx.server.url)
    wait_for(lambda: firefox.evaluate("document.body.dataset.state") == "running",
             START_DEADLINE, "the page to run in Firefox", interval=0.1)
    check(firefox.evaluate("crossOriginIsolated") is True, "not cross-origin isolated in Firefox")

    def drawn():
        g = firefox.evaluate("""(() => { const r = id =>
            document.getElementById(id).getBoundingClientRect();
            const w = r('window'), s = r('screen');
            return {dpr: devicePixelRatio, outer: [w.width, w.height],
                    screen: [s.left, s.top, s.width, s.height]}; })()""")
        image = firefox.screenshot()
        dpr = g["dpr"]
        left, top = round(g["screen"][0] * dpr), round(g["screen"][1] * dpr)
        screen = image.crop(left, top, round(g["screen"][2] * dpr), round(g["screen"][3] * dpr))
        box = box_for((round(g["outer"][0] * dpr), round(g["outer"][1] * dpr)))
        gray = set(screen.positions(GRAY))
        return (image, screen, box) if gray == outline(*box) and \
            len(screen.positions(WHITE)) >= 100 else None
    image, screen, box = wait_for(drawn, START_DEADLINE, "the exact box and stars in Firefox",
                                  interval=0.1)
    ctx.save(image, "firefox.png")
    print(f"  {len(screen.positions(WHITE))} stars, box {box}")


def case_firefox_offline(ctx):
    """After that visit, with the server stopped, the page opens by its address and draws."""
    firefox = ctx.firefox
    # This driver reads values, not promises: the answer is left in a global and read next time.
    wait_for(lambda: firefox.evaluate(f"({WORKER_SETTLED}.then(v => {{ self.settled = v; }}), "
                                      "self.settled)"),
             START_DEADLINE, "the service worker to keep the page's files", interval=0.1)
    ctx.server.stop()
    firefox.open(ctx.server.url)
    wait_for(lambda: firefox.evaluate("document.body.dataset.state") == "running",
             START_DEADLINE, "the page to run offline in Firefox", interval=0.1)
    check(firefox.evaluate("crossOriginIsolated") is True, "not cross-origin isolated offline")
    wait_for(lambda: len(firefox.screenshot().positions(WHITE)) >= 100, START_DEADLINE,
             "stars offline in Firefox", interval=0.1)


def case_firefox_host_faults(ctx):
    """After those visits, the kept build opens within KEPT_OPENS when the host stalls, answers
    500 to everything, or 404 for the module."""
    firefox = ctx.firefox
    failures = []
    for fault in ("stalls", "500", "404 velmora.wasm"):
        try:
            with FaultyHost(ctx.server.port, fault, ctx.site):
                # The document before carries a mark; the one opened has none.
                firefox.evaluate("(self.velmoraBefore = true)")
                end = time.monotonic() + KEPT_OPENS
                firefox.rpc.call("browsingContext.navigate", {
                    "context": firefox.context, "url": ctx.server.url, "wait": "none"})
                wait_for(lambda: firefox.evaluate(
                    "!self.velmoraBefore && document.body && document.body.dataset.state") ==
                    "running", max(0.01, end - time.monotonic()),
                    f"the page to run within {KEPT_OPENS:g} s, a host that {fault}",
                    interval=0.05)
                check(firefox.evaluate("crossOriginIsolated") is True,
                      f"a host that {fault}: not cross-origin isolated")
        except LiveTestFailure as failure:
            failures.append(str(failure))
            continue
        print(f"  a host that {fault}: runs")
    check(not failures, "\n".join(failures))


def case_firefox_renamed(ctx):
    """The page copied to play.html, on a host without the headers: one sentence on why it
    cannot run there, pointing to index.html."""
    firefox = ctx.firefox
    site = os.path.join(ctx.session.tmp, "renamed-site")
    shutil.copytree(ctx.site, site)
    shutil.copy(os.path.join(site, "index.html"), os.path.join(site, "play.html"))
    server = Server(ctx.session, site, isolation=False)
    firefox.open(server.url + "play.html?level=2")
    wait_for(lambda: firefox.evaluate("document.body.dataset.state") == "failed",
             START_DEADLINE, "the page to say it cannot run", interval=0.1)
    said = firefox.evaluate("document.getElementById('message').innerText.trim()")
    check(re.search(r"\bindex\.html\b", said) and "browser" not in said,
          f"play.html on a host without the headers says {said!r}")
    server.stop()


def case_firefox_load_failure(ctx):
    """The module or the program's worker script failing on the network after the program's
    script loaded: the page says it could not be loaded and to check the connection."""
    firefox = ctx.firefox
    server = Server(ctx.session, ctx.site)  # an origin of its own: no service worker there yet
    firefox.rpc.call("session.subscribe", {"events": ["network.beforeRequestSent"]})
    try:
        for name in ("velmora.wasm", "velmora.worker.js"):
            intercept = firefox.rpc.call("network.addIntercept", {
                "phases": ["beforeRequestSent"],
                "urlPatterns": [{"type": "string", "pattern": server.url + name}]})["intercept"]
            firefox.rpc.events.clear()
            firefox.rpc.call("browsingContext.navigate",
                             {"context": firefox.context, "url": server.url, "wait": "none"})

            def failed():
                # Every request held (each of the program's workers fetches the script) fails.
                for event in [e for e in firefox.rpc.events
                              if e["method"] == "network.beforeRequestSent"]:
                    firefox.rpc.events.remove(event)
                    if event["params"].get("isBlocked"):
                        firefox.rpc.call("network.failRequest",
                                         {"request": event["params"]["request"]["request"]})
                return firefox.evaluate("document.body && document.body.dataset.state") == \
                    "failed"
            wait_for(failed, START_DEADLINE, f"the page to fail without {name}", interval=0.1)
            said = firefox.evaluate("document.getElementById('message').textContent.trim()")
            check(said.startswith("Velmora could not be loaded") and "connection" in said,
                  f"{name} not fetched: the page says {said!r}")
            firefox.rpc.call("network.removeIntercept", {"intercept": intercept})
            print(f"  {name} not fetched: {said!r}")
    finally:
        firefox.rpc.call("session.unsubscribe", {"events": ["network.beforeRequestSent"]})
        server.stop()


def case_firefox_new_build(ctx):
    """A new build is kept whole at the next visit, which still runs the first build; once its
    tab is closed, a visit in a new tab runs the new build whole."""
    firefox = ctx.firefox
    firefox.rpc.call("script.addPreloadScript", {"functionDeclaration": f"() => {WATCH_MODULE}"})
    site = os.path.join(ctx.session.tmp, "firefox-rebuilt-site")
    shutil.copytree(ctx.site, site)
    server = Server(ctx.session, site)

    def visit_and_read(what):
        firefox.open(server.url)
        wait_for(lambda: firefox.evaluate("document.body.dataset.state") == "running",
                 START_DEADLINE, f"the page to run {what}", interval=0.1)
        return firefox.evaluate(BUILD_SEEN)

    def settled(check_waiting):
        # This driver reads values, not promises: the answer is left in a global.
        probe = ("navigator.serviceWorker.getRegistration().then(r => { self.velmoraWorker = "
                 "!!r && (r.waiting ? r.waiting.state === 'installed' : false); })"
                 if check_waiting else f"{WORKER_SETTLED}.then(v => {{ self.velmoraWorker = v; }})")
        return firefox.evaluate(f"({probe}, self.velmoraWorker)")
    seen = visit_and_read("at the first visit")
    check(set(seen.values()) == {False}, f"the first visit ran {seen}")
    wait_for(lambda: settled(False), START_DEADLINE, "the first build to be kept", interval=0.1)
    rebuild(site)
    seen = visit_and_read("at the visit that finds the new build")
    check(set(seen.values()) == {False}, f"the visit that finds the new build ran {seen}")
    wait_for(lambda: settled(True), START_DEADLINE, "the new build to be kept whole, waiting",
             interval=0.1)

    tabs = []

    def in_new_tab():
        tabs.append(1)
        # The visitor closes the tab and opens the page again; until the browser has let the new
        # worker take over, a new tab may still open with the first build, and is closed again.
        old = firefox.context
        firefox.context = firefox.rpc.call("browsingContext.create", {"type": "tab"})["context"]
        firefox.rpc.call("browsingContext.close", {"context": old})
        seen = visit_and_read("in a new tab")
        check(set(seen.values()) in ({True}, {False}), f"a new tab ran {seen}: two builds")
        return seen["page"]
    wait_for(in_new_tab, START_DEADLINE, "a new tab to run the new build whole", interval=0.1)
    print(f"  the new build whole in new tab {len(tabs)}")
    server.stop()


def case_firefox_phone(ctx):
    """At a phone's size and ratio: the window fits whole, in whole blocks of device pixels,
    with the exact box at its outer size, and draws."""
    blocks = firefox_blocks(ctx, *DEVICES["phone-390"])
    check(blocks.block >= 2, f"a star is {blocks.block} x {blocks.block} device pixels at a "
          f"ratio of 3")
    ctx.save(blocks.shown.frame, "firefox-phone.png")
    print(f"  {blocks.shown.backing} program pixels in blocks of {blocks.block}")


def case_firefox_ratios(ctx):
    """At the fractional ratios, as a desktop and as phones: the drawing area on whole device
    pixels, in whole uniform blocks, the exact box, no blended edge."""
    failures = []
    screens = [(1024, 768, ratio) for ratio in FRACTIONAL_RATIOS] + \
        [DEVICES[name] for name in ("phone-416-2.625", "phone-384-1.75", "phone-480-1.5")]
    for width, height, ratio in screens:
        try:
            blocks = firefox_blocks(ctx, width, height, ratio)
        except LiveTestFailure as failure:
            failures.append(f"{width} x {height} at {ratio:g}: {failure}")
            continue
        print(f"  {width} x {height} at {ratio:g}: {blocks.shown.backing} program pixels in "
              f"blocks of {blocks.block}")
    check(not failures, "\n".join(failures))


def firefox_blocks(ctx, width, height, ratio):
    """The page opened in Firefox at that size and ratio, fitted, checked and read as Blocks."""
    firefox = ctx.firefox
    firefox.rpc.call("browsingContext.setViewport", {
        "context": firefox.context, "viewport": {"width": width, "height": height},
        "devicePixelRatio": ratio})
    firefox.open(ctx.server.url)
    wait_for(lambda: firefox.evaluate("document.body.dataset.state") == "running",
             START_DEADLINE, "the page to run in Firefox", interval=0.1)
    check(firefox.evaluate("devicePixelRatio") == ratio, "the ratio was not set")
    check_fits(firefox, width, height)

    def drawn():
        g = firefox.evaluate("""(() => { const r = id =>
            document.getElementById(id).getBoundingClientRect();
            const w = r('window'), s = r('screen'), c = document.getElementById('screen');
            return {outer: [w.width, w.height], screen: [s.left, s.top, s.width, s.height],
                    backing: [c.width, c.height]}; })()""")
        image = firefox.screenshot()
        client = (round(g["screen"][2] * ratio), round(g["screen"][3] * ratio))
        # What Blocks reads of a Shown, from Firefox's screenshot of the whole viewport.
        blocks = Blocks(types.SimpleNamespace(
            outer=(round(g["outer"][0] * ratio), round(g["outer"][1] * ratio)), client=client,
            backing=tuple(g["backing"]), frame=image, dpr=ratio, screen_at=g["screen"][:2],
            screen=image.crop(round(g["screen"][0] * ratio), round(g["screen"][1] * ratio),
                              *client)))
        whole = set(blocks.image.positions(GRAY)) == outline(*blocks.box) and \
            len(blocks.stars()) >= 100
        return blocks if whole else None
    blocks = wait_for(drawn, START_DEADLINE, "the exact box and stars in Firefox",
                      interval=0.1)
    check_blocks_drawn(blocks)
    return blocks


def group_firefox(ctx):
    ctx.server = Server(ctx.session, ctx.site)
    ctx.firefox = Firefox(ctx.session)
    return [("firefox", case_firefox), ("phone", case_firefox_phone),
            ("ratios", case_firefox_ratios), ("offline", case_firefox_offline),
            ("host-faults", case_firefox_host_faults), ("renamed", case_firefox_renamed),
            ("load-failure", case_firefox_load_failure), ("new-build", case_firefox_new_build)]


# ---- Chromium as phones and tablets: DevTools' device metrics and touch emulation --------------

# name: CSS width and height, device pixel ratio
DEVICES = {
    "phone-320": (320, 568, 3), "phone-320-landscape": (568, 320, 3),
    "phone-390": (390, 844, 3), "phone-390-landscape": (844, 390, 3),
    "tablet": (820, 1180, 2),
    # Fractional ratios (sizes of whole device pixels, as real screens have).
    "phone-416-2.625": (416, 912, 2.625), "phone-416-2.625-landscape": (912, 416, 2.625),
    "phone-384-1.75": (384, 852, 1.75), "phone-480-1.5": (480, 854, 1.5),
    "tablet-1.25": (1024, 1368, 1.25),
}


def emulate(page, width, height, ratio, mobile=True):
    page.call("Emulation.setDeviceMetricsOverride", width=width, height=height,
              deviceScaleFactor=ratio, mobile=mobile)
    page.call("Emulation.setTouchEmulationEnabled", enabled=mobile, maxTouchPoints=5)


def at_ratio(ctx, width, height, ratio, mobile=True):
    """A tab laid out as a screen of `width` x `height` CSS pixels at `ratio`. DevTools'
    emulation of a ratio keeps the layout in 64ths of a CSS pixel, which cannot hold every
    device pixel at a ratio such as 1.25 or 2.625, where a real screen's layout can: there, a
    browser of its own at that scale factor, the size and touch emulated."""
    if ratio == int(ratio):
        emulate(ctx.page, width, height, ratio, mobile)
        return ctx.page
    browsers = ctx.__dict__.setdefault("scaled", {})
    if ratio not in browsers:
        browsers[ratio] = Chromium(ctx.session, scale=ratio).page()
    emulate(browsers[ratio], width, height, 0, mobile)
    return browsers[ratio]


def park(ctx, page):
    """Ends the program in a browser at_ratio started for one screen: its threads would
    otherwise take the machine's time from the cases after."""
    if page is not ctx.page:
        page.open("about:blank")


def designed(text_height):
    """The client area the program asks for at a text height, by the desktop's rule (586 x 376
    at 13, scaled and rounded half away from zero)."""
    return tuple((v * text_height * 2 + 13) // 26 for v in CLIENT)


class Blocks:
    """The drawing area in the program's own pixels: each must be a whole, uniform block of
    device pixels (crisp: never smoothed), and the frame's outer size a whole number of them."""

    def __init__(self, shown):
        self.shown = shown
        width, height = shown.backing
        block = shown.client[0] // width if width else 0
        check(block >= 1 and shown.client == (width * block, height * block),
              f"drawing area {shown.client} device pixels for {shown.backing} program pixels: "
              f"not whole blocks")
        # On a whole device pixel, to the layout's own precision (1/64 CSS pixel in Chromium):
        # a third of a CSS pixel, at a ratio of 3, is not a length it can hold exactly.
        ratio = shown.dpr
        check(all(abs(v * ratio - round(v * ratio)) <= ratio / 64 for v in shown.screen_at),
              f"the drawing area starts at {shown.screen_at} CSS pixels, not on a whole device "
              f"pixel at a ratio of {ratio:g}")
        check(shown.outer[0] % block == 0 and shown.outer[1] % block == 0,
              f"outer size {shown.outer} not whole blocks of {block}")
        self.block = block
        self.outer = (shown.outer[0] // block, shown.outer[1] // block)
        self.box = box_for(self.outer)
        screen = shown.screen
        check(screen.width == width * block and screen.height == height * block,
              f"the screenshot holds {screen.width} x {screen.height} of the drawing area")
        rows = []
        step = 3 * block
        for y in range(height):
            first = y * block
            row = screen.rgb[first * screen.width * 3:(first + 1) * screen.width * 3]
            for extra in range(1, block):
                start = (first + extra) * screen.width * 3
                check(screen.rgb[start:start + len(row)] == row,
                      f"program row {y} is not a whole block of device rows")
            pixels = [row[x:x + 3] for x in range(0, len(row), step)]
            check(b"".join(p * block for p in pixels) == row,
                  f"program row {y} is not made of whole blocks of {block} device pixels")
            rows.append(b"".join(pixels))
        self.image = Image(width, height, b"".join(rows))

    def stars(self):
        return self.image.positions(WHITE)


def wait_blocks(page, what="a whole frame"):
    def probe():
        blocks = Blocks(Shown(page))
        whole = set(blocks.image.positions(GRAY)) == outline(*blocks.box) and \
            len(blocks.stars()) >= 100
        return blocks if whole else None
    return wait_for(probe, START_DEADLINE, what, interval=0.05)


def check_blocks_drawn(blocks):
    """The scaled window: a client area the desktop's rule gives, only black, white and gray,
    the box exactly where the outer size (in program pixels) puts it, and stars."""
    client = blocks.shown.backing
    check(any(client == designed(t) for t in range(7, 40)),
          f"drawing area {client}: not the design scaled by the desktop's rule")
    colours = blocks.image.colours()
    check(set(colours) <= {BLACK, WHITE, GRAY},
          f"colours other than black, white and gray: {colours.most_common(8)}")
    gray = set(blocks.image.positions(GRAY))
    expected = outline(*blocks.box)
    check(gray == expected, f"gray box differs from {blocks.box} (outer size {blocks.outer}): "
          f"{len(gray - expected)} stray gray pixels, {len(expected - gray)} missing")
    stars = len(blocks.stars())
    check(150 <= stars <= 500, f"{stars} white pixels")


FITS = """(() => {
    const r = id => { const e = document.getElementById(id); if (!e) return null;
        const b = e.getBoundingClientRect(); return [b.left, b.top, b.right, b.bottom]; };
    const hint = document.getElementById('hint');
    return {inner: [innerWidth, innerHeight], scrollWidth: document.scrollingElement.scrollWidth,
            viewport: [visualViewport.width, visualViewport.height, visualViewport.scale],
            window: r('window'), close: r('close'), hint: hint && !hint.hidden ? r('hint') : null,
            hintText: hint ? hint.textContent.trim() : ''};
})()"""


def check_fits(page, width, height):
    """The whole window within the viewport, nothing to pan to sideways, and the line on how to
    steer under it; returns that line."""
    g = page.evaluate(FITS)
    check(g["inner"] == [width, height] and g["viewport"][2] == 1,
          f"laid out {g['inner']} at scale {g['viewport'][2]} on a {width} x {height} screen")
    check(g["scrollWidth"] <= width, f"the page is {g['scrollWidth']} wide: it scrolls sideways")
    check(g["hint"], "no line under the window on how to steer")
    for part in ("window", "close", "hint"):
        left, top, right, bottom = g[part]
        # To the precision of the layout's single-precision lengths.
        check(left >= 0 and top >= 0 and right <= width + 1e-3 and bottom <= height + 1e-3,
              f"#{part} at {g[part]} is not within the {width} x {height} viewport")
    check(g["hint"][1] >= g["window"][3], f"the line {g['hint']} is not under the window "
          f"{g['window']}")
    return g["hintText"]


def case_fits(ctx):
    for name, (width, height, ratio) in DEVICES.items():
        page = at_ratio(ctx, width, height, ratio)
        page.open(ctx.server.url)
        page.wait_state("running", START_DEADLINE)
        try:
            check(page.evaluate("devicePixelRatio") == ratio,
                  f"laid out at a ratio of {page.evaluate('devicePixelRatio')}")
            blocks = wait_blocks(page)
            check_blocks_drawn(blocks)
            hint = check_fits(page, width, height)
            check(re.search(r"\bswipe\b", hint, re.I) and re.search(r"\btap\b", hint, re.I),
                  f"the line under the window does not name the gestures: {hint!r}")
            if ratio >= 3:
                check(blocks.block >= 2, f"a star is {blocks.block} x {blocks.block} device "
                      f"pixels at a ratio of {ratio}")
            if name == "tablet":
                check(blocks.shown.backing == (CLIENT[0] * ratio, CLIENT[1] * ratio) and
                      blocks.block == 1,
                      f"the tablet's window is {blocks.shown.backing} in blocks of "
                      f"{blocks.block}, not the desktop's size")
        except LiveTestFailure as failure:
            raise LiveTestFailure(f"{name}: {failure}") from None
        print(f"  {name}: {blocks.shown.backing} program pixels in blocks of {blocks.block}, "
              f"outer {blocks.outer}")
        ctx.save(page.screenshot(), f"{name}.png")
        park(ctx, page)


# Where the field centres in the drawing area's own pixels, read from the canvas: the stars'
# median, or null when too few show to tell (see field_x).
FIELD = """(() => {
    const c = document.getElementById('screen');
    const copy = document.createElement('canvas');
    copy.width = c.width; copy.height = c.height;
    const g = copy.getContext('2d'); g.drawImage(c, 0, 0);
    const d = g.getImageData(0, 0, c.width, c.height).data;
    const xs = [], ys = [];
    for (let i = 0; i < d.length; i += 4)
        if (d[i] === 255 && d[i + 1] === 255 && d[i + 2] === 255) {
            xs.push((i / 4) % c.width); ys.push(Math.floor(i / 4 / c.width)); }
    if (xs.length < 100) return null;
    const median = v => { v.sort((a, b) => a - b); const h = v.length >> 1;
        return v.length % 2 ? v[h] : (v[h - 1] + v[h]) / 2; };
    return [median(xs), median(ys)];
})()"""


def touch(page, points):
    """One finger: down at the first point, through the others, lifted at the last."""
    page.call("Input.dispatchTouchEvent", type="touchStart",
              touchPoints=[{"x": points[0][0], "y": points[0][1]}])
    for x, y in points[1:]:
        page.call("Input.dispatchTouchEvent", type="touchMove", touchPoints=[{"x": x, "y": y}])
    page.call("Input.dispatchTouchEvent", type="touchEnd", touchPoints=[])


def scrolled(page):
    return page.evaluate("[scrollX, scrollY, visualViewport.offsetLeft, visualViewport.offsetTop,"
                         " visualViewport.scale]")


def case_touch(ctx):
    """A swipe steers the field the way the finger went, toward each edge, as often as wanted,
    and the page does not move under the finger although it could scroll; a tap sends the field
    home at once, as Escape does, where by itself it drifts home."""
    page = ctx.page
    width, height, ratio = DEVICES["phone-390"]
    emulate(page, width, height, ratio)
    page.open(ctx.server.url)
    page.wait_state("running", START_DEADLINE)
    blocks = wait_blocks(page)
    # Room to scroll, so that a swipe that reached the page would move it.
    page.evaluate("""(() => { const tall = document.createElement('div');
        tall.style.cssText = 'position:absolute;top:0;left:0;width:1px;height:4000px';
        document.body.appendChild(tall); scrollTo(0, 0); return true; })()""")
    still = scrolled(page)
    cx, cy = centre_of(page, "screen")
    middle = ((blocks.box[0] + blocks.box[2]) / 2, (blocks.box[1] + blocks.box[3]) / 2)
    scale = blocks.shown.backing[0] / CLIENT[0]
    home = HOME * scale
    # As far out as a swing must take the field's middle, in proportion to the room on each
    # axis: the window is wider than high, and so is the swing.
    swung = [SWUNG * size / CLIENT[0] for size in blocks.shown.backing]

    def field():
        # Read from the canvas itself, many times faster than a screenshot: a swing toward the
        # top or the bottom lasts a few tenths of a second.
        return page.evaluate(FIELD)

    def at_home():
        f = field()
        return f is not None and all(abs(f[i] - middle[i]) <= home for i in (0, 1))

    def swipe(dx, dy):
        touch(page, [(cx + dx * i / 4, cy + dy * i / 4) for i in range(5)])

    def back_home():
        start = time.monotonic()
        wait_for(at_home, 20.0, "the field to come home", interval=0.0)
        return time.monotonic() - start

    # (the finger's way, its move, the axis, the sign): the field follows the finger. The first
    # swing along each axis comes home by itself; each later one is sent home by a tap as soon as
    # it is seen out, and must come home in well under the time the first took on its axis. Up
    # and down swipe twice as far (four presses): a swing across the shorter axis is smaller,
    # and one of two presses comes home by itself in about the time a busy machine takes to see
    # a tap's effect.
    ways = {"right": ((80, 0), 0, 1), "left": ((-80, 0), 0, -1), "down": ((0, 160), 1, 1),
            "up": ((0, -160), 1, -1)}
    natural = {}
    for way in ("right", "down", "left", "up", "right", "down"):
        (dx, dy), axis, sign = ways[way]
        wait_for(at_home, 20.0, "the field at rest", interval=0.0)
        swipe(dx, dy)

        def out():
            f = field()
            return f is not None and (f[axis] - middle[axis]) * sign > swung[axis]
        wait_for(out, 10.0, f"the field to follow a swipe {way}", interval=0.0)
        check(scrolled(page) == still, f"a swipe {way} moved the page: {scrolled(page)}")
        if axis not in natural:
            natural[axis] = back_home()
            continue
        touch(page, [(cx, cy)])
        took = back_home()
        by_itself = natural[axis]
        print(f"  swiped {way}: home {took:.2f} s after a tap, by itself {by_itself:.2f} s")
        check(took <= 0.6 * by_itself, f"the field came home {took:.2f} s after a tap from the "
              f"{way}, by itself in {by_itself:.2f} s")
    check(scrolled(page) == still, f"the page moved: {scrolled(page)}")


def case_turn(ctx):
    """A phone's window is fitted to the screen's shorter side, so that turning the screen keeps
    it whole: opened in landscape, turned to portrait and back while it runs, the same window
    (the page not reloaded, the program's size unchanged) stays whole on the screen, in whole
    blocks, the exact box drawn."""
    page = ctx.page
    width, height, ratio = DEVICES["phone-390-landscape"]
    emulate(page, width, height, ratio)
    page.open(ctx.server.url)
    page.wait_state("running", START_DEADLINE)
    opened = wait_blocks(page)
    check_blocks_drawn(opened)
    loads = len(top_loads(page))
    for turned in ((height, width), (width, height)):
        emulate(page, *turned, ratio)

        def fits():
            try:
                check_fits(page, *turned)
            except LiveTestFailure:
                return False
            return True
        try:
            wait_for(fits, 10.0, f"the window to fit the screen turned to {turned}")
        except LiveTestFailure:
            check_fits(page, *turned)  # says what does not fit
        blocks = wait_blocks(page, f"a whole frame turned to {turned}")
        check_blocks_drawn(blocks)
        check(blocks.shown.backing == opened.shown.backing and blocks.block == opened.block,
              f"turned to {turned}, the window is {blocks.shown.backing} in blocks of "
              f"{blocks.block}, opened as {opened.shown.backing} in blocks of {opened.block}")
        check(page.state() == "running" and len(top_loads(page)) == loads,
              f"turned to {turned}, the page is {page.state()!r} after "
              f"{len(top_loads(page)) - loads} loads")
        print(f"  turned to {turned[0]} x {turned[1]}: whole, {blocks.shown.backing} in blocks "
              f"of {blocks.block}")


def group_phone(ctx):
    ctx.server = Server(ctx.session, ctx.site)
    ctx.page = Chromium(ctx.session).page()
    return [("fits", case_fits), ("turn", case_turn), ("touch", case_touch)]


# ---- Chromium: what the page says, the keyboard's focus, zoom, reduced motion ------------------

def case_starting(ctx):
    """On a slow network the page says it is starting, until the window opens."""
    page = ctx.page
    # The page is isolated by its server; the service worker it registered would answer the
    # program's script (out of the page's interception) once active, and by then it may be.
    # The bypass takes effect with the network domain on.
    page.call("Network.enable")
    page.call("Network.setBypassServiceWorker", bypass=True)
    page.call("Fetch.enable", patterns=[{"urlPattern": "*velmora.js*"}])
    paused = None
    try:
        page.rpc.events.clear()
        page.call("Page.navigate", url=ctx.server.url)
        paused = page.rpc.event("Fetch.requestPaused", START_DEADLINE)
        said = page.evaluate("""(() => { const m = document.getElementById('message');
            return {state: document.body.dataset.state,
                    shown: !!m && !m.hidden && m.getClientRects().length > 0,
                    text: m ? m.textContent.trim() : ''}; })()""")
        check(said["shown"] and re.search(r"\bstarting\b", said["text"], re.I),
              f"nothing says the page is starting while the program loads: {said}")
    finally:
        if paused:
            page.call("Fetch.continueRequest", requestId=paused["requestId"])
        page.call("Fetch.disable")
        page.call("Network.setBypassServiceWorker", bypass=False)
        page.call("Network.disable")
    page.wait_state("running", START_DEADLINE)
    check(not page.evaluate("document.getElementById('message').getClientRects().length"),
          "the starting message stays once the window is open")


def case_load_failure(ctx):
    """The network failing part way through loading, after the program's script: the module or
    the program's worker script not fetched. The page says it could not be loaded and to check
    the connection, as for a failure before."""
    page = ctx.page
    # The page's service worker would answer these from its kept build, out of the page's
    # interception: bypassed, as a first visit has no worker.
    page.call("Network.enable")
    page.call("Network.setBypassServiceWorker", bypass=True)
    try:
        for name in ("velmora.wasm", "velmora.worker.js"):
            page.call("Fetch.enable", patterns=[{"urlPattern": f"*/{name}*"}])
            page.rpc.events.clear()
            page.call("Page.navigate", url=ctx.server.url)
            paused = page.rpc.event("Fetch.requestPaused", START_DEADLINE)
            page.call("Fetch.failRequest", requestId=paused["requestId"],
                      errorReason="InternetDisconnected")
            page.wait_state("failed", START_DEADLINE)
            said = page.evaluate("document.getElementById('message').textContent.trim()")
            check(said.startswith("Velmora could not be loaded") and "connection" in said,
                  f"{name} not fetched: the page says {said!r}")
            page.call("Fetch.disable")
            print(f"  {name} not fetched: {said!r}")
    finally:
        page.call("Fetch.disable")
        page.call("Network.setBypassServiceWorker", bypass=False)
        page.call("Network.disable")
    page.open(ctx.server.url)
    page.wait_state("running", START_DEADLINE)


def case_hint(ctx):
    page = ctx.page
    page.wait_state("running", START_DEADLINE)
    wait_drawn(page)
    width, height = page.evaluate("[innerWidth, innerHeight]")
    hint = check_fits(page, width, height)
    check(re.search(r"\barrow keys\b", hint, re.I), f"the line under the window on a desktop "
          f"does not name the keys: {hint!r}")


def luminance(colour):
    def linear(c):
        c /= 255
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (linear(c) for c in colour)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    high, low = sorted((luminance(a), luminance(b)), reverse=True)
    return (high + 0.05) / (low + 0.05)


def ring_colours(page):
    """The colours just outside the drawing area on each of its four sides (two device pixels
    out, at the middle of each side), and the page's background further out beside it."""
    r = page.rect("#screen")
    margin = 12
    clip = (int(r["left"]) - margin, int(r["top"]) - margin, int(r["width"]) + 2 * margin,
            int(r["height"]) + 2 * margin)
    image = page.screenshot(clip)
    ratio = page.evaluate("devicePixelRatio")
    left = round((r["left"] - clip[0]) * ratio)
    top = round((r["top"] - clip[1]) * ratio)
    right = left + round(r["width"] * ratio)
    bottom = top + round(r["height"] * ratio)
    mid_x, mid_y = (left + right) // 2, (top + bottom) // 2
    edge = collections.Counter()
    for d in (1, 2):
        edge[image.pixel(left - d, mid_y)] += 1
        edge[image.pixel(right + d - 1, mid_y)] += 1
        edge[image.pixel(mid_x, top - d)] += 1
        edge[image.pixel(mid_x, bottom + d - 1)] += 1
    return edge, image.pixel(1, mid_y)


def case_focus_ring(ctx):
    """Reached by the keyboard, the drawing area shows a ring of at least 3:1 against the black
    drawing area, the page around the window and the title bar; a mouse press shows none."""
    page = ctx.page
    wait_drawn(page)
    check(focused(page) == "screen", f"the drawing area lacks the focus ({focused(page)!r})")
    plain, page_colour = ring_colours(page)
    page.key("Tab", SHIFT)
    check(focused(page) == "close", f"Shift+Tab went to {focused(page)!r}, not the close button")
    page.key("Tab")
    check(focused(page) == "screen", f"Tab went to {focused(page)!r}, not the drawing area")
    ringed, _ = ring_colours(page)
    check(len(ringed) == 1, f"no ring of one colour round the drawing area: {ringed}")
    ring = next(iter(ringed))
    check(ringed != plain, f"the edge looks the same with the focus from the keyboard: {ringed}")
    bar = page.evaluate("getComputedStyle(document.getElementById('titlebar')).backgroundColor")
    bar = tuple(int(v) for v in re.findall(r"\d+", bar)[:3])
    for name, other in (("the drawing area", BLACK), ("the page", page_colour),
                        ("the title bar", bar)):
        check(contrast(ring, other) >= 3.0, f"the ring {ring} has {contrast(ring, other):.2f}:1 "
              f"against {name} {other}")
    page.click(*centre_of(page, "screen"))
    after, _ = ring_colours(page)
    check(after == plain, f"a mouse press shows the ring: {after}")


TITLE_BAR = """(() => {
    const r = s => { const b = document.querySelector(s).getBoundingClientRect();
        return [b.left, b.top, b.width, b.height]; };
    return {ratio: devicePixelRatio, window: r('#window'), bar: r('#titlebar'),
            icon: r('#titlebar img'), close: r('#close'), cross: r('#close svg'),
            title: r('#title'),
            font: parseFloat(getComputedStyle(document.getElementById('title')).fontSize)};
})()"""


def case_zoom(ctx):
    """Zoomed once open, the window keeps its size in device pixels and its title bar its
    proportions: the icon, the title and the close button scale with the bar."""
    page = ctx.page
    page.open(ctx.server.url)
    page.wait_state("running", START_DEADLINE)
    before = page.evaluate(TITLE_BAR)
    # Zoomed to 200 %: twice the device pixels to a CSS pixel, half the CSS pixels across.
    width, height = page.evaluate("[innerWidth, innerHeight]")
    emulate(page, width // 2, height // 2, 2, mobile=False)
    try:
        after = wait_for(lambda: (lambda g: g if g["ratio"] == 2 and
                                  g["window"][2] < before["window"][2] else None)(
                                      page.evaluate(TITLE_BAR)),
                         10.0, "the page to lay the window out at the new ratio")
        check(round(after["window"][2] * 2) == round(before["window"][2]) and
              round(after["window"][3] * 2) == round(before["window"][3]),
              f"the window was {before['window']} CSS pixels at 1, {after['window']} at 2")
        for g in (before, after):
            bar = g["bar"]
            # Close, the button and its cross, as wide and as high as before against the bar.
            for part, index in (("close", 2), ("close", 3), ("cross", 2)):
                check(abs(g[part][index] / bar[3] -
                          before[part][index] / before["bar"][3]) < 0.05,
                      f"{part} does not scale with the title bar at a ratio of {g['ratio']}: "
                      f"{g[part]} against {bar}, {before[part]} against {before['bar']} at 1")
            icon, close, title = g["icon"], g["close"], g["title"]
            check(abs(icon[3] / bar[3] - before["icon"][3] / before["bar"][3]) < 0.05 and
                  abs(g["font"] / bar[3] - before["font"] / before["bar"][3]) < 0.05,
                  f"the title bar lost its proportions at a ratio of {g['ratio']}: {g}")
            for part in (icon, close, title):
                check(part[1] >= bar[1] - 0.5 and part[1] + part[3] <= bar[1] + bar[3] + 0.5,
                      f"{part} overflows the title bar {bar} at a ratio of {g['ratio']}")
    finally:
        page.call("Emulation.clearDeviceMetricsOverride")


def case_reduced_motion(ctx):
    """Where reduced motion is asked for, the window opens still, with a Start button and one
    sentence why; Start sets it going, with the keys, and Close instead ends it."""
    page = ctx.page
    page.call("Emulation.setEmulatedMedia",
              features=[{"name": "prefers-reduced-motion", "value": "reduce"}])
    try:
        page.open(ctx.server.url)
        state = wait_for(lambda: page.state() if page.state() in ("held", "running", "failed")
                         else None, START_DEADLINE, "the window to open")
        check(state == "held", f"the page is {state!r} with reduced motion asked for")
        held = page.evaluate("""(() => { const shown = e => !!e && e.getClientRects().length > 0;
            const s = document.getElementById('start'), w = document.getElementById('window');
            const sentence = s && s.parentElement ? s.parentElement.innerText.replace(
                s.innerText, '').trim() : '';
            return {window: shown(w), start: shown(s) ? s.innerText.trim() : null, sentence,
                    focused: document.activeElement && document.activeElement.id}; })()""")
        check(held["window"] and held["start"] == "Start",
              f"no window with a Start button: {held}")
        text = held["sentence"]
        check(text.endswith(".") and "\n" not in text and len(text.split(". ")) == 1 and
              re.search(r"motion", text, re.I), f"not one sentence on why: {text!r}")
        # Still: the drawing area (under the words and the button) stays black, look after look,
        # for longer than a start takes to draw its first frame (50 ms).
        end = time.monotonic() + 1.5
        while time.monotonic() < end:
            lit = page.evaluate("""(() => { const c = document.getElementById('screen');
                const copy = document.createElement('canvas');
                copy.width = c.width; copy.height = c.height;
                const g = copy.getContext('2d'); g.drawImage(c, 0, 0);
                const d = g.getImageData(0, 0, c.width, c.height).data;
                let lit = 0;
                for (let i = 0; i < d.length; i += 4) if (d[i] || d[i + 1] || d[i + 2]) lit++;
                return lit; })()""")
            check(lit == 0, f"{lit} pixels drawn before Start")
        page.click(*centre_of(page, "start"))
        page.wait_state("running", START_DEADLINE)
        ctx.save(wait_drawn(page).frame, "reduced-motion.png")
        case_stars_move(ctx)
        check(focused(page) == "screen", f"after Start the focus is on {focused(page)!r}")
        # Closed instead of started, it ends as a running one does.
        page.open(ctx.server.url)
        page.wait_state("held", START_DEADLINE)
        page.click(*centre_of(page, "close"))
        page.wait_state("ended", START_DEADLINE)
    finally:
        page.call("Emulation.setEmulatedMedia", features=[])


def group_page(ctx):
    ctx.server = Server(ctx.session, ctx.site)
    ctx.page = Chromium(ctx.session).page(ctx.server.url)
    ctx.page.wait_state("running", START_DEADLINE)
    return [("starting", case_starting), ("load-failure", case_load_failure),
            ("hint", case_hint), ("focus-ring", case_focus_ring),
            ("zoom", case_zoom), ("reduced-motion", case_reduced_motion)]


# ---- scripts/serve-web.sh on its own ---------------------------------------------------------

def case_serves(ctx):
    """Every response isolated, each kind of file with its type, and nothing from outside the
    site: not by "..", not through a symbolic link."""
    types = {"index.html": "text/html", "velmora.js": "text/javascript",
             "velmora.wasm": "application/wasm", "velmora.css": "text/css",
             "sw.js": "text/javascript", "manifest.webmanifest": "application/manifest+json",
             "velmora.svg": "image/svg+xml", "velmora-32.png": "image/png"}
    for name, kind in types.items():
        headers = ctx.server.headers(name)
        check(headers.get("Content-Type", "").split(";")[0] == kind,
              f"{name} served as {headers.get('Content-Type')!r}, not {kind}")
        check(headers.get("Cross-Origin-Opener-Policy") == "same-origin" and
              headers.get("Cross-Origin-Embedder-Policy") == "require-corp",
              f"{name} without the isolation headers: {headers}")
        # Asked again at every load, so that a rebuilt page (and service worker) shows at once.
        check(headers.get("Cache-Control") == "no-cache",
              f"{name} served with Cache-Control {headers.get('Cache-Control')!r}")
    for path in ("../secret.txt", "%2e%2e/secret.txt", "..%2fsecret.txt", "outside",
                 "outside-folder/secret.txt", "/etc/passwd", "//etc/passwd"):
        status = ctx.server.status(path)
        check(status == 404, f"{path} answered {status}, not 404")
    check(ctx.server.status("") == 200, "the page itself is not served")
    # Addresses no file has: a NUL, invalid or cut percent-encoding, a name longer than any file
    # system's, a path longer than the server reads. Refused, and the server says nothing.
    for path in ("%00", "index.html%00", "%00/secret.txt", "%zz", "%ff%fe", "a%2", "%",
                 "a" * 5000, "a/" * 3000, "a" * 70000):
        status = ctx.server.status(path)
        check(status is not None and 400 <= status < 500,
              f"{path[:40]!r} answered {status}, not 4xx")
    check(ctx.server.status("") == 200, "the server stopped serving after those")
    said = ctx.server.errors()
    check(not said, f"the server wrote to its stderr: {said[-2000:]!r}")
    port = int(ctx.server.url.rsplit(":", 1)[1].strip("/"))
    listening = [line.split()[1] for line in open("/proc/net/tcp").read().splitlines()[1:] +
                 open("/proc/net/tcp6").read().splitlines()[1:]
                 if line.split()[3] == "0A" and int(line.split()[1].rsplit(":", 1)[1], 16) == port]
    check(listening == ["0100007F:%04X" % port], f"listening on {listening}, not 127.0.0.1 only")


def case_index_link(ctx):
    """A folder's index file is opened by the server itself: a link to a file outside the site
    is refused there too."""
    for path in ("linked/", "linked/index.html"):
        status = ctx.server.status(path)
        check(status == 404, f"{path} answered {status}, not 404")
    check(ctx.server.status("inside/") == 200, "a folder's own index file is not served")


def case_relative_site(ctx):
    """A relative site folder names a place from where the command is given, not from the
    script's own folder."""
    server = Server(ctx.session, "site", cwd=ctx.root)
    with urllib.request.urlopen(server.url, timeout=10) as response:
        served = response.read()
    with open(os.path.join(ctx.root, "site", "index.html"), "rb") as page:
        check(served == page.read(), "the page served is not ./site/index.html")


def case_help(ctx):
    """--help prints the script's own description and nothing else."""
    script = os.path.join(REPO, "scripts", "serve-web.sh")
    done = subprocess.run([script, "--help"], capture_output=True, text=True, timeout=30)
    check(done.returncode == 0 and not done.stderr, f"--help: status {done.returncode}, "
          f"stderr {done.stderr!r}")
    with open(script) as source:
        described = {line[1:].strip() for line in source if line.startswith("#")}
    lines = done.stdout.splitlines()
    check(lines and "Usage:" in done.stdout, f"--help printed {done.stdout!r}")
    stray = [line for line in lines if line.strip() not in described]
    check(not stray, f"--help printed more than its description: {stray}")


def group_server(ctx):
    # A site of the real site's files, beside a secret it must not hand out.
    ctx.root = root = os.path.join(ctx.session.tmp, "served")
    site = os.path.join(root, "site")
    shutil.copytree(ctx.site, site)
    os.makedirs(os.path.join(root, "folder"))
    for where in (os.path.join(root, "secret.txt"), os.path.join(root, "folder", "secret.txt")):
        with open(where, "w") as secret:
            secret.write("not for the web\n")
    os.symlink(os.path.join(root, "secret.txt"), os.path.join(site, "outside"))
    os.symlink(os.path.join(root, "folder"), os.path.join(site, "outside-folder"))
    # A folder inside whose index file is a link out of the site, and one with its own.
    for folder, index in (("linked", None), ("inside", "<!doctype html><title>inside</title>")):
        os.makedirs(os.path.join(site, folder))
        if index:
            with open(os.path.join(site, folder, "index.html"), "w") as page:
                page.write(index)
    os.symlink(os.path.join(root, "secret.txt"), os.path.join(site, "linked", "index.html"))
    ctx.server = Server(ctx.session, site)
    return [("serves", case_serves), ("index-link", case_index_link),
            ("relative-site", case_relative_site), ("help", case_help)]


GROUPS = {
    "chromium": group_chromium,
    "hidpi": group_hidpi,
    "service-worker": group_service_worker,
    "offline": group_offline,
    "file": group_file,
    "firefox": group_firefox,
    "server": group_server,
    "phone": group_phone,
    "page": group_page,
}


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("group", choices=GROUPS)
    parser.add_argument("site")
    parser.add_argument("--case", help="run only this case (and none after it)")
    parser.add_argument("--screenshots", help="save screenshots into this folder")
    args = parser.parse_args(argv[1:])
    check_site = os.path.join(args.site, "index.html")
    if not os.path.isfile(check_site):
        print(f"FAIL {args.group}: no page at {check_site}", file=sys.stderr)
        return 1
    failed = []
    with Session() as session:
        ctx = Context(session, args.site, args.screenshots)
        try:
            cases = GROUPS[args.group](ctx)
        except (LiveTestFailure, OSError, urllib.error.URLError) as failure:
            print(f"FAIL {args.group}: {failure}", file=sys.stderr)
            return 1
        if args.case:
            names = [name for name, _ in cases]
            if args.case not in names:
                print(f"no case {args.case} in {args.group}: {names}", file=sys.stderr)
                return 2
        for name, case in cases:
            if args.case and name != args.case:
                continue
            try:
                case(ctx)
            except (LiveTestFailure, OSError) as failure:
                print(f"FAIL {name}: {failure}", file=sys.stderr)
                failed.append(name)
                continue
            print(f"PASS {name}", flush=True)
    if failed:
        print(f"FAILED in {args.group}: {' '.join(failed)}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
