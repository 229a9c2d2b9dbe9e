// An image set's boxes as the program reads them from STEM.dat: 40-byte records, record 0
// never offered, at most 9 boxes after it. A record's bytes that the editor does not change
// (the name's bytes past its end, oldname) are kept as they were.

export const RECORD_BYTES = 40;
export const MAX_BOXES = 9;
export const NAME_BYTES = 15;
// The picture's pixels: x 0 to 320, y 0 to 200; the cursor reaches x 0 to 315, y 0 to 195 (the
// shell sets both from the engine's layout).
export const PICTURE = { right: 320, bottom: 200 };
export const CURSOR = { right: 315, bottom: 195 };

// The engine reads and writes the records (the lesson model's own reading of a .dat), writing
// through a scratch file of its own: the page never parses the bytes itself.
const SCRATCH = 'EDITOR~2.DAT';

function fromEngine(r) {
  return { name: r.name, x1: r.x1b, y1: r.y1b, x2: r.x2b, y2: r.y2b, sub: r.kind === 'image_set', raw: r.raw };
}

function toEngine(r) {
  return {
    name: r.name, x1b: r.x1, y1b: r.y1, x2b: r.x2, y2b: r.y2,
    kind: r.sub ? 'image_set' : 'questions', raw: r.raw ?? null,
  };
}

// The .dat of `records`: each record's bytes the editor does not change (the name's bytes past
// its end, oldname, a question box's own subbox value) kept as they were.
export function encodeDat(engine, records) {
  try {
    engine.putBoxes(SCRATCH, records.map(toEngine));
    return new Uint8Array(engine.readFile(SCRATCH));
  } finally {
    engine.removeFile(SCRATCH);
  }
}

// Why `name` cannot be a box's name, or null. The program opens NAME.que and NAME.pal/.dat/.pic.
export function nameProblem(name) {
  if (!name) return 'A box needs a name: the file it opens.';
  if (!/^[\x21-\x7e]+$/.test(name)) return 'A box name takes letters, digits and signs, without spaces or accents.';
  if (name.length > NAME_BYTES - 1) return `A box name holds at most ${NAME_BYTES - 1} characters.`;
  if (/[\\/:*?"<>|]/.test(name) || name.startsWith('.') || name.includes('..')) return 'A box name is a plain file name: no \\ / : * ? " < > | and no leading dot.';
  return null;
}

// Record 0 of a new image set: its own stem, over the whole picture, as the kit writes it.
export function recordZero(stem) {
  return { name: stem, x1: 0, y1: 0, x2: PICTURE.right, y2: PICTURE.bottom, sub: false };
}

// The file stem DOS opens for a box name: the engine's rule when there, else the 8.3 cut.
export function dosStem(engine, name) {
  try {
    if (engine?.dosName) {
      const n = engine.dosName(name);
      if (typeof n === 'string' && n) return n.replace(/\.[^.]*$/, '') || n;
    }
  } catch {
    // the cut below
  }
  return name.split('.')[0].slice(0, 8).toUpperCase();
}

// A box's edges put in order (left <= right, top <= bottom).
export function ordered(b) {
  return { ...b, x1: Math.min(b.x1, b.x2), x2: Math.max(b.x1, b.x2), y1: Math.min(b.y1, b.y2), y2: Math.max(b.y1, b.y2) };
}

// What is wrong with a box where the program is concerned, or [].
export function boxProblems(b) {
  const out = [];
  if (b.x2 - b.x1 < 2 || b.y2 - b.y1 < 2) out.push('No point lies strictly inside this box: it can never be hit.');
  else if (b.x1 + 1 > CURSOR.right || b.y1 + 1 > CURSOR.bottom || b.x2 - 1 < 0 || b.y2 - 1 < 0)
    out.push('The cursor never reaches inside this box (it stays within x 0 to 315, y 0 to 195).');
  if (b.x1 < 0 || b.y1 < 0 || b.x2 > PICTURE.right || b.y2 > PICTURE.bottom)
    out.push('This box reaches beyond the picture (x 0 to 320, y 0 to 200).');
  return out;
}

// ---- The lesson's image sets ----

// Stems of every image set in the lesson (a .pic or a .dat), as the lesson spells them.
export function imageSetStems(state) {
  const stems = new Map();
  for (const n of state.names()) {
    const m = /^(.+)\.(pic|dat|pal)$/i.exec(n);
    if (m && !stems.has(m[1].toLowerCase())) stems.set(m[1].toLowerCase(), m[1]);
  }
  return [...stems.values()].sort((a, b) => a.localeCompare(b));
}

// The file of the image set `stem` with extension `ext`, as the lesson spells it, or a name for
// a new one.
export function setFile(state, stem, ext) {
  return state.findName(`${stem}.${ext}`) ?? `${stem}.${ext}`;
}

// The records of the image set's .dat (a trailing part-record is not one, as the program reads
// it), each {name, x1, y1, x2, y2, sub, raw} with raw its 40 bytes as the engine keeps them (hex):
// read by the engine from its copy of the file, which the lesson's state keeps in step.
export function boxesOf(engine, state, stem) {
  const name = state.findName(`${stem}.dat`);
  const bytes = name ? state.file(name) : null;
  if (!bytes || bytes.length < RECORD_BYTES) return [];
  return engine.boxes(name).records.map(fromEngine);
}

export function hasImageSet(state, stem) {
  return !!state.findName(`${stem}.pic`) || !!state.findName(`${stem}.dat`);
}
