// The lesson's files as the page holds them: the engine's file system kept in step with a copy
// here, every change one undo step with the bytes before and after, the files that differ from
// those last loaded or saved, and those changes kept in the browser until they are saved.

const DB_NAME = 'pictutor-editor';
const STORE = 'unsaved';

function sameBytes(a, b) {
  if (a === b) return true;
  if (!a || !b || a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

// ---- The browser's store of unsaved changes, one entry per lesson key ----

let db = null;

// One connection for the page's life; a failed open is tried again next time.
function openDb() {
  db ??= new Promise((resolve, reject) => {
    if (!globalThis.indexedDB) {
      reject(new Error('this browser keeps no IndexedDB'));
      return;
    }
    const req = indexedDB.open(DB_NAME, 1);
    req.onupgradeneeded = () => req.result.createObjectStore(STORE);
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error);
  });
  db.catch(() => { db = null; });
  return db;
}

function inStore(mode, fn) {
  return openDb().then((conn) => new Promise((resolve, reject) => {
    const tx = conn.transaction(STORE, mode);
    const result = fn(tx.objectStore(STORE));
    tx.oncomplete = () => resolve(result.result);
    tx.onerror = tx.onabort = () => reject(tx.error);
  }));
}

// What an earlier page left unsaved for `key`: {time, version, files: Map name -> bytes|null}
// (null: the file was removed), or null.
export async function storedChanges(key) {
  const entry = await inStore('readonly', (s) => s.get(key)).catch(() => null);
  if (!entry || !entry.files) return null;
  return { time: entry.time, version: entry.version, files: new Map(Object.entries(entry.files)) };
}

export function forgetStoredChanges(key) {
  return inStore('readwrite', (s) => s.delete(key)).catch(() => {});
}

// ---- The state ----

// `files`: Map name -> Uint8Array as loaded. `engine` gets every change (writeFile/removeFile);
// `key` names the lesson in the browser's store (none: nothing kept).
export function createLessonState({ engine, files, key = null, version = null, onStoreError = null }) {
  const current = new Map();
  let saved = new Map();
  for (const [name, bytes] of files) {
    current.set(name, bytes);
    saved.set(name, bytes);
  }
  const done = [];
  const undone = [];
  const listeners = new Set();
  let storing = Promise.resolve();
  let storeError = null;

  // the files changed since the last save: only these can differ from it
  const touched = new Set();

  function put(name, bytes) {
    touched.add(name);
    if (bytes) {
      current.set(name, bytes);
      engine?.writeFile(name, bytes);
    } else if (current.has(name)) {
      current.delete(name);
      engine?.removeFile(name);
    }
  }

  function notify(event) {
    for (const cb of [...listeners]) {
      try {
        cb(event);
      } catch (e) {
        console.error(e);
      }
    }
  }

  function dirtyFiles() {
    return [...touched].filter((n) => !sameBytes(current.get(n), saved.get(n))).sort();
  }

  // The dirty files go to the store after every change, one write after another, so the last
  // one written is the last change.
  function keep() {
    if (!key) return;
    const dirty = dirtyFiles();
    const time = Date.now();
    const entry = { time, version, files: Object.fromEntries(dirty.map((n) => [n, current.get(n) ?? null])) };
    storing = storing.then(() => (dirty.length ? inStore('readwrite', (s) => s.put(entry, key)) : inStore('readwrite', (s) => s.delete(key))))
      .then(() => { storeError = null; }, (e) => {
        const first = !storeError;
        storeError = e;
        if (first) onStoreError?.(e);
      });
  }

  function apply(step, which) {
    for (const e of step.edits) put(e.name, e[which]);
  }

  // One undo step: `edits` are {name, bytes} or {name, remove: true}. With `merge`, a change
  // right after another of the same `merge` joins its step (typing in one field), until seal().
  function change(label, edits, { merge = null } = {}) {
    const step = { label, merge, edits: [] };
    for (const e of edits) {
      const before = current.get(e.name) ?? null;
      const after = e.remove ? null : e.bytes;
      if (sameBytes(before, after)) continue;
      step.edits.push({ name: e.name, before, after });
    }
    if (!step.edits.length) return false;
    apply(step, 'after');
    const top = done[done.length - 1];
    if (merge && top && top.merge === merge && !top.sealed && !undone.length) {
      for (const e of step.edits) {
        const old = top.edits.find((t) => t.name === e.name);
        if (old) old.after = e.after;
        else top.edits.push(e);
      }
      top.edits = top.edits.filter((t) => !sameBytes(t.before, t.after));
      if (!top.edits.length) done.pop();
    } else {
      done.push(step);
    }
    undone.length = 0;
    keep();
    notify({ kind: 'change', label, names: step.edits.map((e) => e.name) });
    return true;
  }

  // A change made by `write` on the engine itself (an import, a text stored as code page 850):
  // the named files are read back from the engine afterwards.
  function changeBy(label, names, write, options) {
    let result;
    try {
      result = write();
    } catch (e) {
      // what the engine wrote before it failed goes; the state's copy is the truth
      for (const n of names) {
        const b = current.get(n);
        if (b) engine.writeFile(n, b);
        else if (engineRead(n)) engine.removeFile(n);
      }
      throw e;
    }
    change(label, names.map((name) => {
      const now = engineRead(name);
      return now ? { name, bytes: now } : { name, remove: true };
    }), options);
    return result;
  }

  function engineRead(name) {
    try {
      const b = engine.readFile(name);
      return b ? new Uint8Array(b) : null;
    } catch {
      return null;
    }
  }

  function seal() {
    const top = done[done.length - 1];
    if (top) top.sealed = true;
  }

  function undo() {
    const step = done.pop();
    if (!step) return false;
    apply(step, 'before');
    undone.push(step);
    keep();
    notify({ kind: 'undo', label: step.label, names: step.edits.map((e) => e.name) });
    return true;
  }

  function redo() {
    const step = undone.pop();
    if (!step) return false;
    step.sealed = true;
    apply(step, 'after');
    done.push(step);
    keep();
    notify({ kind: 'redo', label: step.label, names: step.edits.map((e) => e.name) });
    return true;
  }

  // After a save: of `written` (Map name -> bytes) and `removed`, or of every file as it is now.
  function markSaved(newVersion, written = null, removed = []) {
    if (!written) {
      saved = new Map(current);
      touched.clear();
    } else {
      for (const [n, b] of written) saved.set(n, b);
      for (const n of removed) saved.delete(n);
    }
    if (newVersion !== undefined) version = newVersion;
    keep();
    notify({ kind: 'saved', label: 'Save', names: [] });
  }

  // The file named `name` in any case, as DOS finds it: its name as the lesson spells it.
  function findName(name) {
    if (current.has(name)) return name;
    const low = name.toLowerCase();
    for (const n of current.keys()) if (n.toLowerCase() === low) return n;
    return null;
  }

  return {
    change,
    changeBy,
    seal,
    undo,
    redo,
    markSaved,
    dirtyFiles,
    findName,
    canUndo: () => done.length > 0,
    canRedo: () => undone.length > 0,
    undoLabel: () => done[done.length - 1]?.label ?? null,
    redoLabel: () => undone[undone.length - 1]?.label ?? null,
    file: (name) => current.get(name) ?? null,
    names: () => [...current.keys()].sort(),
    savedFile: (name) => saved.get(name) ?? null,
    get version() { return version; },
    get key() { return key; },
    // Settles when every change so far is in the browser's store; rejects with the store's error.
    stored: () => storing.then(() => { if (storeError) throw storeError; }),
    storeFailed: () => !!key && !!storeError,
    onChange(cb) {
      listeners.add(cb);
      return () => listeners.delete(cb);
    },
  };
}
