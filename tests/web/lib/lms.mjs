// An LMS for the tests: a page on 127.0.0.1 that hosts scorm-again's run time (the LMS's side of
// SCORM 1.2 or 2004) as window.API or window.API_1484_11, set up as an LMS sets it up from the
// package's manifest, and opens the package's index.html in a frame, as an LMS opens a SCO.
// The page logs every call the SCO makes and what it answered; commits go to this server,
// which keeps them, and a closed tab's last word (LMSFinish's beacon) with them.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync } from 'node:fs';
import { readFile, stat } from 'node:fs/promises';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import path from 'node:path';

import { config } from './config.mjs';

const dist = path.dirname(createRequire(import.meta.url).resolve('scorm-again/scorm12'));

const types = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.wasm': 'application/wasm',
  '.json': 'application/json', '.bin': 'application/octet-stream', '.xml': 'text/xml; charset=utf-8',
};

// `pictutor-kit scorm` of `lesson`, unzipped under `scratch` as an LMS unpacks an upload.
// `force` packs a lesson that check finds broken.
export function scormPackage(lesson, scratch, { version = '1.2', mastery = null, force = false } = {}) {
  const name = `sco-${path.basename(lesson)}-${version}-${mastery ?? 'none'}`;
  const zip = path.join(scratch, `${name}.zip`);
  const dir = path.join(scratch, name);
  rmSync(dir, { recursive: true, force: true });
  mkdirSync(dir, { recursive: true });
  const args = ['scorm', lesson, zip, '--version', version, '--player', config.webPlayer,
    ...(mastery === null ? [] : ['--mastery', String(mastery)]), ...(force ? ['--force'] : [])];
  const made = spawnSync(config.kit, args, { encoding: 'utf8' });
  assert.equal(made.status, 0, `pictutor-kit ${args.join(' ')}: ${made.stderr}${made.stdout}`);
  const unzipped = spawnSync('unzip', ['-q', zip, '-d', dir], { encoding: 'utf8' });
  assert.equal(unzipped.status, 0, `unzip ${zip}: ${unzipped.stderr}`);
  return dir;
}

// What an LMS takes from imsmanifest.xml: the version, the SCO's page and the passing score
// (1.2's masteryscore, 0 to 100; 2004's minNormalizedMeasure, 0 to 1), null when none.
export function manifestOf(dir) {
  const xml = readFileSync(path.join(dir, 'imsmanifest.xml'), 'utf8');
  const version = /<schemaversion>\s*1\.2\s*<\/schemaversion>/.test(xml) ? '1.2' : '2004';
  const href = /<resource\b[^>]*\bhref="([^"]+)"/.exec(xml)?.[1];
  const passing = version === '1.2'
    ? /<adlcp:masteryscore>([^<]*)<\/adlcp:masteryscore>/.exec(xml)?.[1]
    : /<imsss:minNormalizedMeasure>([^<]*)<\/imsss:minNormalizedMeasure>/.exec(xml)?.[1];
  return { version, href, passing: passing?.trim() ?? null };
}

// The LMS's page. Its query: version, name, passing, refuse (calls the LMS refuses, and
// elements whose SetValue it refuses), commit=refused (commits fail: the server answers 500).
const lmsPage = `<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>LMS</title>
<style>html, body { margin: 0; height: 100%; overflow: hidden; background: #fff; }
iframe { position: fixed; left: 0; top: 0; width: 100%; height: 100%; border: 0; }</style>
<script src="/lms/scorm12.js"></script>
<script src="/lms/scorm2004.js"></script>
</head><body><script>
'use strict';
const q = new URLSearchParams(location.search);
const v12 = q.get('version') === '1.2';
const settings = {
  lmsCommitUrl: q.get('commit') === 'refused' ? '/lms/refuse' : '/lms/commit?attempt=' + encodeURIComponent(q.get('attempt')),
  dataCommitFormat: 'flattened', terminateCommitParam: 'final', logLevel: 5, autocommit: false,
};
const api = v12 ? new Scorm12API(settings) : new Scorm2004API(settings);
if (v12) {
  api.cmi.core.student_id = 'ann';
  api.cmi.core.student_name = q.get('name');
  if (q.get('passing')) api.cmi.student_data.mastery_score = q.get('passing');
} else {
  api.cmi.learner_id = 'ann';
  api.cmi.learner_name = q.get('name');
  if (q.get('passing')) api.cmi.scaled_passing_score = q.get('passing');
}
const refused = new Set((q.get('refuse') || '').split(',').filter(Boolean));
const names = v12
  ? { set: 'LMSSetValue', error: 'LMSGetLastError', refusal: { LMSInitialize: '101', LMSSetValue: '101' } }
  : { set: 'SetValue', error: 'GetLastError', refusal: { Initialize: '102', SetValue: '351' } };
const log = [];
let refusal = null;
for (const call of v12
  ? ['LMSInitialize', 'LMSGetValue', 'LMSSetValue', 'LMSCommit', 'LMSFinish', 'LMSGetLastError', 'LMSGetErrorString']
  : ['Initialize', 'GetValue', 'SetValue', 'Commit', 'Terminate', 'GetLastError', 'GetErrorString']) {
  const real = api[call].bind(api);
  api[call] = (...args) => {
    let result;
    if ((call === names.set && refused.has(args[0])) || refused.has(call)) {
      refusal = names.refusal[call];
      result = 'false';
    } else if (call === names.error && refusal) {
      result = refusal;
    } else {
      if (call !== names.error && !/ErrorString$/.test(call)) refusal = null;
      result = real(...args);
    }
    log.push({ call, args: args.map(String), result: String(result) });
    return result;
  };
}
window.lms = { log };
window[v12 ? 'API' : 'API_1484_11'] = api;
const frame = document.createElement('iframe');
frame.name = 'sco';
frame.title = 'lesson';
frame.src = q.get('sco');
document.body.appendChild(frame);
frame.focus();
</script></body></html>
`;

// Serves the LMS page at /, scorm-again at /lms/, the package at /sco/. Resolves to {url,
// commits(attempt), close()}: commits are the flattened CMI data as the LMS received them,
// each with `final` for LMSFinish's.
export function serveLms(sco) {
  sco = path.resolve(sco);
  const commits = [];
  const server = createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const send = (status, body, type = 'text/plain') => {
      res.writeHead(status, { 'Content-Type': type, 'Cache-Control': 'no-store' });
      res.end(body);
    };
    if (req.method === 'POST') {
      const chunks = [];
      for await (const c of req) chunks.push(c);
      if (url.pathname === '/lms/refuse') return send(500, 'refused\n');
      if (url.pathname !== '/lms/commit') return send(404, 'no such place\n');
      let data = null;
      try { data = JSON.parse(Buffer.concat(chunks).toString('utf8')); } catch { data = null; }
      commits.push({ attempt: url.searchParams.get('attempt'), final: url.searchParams.get('final') === 'true', data });
      return send(200, JSON.stringify({ result: true, errorCode: 0 }), 'application/json');
    }
    if (url.pathname === '/') return send(200, lmsPage, types['.html']);
    const [root, rel] = url.pathname.startsWith('/lms/') ? [dist, url.pathname.slice(5)]
      : url.pathname.startsWith('/sco/') ? [sco, decodeURIComponent(url.pathname.slice(5))] : [null, null];
    const file = root && path.resolve(root, '.' + path.posix.normalize('/' + rel));
    if (!file || !file.startsWith(root + path.sep) || !(await stat(file).catch(() => null))?.isFile()) return send(404, '404\n');
    return send(200, await readFile(file), types[path.extname(file)] || 'application/octet-stream');
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({
        url: `http://127.0.0.1:${port}/`,
        commits: (attempt) => commits.filter((c) => c.attempt === attempt),
        close: () => new Promise((done) => { server.closeAllConnections?.(); server.close(() => done()); }),
      });
    });
  });
}

let attempts = 0;

// Opens the LMS page for one attempt at the package `sco` serves, as `name`; resolves when the
// lesson in its frame has started. `view` has page, frame (the SCO's), attempt, log() (the
// calls the SCO made), errors (the page's, both frames'), and `driver`: what the script
// player drives (the frame's page surface with the tab's mouse and keyboard; the frame
// covers the whole tab, so its coordinates are the tab's). `timezone`: the learner's clock;
// `scoOrigin`: the SCO served from another origin than the LMS's page.
export async function openLms(browser, server, { version, name, passing = null, refuse = [], commit = 'kept', manifest,
  timezone = null, scoOrigin = '/' }) {
  const attempt = String(++attempts);
  const sco = `${scoOrigin}sco/${manifest.href}`;
  const query = new URLSearchParams({ version, name, attempt, sco, refuse: refuse.join(','), commit });
  if (passing !== null) query.set('passing', passing);
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(`page error: ${e.stack ?? e.message}`));
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(`console error: ${m.text()}`);
  });
  await page.setViewport({ width: 1280, height: 1024 });
  if (timezone) await page.emulateTimezone(timezone);
  await page.goto(`${server.url}?${query}`, { waitUntil: 'load' });
  const frame = await (await page.waitForSelector('iframe[name=sco]')).contentFrame();
  await frame.waitForFunction(() => !!(window.pictutor && window.pictutor.started), { timeout: 20_000 });
  const failure = await frame.evaluate(() => window.pictutor.started.then(() => null, (e) => String(e?.message ?? e)));
  if (failure !== null) throw new Error(`the lesson did not start: ${failure}; ${errors.join('; ')}`);
  const driver = {
    evaluate: (...a) => frame.evaluate(...a),
    waitForFunction: (...a) => frame.waitForFunction(...a),
    $: (s) => frame.$(s),
    mouse: page.mouse,
    keyboard: page.keyboard,
    touchscreen: page.touchscreen,
    createCDPSession: () => page.createCDPSession(),
  };
  return {
    page, frame, attempt, errors, driver,
    log: () => page.evaluate(() => window.lms.log),
    message: () => frame.evaluate(() => {
      const m = document.getElementById('message');
      return { text: m.innerText, line: m.querySelector('code')?.textContent ?? null };
    }),
    close: () => context.close().catch(() => {}),
  };
}

// The values the SCO set, element by element, the last of each (from the LMS's log).
export function valuesSet(log, version) {
  const set = version === '1.2' ? 'LMSSetValue' : 'SetValue';
  const values = {};
  for (const c of log) if (c.call === set && c.result === 'true') values[c.args[0]] = c.args[1];
  return values;
}

// The interactions among `values`, as [{id, type, response, pattern, result, when}].
export function interactionsOf(values, version) {
  const out = [];
  const response = version === '1.2' ? 'student_response' : 'learner_response';
  const when = version === '1.2' ? 'time' : 'timestamp';
  for (let i = 0; `cmi.interactions.${i}.id` in values; ++i) {
    const at = (k) => values[`cmi.interactions.${i}.${k}`];
    out.push({ id: at('id'), type: at('type'), response: at(response), pattern: at('correct_responses.0.pattern'),
      result: at('result'), when: at(when) });
  }
  return out;
}
