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
  const typingForm = document.getElementById('typing');
  const typingPrompt = document.getElementById('typing-prompt');
  const typed = document.getElementById('typed');
  const touchCue = document.getElementById('touch-cue');
  const image = new ImageData(W, H);
  // Room around the screen for its focus ring, in CSS pixels on each side.
  const RING = 5;

  let run = null;  // the lesson now running; a new lesson starts a new engine and a new run
  let fontsBytes = null;

  function showMessage(text) { messageBox.textContent = text; }

  // A message after the one shown; `line`, when given, after it as a line to copy whole.
  function addMessage(text, line) {
    const p = document.createElement('p');
    p.textContent = text;
    if (line) {
      const copy = document.createElement('code');
      copy.textContent = line;
      p.append(' ', copy);
    }
    messageBox.appendChild(p);
    return p;
  }

  // Opened by the lesson editor of this site for "Try it": the lesson comes from the editor's
  // page, unsaved changes and all; the run reports to no LMS and no class server, and its class
  // list is kept in memory only, never beside the real one.
  const tryOut = new URLSearchParams(location.search).get('from') === 'editor' && window.parent !== window;

  // ---- The LMS, when the page runs in one (pictutor-scorm.js) ----

  // The run of the site's lesson reports to the LMS; a folder opened later does not.
  const lms = window.pictutorScorm && !tryOut ? window.pictutorScorm.connect(window, { say: addMessage }) : null;
  let lmsRun = null;
  let namesToType = [];  // the learner's first and last name, typed at the sign-in for them

  // The class server the page came from, if it came from one (pictutor-send.js): the site's
  // lesson's record goes back to it, as the LMS's does.
  const sender = window.pictutorSend && !tryOut ? window.pictutorSend.connect({ say: addMessage }) : null;

  // The record of the run so far, or null.
  function recordNow(r) {
    if (!r || !r.engine) return null;
    try {
      return JSON.parse(r.engine.UTF8ToString(r.engine._web_record_json()));
    } catch (e) {
      return null;
    }
  }

  function parsedRecord(json) {
    try {
      return json ? JSON.parse(json) : null;
    } catch (e) {
      return null;
    }
  }

  // At a wait for something typed, the next name and Enter, as keys; true when typed. The
  // program waits for text only with the BIOS buffer empty, so the 14 characters it keeps
  // and the Enter (15 keys) always fit, and the last name goes in once the first is taken.
  function typeForStudent(r) {
    if (r !== lmsRun || !namesToType.length || !r.engine || r.engine._web_wants_text() !== 1) return false;
    // Its echo is not the student's typing: the screen reader reads it out.
    for (const ch of namesToType.shift()) engineKey(r.engine, ch, '', 0);
    engineKey(r.engine, 'Enter', 'Enter', 0);
    return true;
  }

  // Once, whichever of these the browser gives as the page goes: the attempt is left unfinished.
  function leaving() {
    if (lms && !lms.done) lms.abandon(recordNow(lmsRun));
  }
  if (lms) for (const type of ['pagehide', 'beforeunload', 'unload']) window.addEventListener(type, leaving);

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
        throw new Error('The lesson file ' + name + ' could not be loaded (' + e.message + '). ' +
          'The site lists it but does not have it: the teacher can publish the lesson again with ' +
          '"pictutor-kit web", or copy ' + name + ' into the site\'s lesson folder.');
      }
    }));
    return { title: String(index.title || 'pictutor'), files };
  }

  // A lesson is one folder: a name with a folder in it, or none at all, is no file of it.
  function plainName(name) {
    return typeof name === 'string' && name !== '' && name !== '.' && name !== '..' && !/[\/\0]/.test(name);
  }

  // The editor's files, asked for once this page can take them: only the page of this origin
  // that holds this frame is listened to.
  function editorLesson() {
    return new Promise((resolve, reject) => {
      window.addEventListener('message', function given(e) {
        if (e.source !== window.parent || e.origin !== location.origin) return;
        const d = e.data;
        if (!d || d.type !== 'pictutor-lesson') return;
        window.removeEventListener('message', given);
        const files = Array.isArray(d.files) ? d.files : [];
        if (files.some((f) => !f || !plainName(f.name) || !(f.bytes instanceof Uint8Array))) {
          reject(new Error('The editor gave a file that is not a plain file of a lesson.'));
          return;
        }
        resolve({ title: String(d.title || 'pictutor'), files: files.map((f) => ({ name: f.name, bytes: f.bytes })) });
      });
      window.parent.postMessage({ type: 'pictutor-ready' }, location.origin);
    });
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
        if (!window.indexedDB || tryOut) { resolve(null); return; }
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

  function joined(a, b) {
    const out = new Uint8Array(a.length + b.length);
    out.set(a, 0);
    out.set(b, a.length);
    return out;
  }

  // Appends `bytes` to the class list stored at this moment, in one transaction: tabs of one
  // lesson that finish at the same time each add their line, none writes over another's.
  // `initial` is what the list starts with when nothing is stored yet (the lesson's own file).
  async function storeAppend(key, name, bytes, initial) {
    const db = await openDb();
    const appended = (old) => ({
      name: (old && old.name) || name,
      bytes: joined(old && old.bytes ? new Uint8Array(old.bytes) : initial, bytes),
    });
    if (!db) {
      memoryStore.set(key, appended(memoryStore.get(key)));
      return;
    }
    await new Promise((resolve) => {
      const tx = db.transaction('class-lists', 'readwrite');
      const lists = tx.objectStore('class-lists');
      const read = lists.get(key);
      read.onsuccess = () => {
        lists.put(appended(read.result), key);
        if (tx.commit) tx.commit();  // written now, not when the page next idles
      };
      tx.oncomplete = resolve;
      tx.onerror = resolve;
      tx.onabort = resolve;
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
      consoleLine: '', announced: 0, typed: '', record: null,
      // The class list as this run found it: the program only appends, so what it adds is what
      // lies beyond `listLength`; `listInitial` is the lesson's own file when none was stored.
      listLength: 0, listInitial: new Uint8Array(0), wantsText: false,
    };
    r.started = new Promise((resolve, reject) => { r.resolveStarted = resolve; r.rejectStarted = reject; });
    r.started.catch(() => {});  // also reported on the page
    return r;
  }

  function current(r) { return r === run; }

  // The program waits: until the page has delivered input, or the time of a timed wait.
  function yieldToPage(r, boundMs, idle) {
    flushConsole(r);
    updateTyping(r);
    return new Promise((resolve) => {
      r.wake = resolve;
      if (typeForStudent(r)) wake(r);
      else if (boundMs >= 0 && !idle) r.timer = setTimeout(() => wake(r), boundMs);
    });
  }

  function wake(r) {
    if (!r || !r.wake) return;
    const resume = r.wake;
    r.wake = null;
    clearTimeout(r.timer);
    resume();
  }

  // Input goes to the program while it runs. The page's handlers run only while the program is
  // parked at a wait or about to go on from one (woken by earlier input in the same event):
  // either way it is not running, and the machine keeps what comes in order.
  function live() { return !!(run && run.running && !run.ended && run.engine); }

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
    const [, , w, h] = stagePoint(0, 0);
    const p = engine._web_layout(w, h) >> 2;
    const box = engine.HEAP32.subarray(p, p + 4);
    Object.assign(canvas.style, {
      left: RING + box[0] + 'px', top: RING + box[1] + 'px', width: box[2] + 'px', height: box[3] + 'px',
    });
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
    if (current(r)) endedHere(r, status);
    if (tryOut && current(r)) window.parent.postMessage({ type: 'pictutor-ended', status }, location.origin);
    // After the page's own words: what the LMS did not take comes under them.
    if (r === lmsRun && lms) lms.finish(parsedRecord(r.record) || recordNow(r));
    if (r === lmsRun && sender) {
      const record = r.record || JSON.stringify(recordNow(r));
      sender.send(record);
    }
  }

  function endedHere(r, status) {
    stage.classList.remove('running');
    flushConsole(r);
    updateTyping(r);
    if (status === 1) {
      const name = r.engine.UTF8ToString(r.engine._web_refused_file());
      const reason = r.engine.UTF8ToString(r.engine._web_refused_reason());
      const what = !name ? 'A file of the lesson is missing or cannot be read'
        : /no such file/i.test(reason) || !reason ? name + ' is not in this lesson'
          : name + ' could not be opened (' + reason + ')';
      const text = what + ', so the program stopped, as it did on the PC (its own "cant open file " ' +
        'is on the screen). The teacher can add the file to the lesson and publish it again; ' +
        '"pictutor-kit check" names every file a lesson is missing.';
      showMessage(text);
      addLiveLine(r, text);
    } else if (status > 1) {
      showMessage('The program ended with status ' + status + '.');
    }
  }

  // Reads the class list now (synchronously: the program may write it again) and stores what
  // the program added to it since the last time.
  function saveClassList(r, path) {
    const bytes = r.engine.FS.readFile(path);
    const name = path.slice(path.lastIndexOf('/') + 1);
    const added = bytes.slice(bytes.length >= r.listLength ? r.listLength : 0);
    r.listLength = bytes.length;
    if (!added.length) return;
    const initial = r.listInitial;
    r.listInitial = new Uint8Array(0);
    r.saving = r.saving.then(() => storeAppend(r.key, name, added, initial));
  }

  async function start(lessonPromise, { forLms = false } = {}) {
    const r = newRun(null);
    // An earlier run stays parked for good; its engine goes with it.
    run = r;
    if (forLms) lmsRun = r;
    api.started = r.started;
    showMessage('');
    liveRegion.textContent = '';
    reportLink.hidden = true;
    printButton.hidden = true;
    typingForm.hidden = true;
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
          record: (json) => { r.record = json; },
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
        r.listLength = saved.bytes.byteLength;
      } else {
        const own = lesson.files.find((f) => isClassList(f.name));
        if (own) {
          r.listLength = own.bytes.length;
          r.listInitial = own.bytes;
        }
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
      canvas.focus({ preventScroll: true });
      engine.callMain([]);
    } catch (e) {
      showMessage(e.message || String(e));
      r.rejectStarted(e);
    }
  }

  // ---- Input ----

  // A point of the page as a position in the screen's area (the stage less the focus ring's
  // margin), with that area's size: what the engine maps to screen pixels.
  function stagePoint(clientX, clientY) {
    const rect = stage.getBoundingClientRect();
    return [Math.floor(clientX - rect.left) - RING, Math.floor(clientY - rect.top) - RING,
      Math.max(1, stage.clientWidth - 2 * RING), Math.max(1, stage.clientHeight - 2 * RING)];
  }

  // The page's own controls keep their keys: the bar's buttons and the text field.
  function isPageControl(target) {
    return target && target !== canvas && target.closest && target.closest('#side');
  }

  const MODIFIERS = (e) => (e.shiftKey ? 1 : 0) | (e.ctrlKey ? 2 : 0) | (e.altKey ? 4 : 0) | (e.metaKey ? 8 : 0);

  // A key to the program, decided at once: 0 when the key is not the program's (Tab, the
  // browser's shortcuts: the browser keeps them), 1 when it went into the keyboard buffer, 2
  // for the full-screen key. The engine's answer comes synchronously, so an event the program
  // does not take is never prevented.
  function engineKey(engine, key, code, modifiers) {
    const p = engine._web_key_text();
    engine.stringToUTF8(key, p, 64);
    engine.stringToUTF8(code, p + 64, 64);
    return engine._web_key_down(modifiers);
  }

  function keyToProgram(r, key, code, modifiers) {
    const outcome = engineKey(r.engine, key, code, modifiers);
    // What the program would echo of this key: the character, or Backspace's rub-out.
    if (outcome === 1 && ([...key].length === 1 || key === 'Backspace')) r.typed += key === 'Backspace' ? '\b \b' : key;
    return outcome;
  }

  document.addEventListener('keydown', (e) => {
    if (isPageControl(e.target) || !run || !run.engine || e.isComposing) return;
    const r = run;
    const outcome = keyToProgram(r, e.key, e.code, MODIFIERS(e));
    if (outcome === 0) return;
    e.preventDefault();
    if (outcome === 2) toggleFullScreen();
    else wake(r);
  });

  // ---- Typing through a text field (a touch screen's keyboard, or any other) ----

  // What the field has given the program of the line being typed; the field shows only that.
  let typingSent = '';

  function clearTyping() {
    typed.value = '';
    typingSent = '';
  }

  // At each wait of the program, and at its end: the field is there while it waits for
  // something typed, and takes the keyboard's focus from the screen then; afterwards the
  // screen has it back.
  function updateTyping(r) {
    if (!current(r)) return;
    const wants = !r.ended && !!r.engine && r.engine._web_wants_text() === 1;
    if (wants) {
      const prompt = r.consoleLine.replace(/[\r\b]/g, '').trim().replace(/\s*:$/, '');
      typingPrompt.textContent = prompt || 'Type here';
    }
    if (wants === r.wantsText) return;
    r.wantsText = wants;
    const focused = document.activeElement;
    clearTyping();
    typingForm.hidden = !wants;
    // The stage has just grown or shrunk: the screen is placed in it now, not at the next frame,
    // so that where it lies is right for whatever reads it before then.
    layout();
    if (wants) {
      if (!focused || focused === document.body || focused === canvas) typed.focus({ preventScroll: true });
    } else if (focused === typed || (focused && typingForm.contains(focused)) || !focused || focused === document.body) {
      canvas.focus({ preventScroll: true });
    }
  }

  // The field's text as keys: what changed since the last look is typed again from where it
  // first differs (Backspace for what went, then the new characters), as the program's line
  // editing can only rub out at the end. A character the program has no key for stays out.
  typed.addEventListener('input', () => {
    if (!live()) { typed.value = typingSent; return; }
    const r = run;
    const was = [...typingSent];
    const now = [...typed.value];
    let same = 0;
    while (same < was.length && same < now.length && was[same] === now[same]) ++same;
    for (let i = was.length; i > same; --i) keyToProgram(r, 'Backspace', 'Backspace', 0);
    const kept = was.slice(0, same);
    for (const ch of now.slice(same)) if (keyToProgram(r, ch, '', 0) === 1) kept.push(ch);
    typingSent = kept.join('');
    if (typed.value !== typingSent) typed.value = typingSent;
    wake(r);
  });
  typed.addEventListener('keydown', (e) => {
    // Backspace in an empty field changes nothing there, but the program may have more to rub out.
    if (e.key === 'Backspace' && typed.value === '' && live()) {
      e.preventDefault();
      keyToProgram(run, 'Backspace', 'Backspace', 0);
      wake(run);
    }
  });
  typingForm.addEventListener('submit', (e) => {
    e.preventDefault();
    if (!live()) return;
    keyToProgram(run, 'Enter', 'Enter', 0);
    clearTyping();
    wake(run);
    typed.focus({ preventScroll: true });
  });

  // ---- Mouse ----

  const BUTTONS = { 0: 0, 1: 2, 2: 1 };  // DOM left, middle, right to the driver's left, middle, right

  stage.addEventListener('mousemove', (e) => {
    if (!live()) return;
    run.engine._web_pointer_move(...stagePoint(e.clientX, e.clientY));
    wake(run);
  });
  stage.addEventListener('mousedown', (e) => {
    if (!(e.button in BUTTONS)) return;
    e.preventDefault();
    (run && run.wantsText ? typed : canvas).focus({ preventScroll: true });
    if (!live()) return;
    const [x, y, w, h] = stagePoint(e.clientX, e.clientY);
    run.engine._web_button(BUTTONS[e.button], 1, x, y, w, h, 0);
    wake(run);
  });
  window.addEventListener('mouseup', (e) => {
    if (!(e.button in BUTTONS) || !live()) return;
    const [x, y, w, h] = stagePoint(e.clientX, e.clientY);
    run.engine._web_button(BUTTONS[e.button], 0, x, y, w, h, 0);
    wake(run);
  });
  stage.addEventListener('contextmenu', (e) => e.preventDefault());

  // ---- Touch ----
  // A tap is the left button where it touches. A finger held still for half a second, or a tap
  // of two fingers, is the right button (the explanation after a verdict, "continue" at the quit
  // question); a ring under the finger shows it coming. A finger that moves before then drags
  // with the left button down.
  const LONG_PRESS_MS = 500;
  const STILL_PX = 10;
  let touch = null;  // {id, at (stage point), x, y (client), mode: 'held'|'left'|'right'|'two'|'none', timer}

  function press(button, down, at) {
    if (!live()) return;
    run.engine._web_button(button, down ? 1 : 0, ...at, 1);
    wake(run);
  }

  function showCue(clientX, clientY, kind) {
    const rect = stage.getBoundingClientRect();
    touchCue.style.left = clientX - rect.left + 'px';
    touchCue.style.top = clientY - rect.top + 'px';
    touchCue.className = kind;
    touchCue.textContent = kind === 'right' ? 'Right' : '';
  }
  function hideCue() { touchCue.className = ''; touchCue.textContent = ''; }

  function endTouch() {
    if (touch) clearTimeout(touch.timer);
    touch = null;
    hideCue();
  }

  stage.addEventListener('touchstart', (e) => {
    e.preventDefault();
    if (run && run.wantsText) typed.focus({ preventScroll: true });  // a tap opens the device's keyboard
    if (!live()) return;
    if (!touch) {
      if (e.touches.length > 2) return;
      const t = e.touches[0];
      touch = { id: t.identifier, at: stagePoint(t.clientX, t.clientY), x: t.clientX, y: t.clientY, mode: 'held' };
      if (e.touches.length === 2) {
        touch.mode = 'two';
        showCue(t.clientX, t.clientY, 'right');
        return;
      }
      showCue(t.clientX, t.clientY, 'holding');
      touch.timer = setTimeout(() => {
        if (!touch || touch.mode !== 'held') return;
        touch.mode = 'right';
        showCue(touch.x, touch.y, 'right');
        press(1, true, touch.at);
      }, LONG_PRESS_MS);
    } else if (touch.mode === 'held' && e.touches.length === 2) {
      clearTimeout(touch.timer);
      touch.mode = 'two';
      showCue(touch.x, touch.y, 'right');
    } else if (touch.mode === 'held' || touch.mode === 'two') {
      clearTimeout(touch.timer);
      touch.mode = 'none';  // three fingers: nothing
      hideCue();
    }
  }, { passive: false });

  stage.addEventListener('touchmove', (e) => {
    e.preventDefault();
    if (!touch) return;
    const t = Array.from(e.changedTouches).find((c) => c.identifier === touch.id);
    if (!t) return;
    if (touch.mode === 'held' && Math.hypot(t.clientX - touch.x, t.clientY - touch.y) > STILL_PX) {
      clearTimeout(touch.timer);
      hideCue();
      touch.mode = 'left';
      press(0, true, touch.at);
    }
    if (touch.mode === 'left' && live()) {
      touch.at = stagePoint(t.clientX, t.clientY);
      run.engine._web_pointer_move(...touch.at);
      wake(run);
    }
  }, { passive: false });

  function touchEnded(e) {
    e.preventDefault();
    if (!touch || e.touches.length > 0) return;
    const { mode, at } = touch;
    endTouch();
    if (e.type === 'touchcancel' && mode === 'held') return;
    if (mode === 'held') {
      press(0, true, at);
      press(0, false, at);
    } else if (mode === 'left') {
      press(0, false, at);
    } else if (mode === 'right') {
      press(1, false, at);
    } else if (mode === 'two') {
      press(1, true, at);
      press(1, false, at);
    }
  }
  stage.addEventListener('touchend', touchEnded, { passive: false });
  stage.addEventListener('touchcancel', touchEnded, { passive: false });

  // ---- The page's own controls ----

  // The whole page goes full screen, so that the text field and the buttons stay at hand; a
  // phone is asked to turn sideways, where the screen is largest.
  function toggleFullScreen() {
    const page = document.documentElement;
    if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
    else if (page.requestFullscreen) {
      page.requestFullscreen().then(() => {
        if (matchMedia('(pointer: coarse)').matches && screen.orientation && screen.orientation.lock)
          screen.orientation.lock('landscape').catch(() => {});
      }, () => {});
    }
    // The keys go on reaching the program: from the button, back to where they go.
    const focused = document.activeElement;
    if (focused !== canvas && focused !== typed) (run && run.wantsText ? typed : canvas).focus({ preventScroll: true });
  }
  document.getElementById('full-screen').addEventListener('click', toggleFullScreen);
  new ResizeObserver(() => { layout(); if (run) draw(run, true); }).observe(stage);

  document.getElementById('open-folder').addEventListener('click', () => folderInput.click());
  // In the editor's frame the lesson is the editor's: another folder would only hide it.
  if (tryOut) document.getElementById('open-folder').hidden = true;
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
    // The program waits for something typed, and the text field is offered.
    wantsText: () => !!(run && run.wantsText),
    // The records waiting for the class server and those it refused (pictutor-send.js's
    // contents), and a try at sending the waiting now.
    outbox: () => (sender ? sender.contents() : null),
    sendWaiting: () => (sender ? sender.flush() : Promise.resolve()),
  };

  start(tryOut ? editorLesson() : siteLesson(), { forLms: !tryOut });
  // After start has cleared the message area: what the LMS did not give or take stays there.
  if (lms) {
    const names = lms.begin();
    if (names) namesToType = [names.first, names.last];
  }
})();
