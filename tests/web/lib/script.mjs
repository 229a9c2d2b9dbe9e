// The .play script language, parsed as pictutor-play parses it (src/host/script/script.cpp and
// key_names.cpp): same commands, bounds and messages, byte for byte. Lines are handled as bytes
// (latin1 strings), so a message quotes exactly what the native one quotes.
import { execFileSync } from 'node:child_process';

export const screenWidth = 640;
export const screenHeight = 350;
export const consoleColumns = 80;
export const consoleRows = 25;
export const maxWaitMs = 3_600_000;

// The UTF-8 sequences of code page 850's upper half, from the C library's converter as the
// program builds its own table (iconv comes with every Debian system).
let cp850Upper = null;
function cp850Table() {
  if (cp850Upper) return cp850Upper;
  cp850Upper = new Map();
  const upper = Buffer.from(Array.from({ length: 128 }, (_, i) => 128 + i));
  let whole = null;
  try {
    whole = [...execFileSync('iconv', ['-f', 'CP850', '-t', 'UTF-8'], { input: upper }).toString('utf8')];
  } catch {}
  for (let b = 128; b < 256; ++b) {
    let out;
    if (whole && whole.length === 128) {
      out = Buffer.from(whole[b - 128], 'utf8');
    } else {
      try {
        out = execFileSync('iconv', ['-f', 'CP850', '-t', 'UTF-8'], { input: Buffer.from([b]) });
      } catch {
        continue;
      }
    }
    if (out.length) cp850Upper.set(out.toString('latin1'), b);
  }
  if (cp850Upper.size === 0) throw new Error('iconv gave no code page 850 table');
  return cp850Upper;
}

function utf8SequenceLength(lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xc2 && lead <= 0xdf) return 2;
  if (lead >= 0xe0 && lead <= 0xef) return 3;
  if (lead >= 0xf0 && lead <= 0xf4) return 4;
  return 0;
}

// UTF-8 bytes (a latin1 string) as code page 850 bytes; null when not UTF-8 or not in the page.
export function utf8ToCp850(bytes) {
  const table = cp850Table();
  const out = [];
  for (let i = 0; i < bytes.length;) {
    const lead = bytes.charCodeAt(i);
    const n = utf8SequenceLength(lead);
    if (n === 0 || i + n > bytes.length) return null;
    if (n === 1) {
      out.push(lead);
      ++i;
      continue;
    }
    const seq = bytes.slice(i, i + n);
    const b = table.get(seq);
    if (b === undefined) return null;
    out.push(b);
    i += n;
  }
  return Buffer.from(out);
}

const isBlank = (c) => c === ' ' || c === '\t';

function trim(s) {
  let a = 0;
  let b = s.length;
  while (a < b && isBlank(s[a])) ++a;
  while (b > a && isBlank(s[b - 1])) --b;
  return s.slice(a, b);
}

const lower = (s) => s.replace(/[A-Z]/g, (c) => c.toLowerCase());

// Named keys and their BIOS values; `browser` is the key a browser gives for them.
export const namedKeys = {
  enter: { value: 0x1c0d, browser: 'Enter' },
  kpenter: { value: 0x1c0d, browser: 'NumpadEnter' },
  esc: { value: 0x011b, browser: 'Escape' },
  space: { value: 0x3920, browser: 'Space' },
  backspace: { value: 0x0e08, browser: 'Backspace' },
  tab: { value: 0x0f09, browser: 'Tab' },
  up: { value: 0x4800, browser: 'ArrowUp' },
  down: { value: 0x5000, browser: 'ArrowDown' },
  left: { value: 0x4b00, browser: 'ArrowLeft' },
  right: { value: 0x4d00, browser: 'ArrowRight' },
  pgup: { value: 0x4900, browser: 'PageUp' },
  pgdn: { value: 0x5100, browser: 'PageDown' },
  home: { value: 0x4700, browser: 'Home' },
  end: { value: 0x4f00, browser: 'End' },
  ins: { value: 0x5200, browser: 'Insert' },
  del: { value: 0x5300, browser: 'Delete' },
};

// A key name as the script writes it: {kind, ...} or null when the language has no such key.
//   char: one printable character (`text` UTF-8), named: `name`, fkey: `n`, ctrl: `letter`,
//   hex: `value`.
export function keyByName(name) {
  if (name.length === 0) return null;
  const one = utf8ToCp850(name);
  if (one && one.length === 1) {
    const c = one[0];
    if (c <= 32 || c === 127) return null;
    return { kind: 'char', text: Buffer.from(name, 'latin1').toString('utf8') };
  }
  if (name.length >= 3 && name.length <= 6 && name[0] === '0' && (name[1] === 'x' || name[1] === 'X')) {
    const digits = name.slice(2);
    if (!/^[0-9a-fA-F]+$/.test(digits)) return null;
    return { kind: 'hex', value: parseInt(digits, 16) };
  }
  const key = lower(name);
  if (Object.hasOwn(namedKeys, key)) return { kind: 'named', name: key };
  if (key.length >= 2 && key.length <= 3 && key[0] === 'f') {
    // An int read with an optional minus sign, all of the rest.
    if (/^-?[0-9]+$/.test(key.slice(1))) {
      const n = parseInt(key.slice(1), 10);
      if (n >= 1 && n <= 10 && key[1] !== '0') return { kind: 'fkey', n };
    }
    return null;
  }
  if (key.length === 6 && key.startsWith('ctrl+') && key[5] >= 'a' && key[5] <= 'z') {
    return { kind: 'ctrl', letter: key[5] };
  }
  return null;
}

class LineError extends Error {}

const int64Min = -(2n ** 63n);
const int64Max = 2n ** 63n - 1n;

class LineParser {
  constructor(name, rest) {
    this.name = name;
    this.rest = rest;
  }

  fail(what) {
    throw new LineError(`${this.name}: ${what}`);
  }

  nextWord() {
    this.rest = trim(this.rest);
    let n = 0;
    while (n < this.rest.length && !isBlank(this.rest[n])) ++n;
    const word = this.rest.slice(0, n);
    this.rest = this.rest.slice(n);
    return word;
  }

  // As std::from_chars into a long long: an optional '-', digits, and nothing after them.
  number(what, min, max) {
    const word = this.nextWord();
    if (word === '') this.fail(`missing ${what}`);
    const m = /^-?[0-9]+/.exec(word);
    if (!m || m[0].length !== word.length) this.fail(`bad number "${word}" for ${what}`);
    let value = BigInt(word);
    if (value < int64Min || value > int64Max) value = word[0] === '-' ? BigInt(min - 1) : BigInt(max + 1);
    if (value < BigInt(min) || value > BigInt(max)) this.fail(`${what} must be ${min} to ${max}, not ${word}`);
    return Number(value);
  }

  button() {
    const word = this.nextWord();
    if (word === '') this.fail('missing BUTTON');
    const b = lower(word);
    if (b === 'left' || b === 'right' || b === 'middle') return b;
    this.fail(`bad button "${word}" (left, right or middle)`);
  }

  rawText(what) {
    const s = trim(this.rest);
    this.rest = '';
    if (s === '') this.fail(`missing ${what}`);
    if (s[0] !== '"') return s;
    let out = '';
    let i = 1;
    for (;; ++i) {
      if (i >= s.length) this.fail('unterminated quote');
      const c = s[i];
      if (c === '"') break;
      if (c === '\\') {
        if (i + 1 >= s.length) this.fail('unterminated quote');
        const e = s[++i];
        if (e !== '"' && e !== '\\') this.fail(`bad escape "\\${e}" (only \\" and \\\\)`);
        out += e;
      } else {
        out += c;
      }
    }
    const after = trim(s.slice(i + 1));
    if (after !== '') this.fail(`extra argument "${after}" after the quoted text`);
    if (out === '') this.fail(`empty ${what}`);
    return out;
  }

  // Console text: kept as UTF-8 (what the page's console gives back) and as code page 850 bytes.
  consoleText(what) {
    const bytes = this.rawText(what);
    const cp850 = utf8ToCp850(bytes);
    if (!cp850) this.fail(`${what} has a character that code page 850 lacks (or is not UTF-8)`);
    return { text: Buffer.from(bytes, 'latin1').toString('utf8'), cp850 };
  }

  keys() {
    const keys = [];
    for (let word = this.nextWord(); word !== ''; word = this.nextWord()) {
      const k = keyByName(word);
      if (!k) this.fail(`unknown key name "${word}"`);
      keys.push({ ...k, word: Buffer.from(word, 'latin1').toString('utf8') });
    }
    if (keys.length === 0) this.fail('missing key name');
    return keys;
  }

  atEnd() {
    return trim(this.rest) === '';
  }

  end() {
    const extra = trim(this.rest);
    if (extra !== '') this.fail(`extra argument "${extra}"`);
  }
}

const maxX = screenWidth - 1;
const maxY = screenHeight - 1;

function parseCommand(name, rest) {
  const p = new LineParser(name, rest);
  switch (name) {
    case 'type':
      return { cmd: 'type', ...p.consoleText('TEXT') };
    case 'key':
      return { cmd: 'key', keys: p.keys() };
    case 'move': {
      const x = p.number('X', 0, maxX);
      const y = p.number('Y', 0, maxY);
      p.end();
      return { cmd: 'move', x, y };
    }
    case 'press':
    case 'release':
    case 'click': {
      const button = p.button();
      const x = p.number('X', 0, maxX);
      const y = p.number('Y', 0, maxY);
      p.end();
      return { cmd: name, button, x, y };
    }
    case 'wait': {
      let timeoutMs = null;
      if (!p.atEnd()) timeoutMs = p.number('MS', 1, maxWaitMs);
      p.end();
      return { cmd: 'wait', timeoutMs };
    }
    case 'snapshot':
      return { cmd: 'snapshot', path: Buffer.from(p.rawText('FILE'), 'latin1').toString('utf8') };
    case 'expect':
      return { cmd: 'expect', ...p.consoleText('TEXT') };
    case 'expect-at': {
      const column = p.number('COL', 1, consoleColumns);
      const row = p.number('ROW', 1, consoleRows);
      const t = p.consoleText('TEXT');
      if (t.cp850.length > consoleColumns - column + 1) p.fail(`TEXT runs past column ${consoleColumns}`);
      return { cmd: 'expect-at', column, row, ...t };
    }
    case 'expect-pixel': {
      const x = p.number('X', 0, maxX);
      const y = p.number('Y', 0, maxY);
      const index = p.number('INDEX', 0, 15);
      p.end();
      return { cmd: 'expect-pixel', x, y, index };
    }
    case 'expect-exit': {
      const status = p.number('N', 0, 255);
      p.end();
      return { cmd: 'expect-exit', status };
    }
    default:
      throw new LineError(`unknown command "${name}"`);
  }
}

// One line (a latin1 string of its bytes): null for blank or comment, {command} or {error}.
export function parseLine(line) {
  if (line.endsWith('\r')) line = line.slice(0, -1);
  const p = new LineParser('', trim(line));
  if (p.rest === '' || p.rest[0] === '#') return null;
  const name = p.nextWord();
  try {
    return { command: parseCommand(name, p.rest) };
  } catch (e) {
    if (e instanceof LineError) return { error: e.message };
    throw e;
  }
}

// "NAME:LINE: message", as every script message reads.
export const scriptMessage = (name, line, message) => `${name}:${line}: ${message}`;

// A whole script (a Buffer or a UTF-8 string): {steps: [{line, ...command}]} or {error: {line, message}}.
// The message is a latin1 string of the native message's bytes.
export function parseScript(source) {
  let text = Buffer.isBuffer(source) ? source.toString('latin1') : Buffer.from(source, 'utf8').toString('latin1');
  if (text.startsWith('\xEF\xBB\xBF')) text = text.slice(3);
  const steps = [];
  let lineNumber = 0;
  while (text.length > 0) {
    ++lineNumber;
    const nl = text.indexOf('\n');
    const line = nl < 0 ? text : text.slice(0, nl);
    text = nl < 0 ? '' : text.slice(nl + 1);
    const parsed = parseLine(line);
    if (parsed === null) continue;
    if (parsed.error !== undefined) return { error: { line: lineNumber, message: parsed.error } };
    steps.push({ line: lineNumber, ...parsed.command });
  }
  return { steps };
}

// A step back as a script line, for the copy the native run plays.
export function formatStep(s) {
  const quote = (t) => `"${t.replace(/[\\"]/g, (c) => '\\' + c)}"`;
  switch (s.cmd) {
    case 'type':
    case 'expect':
      return `${s.cmd} ${quote(s.text)}`;
    case 'key':
      return `key ${s.keys.map((k) => k.word).join(' ')}`;
    case 'move':
      return `move ${s.x} ${s.y}`;
    case 'press':
    case 'release':
    case 'click':
      return `${s.cmd} ${s.button} ${s.x} ${s.y}`;
    case 'wait':
      return s.timeoutMs === null ? 'wait' : `wait ${s.timeoutMs}`;
    case 'snapshot':
      return `snapshot ${quote(s.path)}`;
    case 'expect-at':
      return `expect-at ${s.column} ${s.row} ${quote(s.text)}`;
    case 'expect-pixel':
      return `expect-pixel ${s.x} ${s.y} ${s.index}`;
    case 'expect-exit':
      return `expect-exit ${s.status}`;
    default:
      throw new Error(`no such command ${s.cmd}`);
  }
}
