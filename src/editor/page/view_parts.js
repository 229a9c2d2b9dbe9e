// What the question, help, title and "Try it" views share: building their elements, a text
// file's bytes from what is typed (through the engine's code page 850), typing grouped into one
// undo step per pause, and a preview drawn by the engine onto a canvas.

// These views' own styles, linked once beside the editor's.
export function useStyles() {
  if (document.querySelector('link[data-text-views]')) return;
  const link = document.createElement('link');
  link.rel = 'stylesheet';
  link.href = new URL('text_views.css', import.meta.url).href;
  link.dataset.textViews = '';
  document.head.append(link);
}

export function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (value === undefined || value === null || value === false) continue;
    if (key === 'class') node.className = value;
    else if (key === 'text') node.textContent = value;
    else if (key.startsWith('on')) node.addEventListener(key.slice(2), value);
    else if (key === 'value' || (key in node && typeof value !== 'string')) node[key] = value;
    else node.setAttribute(key, value === true ? '' : value);
  }
  for (const child of children.flat()) if (child !== null && child !== undefined && child !== false) node.append(child);
  return node;
}

let idCount = 0;
export const newId = (stem) => `${stem}-${++idCount}`;

// The engine's scratch file for turning typed text into the file's bytes and back.
const SCRATCH = 'EDITOR~1.TMP';

const names = (engine) => engine.files().map((f) => (typeof f === 'string' ? f : f.name));

// The lesson's file of this name whatever its case (DOS's names ignore it), or null.
export function lessonFile(engine, name) {
  const low = name.toLowerCase();
  return names(engine).find((n) => n.toLowerCase() === low) ?? null;
}

export function fileNames(engine) {
  return names(engine).filter((n) => n !== SCRATCH);
}

// A text file of the lesson as typed text (lines ended by \n), or null when there is none.
export function readText(engine, name) {
  const file = lessonFile(engine, name);
  return file === null ? null : String(engine.text(file)).replace(/\r\n?/g, '\n');
}

// The bytes of `text` as the lesson keeps it (code page 850, CR LF), and the characters that
// code page 850 cannot hold, each once, in the order they come.
export function encodeText(engine, text) {
  const put = engine.putText(SCRATCH, text);
  try {
    const bytes = new Uint8Array(engine.readFile(SCRATCH));
    if (put && Array.isArray(put.missing)) return { bytes, lost: [...new Set(put.missing)] };
    const back = String(engine.text(SCRATCH));
    const lost = [...new Set([...text])].filter((ch) => ch !== '\n' && ch !== '\r' && !back.includes(ch));
    return { bytes, lost };
  } finally {
    engine.removeFile(SCRATCH);
  }
}

export function decodeText(engine, bytes) {
  engine.writeFile(SCRATCH, bytes);
  try {
    return String(engine.text(SCRATCH));
  } finally {
    engine.removeFile(SCRATCH);
  }
}

export function sameBytes(a, b) {
  if (!a || !b || a.length !== b.length) return false;
  for (let i = 0; i < a.length; ++i) if (a[i] !== b[i]) return false;
  return true;
}

// Writes the file's new bytes as one undo step, unless they are the bytes it has: text that is
// typed and typed back changes no file.
export function changeFile(ctx, label, name, bytes) {
  const file = lessonFile(ctx.engine, name);
  if (file !== null && sameBytes(new Uint8Array(ctx.engine.readFile(file)), bytes)) return false;
  ctx.state.change(label, [{ name: file ?? name, bytes }]);
  return true;
}

// Typing in a field: one change after a pause, or when the field loses the focus, or before an
// undo or redo is asked for, so that one pause's typing is one step.
export function typingGroup(commit, pauseMs = 600) {
  let timer = 0;
  const flush = () => {
    if (!timer) return;
    clearTimeout(timer);
    timer = 0;
    commit();
  };
  return {
    poke() {
      clearTimeout(timer);
      timer = setTimeout(flush, pauseMs);
    },
    flush,
    pending: () => timer !== 0,
  };
}

// Undo and redo keys inside a view first give the typing that waits its own step.
export function flushBeforeUndo(container, groups) {
  container.addEventListener('keydown', (e) => {
    const key = e.key.toLowerCase();
    if ((e.ctrlKey || e.metaKey) && (key === 'z' || key === 'y')) for (const g of groups()) g.flush();
  }, true);
  container.addEventListener('focusout', () => { for (const g of groups()) g.flush(); });
}

// A canvas the size of the screen, shown at the monitor's 4:3 with crisp pixels (editor.css's
// .screen-preview), and what is on it said in words.
export function previewCanvas(label) {
  return el('canvas', { class: 'screen-preview', width: 640, height: 350, role: 'img', 'aria-label': label });
}

// Draws the engine's screen for `request`; the engine's error, if any, as a sentence.
export function drawPreview(canvas, engine, request) {
  try {
    const shown = engine.preview(request);
    canvas.getContext('2d').putImageData(shown.image, 0, 0);
    return shown.complete === false ? 'The program stops before this screen is complete.' : '';
  } catch (e) {
    const g = canvas.getContext('2d');
    g.fillStyle = '#000';
    g.fillRect(0, 0, canvas.width, canvas.height);
    return `No preview: ${e.message ?? e}`;
  }
}

// A list of sentences (problems with what is typed), or nothing.
export function setProblems(list, problems) {
  list.replaceChildren(...problems.map((p) => el('li', { text: p })));
  list.hidden = problems.length === 0;
}

export function lostSentence(lost) {
  if (!lost.length) return '';
  const shown = lost.map((ch) => `"${ch}"`).join(', ');
  return `Code page 850 has no ${shown}: the lesson's files cannot keep ${lost.length === 1 ? 'it' : 'them'}.`;
}
