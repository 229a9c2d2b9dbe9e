// The page's script player reads .play scripts as pictutor-play does: every script of the
// repository parses, and each kind of bad line gets the native parser's own message.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { parseScript, formatStep } from './lib/script.mjs';
import { config } from './lib/config.mjs';

function playScripts(dir, found = []) {
  for (const entry of readdirSync(dir)) {
    if (entry === 'node_modules' || entry.startsWith('.') || (dir === config.source && entry.startsWith('build')))
      continue;
    const p = path.join(dir, entry);
    if (statSync(p).isDirectory()) playScripts(p, found);
    else if (entry.endsWith('.play')) found.push(p);
  }
  return found;
}

test('every script of the repository parses, and reads back the same', () => {
  const scripts = playScripts(config.source);
  assert.ok(scripts.length >= 2, `only ${scripts.length} scripts found under ${config.source}`);
  for (const file of scripts) {
    const parsed = parseScript(readFileSync(file));
    assert.equal(parsed.error, undefined, `${file}: ${JSON.stringify(parsed.error)}`);
    assert.ok(parsed.steps.some((s) => s.cmd === 'expect-exit'), `${file} plays a whole session`);
    const again = parseScript(parsed.steps.map(formatStep).join('\n') + '\n');
    assert.deepEqual(
      again.steps.map(({ line, ...s }) => s),
      parsed.steps.map(({ line, ...s }) => s),
      `${file} written back`,
    );
  }
});

// One case per message of the native parser, and the edges of its numbers, quotes and key names.
const badLines = [
  'jump 1 2',
  'Type Ann',
  'type',
  'type "',
  'type "Ann',
  'type "Ann\\"',
  'type "A\\nB"',
  'type "a\\é"',
  'type ""',
  'type "Ann" Lee',
  'type ✓',
  Buffer.from('type \xff', 'latin1'),
  Buffer.from('key \xc3', 'latin1'),
  'key',
  'key Enter Return',
  'key 0x',
  'key 0x12345',
  'key 0xG1',
  'key F0',
  'key F11',
  'key F01',
  'key f-1',
  'key ctrl+1',
  'key ctrl+ab',
  'key ✓',
  'move 1',
  'move 640 0',
  'move 0 350',
  'move -1 0',
  'move 1.5 2',
  'move +1 2',
  'move 1 2 3',
  'move 99999999999999999999 0',
  'move -99999999999999999999 0',
  'click',
  'click up 1 2',
  'click left x 2',
  'press middle 1',
  'release right 1 2 3',
  'wait 0',
  'wait 3600001',
  'wait 10 20',
  'wait soon',
  'snapshot',
  'snapshot "a.png" b',
  'expect',
  'expect-at 0 1 "x"',
  'expect-at 81 1 "x"',
  'expect-at 1 26 "x"',
  'expect-at 1 1',
  `expect-at 80 1 "ab"`,
  `expect-at 2 1 "${'x'.repeat(80)}"`,
  'expect-pixel 1 2',
  'expect-pixel 1 2 16',
  'expect-pixel 1 2 3 4',
  'expect-exit',
  'expect-exit 256',
  'expect-exit 0 1',
];

// Lines that must parse: the same edges, from the good side.
const goodLines = [
  'type "  Ann  "',
  'type "say \\"hi\\" \\\\"',
  'type Ann Lee',
  'type é',
  'key a A é ! Enter KPENTER esc Space bAcKsPaCe tab up down left right pgup pgdn home end ins del',
  'key F1 f10 ctrl+a CTRL+Z 0x1C0D 0X1 0xffff',
  'move 639 349',
  'move 007 -0',
  'click LEFT 0 0',
  'wait 3600000',
  '  wait  1  ',
  '\twait\t',
  'expect-at 80 25 "x"',
  `expect-at 1 1 "${'x'.repeat(80)}"`,
  'expect-exit 255',
  '# a comment',
  '   # indented comment',
  '',
];

const withLineEnd = (line) => Buffer.concat([Buffer.isBuffer(line) ? line : Buffer.from(line, 'utf8'), Buffer.from('\n')]);
const show = (line) => JSON.stringify(Buffer.isBuffer(line) ? line.toString('latin1') : line);

function nativeMessages(lines) {
  assert.ok(config.play, 'PICTUTOR_PLAY names the native pictutor-play');
  const empty = mkdtempSync(path.join(tmpdir(), 'pictutor-parse-'));
  try {
    return lines.map((line) => {
      const r = spawnSync(config.play, ['--lesson', empty, '-'], { input: withLineEnd(line) });
      return { status: r.status, stderr: r.stderr.toString('latin1') };
    });
  } finally {
    rmSync(empty, { recursive: true, force: true });
  }
}

test('a bad line gets the native parser\'s message, byte for byte', () => {
  const native = nativeMessages(badLines);
  badLines.forEach((line, i) => {
    const parsed = parseScript(withLineEnd(line));
    assert.equal(native[i].status, 2, `native pictutor-play refuses ${show(line)}: ${native[i].stderr}`);
    assert.ok(parsed.error, `${show(line)} is refused`);
    const ours = `<stdin>:${parsed.error.line}: ${parsed.error.message}\n`;
    assert.equal(ours, native[i].stderr, `message for ${show(line)}`);
  });
});

test('the lines the native parser takes are taken', () => {
  for (const line of goodLines) {
    const parsed = parseScript(line + '\n');
    assert.equal(parsed.error, undefined, `${JSON.stringify(line)}: ${JSON.stringify(parsed.error)}`);
  }
  // The native side agrees: each good line followed by a bad one fails only on line 2.
  const native = nativeMessages(goodLines.map((l) => `${l}\nbad`));
  goodLines.forEach((line, i) => {
    assert.equal(native[i].stderr, '<stdin>:2: unknown command "bad"\n', JSON.stringify(line));
  });
});

test('line numbers count every line, CR LF ends and a byte-order mark are taken', () => {
  const parsed = parseScript('\uFEFFwait\r\n\r\n# note\r\nclick left 1 2\r\nmove 1\r\n');
  assert.deepEqual(parsed.error, { line: 5, message: 'move: missing Y' });
  const ok = parseScript(Buffer.from('\xEF\xBB\xBFwait\r\n\r\nexpect-at 18 10 "What is: "\r\n', 'latin1'));
  assert.deepEqual(ok.steps.map((s) => [s.line, s.cmd]), [[1, 'wait'], [3, 'expect-at']]);
  assert.equal(ok.steps[1].text, 'What is: ');
});
