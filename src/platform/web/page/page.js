// The page around Velmora's WebAssembly program (velmora.js). It draws the window's frame, hands
// key presses, the gestures that stand for them and the close request to the program's UI
// thread, and shows the program's frames.
//
// This is the browser's main thread, which must never wait: the program's UI thread and its
// render thread are workers. The two sides share memory (the module's own), where the program
// keeps an event ring (EventRing.h) and the pixels to show (ShownBuffer.h), laid out as the
// build writes below. The program calls Module.velmoraScreen, velmoraOpen, velmoraHide and
// velmoraDetach (WebWindowSystem.cpp). The protocol between the two sides is described in
// docs/web.md ("Between the page and the program").
'use strict';

(() => {
  const body = document.body;
  const frameElement = document.getElementById('window');
  const titlebar = document.getElementById('titlebar');
  const screen = document.getElementById('screen');
  const closeButton = document.getElementById('close');
  const held = document.getElementById('held');
  const heldText = document.getElementById('held-text');
  const startButton = document.getElementById('start');
  const hint = document.getElementById('hint');
  const message = document.getElementById('message');
  const messageText = document.getElementById('message-text');
  const restart = document.getElementById('restart');
  restart.remove();

  const say = {
    starting: 'Velmora is starting.',
    file: 'Velmora cannot run from a file on disk: serve its folder with a web server, as ' +
      'README.txt beside this page explains, and open the address it gives.',
    insecure: 'Velmora needs a secure address: open it over HTTPS, or from this computer ' +
      '(localhost).',
    browser: 'This browser cannot run Velmora: open the page in a current version of Chrome, ' +
      'Edge, Firefox or Safari.',
    load: 'Velmora could not be loaded: check the connection and reload the page.',
    renamed: 'This host does not send the headers Velmora needs, and its service worker adds ' +
      'them to its own page alone: open index.html in the same folder instead.',
    failed: 'Velmora stopped because of an error: reload the page to start it again.',
    ended: 'Velmora has ended.',
    held: 'Your device asks for reduced motion, so the stars wait until you start them.',
    keys: 'The arrow keys steer; Escape steers home.',
    gestures: 'Swipe to steer; tap to steer home.',
  };

  // The memory shared with the program, in bytes: the event ring, a key press in it, the shown
  // pixels' header and the modifier bits. The build writes these from the program's headers.
  const shared = PAGE_CONSTANTS;

  // How far a finger moves, in CSS pixels, before it steers; less is a tap.
  const kSwipe = 24;
  // The space between the window and the line below it, in CSS pixels.
  const kHintGap = 10;

  let memory = null;  // views of the module's memory, while the window is open
  let at = null;  // where each shared word is, in 32-bit words, and the ring's slots in bytes
  let showing = false;
  let context = null;
  let image = null;  // not shared: ImageData cannot view shared memory
  let imageBytes = null;  // its pixels as plain bytes, which copy from shared memory as a block
  let imageWords = null;  // and as RGBA words, a pixel each
  let geometry = null;  // in device pixels
  let laidOutAt = 0;  // the device pixel ratio of the last layout
  let gesture = null;  // the finger or pen that steers now

  function state() {
    return body.dataset.state;
  }

  function show(next, text, offerRestart) {
    body.dataset.state = next;
    frameElement.hidden = next !== 'running' && next !== 'held';
    hint.hidden = frameElement.hidden;
    held.hidden = next !== 'held';
    messageText.textContent = text || '';
    message.hidden = !text;
    // Part of the message only when offered, so that the message reads as one sentence otherwise.
    if (offerRestart) {
      message.append(restart);
      restart.focus();
    } else {
      restart.remove();
    }
  }

  function fail(text) {
    if (state() === 'failed' || state() === 'ended') return;
    detach();
    show('failed', text, false);
  }

  function detach() {
    showing = false;
    memory = null;
  }

  function pixelRatio() {
    const ratio = window.devicePixelRatio;
    return Number.isFinite(ratio) && ratio > 0 ? ratio : 1;
  }

  function matches(query) {
    return !!window.matchMedia && matchMedia(query).matches;
  }

  // The line under the window: the keys, or the gestures where a finger is the pointer.
  function steerBy(touch) {
    hint.textContent = touch ? say.gestures : say.keys;
    layout();
  }

  // Sizes and places the frame in whole blocks of device pixels, centred with the line below it,
  // so that each of the program's pixels lies on a whole block of the screen's. Again
  // whenever the page's size or zoom changes: the window keeps its size in pixels, as a desktop
  // window does, and the title bar's contents keep their proportions to it.
  function layout() {
    if (!geometry) return;
    const ratio = pixelRatio();
    laidOutAt = ratio;
    const g = geometry;
    // A whole number of device pixels, and a 256th of one over: a layout keeps lengths in
    // fractions of a pixel (Chromium in 64ths of a device pixel) from single precision, and
    // rounding down from a hair under would move an edge by a whole fraction, which shows as a
    // row or column of blended colour once painted at a ratio such as 1.25 or 1.5.
    const css = (pixels) => `${(pixels + 1 / 256) / ratio}px`;
    const place = (element, left, top, width, height) => {
      Object.assign(element.style,
        {left: css(left), top: css(top), width: css(width), height: css(height)});
    };
    place(titlebar, g.border, g.border, g.clientWidth, g.titleBar);
    place(screen, g.border, g.border + g.titleBar, g.clientWidth, g.clientHeight);
    place(held, g.border, g.border + g.titleBar, g.clientWidth, g.clientHeight);
    frameElement.style.setProperty('--bar', css(g.titleBar));
    const view = document.documentElement;
    const below = Math.ceil((kHintGap + hint.offsetHeight) * ratio);
    // Placed on whole blocks, and on whole CSS pixels where a few blocks make one: the length
    // every browser's layout holds exactly at any ratio.
    let unit = g.block;
    for (let blocks = 1; blocks <= 8; ++blocks) {
      const length = g.block * blocks / ratio;
      if (Math.abs(length - Math.round(length)) < 1e-6) {
        unit = g.block * blocks;
        break;
      }
    }
    const centre = (room, size) => Math.max(0, Math.round((room * ratio - size) / 2 / unit)) * unit;
    const top = centre(view.clientHeight, g.outerHeight + below);
    place(frameElement, centre(view.clientWidth, g.outerWidth), top, g.outerWidth, g.outerHeight);
    hint.style.top = `${(top + g.outerHeight) / ratio + kHintGap}px`;
  }

  // The screen, for the program to choose its window's scale before it opens it.
  function screenNow() {
    const view = document.documentElement;
    return {
      ratio: pixelRatio(),
      width: view.clientWidth,
      height: view.clientHeight,
      turns: matches('(pointer: coarse)'),
    };
  }

  // The program's UI thread opens its window: frame it around a client area of the size given,
  // each of its pixels a square of `block` device pixels, the border and the title bar given in
  // the program's pixels; start showing frames. Where the visitor asks for reduced motion, the
  // program waits until Start is pressed. 1 when the window is up, 0 when not.
  function open(buffer, clientWidth, clientHeight, block, border, titleBar, ringAddress,
    shownAddress) {
    try {
      geometry = {
        block,
        border: border * block,
        titleBar: titleBar * block,
        clientWidth: clientWidth * block,
        clientHeight: clientHeight * block,
        outerWidth: (clientWidth + 2 * border) * block,
        outerHeight: (clientHeight + titleBar + 2 * border) * block,
      };
      screen.width = clientWidth;
      screen.height = clientHeight;
      context = screen.getContext('2d', {alpha: false});
      if (!context) return 0;
      image = context.createImageData(clientWidth, clientHeight);
      imageBytes = new Uint8Array(image.data.buffer);
      imageWords = new Uint32Array(image.data.buffer);
      memory = {
        i32: new Int32Array(buffer),
        u8: new Uint8Array(buffer),
        u32: new Uint32Array(buffer),
      };
      const ring = (name) => (ringAddress + shared.ring[name]) >> 2;
      const header = (name) => (shownAddress + shared.shown[name]) >> 2;
      at = {
        head: ring('head'),
        tail: ring('tail'),
        wake: ring('wake'),
        close: ring('close'),
        started: ring('started'),
        slots: ringAddress + shared.ring.slots,
        lock: header('lock'),
        width: header('width'),
        changed: header('changed'),
        pixels: header('pixels'),
        listed: header('listed'),
        list: header('list'),
      };
      showing = true;
      requestAnimationFrame(paint);
      if (matches('(prefers-reduced-motion: reduce)')) {
        heldText.textContent = say.held;
        show('held');
        layout();
        startButton.focus();
      } else {
        begin(false);
        layout();
      }
      return 1;
    } catch (error) {
      console.error(error);
      detach();
      return 0;
    }
  }

  // Lets the program go on from its window's opening. The drawing area takes the keys; it shows
  // its focus ring when Start was pressed from the keyboard, not when the page just opened.
  function begin(pressed) {
    if (!memory) return;
    Atomics.store(memory.i32, at.started, 1);
    wake(memory.i32);
    show('running');
    screen.focus(pressed ? {} : {focusVisible: false});
  }

  function hide() {
    showing = false;
    frameElement.hidden = true;
    hint.hidden = true;
  }

  function copyRect(u8, width, left, top, right, bottom) {
    const pixels = memory.i32[at.pixels] >>> 0;
    const row = width * 4;
    if (left === 0 && right === width) {
      imageBytes.set(u8.subarray(pixels + top * row, pixels + bottom * row), top * row);
      return;
    }
    for (let y = top; y < bottom; ++y) {
      const from = pixels + y * row;
      imageBytes.set(u8.subarray(from + left * 4, from + right * 4), y * row + left * 4);
    }
  }

  // At each display frame (never in a hidden tab, where the browser runs none): the pixels that
  // changed since the last, when the program is not writing them just now; otherwise at the next.
  function paint() {
    if (!showing || !memory) return;
    requestAnimationFrame(paint);
    // A change of the ratio (the page zoomed, the window moved to another screen) need not
    // resize the page, nor come with an event.
    if (pixelRatio() !== laidOutAt) layout();
    const {i32, u8, u32} = memory;
    if (Atomics.compareExchange(i32, at.lock, shared.shown.free, shared.shown.page) !==
        shared.shown.free) return;
    const changedAt = at.changed;
    const left = i32[changedAt];
    const top = i32[changedAt + 1];
    const right = i32[changedAt + 2];
    const bottom = i32[changedAt + 3];
    const changed = left < right && top < bottom;
    if (changed) {
      const listed = i32[at.listed];
      if (listed > 0) {
        // A few pixels here and there: just those.
        const from = i32[at.pixels] >>> 2;
        const list = i32[at.list] >>> 2;
        for (let k = 0; k < listed; ++k) {
          const index = u32[list + k];
          imageWords[index] = u32[from + index];
        }
      } else {
        copyRect(u8, i32[at.width], left, top, right, bottom);
      }
      i32.fill(0, changedAt, changedAt + 4);
      i32[at.listed] = 0;
    }
    Atomics.store(i32, at.lock, shared.shown.free);
    Atomics.notify(i32, at.lock);
    if (changed) context.putImageData(image, 0, 0, left, top, right - left, bottom - top);
  }

  function writeAscii(u8, to, size, text) {
    const length = Math.min(text.length, size);
    for (let i = 0; i < length; ++i) {
      const c = text.charCodeAt(i);
      u8[to + i] = c < 0x80 ? c : 0x7f;
    }
  }

  function wake(i32) {
    Atomics.add(i32, at.wake, 1);
    Atomics.notify(i32, at.wake);
  }

  // A press that finds the ring full is dropped, as a full input queue drops it.
  function sendKey(key, code, shift) {
    const {i32, u8} = memory;
    const {key: slotLayout, ring} = shared;
    const head = Atomics.load(i32, at.head);
    const tail = Atomics.load(i32, at.tail);
    if ((tail - head) >>> 0 >= ring.count) return;
    const slot = at.slots + ((tail >>> 0) % ring.count) * slotLayout.bytes;
    u8.fill(0, slot, slot + slotLayout.bytes);
    u8[slot + slotLayout.kind] = slotLayout.kindKey;
    u8[slot + slotLayout.shift] = shift;
    writeAscii(u8, slot + slotLayout.key, slotLayout.keyBytes, key);
    writeAscii(u8, slot + slotLayout.code, slotLayout.codeBytes, code);
    Atomics.store(i32, at.tail, (tail + 1) | 0);
    wake(i32);
  }

  screen.addEventListener('keydown', (event) => {
    if (!memory || event.isComposing || state() !== 'running') return;
    // Tab and Shift+Tab move the focus through the page, as between a dialog's controls.
    if (event.key === 'Tab' && !event.ctrlKey && !event.altKey) return;
    // The window has the key: no scrolling, no find-as-you-type. The browser keeps its shortcuts
    // (with Ctrl, Alt or Meta) and its function keys.
    if (!event.ctrlKey && !event.altKey && !event.metaKey && !/^F\d+$/.test(event.key))
      event.preventDefault();
    const {shift, alt, ctrl} = shared.shift;
    sendKey(event.key || '', event.code || '',
      (event.shiftKey ? shift : 0) | (event.altKey ? alt : 0) | (event.ctrlKey ? ctrl : 0));
  });

  // As a desktop window takes the keys when clicked anywhere but its close button, so the
  // drawing area takes them when the window is pressed anywhere else; the browser's own focus
  // change that follows a press is kept from moving them away again.
  const keepsItsFocus = (target) => closeButton.contains(target) || held.contains(target);
  frameElement.addEventListener('pointerdown', (event) => {
    if (keepsItsFocus(event.target) || state() !== 'running') return;
    // A press is no keyboard's: a focus ring the keyboard brought goes.
    if (document.activeElement === screen && screen.matches(':focus-visible')) screen.blur();
    screen.focus({preventScroll: true, focusVisible: false});
  });
  frameElement.addEventListener('mousedown', (event) => {
    if (!keepsItsFocus(event.target)) event.preventDefault();
  });

  // A finger or a pen on the drawing area steers as the keys do, the field following it: a
  // swipe to the right is Left (which swings the field right), and so on; each further stretch
  // of the same swipe presses again. A touch that does not move is Escape.
  const pressFor = (dx, dy) => Math.abs(dx) >= Math.abs(dy) ?
    (dx > 0 ? 'ArrowLeft' : 'ArrowRight') : (dy > 0 ? 'ArrowUp' : 'ArrowDown');
  const steers = (event) => event.pointerType === 'touch' || event.pointerType === 'pen';
  const press = (key) => {
    if (memory && state() === 'running') sendKey(key, key, 0);
  };
  screen.addEventListener('pointerdown', (event) => {
    if (!steers(event) || gesture) return;
    if (hint.textContent !== say.gestures) steerBy(true);
    gesture = {id: event.pointerId, x: event.clientX, y: event.clientY, steered: false};
    try {
      screen.setPointerCapture(event.pointerId);
    } catch (error) {
      // Lifted already: its end comes next.
    }
  });
  screen.addEventListener('pointermove', (event) => {
    if (!gesture || event.pointerId !== gesture.id) return;
    const dx = event.clientX - gesture.x;
    const dy = event.clientY - gesture.y;
    if (Math.max(Math.abs(dx), Math.abs(dy)) < kSwipe) return;
    press(pressFor(dx, dy));
    gesture.x = event.clientX;
    gesture.y = event.clientY;
    gesture.steered = true;
  });
  const lifted = (event) => {
    if (!gesture || event.pointerId !== gesture.id) return;
    if (event.type === 'pointerup' && !gesture.steered) press('Escape');
    gesture = null;
  };
  screen.addEventListener('pointerup', lifted);
  screen.addEventListener('pointercancel', lifted);

  closeButton.addEventListener('click', () => {
    if (!memory) return;
    Atomics.store(memory.i32, at.close, 1);
    wake(memory.i32);
  });
  startButton.addEventListener('click', () => begin(true));
  restart.addEventListener('click', () => location.reload());
  window.addEventListener('resize', layout);

  function exited(status) {
    detach();
    if (status === 0) show('ended', say.ended, true);
    else fail(say.failed);
  }

  function isExit(error) {
    return error && error.name === 'ExitStatus';
  }
  window.addEventListener('error', (event) => {
    if (!isExit(event.error)) fail(say.failed);
  });
  window.addEventListener('unhandledrejection', (event) => {
    if (!isExit(event.reason)) fail(say.failed);
  });

  // The program's threads are workers it starts from its own script file before it runs. One
  // whose script could not be fetched reports a plain event, and may do so before the program
  // listens; an error of a script that ran is an ErrorEvent, the program's to report.
  const PageWorker = window.Worker;
  if (PageWorker) {
    window.Worker = class extends PageWorker {
      constructor(...args) {
        super(...args);
        this.addEventListener('error', (event) => {
          if (!(event instanceof ErrorEvent)) fail(say.load);
        });
      }
    };
  }

  window.Module = {
    print: (line) => console.log(line),
    // The program's own failure line starts with "velmora: "; the sentence shown is the page's.
    printErr: (line) => {
      console.error(line);
      if (String(line).startsWith('velmora: ')) fail(say.failed);
    },
    onExit: exited,
    onAbort: () => fail(say.failed),
    velmoraScreen: screenNow,
    velmoraOpen: open,
    velmoraHide: hide,
    velmoraDetach: detach,
    onRuntimeInitialized: keepForOffline,
    instantiateWasm,
  };

  // The module fetched here rather than by the program's script, so that a network failing part
  // way through loading reads as what it is. The two steps that can fail on the network, the
  // answer and its body, are told from the compiling.
  function instantiateWasm(imports, receive) {
    (async () => {
      let bytes;
      try {
        const response = await fetch('velmora.wasm', {credentials: 'same-origin'});
        if (!response.ok) throw new Error(`velmora.wasm: HTTP ${response.status}`);
        bytes = await response.arrayBuffer();
      } catch (error) {
        console.error(error);
        return fail(say.load);
      }
      const {instance, module} = await WebAssembly.instantiate(bytes, imports);
      return receive(instance, module);
    })().catch((error) => {
      console.error(error);
      fail(say.failed);
    });
    return {};
  }

  // The site's service worker keeps the page's files for opening with no network, and makes the
  // page isolated where the server does not. Registered at every visit, which is also when the
  // browser looks for a new build; on an isolated page only once the program has loaded, so that
  // keeping the files does not compete with the first download.
  const kWorker = 'sw.js';

  function keepForOffline() {
    if (!('serviceWorker' in navigator)) return;
    navigator.serviceWorker.register(kWorker).catch((error) => console.error(error));
  }

  // Whether a worker becomes active: false if the one installing fails.
  function active(registration) {
    if (registration.active) return Promise.resolve(true);
    const worker = registration.installing || registration.waiting;
    return new Promise((resolve) => {
      worker.addEventListener('statechange', () => {
        if (worker.state === 'activated' || worker.state === 'redundant')
          resolve(worker.state === 'activated');
      });
    });
  }

  // Shared memory needs a cross-origin isolated page. Where the server does not isolate it, the
  // site's service worker does, after one reload; a second time means it cannot.
  const kReloadedKey = 'velmora-isolation-reload';

  // The worker answers for the site's own files alone, the page among them as index.html or its
  // folder; a copy under another name is the host's to isolate.
  function ownPage() {
    const page = location.pathname;
    const folder = new URL('.', location.href).pathname;
    return page === folder || page === `${folder}index.html`;
  }

  async function isolate() {
    if (!window.isSecureContext) return fail(say.insecure);
    if (!('serviceWorker' in navigator)) return fail(say.browser);
    if (!ownPage()) return fail(say.renamed);
    try {
      if (sessionStorage.getItem(kReloadedKey)) {
        sessionStorage.removeItem(kReloadedKey);
        return fail(say.browser);
      }
      const registration = await navigator.serviceWorker.register(kWorker);
      // Its install fetches the site's files: failing there is the network's or the host's.
      if (!await active(registration)) return fail(say.load);
      sessionStorage.setItem(kReloadedKey, '1');
    } catch (error) {
      console.error(error);
      return fail(say.browser);
    }
    location.reload();
  }

  function start() {
    steerBy(matches('(pointer: coarse)'));
    show('loading', say.starting, false);
    if (location.protocol === 'file:') return fail(say.file);
    if (!window.crossOriginIsolated) return isolate();
    try {
      sessionStorage.removeItem(kReloadedKey);
    } catch (error) {
      // No storage: nothing was remembered either.
    }
    if (typeof SharedArrayBuffer !== 'function' || typeof Atomics !== 'object' ||
        typeof WebAssembly !== 'object')
      return fail(say.browser);
    const script = document.createElement('script');
    script.src = 'velmora.js';
    script.onerror = () => fail(say.load);
    document.body.appendChild(script);
  }

  start();
})();
