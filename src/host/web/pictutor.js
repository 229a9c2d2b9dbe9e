// The page's half of the browser host: loads the lesson into the engine's file system, runs the
// program, and plays the PC's hardware around it: the screen on the canvas, keyboard, mouse and
// touch, the printer, and the class list kept in the browser. web_main.cpp is the other half.
// The program runs inline: at each of its waits it awaits `yield` below, so while it is idle no
// code runs at all; every input is delivered first and then lets it go on.
'use strict';

(function () {
  const W = 640, H = 350;
  const CONSOLE_ROWS = 25;
  const LIVE_LINES = 30;

  const canvas = document.getElementById('screen');
  const ctx = canvas.getContext('2d', { alpha: false });
  const stage = document.getElementById('stage');
  const messageBox = document.getElementById('message');
  const titleBox = document.getElementById('title');
  const liveRegion = document.getElementById('console-text');
  const folderInput = document.getElementById('folder-input');
  const reportLink = document.getElementById('report-link');
  const printButton = document.getElementById('print-report');
  const printFrame = document.getElementById('print-frame');
  const image = new ImageData(W, H);

  let run = null;  // the lesson now running; a new lesson starts a new engine and a new run
  let fontsBytes = null;

  function showMessage(text) { messageBox.textContent = text; }

  // ---- Lessons: from the site's lesson/ folder, or from a folder of this computer ----

  // A page opened from a disk (file://) may not fetch: the site's files come in scripts
  // (pictutor-player-files.js, lesson/files.js) that hold them as base64.
  const fromDisk = location.protocol === 'file:';
  let diskFiles = null;

  function loadScript(src) {
    return new Promise((resolve) => {
      const script = document.createElement('script');
      script.src = src;
      script.onload = () => resolve(true);
      script.onerror = () => { script.remove(); resolve(false); };
      document.head.appendChild(script);
    });
  }

  function filesOnDisk() {
    if (!diskFiles) {
      diskFiles = Promise.all([loadScript('pictutor-player-files.js'), loadScript('lesson/files.js')])
        .then(() => window.pictutorFiles || {});
    }
    return diskFiles;
  }

  function fromBase64(text) {
    const raw = atob(text);
    const bytes = new Uint8Array(raw.length);
    for (let i = 0; i < raw.length; ++i) bytes[i] = raw.charCodeAt(i);
    return bytes;
  }

  // A file of the site by its path there ('lesson/TOP.pal'), byte for byte.
  async function siteFile(name) {
    if (fromDisk) {
      const files = await filesOnDisk();
      if (!Object.prototype.hasOwnProperty.call(files, name)) throw new Error(name + ': not in this copy of the site');
      return fromBase64(files[name]);
    }
    const url = name.split('/').map(encodeURIComponent).join('/');
    const response = await fetch(url, { cache: 'no-cache' });
    if (!response.ok) throw new Error(name + ': ' + response.status + ' ' + response.statusText);
    return new Uint8Array(await response.arrayBuffer());
  }

  async function siteLesson() {
    let index;
    try {
      index = JSON.parse(new TextDecoder().decode(await siteFile('lesson/files.json')));
    } catch (e) {
      throw new Error('No lesson here: lesson/files.json could not be read (' + e.message +
        '). Use "Open a lesson folder" to run a lesson from this computer.');
    }
    if (!index || !Array.isArray(index.files)) throw new Error('lesson/files.json does not list the lesson\'s files.');
    const odd = index.files.find((name) => !plainName(name));
    if (odd !== undefined) throw new Error('lesson/files.json names ' + JSON.stringify(odd) + ', which is not a plain file name.');
    const files = await Promise.all(index.files.map(async (name) => {
      try {
        return { name, bytes: await siteFile('lesson/' + name) };
      } catch (e) {
        throw new Error('The lesson file ' + name + ' could not be loaded (' + e.message + ').');
      }
    }));
    return { title: String(index.title || 'pictutor'), files };
  }

  // A lesson is one folder: a name with a folder in it, or none at all, is no file of it.
  function plainName(name) {
    return typeof name === 'string' && name !== '' && name !== '.' && name !== '..' && !/[\/\0]/.test(name);
  }

  async function localLesson(title, fileList) {
    const files = await Promise.all(fileList.filter((f) => plainName(f.name)).map(async (f) => ({ name: f.name, bytes: new Uint8Array(await f.arrayBuffer()) })));
    return { title, files };
  }

  // ---- The class list, kept per lesson in IndexedDB (in memory where there is none) ----

  const memoryStore = new Map();
  let dbPromise = null;

  function openDb() {
    if (!dbPromise) {
      dbPromise = new Promise((resolve) => {
        if (!window.indexedDB) { resolve(null); return; }
        let request;
        try { request = indexedDB.open('pictutor', 1); } catch (e) { resolve(null); return; }
        request.onupgradeneeded = () => request.result.createObjectStore('class-lists');
        request.onsuccess = () => resolve(request.result);
        request.onerror = () => resolve(null);
      });
    }
    return dbPromise;
  }

  async function storeGet(key) {
    const db = await openDb();
    if (!db) return memoryStore.get(key) || null;
    return new Promise((resolve) => {
      const request = db.transaction('class-lists', 'readonly').objectStore('class-lists').get(key);
      request.onsuccess = () => resolve(request.result || null);
      request.onerror = () => resolve(memoryStore.get(key) || null);
    });
  }

  async function storePut(key, value) {
    memoryStore.set(key, value);
    const db = await openDb();
    if (!db) return;
    await new Promise((resolve) => {
      const tx = db.transaction('class-lists', 'readwrite');
      tx.objectStore('class-lists').put(value, key);
      tx.oncomplete = resolve;
      tx.onerror = resolve;
      tx.onabort = resolve;
      if (tx.commit) tx.commit();  // written now, not when the page next idles
    });
  }

  function isClassList(name) { return name.toLowerCase() === 'stulist.txt'; }

  // The lesson's title and the names of its files (the class list aside) name its class list.
  function lessonKey(lesson) {
    const names = lesson.files.map((f) => f.name).filter((n) => !isClassList(n)).sort();
    let hash = 0x811c9dc5;
    for (const ch of names.join('\n')) {
      hash ^= ch.codePointAt(0);
      hash = Math.imul(hash, 0x01000193) >>> 0;
    }
    return lesson.title + '\n' + hash.toString(16).padStart(8, '0');
  }

  // ---- One run of the program ----

  function newRun(lesson) {
    const r = {
      lesson, key: lesson ? lessonKey(lesson) : '', engine: null, running: false, ended: false,
      wake: null, timer: 0, drawPending: false, reports: [], saving: Promise.resolve(),
      consoleLine: '', announced: 0, typed: '',
    };
    r.started = new Promise((resolve, reject) => { r.resolveStarted = resolve; r.rejectStarted = reject; });
    r.started.catch(() => {});  // also reported on the page
    return r;
  }

  function current(r) { return r === run; }

  // The program waits: until the page has delivered input, or the time of a timed wait.
  function yieldToPage(r, boundMs, idle) {
    flushConsole(r);
    return new Promise((resolve) => {
      r.wake = resolve;
      if (boundMs >= 0 && !idle) r.timer = setTimeout(() => wake(r), boundMs);
    });
  }

  function wake(r) {
    if (!r || !r.wake) return;
    const resume = r.wake;
    r.wake = null;
    clearTimeout(r.timer);
    resume();
  }

  // Input goes to the program only while it is parked at a wait.
  function parked() { return run && run.running && !run.ended && run.wake; }

  function scheduleDraw(r) {
    if (r.drawPending || !current(r)) return;
    r.drawPending = true;
    requestAnimationFrame(() => {
      r.drawPending = false;
      if (current(r)) draw(r, false);
    });
  }

  function draw(r, force) {
    const engine = r.engine;
    if (!engine) return;
    const p = engine._web_draw(force ? 1 : 0);
    if (!p) return;
    image.data.set(engine.HEAPU8.subarray(p, p + W * H * 4));
    ctx.putImageData(image, 0, 0);
  }

  function layout() {
    if (!run || !run.engine) return;
    const engine = run.engine;
    const p = engine._web_layout(stage.clientWidth, stage.clientHeight) >> 2;
    const box = engine.HEAP32.subarray(p, p + 4);
    Object.assign(canvas.style, { left: box[0] + 'px', top: box[1] + 'px', width: box[2] + 'px', height: box[3] + 'px' });
  }

  // Console text for screen readers: what the program writes, announced once. A line is
  // announced as far as it has come at each wait (a prompt before the student types), and the
  // rest of it when it ends. The echo of what the student typed is left out: the screen reader
  // has already said each key as it was pressed.
  function consoleText(r, text) {
    r.consoleLine += text;
    const parts = r.consoleLine.split('\n');
    r.consoleLine = parts.pop();
    for (const line of parts) {
      announce(r, line.slice(r.announced));
      r.announced = 0;
    }
    r.announced = Math.min(r.announced, r.consoleLine.length);
  }

  function announce(r, fresh) {
    if (fresh && r.typed.startsWith(fresh)) {
      r.typed = r.typed.slice(fresh.length);
      return;
    }
    r.typed = '';
    addLiveLine(r, fresh.replace(/\r/g, ''));
  }

  function addLiveLine(r, line) {
    if (!current(r) || !line.trim()) return;
    const p = document.createElement('p');
    p.textContent = line;
    liveRegion.appendChild(p);
    while (liveRegion.childElementCount > LIVE_LINES) liveRegion.firstElementChild.remove();
  }

  // At each wait; a key the program took without echoing it is no echo to expect any more.
  function flushConsole(r) {
    announce(r, r.consoleLine.slice(r.announced));
    r.announced = r.consoleLine.length;
    r.typed = '';
  }

  function offerReport(r, bytes, text) {
    r.reports.push(bytes);
    if (!current(r)) return;
    if (reportLink.href) URL.revokeObjectURL(reportLink.href);
    reportLink.href = URL.createObjectURL(new Blob([bytes], { type: 'text/plain' }));
    reportLink.hidden = false;
    printButton.hidden = false;
    printButton.onclick = () => {
      const doc = printFrame.contentDocument;
      doc.open();
      doc.write('<!DOCTYPE html><title>report</title><pre style="font: 11pt monospace"></pre>');
      doc.close();
      doc.querySelector('pre').textContent = text.replace(/\r/g, '').replace(/\f/g, '\n');
      printFrame.contentWindow.focus();
      printFrame.contentWindow.print();
    };
  }

  function ended(r, status) {
    r.ended = true;
    if (!current(r)) return;
    stage.classList.remove('running');
    flushConsole(r);
    if (status === 1) {
      showMessage('The lesson could not be opened: one of its files is missing or cannot be read ' +
        '(the screen shows the program\'s own message). Files given: ' +
        (r.lesson.files.map((f) => f.name).join(', ') || 'none') + '.');
    } else if (status > 1) {
      showMessage('The program ended with status ' + status + '.');
    }
  }

  // Reads the class list now (synchronously: the program may write it again) and stores it.
  function saveClassList(r, path) {
    const bytes = r.engine.FS.readFile(path);
    const name = path.slice(path.lastIndexOf('/') + 1);
    r.saving = r.saving.then(() => storePut(r.key, { name, bytes }));
  }

  async function start(lessonPromise) {
    const r = newRun(null);
    // An earlier run stays parked for good; its engine goes with it.
    run = r;
    api.started = r.started;
    showMessage('');
    liveRegion.textContent = '';
    reportLink.hidden = true;
    printButton.hidden = true;
    stage.classList.remove('running');
    try {
      const [lesson, fonts] = await Promise.all([lessonPromise, fontsBytes || siteFile('machine-fonts.bin')]);
      fontsBytes = fonts;
      r.lesson = lesson;
      r.key = lessonKey(lesson);
      if (!current(r)) return;
      titleBox.textContent = lesson.title;
      document.title = lesson.title + ' - pictutor';
      const saved = await storeGet(r.key);
      const engine = await createPictutorEngine({
        // From a disk the engine cannot fetch its code either.
        wasmBinary: fromDisk ? await siteFile('pictutor-engine.wasm') : undefined,
        page: {
          changed: () => scheduleDraw(r),
          console: (text) => consoleText(r, text),
          report: (bytes, text) => offerReport(r, bytes, text),
          started: () => { r.running = true; r.resolveStarted(); },
          failed: (message) => { showMessage('The program cannot start: ' + message); r.rejectStarted(new Error(message)); },
          ended: (status) => ended(r, status),
          yield: (boundMs, idle) => yieldToPage(r, boundMs, idle),
        },
        print: (text) => console.log(text),
        printErr: (text) => console.warn(text),
      });
      if (!current(r)) return;
      r.engine = engine;
      const FS = engine.FS;
      FS.writeFile('/machine-fonts.bin', fonts);
      FS.mkdir('/lesson');
      for (const f of lesson.files) FS.writeFile('/lesson/' + f.name, f.bytes);
      if (saved && saved.bytes) {
        for (const f of lesson.files) if (isClassList(f.name)) FS.unlink('/lesson/' + f.name);
        FS.writeFile('/lesson/' + saved.name, saved.bytes);
      }
      // The class list is kept as soon as the program closes it, so closing the tab loses nothing.
      // (Reading it back closes it again: that close is not the program's.)
      const close = FS.close;
      let readingBack = false;
      FS.close = function (stream) {
        const path = stream && stream.path;
        const result = close.apply(this, arguments);
        if (!readingBack && path && path.startsWith('/lesson/') && isClassList(path.slice(8))) {
          readingBack = true;
          try { saveClassList(r, path); } finally { readingBack = false; }
        }
        return result;
      };
      stage.classList.add('running');
      stage.classList.toggle('mouse', true);
      layout();
      canvas.focus();
      engine.callMain([]);
    } catch (e) {
      showMessage(e.message || String(e));
      r.rejectStarted(e);
    }
  }

  // ---- Input ----

  function stagePoint(clientX, clientY) {
    const rect = stage.getBoundingClientRect();
    return [Math.floor(clientX - rect.left), Math.floor(clientY - rect.top), stage.clientWidth, stage.clientHeight];
  }

  function isPageControl(target) {
    return target && target !== canvas && target.closest && target.closest('#bar');
  }

  document.addEventListener('keydown', (e) => {
    if (isPageControl(e.target) || !run || !run.engine) return;
    const modifiers = (e.shiftKey ? 1 : 0) | (e.ctrlKey ? 2 : 0) | (e.altKey ? 4 : 0) | (e.metaKey ? 8 : 0);
    const r = run;
    const outcome = r.engine.ccall('web_key_down', 'number', ['string', 'string', 'number'], [e.key, e.code, modifiers]);
    if (outcome === 0) return;
    e.preventDefault();
    if (outcome === 2) {
      toggleFullScreen();
      return;
    }
    // What the program would echo of this key: the character, or Backspace's rub-out.
    if (e.key.length === 1 || e.key === 'Backspace') r.typed += e.key === 'Backspace' ? '\b \b' : e.key;
    wake(r);
  });

  const BUTTONS = { 0: 0, 1: 2, 2: 1 };  // DOM left, middle, right to the driver's left, middle, right

  stage.addEventListener('mousemove', (e) => {
    if (!parked()) return;
    run.engine._web_pointer_move(...stagePoint(e.clientX, e.clientY));
    wake(run);
  });
  stage.addEventListener('mousedown', (e) => {
    if (!(e.button in BUTTONS)) return;
    e.preventDefault();
    canvas.focus();
    if (!parked()) return;
    const [x, y, w, h] = stagePoint(e.clientX, e.clientY);
    run.engine._web_button(BUTTONS[e.button], 1, x, y, w, h, 0);
    wake(run);
  });
  window.addEventListener('mouseup', (e) => {
    if (!(e.button in BUTTONS) || !parked()) return;
    const [x, y, w, h] = stagePoint(e.clientX, e.clientY);
    run.engine._web_button(BUTTONS[e.button], 0, x, y, w, h, 0);
    wake(run);
  });
  stage.addEventListener('contextmenu', (e) => e.preventDefault());

  // A touch is the left button, pressed where it touches.
  let touchAt = null;
  stage.addEventListener('touchstart', (e) => {
    e.preventDefault();
    if (!parked() || e.touches.length !== 1) return;
    const t = e.touches[0];
    touchAt = stagePoint(t.clientX, t.clientY);
    const [x, y, w, h] = touchAt;
    run.engine._web_button(0, 1, x, y, w, h, 1);
    wake(run);
  }, { passive: false });
  stage.addEventListener('touchmove', (e) => {
    e.preventDefault();
    if (!parked() || !touchAt) return;
    const t = e.touches[0];
    touchAt = stagePoint(t.clientX, t.clientY);
    run.engine._web_pointer_move(...touchAt);
    wake(run);
  }, { passive: false });
  stage.addEventListener('touchend', (e) => {
    e.preventDefault();
    if (!touchAt) return;
    const [x, y, w, h] = touchAt;
    touchAt = null;
    if (!parked()) return;
    run.engine._web_button(0, 0, x, y, w, h, 1);
    wake(run);
  }, { passive: false });

  // ---- The page's own controls ----

  function toggleFullScreen() {
    if (document.fullscreenElement) document.exitFullscreen();
    else if (stage.requestFullscreen) stage.requestFullscreen().catch(() => {});
    canvas.focus();  // the keys go on reaching the program
  }
  document.getElementById('full-screen').addEventListener('click', toggleFullScreen);
  new ResizeObserver(() => { layout(); if (run) draw(run, true); }).observe(stage);

  document.getElementById('open-folder').addEventListener('click', () => folderInput.click());
  folderInput.addEventListener('change', () => {
    const all = Array.from(folderInput.files);
    if (!all.length) return;
    // The folder's own files; what lies in folders inside it is no part of the lesson.
    const top = all.filter((f) => (f.webkitRelativePath || f.name).split('/').length <= 2);
    const folder = (all[0].webkitRelativePath || '').split('/')[0] || 'lesson';
    start(localLesson(folder, top));
    folderInput.value = '';
  });

  function readDirectory(entry) {
    return new Promise((resolve, reject) => {
      const reader = entry.createReader();
      const entries = [];
      const more = () => reader.readEntries((batch) => {
        if (!batch.length) { resolve(entries); return; }
        entries.push(...batch);
        more();
      }, reject);
      more();
    });
  }
  const fileOf = (entry) => new Promise((resolve, reject) => entry.file(resolve, reject));

  stage.addEventListener('dragover', (e) => { e.preventDefault(); stage.classList.add('dragging'); });
  stage.addEventListener('dragleave', () => stage.classList.remove('dragging'));
  stage.addEventListener('drop', (e) => {
    e.preventDefault();
    stage.classList.remove('dragging');
    const items = Array.from(e.dataTransfer.items || []);
    const entries = items.map((i) => i.webkitGetAsEntry && i.webkitGetAsEntry()).filter(Boolean);
    if (entries.length === 1 && entries[0].isDirectory) {
      const dir = entries[0];
      start(readDirectory(dir).then(async (children) => {
        const files = await Promise.all(children.filter((c) => c.isFile).map(fileOf));
        return localLesson(dir.name, files);
      }));
    } else if (e.dataTransfer.files.length) {
      start(localLesson('lesson', Array.from(e.dataTransfer.files)));
    }
  });

  document.getElementById('download-list').addEventListener('click', async () => {
    if (!run) return;
    const bytes = await api.stulist();
    if (!bytes.length) { showMessage('No class list is kept in this browser for this lesson yet.'); return; }
    const a = document.createElement('a');
    a.href = URL.createObjectURL(new Blob([bytes], { type: 'text/plain' }));
    a.download = 'stulist.txt';
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(a.href), 10000);
  });

  // ---- The test surface ----

  const api = window.pictutor = {
    started: null,
    idle: () => !!(run && run.engine && run.running && run.engine._web_idle()),
    status: () => {
      if (!run || !run.engine) return null;
      const s = run.engine._web_status();
      return s < 0 ? null : s;
    },
    consoleLines: () => {
      const lines = [];
      for (let row = 1; row <= CONSOLE_ROWS; ++row) {
        lines.push(run && run.engine ? run.engine.UTF8ToString(run.engine._web_console_row(row)) : ' '.repeat(80));
      }
      return lines;
    },
    pixelIndex: (x, y) => (run && run.engine ? run.engine._web_pixel_index(x, y) : -1),
    frameRGBA: () => {
      if (!run || !run.engine) return new Uint8Array(W * H * 4);
      const p = run.engine._web_frame_rgba();
      return run.engine.HEAPU8.slice(p, p + W * H * 4);
    },
    stulist: async () => {
      if (!run) return new Uint8Array(0);
      await run.saving;
      const saved = await storeGet(run.key);
      return saved && saved.bytes ? new Uint8Array(saved.bytes) : new Uint8Array(0);
    },
    reports: () => (run ? run.reports.slice() : []),
  };

  start(siteLesson());
})();
