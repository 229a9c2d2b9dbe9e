// The native side of a comparison: pictutor-play runs the same steps on a scratch copy of the
// lesson the site serves, writing a snapshot wherever the browser run will compare its frame.
import { spawnSync } from 'node:child_process';
import { cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { config } from './config.mjs';
import { formatStep } from './script.mjs';

// A run's files under the build folder (NAME-web-tests), or under PICTUTOR_WEB_SCRATCH so that
// runs side by side keep apart; emptied first and kept afterwards, so a failure's images are there
// to look at.
export function scratchDir(tag) {
  const under = process.env.PICTUTOR_WEB_SCRATCH || (existsSync(config.build) ? config.build : null);
  const dir = under ? path.join(under, `${tag}-web-tests`) : mkdtempSync(path.join(tmpdir(), `pictutor-${tag}-`));
  rmSync(dir, { recursive: true, force: true });
  mkdirSync(dir, { recursive: true });
  return dir;
}

// The lesson exactly as the site serves it: the files files.json lists, byte for byte.
export function lessonOfSite(site, into) {
  const list = JSON.parse(readFileSync(path.join(site, 'lesson', 'files.json'), 'utf8'));
  mkdirSync(into, { recursive: true });
  for (const name of list.files) cpSync(path.join(site, 'lesson', name), path.join(into, name));
  return into;
}

// The steps with a snapshot after every wait and every mouse step, and the script's own
// snapshots sent to `dir`: what both runs compare. Each snapshot step gets `shot` (its file)
// and `after` (the script line it follows).
export function withSnapshots(steps, dir) {
  const out = [];
  let n = 0;
  const shot = (after) => ({ line: after, cmd: 'snapshot', path: path.join(dir, `${String(++n).padStart(3, '0')}-line${after}.png`), after });
  for (const s of steps) {
    if (s.cmd === 'snapshot') {
      out.push({ ...shot(s.line), own: s.path });
      continue;
    }
    out.push(s);
    if (['wait', 'move', 'press', 'release', 'click'].includes(s.cmd)) out.push(shot(s.line));
  }
  return out.map((s) => (s.cmd === 'snapshot' ? { ...s, shot: s.path } : s));
}

// Runs the steps natively in `lesson`; {status, stdout, stderr, stulist, printed} with the
// class list and the file spooler's output as bytes (null when not written).
export function runNative(steps, lesson, { args = [] } = {}) {
  if (!existsSync(config.play)) throw new Error(`no native pictutor-play at ${config.play} (PICTUTOR_PLAY)`);
  const file = path.join(path.dirname(lesson), `${path.basename(lesson)}.play`);
  writeFileSync(file, steps.map(formatStep).join('\n') + '\n');
  const r = spawnSync(config.play, [...args, '--lesson', lesson, file], { timeout: 120_000 });
  const read = (name) => (existsSync(path.join(lesson, name)) ? readFileSync(path.join(lesson, name)) : null);
  return {
    status: r.status,
    stdout: r.stdout?.toString('utf8') ?? '',
    stderr: r.stderr?.toString('utf8') ?? '',
    stulist: read('stulist.txt'),
    printed: read('printer-output.txt'),
  };
}
