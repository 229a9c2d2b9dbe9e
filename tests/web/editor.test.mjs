// The lesson editor's page against `pictutor-kit edit`, through real input in Chromium: a new
// lesson from nothing, boxes drawn, moved, resized and nudged to the exact .dat records, undo and
// redo back and forth, the form and the drawing in step, the limit of nine boxes, saving only
// what changed, unsaved changes surviving the server's death, the map by keyboard, the problems
// list leading to its place, and axe finding nothing.
import assert from 'node:assert/strict';
import { cpSync, existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { after, before, describe, test } from 'node:test';

import { serveClass } from './lib/class_server.mjs';
import { chromiumMissing, config } from './lib/config.mjs';
import { launchBrowser } from './lib/browser.mjs';
import { boxesInPage, datBytes, editorMissing, editorPage, fileInPage, freePort, openEditor, startEditor, untilShown } from './lib/editor.mjs';
import { scratchDir } from './lib/native.mjs';
import { writePng } from './lib/png.mjs';

const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const missing = chromiumMissing() ?? editorMissing();
const skip = missing && !config.ci ? missing : false;

let browser;
let scratch;

async function axeViolations(page) {
  await page.evaluate(axeSource);
  return page.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ['violations'] });
    return r.violations.map((v) => `${v.id}: ${v.help} (${v.nodes.map((n) => n.target.join(' ')).join(', ')})`);
  });
}

// The screen point of picture pixel (x, y) on the image set's canvas, at its middle.
async function at(page, x, y) {
  return page.evaluate((px, py) => {
    const c = document.querySelector('.view[data-view="image_set"] canvas');
    c.scrollIntoView({ block: 'nearest' });
    const zoom = c.clientWidth / 640;
    // a zoomed screen wider than its place scrolls there
    const stage = c.parentElement;
    const cx = (px + 0.5) * zoom;
    if (cx < stage.scrollLeft || cx > stage.scrollLeft + stage.clientWidth - 4) stage.scrollLeft = cx - stage.clientWidth / 2;
    const r = c.getBoundingClientRect();
    return { x: r.left + c.clientLeft + (px + 0.5) * zoom, y: r.top + c.clientTop + (py + 0.5) * zoom };
  }, x, y);
}

async function drag(page, [x1, y1], [x2, y2]) {
  const a = await at(page, x1, y1);
  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  // found once pressed: the way there may scroll the screen
  const b = await at(page, x2, y2);
  await page.mouse.move(b.x, b.y, { steps: 6 });
  await page.mouse.up();
}

// A handle of the selected box sits on its outer corner: (x2 + 1, y2 + 1) for the bottom right.
async function dragFromCorner(page, [cx, cy], [x2, y2]) {
  const p = await page.evaluate((hx, hy) => {
    const c = document.querySelector('.view[data-view="image_set"] canvas');
    c.scrollIntoView({ block: 'nearest' });
    const r = c.getBoundingClientRect();
    const zoom = c.clientWidth / 640;
    return { x: r.left + c.clientLeft + hx * zoom, y: r.top + c.clientTop + hy * zoom };
  }, cx, cy);
  await page.mouse.move(p.x, p.y);
  await page.mouse.down();
  const b = await at(page, x2, y2);
  await page.mouse.move(b.x, b.y, { steps: 6 });
  await page.mouse.up();
}

async function chord(page, mods, key) {
  for (const m of mods) await page.keyboard.down(m);
  await page.keyboard.press(key);
  for (const m of [...mods].reverse()) await page.keyboard.up(m);
}

async function zoomTo(page, z) {
  await page.select('#set-zoom', String(z));
}

// A new lesson started from the page's start: title and a plain picture; then TOP is shown.
async function startLesson(page, title = 'Insects') {
  await page.waitForSelector('#start-title', { visible: true });
  await page.click('#start-title');
  await page.keyboard.type(title);
  await page.click('.start input[value="plain"]');
  await page.click('.start button[type="submit"]');
  await untilShown(page, '#image_set/TOP');
  await zoomTo(page, 2);
}

// A photo of four coloured quarters, as a camera's file would come.
function photo(name, width, height) {
  const rgba = Buffer.alloc(width * height * 4);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const q = (x < width / 2 ? 0 : 1) + (y < height / 2 ? 0 : 2);
      rgba.set([[200, 40, 40], [40, 160, 60], [30, 60, 200], [230, 220, 90]][q].concat(255), (y * width + x) * 4);
    }
  }
  const file = path.join(scratch, name);
  writeFileSync(file, writePng(width, height, rgba));
  return file;
}

function emptyFolder(name) {
  const dir = path.join(scratch, name);
  mkdirSync(dir, { recursive: true });
  return dir;
}

function copyOfTestLesson(name) {
  const dir = path.join(scratch, name);
  cpSync(config.testLesson, dir, { recursive: true });
  return dir;
}

function filesOf(dir) {
  return Object.fromEntries(readdirSync(dir).sort().map((n) => [n, readFileSync(path.join(dir, n))]));
}

async function withEditor(dir, fn, options = {}) {
  const server = await startEditor(dir, options);
  const ed = await openEditor(browser, server.url);
  try {
    await fn(ed.page, ed, server);
    assert.deepEqual(ed.errors, []);
  } finally {
    await ed.close();
    await server.stop();
  }
}

describe('the lesson editor', { skip }, () => {
  before(async () => {
    scratch = scratchDir('editor');
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  test('a new lesson: its start writes TOP, and boxes drawn, moved, resized, nudged and deleted are the .dat records; undo and redo walk back and forth', async () => {
    const dir = emptyFolder('new-lesson');
    await withEditor(dir, async (page) => {
      await startLesson(page);
      assert.deepEqual(await boxesInPage(page, 'TOP'), []);
      assert.deepEqual(await fileInPage(page, 'TOP.dat'), datBytes('TOP', []), 'record 0 alone');
      assert.ok((await fileInPage(page, 'TOP.pic'))?.length > 0, 'a picture');
      assert.equal((await fileInPage(page, 'TOP.pal'))?.length, 32, 'a palette');

      const steps = [
        ['draw', (p) => drag(p, [20, 30], [80, 70]), [['BOX1', 20, 30, 80, 70, 1]]],
        ['draw another', (p) => drag(p, [100, 40], [150, 90]), [['BOX1', 20, 30, 80, 70, 1], ['BOX2', 100, 40, 150, 90, 1]]],
        ['draw up and left', (p) => drag(p, [250, 150], [200, 100]),
          [['BOX1', 20, 30, 80, 70, 1], ['BOX2', 100, 40, 150, 90, 1], ['BOX3', 200, 100, 250, 150, 1]]],
        ['a pixel right', (p) => p.keyboard.press('ArrowRight'),
          [['BOX1', 20, 30, 80, 70, 1], ['BOX2', 100, 40, 150, 90, 1], ['BOX3', 201, 100, 251, 150, 1]]],
        ['eight down', (p) => chord(p, ['Shift'], 'ArrowDown'),
          [['BOX1', 20, 30, 80, 70, 1], ['BOX2', 100, 40, 150, 90, 1], ['BOX3', 201, 108, 251, 158, 1]]],
        ['right edge a pixel out', (p) => chord(p, ['Alt'], 'ArrowRight'),
          [['BOX1', 20, 30, 80, 70, 1], ['BOX2', 100, 40, 150, 90, 1], ['BOX3', 201, 108, 252, 158, 1]]],
        ['bottom edge eight up', (p) => chord(p, ['Alt', 'Shift'], 'ArrowUp'),
          [['BOX1', 20, 30, 80, 70, 1], ['BOX2', 100, 40, 150, 90, 1], ['BOX3', 201, 108, 252, 150, 1]]],
        ['box 1 dragged', (p) => drag(p, [50, 50], [60, 45]),
          [['BOX1', 30, 25, 90, 65, 1], ['BOX2', 100, 40, 150, 90, 1], ['BOX3', 201, 108, 252, 150, 1]]],
        ['its corner dragged', (p) => dragFromCorner(p, [91, 66], [120, 80]),
          [['BOX1', 30, 25, 120, 80, 1], ['BOX2', 100, 40, 150, 90, 1], ['BOX3', 201, 108, 252, 150, 1]]],
        ['moved past the picture\'s edge, it stops there', (p) => drag(p, [210, 120], [300, 190]),
          [['BOX1', 30, 25, 120, 80, 1], ['BOX2', 100, 40, 150, 90, 1], ['BOX3', 269, 158, 320, 200, 1]]],
        ['deleted', (p) => p.keyboard.press('Delete'), [['BOX1', 30, 25, 120, 80, 1], ['BOX2', 100, 40, 150, 90, 1]]],
      ];
      const seen = [[]];
      for (const [what, act, boxes] of steps) {
        await act(page);
        assert.deepEqual(await boxesInPage(page, 'TOP'), boxes, what);
        seen.push(boxes);
      }
      // every step undone in turn by Ctrl+Z, then redone by Ctrl+Shift+Z and Ctrl+Y
      for (let i = seen.length - 2; i >= 0; i--) {
        await chord(page, ['Control'], 'z');
        assert.deepEqual(await boxesInPage(page, 'TOP'), seen[i], `undone to before "${steps[i][0]}"`);
      }
      for (let i = 1; i < seen.length; i++) {
        await chord(page, ['Control', ...(i % 2 ? ['Shift'] : [])], i % 2 ? 'Z' : 'y');
        assert.deepEqual(await boxesInPage(page, 'TOP'), seen[i], `redone "${steps[i - 1][0]}"`);
      }
      // a change after an undo drops what could have been redone
      await chord(page, ['Control'], 'z');
      await drag(page, [10, 150], [40, 180]);
      assert.equal(await page.$eval('#redo', (b) => b.disabled), true);

      await chord(page, ['Control'], 's');
      await page.waitForFunction(() => document.getElementById('save-status').textContent.startsWith('Saved'));
      const expected = datBytes('TOP', [['BOX1', 30, 25, 120, 80, 1], ['BOX2', 100, 40, 150, 90, 1], ['BOX3', 269, 158, 320, 200, 1], ['BOX4', 10, 150, 40, 180, 1]]);
      assert.deepEqual(readFileSync(path.join(dir, 'TOP.dat')), expected);
      assert.deepEqual(readFileSync(path.join(dir, 'TOP.pic')), await fileInPage(page, 'TOP.pic'));
      assert.match(readFileSync(path.join(dir, 'intro.txt'), 'latin1'), /^Insects\r\n/);
    });
  });

  test('the form and the drawing keep in step; what a name opens under DOS and a clash are said at once', async () => {
    const dir = emptyFolder('form');
    await withEditor(dir, async (page) => {
      await startLesson(page);
      await drag(page, [20, 20], [60, 60]);
      await drag(page, [100, 20], [140, 60]);
      // box 1 chosen in the list by keyboard
      await page.focus('.box-list');
      await page.keyboard.press('Home');
      assert.equal(await page.$eval('#box-x1', (i) => i.value), '20');
      await page.click('#box-name', { clickCount: 3 });
      await page.keyboard.type('BUTTERFLY1');
      assert.equal(await page.$eval('#box-opens', (p) => p.textContent), 'BUTTERFLY1 opens the image set BUTTERFL (as DOS cuts the name): no such image set yet.');
      await page.click('#box-x2', { clickCount: 3 });
      await page.keyboard.type('75');
      await page.keyboard.press('Tab');
      assert.deepEqual((await boxesInPage(page, 'TOP'))[0], ['BUTTERFLY1', 20, 20, 75, 60, 1]);
      // the typed name is one step and the typed edge another
      await chord(page, ['Control'], 'z');
      assert.deepEqual((await boxesInPage(page, 'TOP'))[0], ['BUTTERFLY1', 20, 20, 60, 60, 1]);
      assert.equal(await page.$eval('#box-x2', (i) => i.value), '60', 'the form follows an undo');
      await chord(page, ['Control'], 'z');
      assert.deepEqual((await boxesInPage(page, 'TOP'))[0], ['BOX1', 20, 20, 60, 60, 1]);
      await chord(page, ['Control', 'Shift'], 'Z');

      await page.focus('.box-list');
      await page.keyboard.press('End');
      await page.click('#box-name', { clickCount: 3 });
      await page.keyboard.type('BUTTERFLY2');
      assert.equal(await page.$eval('#box-clash', (p) => p.textContent), 'Clash: box 1, BUTTERFLY1, opens BUTTERFL too.');
      await page.click('#box-kind-que');
      assert.deepEqual((await boxesInPage(page, 'TOP'))[1], ['BUTTERFLY2', 100, 20, 140, 60, 0]);
      assert.equal(await page.$eval('#box-opens', (p) => p.textContent), 'BUTTERFLY2 asks the questions of BUTTERFL.que (as DOS cuts the name), which does not exist yet.');
      // a name the program cannot open is said and not taken
      await page.click('#box-name', { clickCount: 3 });
      await page.keyboard.type('TWO WORDS');
      assert.match(await page.$eval('#box-name-problem', (p) => p.textContent), /without spaces/);
      assert.equal((await boxesInPage(page, 'TOP'))[1][0], 'TWO');
      // edges typed beyond the picture are said
      await page.click('#box-x2', { clickCount: 3 });
      await page.keyboard.type('400');
      assert.match(await page.$eval('#box-problems', (p) => p.textContent), /beyond the picture/);
    });
  });

  test('nine boxes are the most: a tenth is refused by the button and by drawing, and said', async () => {
    const dir = emptyFolder('nine');
    await withEditor(dir, async (page) => {
      await startLesson(page);
      for (let i = 0; i < 9; i++) {
        await page.focus('#box-add');
        await page.keyboard.press('Enter');
      }
      assert.equal((await boxesInPage(page, 'TOP')).length, 9);
      assert.equal(await page.$eval('#box-add', (b) => b.disabled), true);
      assert.match(await page.$eval('#box-limit', (p) => p.textContent), /^9 boxes: the most/);
      await drag(page, [300, 180], [315, 195]);
      assert.equal((await boxesInPage(page, 'TOP')).length, 9);
      assert.match(await page.$eval('#set-status', (p) => p.textContent), /has 9 boxes, the most the program offers/);
    });
  });

  test('the test lesson opened and saved unchanged keeps every byte; a change and its undo leave nothing to save; a nudge saves its .dat alone', async () => {
    const dir = copyOfTestLesson('unchanged');
    const before = filesOf(dir);
    await withEditor(dir, async (page) => {
      await page.waitForSelector('.view[data-view="map"]:not([hidden]) [role="treeitem"]');
      assert.equal(await page.$eval('#save', (b) => b.disabled), true, 'nothing to save');
      assert.deepEqual(await page.evaluate(() => window.pictutorEditor.state.dirtyFiles()), []);
      await page.evaluate(() => { location.hash = '#image_set/TOP/box/1'; });
      await untilShown(page, '#image_set/TOP/box/1');
      await page.waitForFunction(() => document.activeElement?.tagName === 'CANVAS');
      await page.keyboard.press('ArrowLeft');
      assert.deepEqual(await page.evaluate(() => window.pictutorEditor.state.dirtyFiles()), ['TOP.dat']);
      await chord(page, ['Control'], 'z');
      assert.deepEqual(await page.evaluate(() => window.pictutorEditor.state.dirtyFiles()), [], 'back to the bytes it had');
      assert.equal(await page.$eval('#save', (b) => b.disabled), true);
      const top = (await boxesInPage(page, 'TOP'))[0];
      await page.keyboard.press('ArrowLeft');
      await page.click('#save');
      await page.waitForFunction(() => document.getElementById('save-status').textContent.startsWith('Saved'));
      const now = filesOf(dir);
      for (const [name, bytes] of Object.entries(before)) {
        if (name === 'TOP.dat') continue;
        assert.deepEqual(now[name], bytes, `${name} unchanged`);
      }
      const dat = Buffer.from(before['TOP.dat']);
      dat.writeInt16LE(top[1] - 1, 40 + 15);
      dat.writeInt16LE(top[3] - 1, 40 + 19);
      assert.deepEqual(now['TOP.dat'], dat, 'only box 1\'s edges moved');
    });
  });

  test('a change not saved survives the server\'s death and is offered back with its time', async () => {
    const dir = emptyFolder('kept');
    const port = await freePort();
    const context = await browser.createBrowserContext();
    try {
      let server = await startEditor(dir, { port });
      let ed = await openEditor(browser, server.url, { context });
      await startLesson(ed.page);
      await ed.page.click('#save');
      await ed.page.waitForFunction(() => document.getElementById('save-status').textContent.startsWith('Saved'));
      await drag(ed.page, [30, 30], [90, 80]);
      await ed.page.evaluate(() => window.pictutorEditor.state.stored());
      await server.stop('SIGKILL');
      await ed.page.close();

      server = await startEditor(dir, { port });
      ed = await openEditor(browser, server.url, { context });
      await ed.page.waitForSelector('#restore:not([hidden])');
      assert.match(await ed.page.$eval('#restore-text', (p) => p.textContent), /changes to 1 file that were not saved \(.*\d.*\): TOP\.dat\./);
      assert.deepEqual(await boxesInPage(ed.page, 'TOP'), [], 'not restored before asked');
      assert.equal(await ed.page.evaluate(() => document.activeElement.id), 'restore-yes');
      await ed.page.keyboard.press('Enter');
      assert.deepEqual(await boxesInPage(ed.page, 'TOP'), [['BOX1', 30, 30, 90, 80, 1]]);
      await chord(ed.page, ['Control'], 's');
      await ed.page.waitForFunction(() => document.getElementById('save-status').textContent.startsWith('Saved'));
      assert.deepEqual(readFileSync(path.join(dir, 'TOP.dat')), datBytes('TOP', [['BOX1', 30, 30, 90, 80, 1]]));
      assert.deepEqual(ed.errors, []);
      await ed.close();

      // saved, there is nothing left to offer
      ed = await openEditor(browser, server.url, { context });
      await ed.page.waitForSelector('[role="treeitem"]');
      await ed.page.evaluate(() => window.pictutorEditor.restore);
      assert.equal(await ed.page.$eval('#restore', (d) => d.hidden), true);
      await ed.close();
      await server.stop();
    } finally {
      await context.close();
    }
  });

  test('the map goes by keyboard to an image set, and a problem\'s button leads to its place', async () => {
    const dir = copyOfTestLesson('map');
    await withEditor(dir, async (page) => {
      const first = await page.waitForSelector('.view[data-view="map"]:not([hidden]) [role="treeitem"]');
      assert.equal(await first.evaluate((e) => e === document.activeElement), true, 'the map takes the focus');
      const sub = await page.evaluate(() => [...document.querySelectorAll('[role="treeitem"][aria-level="3"]')].map((e) => e.querySelector('.row').textContent)[0]);
      assert.ok(sub, 'an image set below TOP');
      // down to box 1 of TOP, down again to the image set it opens
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('ArrowDown');
      const stem = await page.evaluate(() => document.activeElement.querySelector('.row span:nth-child(3)')?.textContent
        ?? document.activeElement.querySelector('.row').textContent);
      await page.keyboard.press('Enter');
      await untilShown(page, '#image_set/', { prefix: true });
      assert.equal(await page.$eval('.view[data-view="image_set"] h2', (h) => h.textContent), `Image set ${stem}`);

      // a box leading nowhere is a problem, and its button comes back here
      await page.focus('.box-list');
      await page.keyboard.press('Home');
      await page.click('#box-name', { clickCount: 3 });
      await page.keyboard.type('NOWHERE');
      await page.click('#box-kind-sub');
      await page.waitForFunction(() => [...document.querySelectorAll('#check li')].some((li) => /NOWHERE/i.test(li.textContent)), { timeout: 5000 });
      await page.click('.bar [data-go="map"]');
      await page.evaluate(() => [...document.querySelectorAll('#check li button')].find((b) => /NOWHERE/i.test(b.textContent)).focus());
      await page.keyboard.press('Enter');
      await page.waitForFunction((s) => location.hash === `#image_set/${encodeURIComponent(s)}`, {}, stem);
    });
  });

  test('two names that open one file under DOS are marked on both of their map rows, and no longer once one is renamed', async () => {
    const dir = copyOfTestLesson('map-clash');
    writeFileSync(path.join(dir, 'TOP.dat'), datBytes('TOP', [['MONITOR', 100, 25, 220, 105, 1],
      ['QUESTION12', 60, 165, 230, 185, 0], ['QUESTION13', 258, 150, 282, 192, 0]]));
    cpSync(path.join(dir, 'KEYBOARD.que'), path.join(dir, 'QUESTION.que'));
    await withEditor(dir, async (page) => {
      await page.waitForSelector('.view[data-view="map"]:not([hidden]) [role="treeitem"]');
      const notes = () => page.evaluate(() => Object.fromEntries([...document.querySelectorAll('[role="treeitem"][aria-level="2"]')]
        .map((li) => [li.querySelector('.row span:nth-child(2)').textContent,
          [...li.querySelectorAll(':scope > .row .note.problem')].map((n) => n.textContent)])));
      assert.deepEqual(await notes(), {
        'Box 1: MONITOR': [],
        'Box 2: QUESTION12': ['clash: opens QUESTION.QUE as box 3 of TOP, QUESTION13 does'],
        'Box 3: QUESTION13': ['clash: opens QUESTION.QUE as box 2 of TOP, QUESTION12 does'],
      });

      await page.evaluate(() => { location.hash = '#image_set/TOP/box/3'; });
      await untilShown(page, '#image_set/TOP/box/3');
      await page.click('#box-name', { clickCount: 3 });
      await page.keyboard.type('KEYBOARD');
      await page.keyboard.press('Enter');
      await page.evaluate(() => { location.hash = '#map'; });
      await untilShown(page, '#map');
      await page.waitForFunction(() => [...document.querySelectorAll('[role="treeitem"] .row span:nth-child(2)')].some((s) => s.textContent === 'Box 3: KEYBOARD'));
      assert.deepEqual(await notes(), { 'Box 1: MONITOR': [], 'Box 2: QUESTION12': [], 'Box 3: KEYBOARD': [] });
    });
  });

  test('photos become the first picture and a new image set a box opens, with the colour error said; a box can open a set the lesson has', async () => {
    const dir = emptyFolder('photos');
    await withEditor(dir, async (page) => {
      await page.waitForSelector('#start-title', { visible: true });
      await page.click('#start-title');
      await page.keyboard.type('Colours');
      const [input] = await page.$$('.start input[type="file"]');
      await input.uploadFile(photo('quarters.png', 160, 100));
      await page.click('.start button[type="submit"]');
      await untilShown(page, '#image_set/TOP');
      await page.waitForFunction(() => /colour error \d/.test(document.getElementById('announce').textContent));
      await zoomTo(page, 2);
      await drag(page, [20, 20], [100, 90]);
      await page.click('#box-name', { clickCount: 3 });
      await page.keyboard.type('QUARTERS');
      const [boxPhoto] = await page.$$('.box-form input[type="file"]');
      await boxPhoto.uploadFile(photo('other.png', 300, 300));
      await page.select('.box-form select[id^="fit-"]', 'pad');
      await page.click('.box-form button.primary');
      await page.waitForFunction(() => /^Make image set QUARTERS: done, .*colour error \d/.test(document.querySelector('.box-form [role="status"]:last-child').textContent));
      assert.deepEqual(await fileInPage(page, 'QUARTERS.dat'), datBytes('QUARTERS', []));
      assert.equal((await fileInPage(page, 'QUARTERS.pal')).length, 32);
      assert.notDeepEqual(await fileInPage(page, 'QUARTERS.pic'), await fileInPage(page, 'TOP.pic'), 'a picture of its own');
      assert.equal(await page.$eval('#box-opens', (p) => p.textContent), 'QUARTERS opens the image set QUARTERS.');
      // one undo takes the whole new set away
      await chord(page, ['Control'], 'z');
      assert.equal(await fileInPage(page, 'QUARTERS.pic'), null);
      assert.equal(await fileInPage(page, 'QUARTERS.dat'), null);
      await chord(page, ['Control', 'Shift'], 'Z');

      await drag(page, [150, 20], [220, 90]);
      await page.select('#box-use', 'QUARTERS');
      await page.click('#box-use + button');
      assert.deepEqual(await boxesInPage(page, 'TOP'), [['QUARTERS', 20, 20, 100, 90, 1], ['QUARTERS', 150, 20, 220, 90, 1]]);
      await page.click('.box-form button:not(.primary)');
      await untilShown(page, '#image_set/QUARTERS');
    });
  });

  test('at every zoom the pointer\'s pixel is the box\'s edge, and is shown as it moves', async () => {
    const dir = emptyFolder('zoom');
    await withEditor(dir, async (page) => {
      await startLesson(page);
      const cases = [
        [1, [3, 4], [41, 33]],
        [2, [50, 60], [51, 63]],
        [3, [300, 180], [320, 200]],
      ];
      const drawn = [];
      for (const [zoom, from, to] of cases) {
        await zoomTo(page, zoom);
        assert.equal(await page.$eval('.view[data-view="image_set"] canvas', (c) => c.clientWidth), 640 * zoom);
        await drag(page, from, to);
        drawn.push([`BOX${drawn.length + 1}`, ...from, ...to, 1]);
        assert.deepEqual(await boxesInPage(page, 'TOP'), drawn, `at ${zoom}x`);
      }
      const shown = [[[17, 190], 'x 17, y 190 (in the picture)'], [[318, 10], 'x 318, y 10 (in the picture, where the cursor never goes)'],
        [[400, 300], 'x 400, y 300 (beyond the picture)']];
      for (const [[x, y], text] of shown) {
        const p = await at(page, x, y);
        await page.mouse.move(p.x, p.y);
        assert.equal(await page.$eval('#set-pointer', (e) => e.textContent), text);
      }
    });
  });

  test('a second tab of the same lesson is said in both at once, and no longer once it closes', async () => {
    const dir = copyOfTestLesson('tabs');
    const server = await startEditor(dir);
    const context = await browser.createBrowserContext();
    const notice = (page) => page.$eval('#other-tab', (p) => (p.hidden ? null : p.textContent));
    try {
      const one = await openEditor(browser, server.url, { context });
      assert.equal(await notice(one.page), null, 'alone, nothing to say');
      const two = await openEditor(browser, server.url, { context });
      const said = /open in another tab of this browser too/;
      await one.page.waitForFunction(() => !document.getElementById('other-tab').hidden);
      assert.match(await notice(one.page), said);
      await two.page.waitForFunction(() => !document.getElementById('other-tab').hidden);
      assert.match(await notice(two.page), said);
      await two.page.close({ runBeforeUnload: true });
      await one.page.waitForFunction(() => document.getElementById('other-tab').hidden);
      assert.deepEqual(one.errors, []);
    } finally {
      await context.close();
      await server.stop();
    }
  });

  test('a save over a version saved elsewhere is refused and said, and the change stays to be saved again', async () => {
    const dir = emptyFolder('conflict');
    const server = await startEditor(dir);
    const one = await openEditor(browser, server.url);
    try {
      await startLesson(one.page);
      await chord(one.page, ['Control'], 's');
      await one.page.waitForFunction(() => document.getElementById('save-status').textContent.startsWith('Saved'));
      const two = await openEditor(browser, server.url);
      await two.page.evaluate(() => { location.hash = '#image_set/TOP'; });
      await untilShown(two.page, '#image_set/TOP');
      await two.page.waitForSelector('.view[data-view="image_set"]:not([hidden]) canvas');
      await zoomTo(two.page, 2);
      await drag(two.page, [10, 10], [50, 50]);
      await chord(two.page, ['Control'], 's');
      await two.page.waitForFunction(() => document.getElementById('save-status').textContent.startsWith('Saved'));
      await two.close();

      await drag(one.page, [100, 100], [150, 150]);
      await chord(one.page, ['Control'], 's');
      await one.page.waitForFunction(() => document.getElementById('save-status').textContent.startsWith('Not saved'));
      assert.match(await one.page.$eval('#save-status', (e) => e.textContent), /saved elsewhere since it was opened here/);
      assert.deepEqual(readFileSync(path.join(dir, 'TOP.dat')), datBytes('TOP', [['BOX1', 10, 10, 50, 50, 1]]), 'the other save stands');
      assert.deepEqual(await one.page.evaluate(() => window.pictutorEditor.state.dirtyFiles()), ['TOP.dat']);
      assert.equal(await one.page.$eval('#save', (b) => b.disabled), false);
      // the 409 is the page's answer, not a fault
      assert.deepEqual(one.errors.filter((e) => !/409/.test(e)), []);
    } finally {
      await one.close();
      await server.stop();
    }
  });

  test('Ctrl+S right after typing saves what was typed, before its pause', async () => {
    const dir = copyOfTestLesson('typed');
    await withEditor(dir, async (page) => {
      await page.evaluate(() => { location.hash = '#title'; });
      await untilShown(page, '#title');
      await page.waitForSelector('.title-view textarea', { visible: true });
      await page.click('.title-view textarea');
      await chord(page, ['Control'], 'End');
      await page.keyboard.type(' at once');
      await chord(page, ['Control'], 's');
      await page.waitForFunction(() => document.getElementById('save-status').textContent.startsWith('Saved'));
      assert.match(readFileSync(path.join(dir, 'intro.txt'), 'latin1'), / at once(\r\n)?$/);
      assert.equal(await page.evaluate(() => document.activeElement.tagName), 'TEXTAREA', 'the typing goes on where it was');
    });
  });

  test('on the class server a nudge is saved as a draft, students get it once the editor\'s Publish is pressed', {
    skip: !existsSync(config.server) && !config.ci ? `no pictutor-server at ${config.server}` : false,
  }, async () => {
    const data = path.join(scratch, 'server-data');
    const player = path.join(scratch, 'server-player');
    // stand-ins for the player's files, named as the site's header lists them
    mkdirSync(player, { recursive: true });
    const header = readFileSync(path.join(config.source, 'src/kit/web_site.h'), 'utf8');
    for (const quoted of /player_files\[\]\s*=\s*\{([^}]*)\}/.exec(header)[1].match(/"[^"]+"/g)) writeFileSync(path.join(player, JSON.parse(quoted)), 'stand-in\n');
    const tool = (args, input) => {
      const r = spawnSync(config.server, args, { encoding: 'utf8', input });
      assert.equal(r.status, 0, `pictutor-server ${args.join(' ')}: ${r.stderr}`);
    };
    tool(['publish', config.testLesson, '--name', 'pc', '--player', player, '--data', data]);
    tool(['teacher', 'add', 'ms.lee', '--data', data], 'a long class password\n');
    const server = await serveClass(['--data', data, '--player', player, '--editor-page', editorPage]);
    const context = await browser.createBrowserContext();
    try {
      const { origin } = server;
      const studentGets = async (name) => Buffer.from(await (await fetch(`${origin}/pc/lesson/${name}`)).arrayBuffer());
      const page = await context.newPage();
      await page.setViewport({ width: 1280, height: 1024 });
      await page.goto(`${origin}/teacher/edit/pc/`, { waitUntil: 'load' });
      await page.type('#name', 'ms.lee');
      await page.type('#password', 'a long class password');
      await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.keyboard.press('Enter')]);
      await page.goto(`${origin}/teacher/edit/pc/#image_set/TOP/box/1`, { waitUntil: 'load' });
      await page.waitForFunction(() => document.activeElement?.tagName === 'CANVAS', { timeout: 30_000 });
      const published = await studentGets('TOP.dat');
      assert.equal(await page.$eval('#publish', (b) => b.hidden), false);
      await page.keyboard.press('ArrowDown');
      assert.equal(await page.$eval('#publish', (b) => b.disabled), true, 'unsaved changes are saved before publishing');
      await chord(page, ['Control'], 's');
      await page.waitForFunction(() => document.getElementById('save-status').textContent.startsWith('Saved'));
      assert.deepEqual(await studentGets('TOP.dat'), published, 'a draft, not yet for students');
      await page.click('#publish');
      await page.waitForFunction(() => document.getElementById('save-status').textContent.startsWith('Published'));
      const now = await studentGets('TOP.dat');
      assert.deepEqual(now, await fileInPage(page, 'TOP.dat'));
      assert.equal(now.readInt16LE(40 + 17), published.readInt16LE(40 + 17) + 1, 'box 1 a pixel lower');
    } finally {
      await context.close();
      await server.stop();
    }
  });

  test('the start undone takes its files away and goes back to the start; redone, TOP is back', async () => {
    const dir = emptyFolder('start-undone');
    await withEditor(dir, async (page) => {
      await startLesson(page);
      await chord(page, ['Control'], 'z');
      await untilShown(page, '#start');
      assert.deepEqual(await page.evaluate(() => window.pictutorEditor.state.names()), []);
      await chord(page, ['Control'], 'y');
      await untilShown(page, '#image_set/TOP');
      assert.deepEqual(await page.evaluate(() => window.pictutorEditor.state.names()), ['TOP.dat', 'TOP.pal', 'TOP.pic', 'intro.txt']);
    });
  });

  test('axe finds nothing at the start, on the map and at an image set with a box chosen', async () => {
    const dir = emptyFolder('axe');
    await withEditor(dir, async (page) => {
      await page.waitForSelector('#start-title', { visible: true });
      assert.deepEqual(await axeViolations(page), [], 'at the start');
      await startLesson(page);
      await drag(page, [20, 20], [60, 60]);
      assert.deepEqual(await axeViolations(page), [], 'at an image set');
      await page.click('.bar [data-go="map"]');
      await page.waitForSelector('.view[data-view="map"]:not([hidden]) [role="treeitem"]');
      assert.deepEqual(await axeViolations(page), [], 'on the map');
    });
  });
});
