// The editor's question, help, title and "Try it" views in Chromium through real input, on a
// page of their own (editor_harness/) over a stand-in engine and undo history: what typing
// writes into the lesson's files, one undo step per pause, nothing written when nothing
// changed, the help viewer's pages, the palette's values, axe-core; and "Try it" playing the
// real player on the given files, its class list kept apart from the lesson's.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { cpSync, existsSync, readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { chromiumMissing, config } from './lib/config.mjs';
import { launchBrowser, viewport } from './lib/browser.mjs';
import { runNative, scratchDir } from './lib/native.mjs';
import { playInFrame, tryFrame } from './lib/try_frame.mjs';
import { parseScript } from './lib/script.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const missing = chromiumMissing();
const skip = missing && !config.ci ? `skipped: ${missing}` : false;

const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm',
  '.json': 'application/json' };

// The harness at /, the editor's page modules under page/, the browser's player under player/.
function serveHarness() {
  const roots = [['/page/', path.join(config.source, 'src/editor/page')], ['/player/', config.webPlayer], ['/', path.join(here, 'editor_harness')]];
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://localhost');
    const [prefix, root] = roots.find(([p]) => url.pathname.startsWith(p));
    let rel = decodeURIComponent(url.pathname.slice(prefix.length)) || 'index.html';
    if (rel.endsWith('/')) rel += 'index.html';
    const file = path.resolve(root, rel);
    if (!file.startsWith(root + path.sep) || !existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, {
      'Content-Type': types[path.extname(file)] ?? 'application/octet-stream',
      'Content-Security-Policy': "script-src 'self' 'wasm-unsafe-eval'",
      'Cache-Control': 'no-store',
    });
    res.end(readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
    url: `http://127.0.0.1:${server.address().port}/`,
    close: () => new Promise((done) => { server.closeAllConnections(); server.close(done); }),
  })));
}

const b64 = (bytes) => Buffer.from(bytes).toString('base64');
const dos = (text) => Buffer.from(text.replace(/\n/g, '\r\n'), 'latin1');
// Code page 850's é, as the stand-in knows it.
const cp = (text) => Buffer.from([...text.replace(/\n/g, '\r\n')].map((c) => (c === 'é' ? 0x82 : c.charCodeAt(0))));

const QUE = '\\Q2\nWhich key starts a new line?\n1 Tab\n2 Enter\n3 Shift\n4 Esc\n5 Alt\n\\E\nEnter ends the line typed.\n'
  + '\\Q3\nCafé?\n1 a\n2 b\n3 c\n4 d\n5 e\n\\E\n';
const palette = (values) => Buffer.from(values.flatMap((v) => [v & 0xff, v >> 8]));
const PAL = palette([0, 1, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 42]);

let browser;
let server;

async function openHarness(files, targets) {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(`page error: ${e.message}`));
  page.on('console', (m) => { if (m.type() === 'error') errors.push(`console error: ${m.text()}`); });
  await page.setViewport(viewport);
  await page.goto(server.url, { waitUntil: 'load' });
  await page.waitForFunction(() => !!window.harness);
  await page.evaluate((f, t) => window.harness.load(f, t), Object.fromEntries(Object.entries(files).map(([n, b]) => [n, b64(b)])), targets);
  return { page, errors, close: () => context.close() };
}

const fileOf = async (page, name) => {
  const bytes = await page.evaluate((n) => window.harness.file(n), name);
  return bytes && Buffer.from(bytes);
};
const steps = (page) => page.evaluate(() => window.harness.steps());
// Past the views' pause that ends a run of typing.
const pause = () => new Promise((r) => setTimeout(r, 900));

async function openView(page, label) {
  await page.click(`nav ::-p-text(${label})`);
}

describe('the editor\'s text views', { skip }, () => {
  before(async () => {
    browser = await launchBrowser();
    server = await serveHarness();
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });

  test('questions: typing, the right answer and undo write the file as the program reads it', async () => {
    const v = await openHarness({ 'KEYS.que': cp(QUE) }, { questions: { view: 'questions', que: 'KEYS' } });
    try {
      const { page } = v;
      await openView(page, 'Questions');
      const texts = await page.$$('.question-view textarea');
      assert.equal(texts.length, 4, 'two questions, each with its text and explanation');
      assert.equal(await texts[0].evaluate((t) => t.value), 'Which key starts a new line?\n1 Tab\n2 Enter\n3 Shift\n4 Esc\n5 Alt');
      assert.deepEqual(await steps(page), [], 'showing the file changes nothing');
      assert.deepEqual(await fileOf(page, 'KEYS.que'), cp(QUE));

      // Typed in two bursts: one step each.
      await texts[2].click();
      await page.keyboard.down('Control');
      await page.keyboard.press('Home');
      await page.keyboard.up('Control');
      await page.keyboard.press('End');
      await page.keyboard.type(' Really');
      await pause();
      await page.keyboard.type('?');
      await pause();
      assert.deepEqual(await steps(page), ['Type in question 2', 'Type in question 2']);
      assert.deepEqual(await fileOf(page, 'KEYS.que'), cp(QUE.replace('Café?', 'Café? Really?')));

      // The right answer by keyboard: from 3 to 4 with an arrow key.
      await page.focus('.question:nth-child(2) input[type=radio]:checked');
      await page.keyboard.press('ArrowRight');
      assert.deepEqual(await fileOf(page, 'KEYS.que'), cp(QUE.replace('Café?', 'Café? Really?').replace('\\Q3', '\\Q4')));

      // Undo goes back a step at a time, to the file's very bytes.
      await page.keyboard.down('Control');
      for (let i = 0; i < 3; ++i) await page.keyboard.press('KeyZ');
      await page.keyboard.up('Control');
      assert.deepEqual(await fileOf(page, 'KEYS.que'), cp(QUE));
      assert.equal(await page.$eval('.question:nth-child(2) textarea', (t) => t.value), 'Café?\n1 a\n2 b\n3 c\n4 d\n5 e',
        'the field shows the file again');
      assert.equal(await page.$eval('.question:nth-child(2) input[type=radio]:checked', (r) => r.value), '3');
      const last = (await page.evaluate(() => window.harness.previews())).at(-1);
      assert.deepEqual(last, { screen: 'question', que: 'KEYS.que', question: 1, stage: 'question' });
      assert.deepEqual(v.errors, []);
    } finally {
      await v.close();
    }
  });

  // What is typed in the first question's text, what is said, and whether the file takes it.
  const typed = [
    ['a line of 73 characters', `\n${'x'.repeat(73)}`, /73 characters; the program shows its first 72/, true],
    ['a line read as a control line', '\n\\E', /control line/, false],
    ['a character code page 850 lacks', ' €', /Code page 850 has no "€"/, false],
    ['a ninth line', '\n6\n7\n8', /9 lines; the screen shows 8/, true],
  ];
  for (const [name, text, said, written] of typed) {
    test(`questions: ${name} is said at once${written ? '' : ', and not written'}`, async () => {
      const v = await openHarness({ 'KEYS.que': cp(QUE) }, { questions: { view: 'questions', que: 'KEYS' } });
      try {
        const { page } = v;
        await openView(page, 'Questions');
        await page.click('.question-view textarea');
        await page.keyboard.down('Control');
        await page.keyboard.press('End');
        await page.keyboard.up('Control');
        await page.keyboard.type(text);
        const words = await page.$eval('.question-view', (s) => s.innerText);
        assert.match(words, said);
        await pause();
        assert.equal((await steps(page)).length, written ? 1 : 0);
        if (!written) assert.deepEqual(await fileOf(page, 'KEYS.que'), cp(QUE));
      } finally {
        await v.close();
      }
    });
  }

  test('questions: a line of the file (as the check names it) opens its question\'s field', async () => {
    const v = await openHarness({ 'KEYS.que': cp(QUE) }, {});
    try {
      const { page } = v;
      // [line, question, field]: the question line and its text, the explanation, the next question.
      for (const [line, question, field] of [[1, 0, 0], [3, 0, 0], [9, 0, 1], [10, 1, 0], [12, 1, 0], [17, 1, 1]]) {
        await page.evaluate((l) => window.harness.show({ view: 'questions', que: 'KEYS', line: l }), line);
        const at = await page.evaluate(() => {
          const f = document.activeElement;
          const item = f.closest('.question');
          return [Number(item.dataset.index), [...item.querySelectorAll('textarea')].indexOf(f)];
        });
        assert.deepEqual(at, [question, field], `line ${line}`);
      }
    } finally {
      await v.close();
    }
  });

  test('questions: a box without a file gets one; questions added, moved and removed', async () => {
    const v = await openHarness({}, { questions: { view: 'questions', que: 'butterfly1' } });
    try {
      const { page } = v;
      await openView(page, 'Questions');
      await page.click('::-p-text(Make BUTTERFL.que)');
      assert.deepEqual(await page.evaluate(() => window.harness.names()), ['BUTTERFL.que']);
      await page.click('::-p-text(Add a question)');
      await page.keyboard.down('Control');
      await page.keyboard.press('KeyA');
      await page.keyboard.up('Control');
      await page.keyboard.type('Second\n1 x');
      await page.click('[aria-label="Move up question 2"]');
      assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Remove question 1',
        'the focus stays with the moved question');
      const file = (await fileOf(page, 'BUTTERFL.que')).toString('latin1');
      assert.match(file, /^\\Q1\r\nSecond\r\n1 x\r\n\\E\r\nWhy the right answer is right\.\r\n\\Q1\r\nA new question\?/);
      await page.click('[aria-label="Remove question 2"]');
      assert.equal((await fileOf(page, 'BUTTERFL.que')).toString('latin1'), '\\Q1\r\nSecond\r\n1 x\r\n\\E\r\nWhy the right answer is right.\r\n');
      assert.deepEqual(await steps(page), ['New question file BUTTERFL.que', 'Add question 2', 'Type in question 2',
        'Move question 2 up', 'Remove question 2']);
    } finally {
      await v.close();
    }
  });

  test('help: the viewer\'s pages turned, each previewed, the text typed into STEM.hlp', async () => {
    const lines = Array.from({ length: 45 }, (_, i) => `Line ${i + 1}`).join('\n') + '\n';
    const v = await openHarness({ 'TOP.hlp': dos(lines) }, { help: { view: 'help', stem: 'TOP' } });
    try {
      const { page } = v;
      await openView(page, 'Help');
      const label = () => page.$eval('.page-label', (p) => p.textContent);
      assert.equal(await label(), 'Page 1 of 3: lines 1 to 20');
      await page.click('::-p-text(Next page)');
      assert.equal(await label(), 'Page 2 of 3: lines 21 to 39');
      await page.click('::-p-text(Next page)');
      assert.equal(await label(), 'Page 3 of 3: lines 40 to 45');
      assert.equal(await page.$eval('::-p-text(Next page)', (b) => b.disabled), true);
      assert.deepEqual((await page.evaluate(() => window.harness.previews())).slice(-3).map((p) => p.page), [0, 1, 2]);
      // One line more makes it 46: the last page moves on, and the file has the new line.
      await page.click('.help-view textarea');
      await page.keyboard.down('Control');
      await page.keyboard.press('End');
      await page.keyboard.up('Control');
      await page.keyboard.type('Line 46 is a line of more than thirty-eight');
      assert.match(await page.$eval('.help-view', (s) => s.innerText), /Line 46 has 43 characters; past 38/);
      await pause();
      assert.deepEqual(await fileOf(page, 'TOP.hlp'), dos(`${lines}Line 46 is a line of more than thirty-eight`));
      assert.equal(await label(), 'Page 3 of 3: lines 40 to 46');
      assert.deepEqual(v.errors, []);
    } finally {
      await v.close();
    }
  });

  test('title and palette: the title typed into intro.txt, a palette value into its two bytes, the roles said', async () => {
    const v = await openHarness({ 'TOP.pal': PAL, 'intro.txt': dos('Old title\n') }, { title: { view: 'title' } });
    try {
      const { page } = v;
      await openView(page, 'Title');
      const roles = () => page.$eval('.palette-roles', (d) => d.innerText.replace(/\s+/g, ' '));
      // The largest value is 62, under 63: the light role goes to entry 15, made 63.
      assert.match(await roles(), /Light: entry 15 .*Dark: entry 0 .*Accent: entry 13/);
      assert.match(await page.$eval('.palette-entry:nth-child(16)', (e) => e.innerText), /light, shown as 63/);
      await page.click('#' + await page.$eval('.palette-entry:nth-child(7) input', (i) => i.id));
      await page.keyboard.down('Control');
      await page.keyboard.press('KeyA');
      await page.keyboard.up('Control');
      await page.keyboard.type('63');
      await pause();
      const expected = Buffer.from(PAL);
      expected[12] = 63;
      assert.deepEqual(await fileOf(page, 'TOP.pal'), expected);
      assert.match(await roles(), /Light: entry 6 /);
      await page.click('.title-view textarea');
      await page.keyboard.down('Control');
      await page.keyboard.press('KeyA');
      await page.keyboard.up('Control');
      await page.keyboard.type('The PC\nIts parts');
      await page.keyboard.press('Tab');
      assert.deepEqual(await fileOf(page, 'intro.txt'), dos('The PC\nIts parts'));
      assert.deepEqual(await steps(page), ['Palette of TOP', 'Type in the title']);
      const previewed = await page.evaluate(() => window.harness.previews());
      assert.ok(previewed.some((p) => p.screen === 'title') && previewed.some((p) => p.screen === 'image_set' && p.stem === 'TOP'));
    } finally {
      await v.close();
    }
  });

  test('axe-core finds nothing on any of the views', async () => {
    const axeSource = readFileSync(path.join(here, 'node_modules/axe-core/axe.min.js'), 'utf8');
    const v = await openHarness({ 'KEYS.que': cp(QUE), 'TOP.hlp': dos('Help\n'), 'TOP.pal': PAL, 'intro.txt': dos('T\n') }, {
      questions: { view: 'questions', que: 'KEYS' }, help: { view: 'help', stem: 'TOP' }, title: { view: 'title' },
    });
    try {
      const { page } = v;
      await page.evaluate(axeSource);
      for (const view of ['Questions', 'Help', 'Title']) {
        await openView(page, view);
        const found = await page.evaluate(async () => (await window.axe.run('#view')).violations
          .map((x) => `${x.id}: ${x.nodes.map((n) => n.target.join(' ')).join(', ')}`));
        assert.deepEqual(found, [], view);
      }
    } finally {
      await v.close();
    }
  });

  test('"Try it" plays the given lesson in the real player; its class list line stays in the page', { skip: !existsSync(path.join(config.webPlayer, 'pictutor.js')) && 'no web player built' }, async () => {
    const lessonDir = config.testLesson;
    const files = Object.fromEntries(readdirSync(lessonDir).map((n) => [n, readFileSync(path.join(lessonDir, n))]));
    files['stulist.txt'] = Buffer.from('Old   Line   1   1   100.00   \r\n');
    const script = 'wait\ntype Ann\nkey Enter\ntype Lee\nkey Enter\nkey n\nwait\nclick left 50 10\nclick left 100 100\nexpect-exit 0\n';
    const played = parseScript(script).steps;
    const scratch = scratchDir('editor-views');
    cpSync(lessonDir, path.join(scratch, 'lesson'), { recursive: true });
    const native = runNative(played, path.join(scratch, 'lesson'));
    assert.equal(native.status, 0, native.stderr);

    const v = await openHarness(files, { try: { view: 'try' } });
    try {
      const { page } = v;
      await openView(page, 'Try it');
      const frame = await tryFrame(page);
      await playInFrame(page, frame, played);
      await page.waitForFunction(() => /class list, kept only here/.test(document.querySelector('.try-view').innerText), { timeout: 20_000 });
      const line = await page.$eval('.class-list-line', (p) => p.textContent);
      assert.equal(line.replace(/\n/g, '\r\n'), native.stulist.toString('latin1'), 'the line the program wrote, and only it');
      assert.deepEqual(await fileOf(page, 'stulist.txt'), files['stulist.txt'], 'the lesson\'s own class list untouched');
      assert.deepEqual(await steps(page), []);
      const stored = await frame.evaluate(() => new Promise((resolve) => {
        const r = indexedDB.open('pictutor');
        r.onsuccess = () => resolve([...r.result.objectStoreNames]);
        r.onupgradeneeded = () => {};
        r.onerror = () => resolve(null);
      }));
      assert.deepEqual(stored, [], 'the player kept no class list in the browser');
      assert.deepEqual(v.errors, []);
    } finally {
      await v.close();
    }
  });
});
