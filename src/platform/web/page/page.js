// The page around Velmora's WebAssembly program (velmora.js). It draws the window's frame, hands
// key presses and the close request to the program's UI thread, and shows the program's frames.
//
// This is the browser's main thread, which must never wait: the program's UI thread and its
// render thread are workers. The two sides share memory (the module's own), where the program
// keeps an event ring (EventRing.h) and the pixels to show (ShownBuffer.h); the offsets below
// follow those headers. The program calls Module.velmoraPixelRatio, velmoraOpen, velmoraHide and
// velmoraDetach (WebWindowSystem.cpp).
'use strict';

(() => {
  const body = document.body;
  const frameElement = document.getElementById('window');
  const titlebar = document.getElementById('titlebar');
  const screen = document.getElementById('screen');
  const closeButton = document.getElementById('close');
  const message = document.getElementById('message');
  const messageText = document.getElementById('message-text');
  const restart = document.getElementById('restart');
  restart.remove();

  const say = {
    file: 'Velmora cannot run from a file on disk: serve its folder with a web server, as ' +
      'README.txt beside this page explains, and open the address it gives.',
    insecure: 'Velmora needs a secure address: open it over HTTPS, or from this computer ' +
      '(localhost).',
    browser: 'This browser cannot run Velmora: open the page in a current version of Chrome, ' +
      'Edge, Firefox or Safari.',
    load: 'Velmora could not be loaded: check the connection and reload the page.',
    failed: 'Velmora stopped because of an error: reload the page to start it again.',
    ended: 'Velmora has ended.',
  };

  // The frame in CSS pixels at a device pixel ratio of 1; made whole device pixels at others.
  const kBorder = 1;
  const kTitleBar = 30;

  // EventRing.h
  const kRingSlots = 64;
  const kSlotBytes = 64;
  const kKeyBytes = 30;
  const kCodeBytes = 32;
  const kKindKey = 1;
  const ssShift = 1;
  const ssAlt = 2;
  const ssCtrl = 4;
  // ShownBuffer.h: lock values and the header's words (lock, width, height, the changed
  // rectangle's left, top, right and bottom, the pixels' address, how many pixels are listed,
  // the list's address).
  const kFree = 0;
  const kPage = 2;

  let memory = null;  // views of the module's memory, while the window is open
  let ring = 0;  // EventRing's address, in 32-bit words
  let shown = 0;  // ShownBuffer's header, in 32-bit words
  let showing = false;
  let context = null;
  let image = null;  // not shared: ImageData cannot view shared memory
  let imageBytes = null;  // its pixels as plain bytes, which copy from shared memory as a block
  let imageWords = null;  // and as RGBA words, a pixel each
  let geometry = null;  // in device pixels

  function state() {
    return body.dataset.state;
  }

  function show(next, text, offerRestart) {
    body.dataset.state = next;
    frameElement.hidden = next !== 'running';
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

  // Sizes the frame in whole device pixels, centred on a whole device pixel, so that the drawing
  // area lies 1:1 on the screen's pixels. Again whenever the page's size or zoom changes: the
  // window keeps its size in pixels, as a desktop window does.
  function layout() {
    if (!geometry) return;
    const ratio = pixelRatio();
    const g = geometry;
    const css = (pixels) => `${pixels / ratio}px`;
    frameElement.style.borderWidth = css(g.border);
    frameElement.style.width = css(g.outerWidth);
    frameElement.style.height = css(g.outerHeight);
    titlebar.style.height = css(g.titleBar);
    screen.style.width = css(g.clientWidth);
    screen.style.height = css(g.clientHeight);
    const place = (room, size) => Math.max(0, Math.round((room * ratio - size) / 2));
    frameElement.style.left = css(place(document.documentElement.clientWidth, g.outerWidth));
    frameElement.style.top = css(place(document.documentElement.clientHeight, g.outerHeight));
  }

  // A change of the device pixel ratio (the page zoomed, the window moved to another screen)
  // need not resize the page: lay out again whenever it changes.
  function watchRatio() {
    if (!window.matchMedia) return;
    matchMedia(`(resolution: ${pixelRatio()}dppx)`).addEventListener('change', () => {
      layout();
      watchRatio();
    }, {once: true});
  }

  // The program's UI thread opens its window: frame it around a client area of the size given,
  // tell the outer size, start showing frames. 1 when the window is up, 0 when not.
  function open(buffer, clientWidth, clientHeight, ringAddress, shownAddress, outerAddress) {
    try {
      const ratio = pixelRatio();
      const border = Math.max(1, Math.round(kBorder * ratio));
      const titleBar = Math.round(kTitleBar * ratio);
      geometry = {
        border,
        titleBar,
        clientWidth,
        clientHeight,
        outerWidth: clientWidth + 2 * border,
        outerHeight: clientHeight + titleBar + 2 * border,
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
      ring = ringAddress >> 2;
      shown = shownAddress >> 2;
      memory.i32[outerAddress >> 2] = geometry.outerWidth;
      memory.i32[(outerAddress >> 2) + 1] = geometry.outerHeight;
      layout();
      watchRatio();
      show('running');
      screen.focus();
      showing = true;
      requestAnimationFrame(paint);
      return 1;
    } catch (error) {
      console.error(error);
      detach();
      return 0;
    }
  }

  function hide() {
    showing = false;
    frameElement.hidden = true;
  }

  function copyRect(u8, width, left, top, right, bottom) {
    const pixels = memory.i32[shown + 7] >>> 0;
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
    const {i32, u8, u32} = memory;
    if (Atomics.compareExchange(i32, shown, kFree, kPage) !== kFree) return;
    const left = i32[shown + 3];
    const top = i32[shown + 4];
    const right = i32[shown + 5];
    const bottom = i32[shown + 6];
    const changed = left < right && top < bottom;
    if (changed) {
      const listed = i32[shown + 8];
      if (listed > 0) {
        // A few pixels here and there: just those.
        const from = i32[shown + 7] >>> 2;
        const list = i32[shown + 9] >>> 2;
        for (let k = 0; k < listed; ++k) {
          const index = u32[list + k];
          imageWords[index] = u32[from + index];
        }
      } else {
        copyRect(u8, i32[shown + 1], left, top, right, bottom);
      }
      i32.fill(0, shown + 3, shown + 7);
      i32[shown + 8] = 0;
    }
    Atomics.store(i32, shown, kFree);
    Atomics.notify(i32, shown);
    if (changed) context.putImageData(image, 0, 0, left, top, right - left, bottom - top);
  }

  function writeAscii(u8, at, size, text) {
    const length = Math.min(text.length, size);
    for (let i = 0; i < length; ++i) {
      const c = text.charCodeAt(i);
      u8[at + i] = c < 0x80 ? c : 0x7f;
    }
  }

  function wake(i32) {
    Atomics.add(i32, ring + 2, 1);
    Atomics.notify(i32, ring + 2);
  }

  // A press that finds the ring full is dropped, as a full input queue drops it.
  function sendKey(event) {
    const {i32, u8} = memory;
    const head = Atomics.load(i32, ring);
    const tail = Atomics.load(i32, ring + 1);
    if ((tail - head) >>> 0 >= kRingSlots) return;
    const slot = ring * 4 + 16 + ((tail >>> 0) % kRingSlots) * kSlotBytes;
    u8.fill(0, slot, slot + kSlotBytes);
    u8[slot] = kKindKey;
    u8[slot + 1] = (event.shiftKey ? ssShift : 0) | (event.altKey ? ssAlt : 0) |
      (event.ctrlKey ? ssCtrl : 0);
    writeAscii(u8, slot + 2, kKeyBytes, event.key || '');
    writeAscii(u8, slot + 2 + kKeyBytes, kCodeBytes, event.code || '');
    Atomics.store(i32, ring + 1, (tail + 1) | 0);
    wake(i32);
  }

  screen.addEventListener('keydown', (event) => {
    if (!memory || event.isComposing) return;
    // Tab and Shift+Tab move the focus through the page, as between a dialog's controls.
    if (event.key === 'Tab' && !event.ctrlKey && !event.altKey) return;
    // The window has the key: no scrolling, no find-as-you-type. The browser keeps its shortcuts
    // (with Ctrl, Alt or Meta) and its function keys.
    if (!event.ctrlKey && !event.altKey && !event.metaKey && !/^F\d+$/.test(event.key))
      event.preventDefault();
    sendKey(event);
  });
  screen.addEventListener('pointerdown', () => screen.focus());

  closeButton.addEventListener('click', () => {
    if (!memory) return;
    Atomics.store(memory.i32, ring + 3, 1);
    wake(memory.i32);
  });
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

  window.Module = {
    print: (line) => console.log(line),
    // The program's own failure line starts with "velmora: "; the sentence shown is the page's.
    printErr: (line) => {
      console.error(line);
      if (String(line).startsWith('velmora: ')) fail(say.failed);
    },
    onExit: exited,
    onAbort: () => fail(say.failed),
    velmoraPixelRatio: pixelRatio,
    velmoraOpen: open,
    velmoraHide: hide,
    velmoraDetach: detach,
    onRuntimeInitialized: keepForOffline,
  };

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

  async function isolate() {
    if (!window.isSecureContext) return fail(say.insecure);
    if (!('serviceWorker' in navigator)) return fail(say.browser);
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
