// The teacher's pages in a browser, by keyboard alone, against a real pictutor-server serve: the
// sign-in, the lessons, a lesson's class table sorted from its column's button, a record posted
// meanwhile added without a reload, deleting after the confirmation; axe finds nothing on any
// page, and the page's script runs under the server's CSP without an error.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { cpSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';

import { serveClass } from './lib/class_server.mjs';
import { chromiumMissing, config } from './lib/config.mjs';
import { launchBrowser } from './lib/browser.mjs';
import { scratchDir } from './lib/native.mjs';

const missing = chromiumMissing();
const skip = missing && !config.ci ? `skipped: ${missing}` : false;
// Given to the page through the debugger: its CSP runs no script but the server's own.
const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

let browser;
let scratch;
let data;
let server;
let origin;
const records = [];

function tool(args, input) {
  const r = spawnSync(config.server, args, { encoding: 'utf8', input });
  assert.equal(r.status, 0, `pictutor-server ${args.join(' ')}: ${r.stderr}`);
  return r.stdout;
}

// The player's files, each only saying its name: these pages use none of them.
function fakePlayer(dir) {
  const header = readFileSync(path.join(config.source, 'src/kit/web_site.h'), 'utf8');
  const names = /player_files\[\]\s*=\s*\{([^}]*)\}/.exec(header)[1].match(/"[^"]+"/g).map((n) => JSON.parse(n));
  mkdirSync(dir, { recursive: true });
  for (const name of names) writeFileSync(path.join(dir, name), `player file ${name}\n`);
  return dir;
}

async function axeViolations(page) {
  await page.evaluate(axeSource);
  return page.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ['violations'] });
    return r.violations.map((v) => `${v.id}: ${v.help} (${v.nodes.map((n) => n.target.join(' ')).join(', ')})`);
  });
}

// Tab until `selector` has the focus, each stop seen as focused; fails after `most` stops.
async function tabTo(page, selector, most = 20) {
  for (let i = 0; i < most; i++) {
    await page.keyboard.press('Tab');
    const at = await page.evaluate((s) => {
      const el = document.activeElement;
      return { here: el.matches(s), visible: el.matches(':focus-visible'), what: el.outerHTML.slice(0, 80) };
    }, selector);
    assert.ok(at.visible, `the focus is not seen on ${at.what}`);
    if (at.here) return;
  }
  assert.fail(`${selector} is not reached by Tab`);
}

async function pressAndWait(page, key) {
  await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.keyboard.press(key)]);
}

const post = (record) =>
  fetch(`${origin}/pc/records`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: record });

describe('the teacher\'s pages', { skip }, () => {
  before(async () => {
    scratch = scratchDir('teacher');
    data = path.join(scratch, 'data');
    const player = fakePlayer(path.join(scratch, 'player'));
    // Two runs of the test lesson as pictutor-play records them: Ann's, and Zoë's to come meanwhile.
    const script = readFileSync(path.join(config.source, 'tests/fixtures/test-lesson-session.play'), 'utf8');
    writeFileSync(path.join(scratch, 'ann.play'), script);
    writeFileSync(path.join(scratch, 'zoe.play'), script.replace('type Ann\n', 'type Zoë\n'));
    // Played on a copy: the program writes its class list into the lesson's folder.
    cpSync(config.testLesson, path.join(scratch, 'lesson'), { recursive: true });
    for (const run of ['ann.play', 'zoe.play']) {
      const r = spawnSync(config.play, ['--lesson', 'lesson', '--record', 'records.jsonl', run], { cwd: scratch });
      assert.equal(r.status, 0, `pictutor-play ${run}: ${r.stderr}`);
    }
    records.push(...readFileSync(path.join(scratch, 'records.jsonl'), 'utf8').trim().split('\n'));
    tool(['publish', config.testLesson, '--name', 'pc', '--player', player, '--data', data]);
    tool(['teacher', 'add', 'ms.lee', '--data', data], 'a long class password\n');

    server = await serveClass(['--data', data, '--player', player]);
    origin = server.origin;
    assert.equal((await post(records[0])).status, 201);
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  test('signed in by keyboard, the class table grows as records come, and axe finds nothing', async () => {
    const context = await browser.createBrowserContext();
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(`page error: ${e.message}`));
    page.on('console', (m) => { if (m.type() === 'error') errors.push(`console error: ${m.text()}`); });
    try {
      await page.goto(`${origin}/teacher/`, { waitUntil: 'load' });
      assert.deepEqual(await axeViolations(page), [], 'at the sign-in');
      await tabTo(page, 'a.skip');
      await tabTo(page, '#name');
      await page.keyboard.type('ms.lee');
      await tabTo(page, '#password');
      await page.keyboard.type('a long class password');
      await pressAndWait(page, 'Enter');
      assert.equal(await page.$eval('h1', (h) => h.textContent), 'Lessons');
      assert.deepEqual(await axeViolations(page), [], 'at the lessons');

      await tabTo(page, 'a[href="/teacher/lessons/pc/"]');
      await pressAndWait(page, 'Enter');
      const names = () => page.$$eval('#class-table tbody tr', (rows) => rows.map((r) => r.cells[0].textContent));
      assert.deepEqual(await names(), ['Ann Lee']);
      assert.deepEqual(await axeViolations(page), [], 'at the lesson');

      // Zoë's record, posted while the page is open, comes into the table and is told.
      await page.waitForSelector('#class-table[data-listening]', { timeout: 20_000 });
      assert.equal((await post(records[1])).status, 201);
      await page.waitForFunction(() => document.querySelectorAll('#class-table tbody tr').length === 2, { timeout: 20_000 });
      assert.deepEqual(await names(), ['Ann Lee', 'Zoë Lee']);
      assert.match(await page.$eval('#live', (p) => p.textContent), /1 new result: Zoë Lee/);

      // Sorted by name from its button, by keyboard: descending on the second press.
      await tabTo(page, 'button[data-column="0"]');
      await page.keyboard.press('Enter');
      assert.equal(await page.$eval('th:first-child', (th) => th.getAttribute('aria-sort')), 'ascending');
      await page.keyboard.press('Enter');
      assert.equal(await page.$eval('th:first-child', (th) => th.getAttribute('aria-sort')), 'descending');
      assert.deepEqual(await names(), ['Zoë Lee', 'Ann Lee']);
      assert.deepEqual(await axeViolations(page), [], 'at the lesson, sorted and grown');

      // Deleting asks first, then leaves the lesson without results.
      await tabTo(page, 'a[href="/teacher/lessons/pc/delete"]', 40);
      await pressAndWait(page, 'Enter');
      assert.deepEqual(await axeViolations(page), [], 'at the deletion');
      await tabTo(page, 'button.danger');
      await pressAndWait(page, 'Enter');
      assert.deepEqual(await names(), []);
      assert.match(tool(['results', '--data', data, '--lesson', 'pc']), /^Name\s+Answered\s+Correct\s+Percent\s+When\s+Lesson\n$/);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});
