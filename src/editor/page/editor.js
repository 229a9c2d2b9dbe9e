// The editor's shell: loads the lesson and the engine, holds the views and moves between them,
// saves, undoes and redoes, and offers back what an earlier page left unsaved.
import { createApi } from './api.js';
import { CURSOR, hasImageSet, PICTURE } from './box_records.js';
import { createLessonState, forgetStoredChanges, storedChanges } from './lesson_state.js';
import { limits } from './lesson_text.js';

const VIEWS = [
  { view: 'start', module: './start_view.js', create: 'createStartView', label: 'A new lesson' },
  { view: 'map', module: './map_view.js', create: 'createMapView', label: 'Map' },
  { view: 'image_set', module: './image_set_view.js', create: 'createImageSetView', label: 'Image set' },
  { view: 'questions', module: './question_view.js', create: 'createQuestionView', label: 'Questions' },
  { view: 'help', module: './help_view.js', create: 'createHelpView', label: 'Help pages' },
  { view: 'title', module: './title_view.js', create: 'createTitleView', label: 'Title and palette' },
  { view: 'try', module: './try_it.js', create: ['createTryItView', 'createTryIt'], label: 'Try it' },
];

const $ = (id) => document.getElementById(id);
const main = $('views');
const saveButton = $('save');
const saveStatus = $('save-status');
const publishButton = $('publish');
const undoButton = $('undo');
const redoButton = $('redo');
const announcer = $('announce');

let ready;
const editor = { state: null, engine: null, api: null, views: new Map(), current: null, ready: null, saving: null };
window.pictutorEditor = editor;

// ---- Places in the editor, and their addresses after the # ----

export function targetToHash(t) {
  const parts = [t.view];
  if (t.view === 'image_set') {
    parts.push(t.stem);
    if (t.box !== undefined) parts.push('box', String(t.box));
  } else if (t.view === 'questions') {
    parts.push(t.que);
    if (t.question !== undefined) parts.push(String(t.question));
    else if (t.line !== undefined) parts.push('line', String(t.line));
  } else if (t.view === 'help') {
    parts.push(t.stem);
    if (t.page !== undefined) parts.push(String(t.page));
  }
  return '#' + parts.map(encodeURIComponent).join('/');
}

export function hashToTarget(hash) {
  const p = hash.replace(/^#/, '').split('/').filter(Boolean).map(decodeURIComponent);
  const n = (s) => (s !== undefined && /^\d+$/.test(s) ? Number(s) : undefined);
  switch (p[0]) {
    case 'image_set': return p[1] ? { view: 'image_set', stem: p[1], ...(p[2] === 'box' && n(p[3]) !== undefined ? { box: n(p[3]) } : {}) } : null;
    case 'questions':
      if (!p[1]) return null;
      if (p[2] === 'line') return { view: 'questions', que: p[1], line: n(p[3]) };
      return { view: 'questions', que: p[1], ...(n(p[2]) !== undefined ? { question: n(p[2]) } : {}) };
    case 'help': return p[1] ? { view: 'help', stem: p[1], ...(n(p[2]) !== undefined ? { page: n(p[2]) } : {}) } : null;
    case 'map': case 'title': case 'try': case 'start': return { view: p[0] };
    default: return null;
  }
}

// ---- Saying things ----

function announce(text) {
  announcer.textContent = '';
  // a new node each time, so the same words said twice are said again
  requestAnimationFrame(() => { announcer.textContent = text; });
}

// Other tabs of this browser editing the same lesson: said in each at once, before two saves
// meet at the server (where the later is refused).
function watchOtherTabs(key) {
  if (!key || typeof BroadcastChannel !== 'function') return;
  const channel = new BroadcastChannel(`pictutor-editor:${key}`);
  const me = `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
  const others = new Set();
  const notice = $('other-tab');
  const show = () => {
    notice.hidden = others.size === 0;
    notice.textContent = others.size === 0 ? ''
      : `This lesson is open in ${others.size === 1 ? 'another tab' : `${others.size} other tabs`} of this browser too: `
        + 'make changes in one of them, as a save over the other\'s is refused.';
  };
  channel.addEventListener('message', (e) => {
    const { kind, from } = e.data ?? {};
    if (typeof from !== 'string' || from === me) return;
    if (kind === 'gone') others.delete(from);
    else others.add(from);
    if (kind === 'hello') channel.postMessage({ kind: 'here', from: me });
    show();
  });
  channel.postMessage({ kind: 'hello', from: me });
  window.addEventListener('pagehide', () => channel.postMessage({ kind: 'gone', from: me }));
}

function plural(n, one, many = `${one}s`) {
  return `${n} ${n === 1 ? one : many}`;
}

function showStatus() {
  const { state } = editor;
  if (!state) return;
  undoButton.disabled = !state.canUndo();
  redoButton.disabled = !state.canRedo();
  undoButton.textContent = state.canUndo() ? `Undo ${state.undoLabel()}` : 'Undo';
  redoButton.textContent = state.canRedo() ? `Redo ${state.redoLabel()}` : 'Redo';
  const dirty = state.dirtyFiles();
  saveButton.disabled = !dirty.length || !!editor.saving;
  // what is published is the saved draft: unsaved changes first
  publishButton.disabled = !!dirty.length || !!editor.saving;
  if (editor.saving) return;
  const unkept = state.storeFailed() ? ' This browser cannot keep unsaved changes: save often.' : '';
  saveStatus.textContent = (dirty.length ? `${plural(dirty.length, 'file')} changed, not saved: ${dirty.join(', ')}` : editor.savedAt ? `Saved at ${editor.savedAt}` : 'No changes') + unkept;
}

// ---- Views ----

async function createViews(ctx) {
  for (const v of VIEWS) {
    const section = document.createElement('section');
    section.className = 'view';
    section.dataset.view = v.view;
    section.hidden = true;
    section.setAttribute('aria-label', v.label);
    main.append(section);
    let made = null;
    try {
      const mod = await import(v.module);
      const maker = [v.create].flat().map((n) => mod[n]).find((f) => typeof f === 'function');
      if (maker) made = maker(section, ctx);
    } catch (e) {
      // a view not yet written, or one that failed: said where it would be
      console.warn(`${v.module}: ${e.message}`);
    }
    if (!made) {
      const h = document.createElement('h2');
      h.textContent = v.label;
      const p = document.createElement('p');
      p.textContent = 'This part of the editor is not available in this version.';
      section.append(h, p);
      made = { show() {}, refresh() {} };
    }
    editor.views.set(v.view, { section, view: made });
  }
}

function show(target) {
  if (!target) target = hasImageSet(editor.state, 'TOP') ? { view: 'map' } : { view: 'start' };
  const entry = editor.views.get(target.view);
  if (!entry) return;
  for (const [name, e] of editor.views) e.section.hidden = name !== target.view;
  for (const b of document.querySelectorAll('#nav [data-go]')) {
    if (b.dataset.go === target.view) b.setAttribute('aria-current', 'page');
    else b.removeAttribute('aria-current');
  }
  const moved = !editor.current || editor.current.view !== target.view;
  editor.current = target;
  try {
    entry.view.show(target);
  } catch (e) {
    console.error(e);
    announce(`That could not be shown: ${e.message}`);
  }
  // the keyboard follows to the new place unless the view took the focus itself
  if (moved && !entry.section.contains(document.activeElement)) {
    const heading = entry.section.querySelector('h2');
    if (heading) {
      heading.tabIndex = -1;
      heading.focus({ preventScroll: false });
    }
  }
}

function navigate(target) {
  const hash = targetToHash(target);
  if (location.hash === hash) show(target);
  else location.hash = hash;
}

// ---- Saving ----

async function save() {
  const { state, api } = editor;
  // a field's typing still waiting for its pause is written first: its view takes a blur as the end
  const typing = document.activeElement;
  if (typing && typing !== document.body && /^(INPUT|TEXTAREA)$/.test(typing.tagName)) {
    typing.blur();
    typing.focus();
  }
  const dirty = state.dirtyFiles();
  if (!dirty.length || editor.saving) return;
  const written = new Map();
  const removed = [];
  for (const n of dirty) {
    const bytes = state.file(n);
    if (bytes) written.set(n, bytes);
    else removed.push(n);
  }
  // what is saved is what was there when Save was pressed; a change meanwhile stays unsaved
  const snapshot = new Map(written);
  editor.saving = true;
  saveStatus.textContent = 'Saving…';
  showStatus();
  try {
    const answer = await api.save(state.version, written, removed);
    editor.saving = null;
    editor.savedAt = new Date().toLocaleTimeString();
    state.markSaved(answer.version, snapshot, removed);
    const build = answer.build ?? [];
    const errors = build.filter((f) => f.severity === 'error');
    saveStatus.textContent = `Saved at ${editor.savedAt}${build.length ? `; the build says: ${build.map((f) => `${f.file}${f.line ? `:${f.line}` : ''} ${f.message}`).join('; ')}` : ''}`;
    announce(errors.length ? `Saved, with ${plural(errors.length, 'problem')} from the build` : 'Saved');
  } catch (e) {
    editor.saving = null;
    saveStatus.textContent = e.status === 409
      ? 'Not saved: the lesson was saved elsewhere since it was opened here. Reload the page to see it; your changes stay in this browser and are offered back.'
      : `Not saved: ${e.message}. Your changes stay in this browser.`;
    announce(saveStatus.textContent);
  }
  undoButton.disabled = !state.canUndo();
  redoButton.disabled = !state.canRedo();
  saveButton.disabled = !state.dirtyFiles().length;
}

async function publish() {
  if (editor.state.dirtyFiles().length || editor.saving) return;
  editor.saving = true;
  showStatus();
  saveStatus.textContent = 'Publishing…';
  try {
    await editor.api.publish();
    editor.saving = null;
    saveStatus.textContent = `Published at ${new Date().toLocaleTimeString()}: students get this version now.`;
  } catch (e) {
    editor.saving = null;
    saveStatus.textContent = `Not published: ${e.message}`;
  }
  announce(saveStatus.textContent);
  undoButton.disabled = !editor.state.canUndo();
  saveButton.disabled = !editor.state.dirtyFiles().length;
  publishButton.disabled = !!editor.state.dirtyFiles().length;
}

// ---- Undo, redo and the keys ----

function undo() {
  const label = editor.state.undoLabel();
  if (editor.state.undo()) announce(`Undone: ${label}`);
}

function redo() {
  const label = editor.state.redoLabel();
  if (editor.state.redo()) announce(`Redone: ${label}`);
}

function onKey(e) {
  if (!editor.state) return;
  const mod = e.ctrlKey || e.metaKey;
  if (!mod || e.altKey) return;
  const k = e.key.toLowerCase();
  if (k === 'z' && !e.shiftKey) undo();
  else if ((k === 'z' && e.shiftKey) || k === 'y') redo();
  else if (k === 's') save();
  else return;
  e.preventDefault();
}

// ---- Unsaved changes of an earlier page ----

async function offerRestore(state) {
  if (!state.key) return;
  const kept = await storedChanges(state.key);
  if (!kept) return;
  const edits = [...kept.files].map(([name, bytes]) => (bytes ? { name, bytes: new Uint8Array(bytes) } : { name, remove: true }));
  const differing = edits.filter((e) => {
    const now = state.file(e.name);
    return e.remove ? !!now : !now || now.length !== e.bytes.length || now.some((b, i) => b !== e.bytes[i]);
  });
  if (!differing.length) {
    forgetStoredChanges(state.key);
    return;
  }
  const box = $('restore');
  const when = new Date(kept.time).toLocaleString();
  const older = kept.version !== undefined && kept.version !== null && kept.version !== state.version;
  $('restore-text').textContent = `This browser kept changes to ${plural(differing.length, 'file')} that were not saved (${when}): ` +
    `${differing.map((e) => e.name).join(', ')}.${older ? ' The lesson has been saved since then; restoring puts these files over the saved ones.' : ''}`;
  box.hidden = false;
  $('restore-yes').focus();
  await new Promise((resolve) => {
    $('restore-yes').onclick = () => {
      state.change('Restore unsaved changes', differing);
      state.seal();
      announce(`Restored ${plural(differing.length, 'file')}`);
      resolve();
    };
    $('restore-no').onclick = () => {
      forgetStoredChanges(state.key);
      announce('The kept changes were discarded');
      resolve();
    };
  });
  box.hidden = true;
  main.focus();
}

// ---- Start ----

async function loadEngine() {
  const mod = await import('./editor_engine.js');
  return mod.loadEngine(new URL('./', location.href).href);
}

async function boot() {
  const api = createApi('');
  const [info, engine] = await Promise.all([api.lesson(), loadEngine()]);
  const files = await api.files(info.files.map((f) => f.name));
  for (const [name, bytes] of files) engine.writeFile(name, bytes);
  // The views say and check by the program's own layout, as the engine reads it.
  const layout = engine.layout();
  Object.assign(limits, layout.text);
  Object.assign(PICTURE, layout.picture);
  Object.assign(CURSOR, layout.cursor);
  const state = createLessonState({ engine, files, key: info.key, version: info.version, onStoreError: () => showStatus() });
  Object.assign(editor, { api, engine, state, info });
  watchOtherTabs(info.key);
  const title = info.title || info.name || 'Lesson';
  $('lesson-title').textContent = `${title}: lesson editor`;
  document.title = `${title} · Lesson editor`;

  const ctx = { state, engine, api, navigate, announce, info };
  await createViews(ctx);
  try {
    const { createCheckPanel } = await import('./check_panel.js');
    editor.check = createCheckPanel($('check'), ctx);
  } catch (e) {
    console.warn(`check_panel.js: ${e.message}`);
  }
  $('loading').remove();

  state.onChange((e) => {
    showStatus();
    const top = hasImageSet(state, 'TOP');
    if (!top && e.kind === 'undo' && editor.current?.view !== 'start') navigate({ view: 'start' });
    else if (top && e.kind === 'redo' && editor.current?.view === 'start') navigate({ view: 'image_set', stem: 'TOP' });
    const entry = editor.current && editor.views.get(editor.current.view);
    try {
      entry?.view.refresh();
    } catch (e) {
      console.error(e);
    }
  });
  for (const b of document.querySelectorAll('#nav [data-go]')) b.addEventListener('click', () => navigate({ view: b.dataset.go }));
  undoButton.addEventListener('click', undo);
  redoButton.addEventListener('click', redo);
  saveButton.addEventListener('click', save);
  publishButton.hidden = !info.publishable;
  publishButton.addEventListener('click', publish);
  document.addEventListener('keydown', onKey);
  window.addEventListener('hashchange', () => show(hashToTarget(location.hash)));
  window.addEventListener('beforeunload', (e) => {
    if (state.dirtyFiles().length) e.preventDefault();
  });
  showStatus();
  show(hashToTarget(location.hash));
  performance.mark('editor-usable');
  editor.restore = offerRestore(state);
}

ready = boot().catch((e) => {
  const p = $('loading') ?? main.appendChild(document.createElement('p'));
  p.textContent = `The editor could not start: ${e.message}`;
  p.setAttribute('role', 'alert');
  saveStatus.textContent = 'Not loaded';
  throw e;
});
editor.ready = ready;
