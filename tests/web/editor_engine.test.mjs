// The editor's engine in Chromium: a lesson written into it, its screens previewed by the
// program compiled to WebAssembly and compared with the native kit's render of the same
// screens, its walk read, and box records edited and written back byte for byte.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { cpSync, existsSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';

import { chromiumMissing, config } from './lib/config.mjs';
import { launchBrowser } from './lib/browser.mjs';
import { scratchDir } from './lib/native.mjs';
import { readPng } from './lib/png.mjs';
import { serveSite } from './lib/server.mjs';

const page_dir = path.join(config.build, 'editor-page');
const missing = chromiumMissing() ?? (existsSync(path.join(page_dir, 'editor-engine.wasm')) ? null : `no ${page_dir}/editor-engine.wasm`);
const skip = missing && !config.ci ? `skipped: ${missing}` : false;

let browser;
let server;
let page;
let rendered;  // the native render's folder
const errors = [];

const lessonFiles = () => readdirSync(config.testLesson).map((name) => ({ name, bytes: Array.from(readFileSync(path.join(config.testLesson, name))) }));

// The preview's pixels as RGBA and whether it is the screen asked for.
const preview = (request) => page.evaluate((request) => {
  const shown = window.engine.preview(request);
  return { complete: shown.complete, console: shown.console, rgba: Array.from(shown.image.data) };
}, request);

function differingPixels(rgba, png) {
  assert.equal(png.width, 640);
  assert.equal(png.height, 350);
  let differ = 0;
  for (let i = 0; i < 640 * 350; ++i) {
    for (let c = 0; c < 3; ++c) {
      if (rgba[i * 4 + c] !== png.rgba[i * 4 + c]) {
        ++differ;
        break;
      }
    }
  }
  return differ;
}

describe('the editor engine in the browser', { skip }, () => {
  before(async () => {
    const scratch = scratchDir('editor-engine');
    const site = path.join(scratch, 'site');
    cpSync(page_dir, site, { recursive: true });
    writeFileSync(path.join(site, 'engine-test.html'), '<!doctype html><meta charset="utf-8"><title>engine</title>\n' +
      '<script type="module">import { loadEngine } from "./editor_engine.js";\n' +
      'loadEngine("./").then((e) => { window.engine = e; }, (e) => { window.engineFailed = String(e); });</script>\n');
    rendered = path.join(scratch, 'render');
    const r = spawnSync(config.kit, ['render', config.testLesson, '--out', rendered, '--no-outline'], { encoding: 'utf8' });
    assert.equal(r.status, 0, r.stderr);
    browser = await launchBrowser();
    server = await serveSite(site);
    page = await browser.newPage();
    page.on('pageerror', (e) => errors.push(String(e)));
    await page.goto(server.url + 'engine-test.html', { waitUntil: 'load' });
    await page.waitForFunction(() => window.engine || window.engineFailed, { timeout: 30_000 });
    assert.equal(await page.evaluate(() => window.engineFailed ?? null), null);
    await page.evaluate((files) => {
      for (const f of files) window.engine.writeFile(f.name, new Uint8Array(f.bytes));
    }, lessonFiles());
  });

  after(async () => {
    await browser?.close();
    await server?.close();
  });

  test('the numbers the views check by and the help pages they show are the program\'s own', async () => {
    const got = await page.evaluate(async () => {
      const text = await import('./lesson_text.js');
      const boxes = await import('./box_records.js');
      // Past the viewer's 300 lines, and each way round a page's end.
      const counts = Array.from({ length: 320 }, (_, n) => n);
      return {
        layout: window.engine.layout(),
        page: { text: { ...text.limits }, picture: { ...boxes.PICTURE }, cursor: { ...boxes.CURSOR }, boxes: boxes.MAX_BOXES },
        pages: counts.map((n) => ({ n, engine: window.engine.helpPages(n), page: text.helpPages(n) })),
      };
    });
    // The page's own numbers are only for where there is no engine (its tests under node).
    assert.deepEqual(got.layout, got.page);
    for (const { n, engine, page: own } of got.pages) assert.deepEqual(own, engine, `${n} lines`);
    assert.deepEqual(got.pages[21].engine, [{ first: 0, last: 20 }, { first: 10, last: 21 }], 'one line left: PgDn steps back');
  });

  test('image sets and the title are the native render of the same program', async () => {
    const cases = [
      { request: { screen: 'image_set', stem: 'TOP' }, png: '00-TOP.png' },
      { request: { screen: 'image_set', stem: 'MONITOR' }, png: '01-MONITOR.png' },
      { request: { screen: 'title' }, png: 'title.png' },
    ];
    for (const c of cases) {
      const shown = await preview(c.request);
      assert.ok(shown.complete, `${c.png}: ${shown.console}`);
      assert.equal(differingPixels(shown.rgba, readPng(readFileSync(path.join(rendered, c.png)))), 0, c.png);
    }
    assert.deepEqual(errors, []);
  });

  test('a question and its explanation are the native render of the dialogue', async () => {
    const first = readdirSync(rendered).find((f) => /^\d\d-TOP-[A-Z]+-question-1\.png$/.test(f));
    assert.ok(first, 'the render has a question box of TOP');
    const que = /^\d\d-TOP-([A-Z]+)-/.exec(first)[1];
    const explained = first.replace('.png', '-explanation.png');
    for (const [stage, png] of [['question', first], ['explanation', explained]]) {
      const shown = await preview({ screen: 'question', que, question: 0, stage });
      assert.ok(shown.complete, `${png}: ${shown.console}`);
      assert.equal(differingPixels(shown.rgba, readPng(readFileSync(path.join(rendered, png)))), 0, png);
    }
  });

  test('the walk names the boxes, and edited records are written back with their other bytes', async () => {
    // Bytes the page never edits made odd: the oldname field of record 1, and a partial record.
    const dat = Buffer.concat([readFileSync(path.join(config.testLesson, 'TOP.dat')), Buffer.from('tail')]);
    Buffer.from('kept \x82 as is\x01\x02', 'latin1').copy(dat, 40 + 25);
    const result = await page.evaluate((dat) => {
      const e = window.engine;
      e.writeFile('TOP.dat', new Uint8Array(dat));
      const walk = e.walk();
      const before = Array.from(e.readFile('TOP.dat'));
      const boxes = e.boxes('TOP.dat');
      const unchanged = e.putBoxes('TOP.dat', boxes);
      const same = Array.from(e.readFile('TOP.dat'));
      boxes.records[1].x1b += 3;
      e.putBoxes('TOP.dat', boxes);
      const edited = Array.from(e.readFile('TOP.dat'));
      return { walk, before, same, edited, unchanged, after: e.walk(), dos: e.dosName('BUTTERFLY1'), record1: boxes.records[1] };
    }, Array.from(dat));
    assert.deepEqual(result.before, Array.from(dat));
    assert.equal(result.walk.image_sets[0].stem, 'TOP');
    const names = result.walk.image_sets[0].boxes.map((b) => b.name);
    assert.ok(names.includes('MONITOR'), names.join(' '));
    assert.equal(result.walk.image_sets[0].boxes.find((b) => b.name === 'MONITOR').opens, 'MONITOR.PAL');
    assert.equal(result.dos, 'BUTTERFL');
    assert.deepEqual(result.same, result.before);
    const changed = result.edited.map((b, i) => (b !== result.before[i] ? i : -1)).filter((i) => i >= 0);
    assert.ok(changed.length > 0 && changed.every((i) => i === 40 + 15 || i === 40 + 16), `bytes changed: ${changed}`);
    assert.equal(result.after.image_sets[0].boxes[0].x1b, result.record1.x1b);
    const shown = await preview({ screen: 'image_set', stem: 'TOP' });
    assert.ok(shown.complete);
  });
});
