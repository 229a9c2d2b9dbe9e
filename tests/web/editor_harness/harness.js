// The question, help, title and "Try it" views on a page of their own, over a stand-in engine
// (files in memory, a few letters of code page 850, previews recorded) and a stand-in undo
// history, as the editor's shell gives them. Tests read window.harness; they change nothing
// through it.
import { createQuestionView } from './page/question_view.js';
import { createHelpView } from './page/help_view.js';
import { createTitleView } from './page/title_view.js';
import { createTryItView } from './page/try_it.js';

// The letters of code page 850 above 127 this stand-in knows; any other is lost as "?".
const high = { 'Ç': 0x80, 'ü': 0x81, 'é': 0x82, 'â': 0x83, 'ä': 0x84, 'à': 0x85, 'ß': 0xe1, '½': 0xab };
const low = Object.fromEntries(Object.entries(high).map(([ch, b]) => [b, ch]));

const files = new Map();
const previews = [];
const engine = {
  files: () => [...files.keys()],
  readFile: (name) => { if (!files.has(name)) throw new Error(`${name}: no such file`); return files.get(name).slice(); },
  writeFile: (name, bytes) => { files.set(name, new Uint8Array(bytes)); },
  removeFile: (name) => { files.delete(name); },
  text: (name) => [...engine.readFile(name)].map((b) => (b < 128 ? String.fromCharCode(b) : low[b] ?? '?')).join('').replace(/\r\n/g, '\n'),
  putText: (name, text) => {
    const out = [];
    for (const ch of text.replace(/\r\n?/g, '\n')) {
      if (ch === '\n') out.push(13, 10);
      else out.push(ch.codePointAt(0) < 128 ? ch.codePointAt(0) : high[ch] ?? 63);
    }
    files.set(name, new Uint8Array(out));
  },
  preview: (request) => {
    previews.push(request);
    return { image: new ImageData(640, 350), complete: true, console: '' };
  },
  check: () => [],
  dosName: (name) => name.toUpperCase().slice(0, 8),
};

const history = [];
let undone = [];
const listeners = [];
const apply = (changes) => {
  for (const c of changes) (c.remove ? files.delete(c.name) : files.set(c.name, new Uint8Array(c.bytes)));
  for (const l of listeners) l();
};
const state = {
  title: 'Harness lesson',
  change(label, changes) {
    const before = changes.map((c) => (files.has(c.name) ? { name: c.name, bytes: files.get(c.name) } : { name: c.name, remove: true }));
    history.push({ label, before, after: changes });
    undone = [];
    apply(changes);
  },
  undo() { const s = history.pop(); if (s) { undone.push(s); apply(s.before); } },
  redo() { const s = undone.pop(); if (s) { history.push(s); apply(s.after); } },
  onChange(cb) { listeners.push(cb); },
};

const said = document.getElementById('said');
const holder = document.getElementById('view');
const ctx = { state, engine, api: null, navigate: (t) => show(t), announce: (text) => { said.textContent = text; } };
const makers = { questions: createQuestionView, help: createHelpView, title: createTitleView, try: createTryItView };
const views = {};
const containers = {};
for (const [name, make] of Object.entries(makers)) {
  containers[name] = document.createElement('div');
  containers[name].hidden = true;
  holder.append(containers[name]);
  views[name] = make(containers[name], ctx);
}

function show(target) {
  for (const [name, c] of Object.entries(containers)) c.hidden = name !== target.view;
  views[target.view].show(target);
}

// The shell's keys: undo and redo.
document.addEventListener('keydown', (e) => {
  if (!(e.ctrlKey || e.metaKey)) return;
  const key = e.key.toLowerCase();
  if (key === 'z' && !e.shiftKey) { e.preventDefault(); state.undo(); } else if ((key === 'z' && e.shiftKey) || key === 'y') { e.preventDefault(); state.redo(); }
});
for (const b of document.querySelectorAll('nav button')) b.addEventListener('click', () => show({ ...window.harness.targets[b.dataset.view] }));

window.harness = {
  // A lesson to start from, {name: base64}, and where each view opens.
  load(lesson, targets) {
    for (const [name, b64] of Object.entries(lesson)) files.set(name, Uint8Array.from(atob(b64), (c) => c.charCodeAt(0)));
    this.targets = targets;
  },
  show,
  file: (name) => (files.has(name) ? Array.from(files.get(name)) : null),
  names: () => [...files.keys()].sort(),
  steps: () => history.map((s) => s.label),
  previews: () => previews.slice(),
  targets: {},
};
