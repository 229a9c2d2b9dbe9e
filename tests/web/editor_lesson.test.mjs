// The lesson editor end to end, against `pictutor-kit edit` in Chromium through real input: a
// two-level lesson made from nothing (photos imported, boxes drawn and nudged, questions and
// help typed), saved, then checked clean by `pictutor-kit check` and played by pictutor-play to
// its class list line; the test lesson opened, every text view shown, and saved unchanged keeps
// every byte and time; "Try it" plays the unsaved lesson with a class list of its own.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { cpSync, existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { chromiumMissing, config } from './lib/config.mjs';
import { launchBrowser } from './lib/browser.mjs';
import { editorMissing, fileInPage, openEditor, startEditor, untilShown } from './lib/editor.mjs';
import { runNative, scratchDir } from './lib/native.mjs';
import { writePng } from './lib/png.mjs';
import { parseScript } from './lib/script.mjs';
import { playInFrame, tryFrame } from './lib/try_frame.mjs';

const missing = chromiumMissing() ?? editorMissing()
  ?? (existsSync(path.join(config.webPlayer, 'pictutor.js')) ? null : `no web player at ${config.webPlayer}`);
const skip = missing && !config.ci ? missing : false;

let browser;
let scratch;

const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
async function axeViolations(page) {
  if (!(await page.evaluate(() => !!window.axe))) await page.evaluate(axeSource);
  return page.evaluate(async () => (await window.axe.run(document, { resultTypes: ['violations'] })).violations
    .map((v) => `${v.id}: ${v.help} (${v.nodes.map((n) => n.target.join(' ')).join(', ')})`));
}

// A photo of `w` x `h`: four coloured quarters, so that a crop, a palette and a dither all show.
function photo(file, w, h, colours) {
  const rgba = Buffer.alloc(w * h * 4);
  for (let y = 0; y < h; ++y) {
    for (let x = 0; x < w; ++x) {
      const c = colours[(y < h / 2 ? 0 : 2) + (x < w / 2 ? 0 : 1)];
      rgba.set([...c, 255], (y * w + x) * 4);
    }
  }
  writeFileSync(file, writePng(w, h, rgba));
  return file;
}

const chord = async (page, mods, key) => {
  for (const m of mods) await page.keyboard.down(m);
  await page.keyboard.press(key);
  for (const m of [...mods].reverse()) await page.keyboard.up(m);
};

// The window point over picture pixel (x, y) of the image set's canvas.
async function pictureAt(page, x, y) {
  return page.evaluate((px, py) => {
    const c = document.querySelector('.view[data-view="image_set"] canvas');
    const r = c.getBoundingClientRect();
    const scale = c.clientWidth / c.width;
    return { x: r.left + c.clientLeft + (px + 0.5) * scale, y: r.top + c.clientTop + (py + 0.5) * scale };
  }, x, y);
}

async function drawBox(page, [x1, y1, x2, y2]) {
  const a = await pictureAt(page, x1, y1);
  const b = await pictureAt(page, x2, y2);
  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  await page.mouse.move(b.x, b.y, { steps: 8 });
  await page.mouse.up();
}

// Replaces what a field holds by `text`, typed.
async function retype(page, selector, text) {
  await page.click(selector);
  await chord(page, ['Control'], 'a');
  await page.keyboard.type(text);
}

// The photo import of a fieldset (importChoices), given the file.
async function choosePhoto(page, scope, file) {
  const input = await page.$(`${scope} fieldset.import input[type=file]`);
  await input.uploadFile(file);
}

async function saved(page) {
  await chord(page, ['Control'], 's');
  await page.waitForFunction(() => /^Saved/.test(document.getElementById('save-status').textContent), { timeout: 20_000 });
}

async function withEditor(dir, fn) {
  const server = await startEditor(dir);
  const ed = await openEditor(browser, server.url);
  try {
    await fn(ed.page, ed);
    assert.deepEqual(ed.errors, []);
  } finally {
    await ed.close();
    await server.stop();
  }
}

const questionsView = '.view[data-view="questions"]';
const helpView = '.view[data-view="help"]';

// Types a question's text, right answer and explanation into question `n` (0-based) of the view.
async function typeQuestion(page, n, { text, answer, explanation }) {
  const item = `${questionsView} .question:nth-child(${n + 1})`;
  await retype(page, `${item} textarea:nth-of-type(1)`, text);
  await page.click(`${item} input[type=radio][value="${answer}"]`);
  await retype(page, `${item} textarea:nth-of-type(2)`, explanation);
  await page.keyboard.press('Tab');
}

function kit(...args) {
  const r = spawnSync(config.kit, args, { encoding: 'utf8', timeout: 60_000 });
  return { status: r.status, out: `${r.stdout}${r.stderr}` };
}

function filesWithTimes(dir) {
  return Object.fromEntries(readdirSync(dir).sort().map((n) => {
    const p = path.join(dir, n);
    return [n, { bytes: readFileSync(p), mtimeMs: statSync(p).mtimeMs }];
  }));
}

describe('the lesson editor, end to end', { skip }, () => {
  before(async () => {
    scratch = scratchDir('editor-lesson');
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  test('a two-level lesson made from nothing is clean for the kit and plays to its class list line', async () => {
    const dir = path.join(scratch, 'insects');
    mkdirSync(dir, { recursive: true });
    const topPhoto = photo(path.join(scratch, 'top.png'), 400, 250, [[200, 40, 40], [40, 160, 40], [40, 40, 200], [230, 220, 60]]);
    const headPhoto = photo(path.join(scratch, 'head.png'), 160, 100, [[250, 250, 250], [20, 20, 20], [120, 60, 20], [90, 200, 230]]);
    await withEditor(dir, async (page) => {
      // An empty folder starts a new lesson: its title and TOP's picture from a photo.
      await page.waitForSelector('#start-title', { visible: true });
      await page.click('#start-title');
      await page.keyboard.type('Insects');
      await choosePhoto(page, '.start', topPhoto);
      await page.click('.start button[type="submit"]');
      await untilShown(page, '#image_set/TOP', { timeout: 20_000 });

      // Three boxes drawn: two ask questions, one opens an image set made from another photo.
      const boxes = [['WINGS', [20, 30, 110, 90], 'que'], ['LEGS', [130, 120, 230, 180], 'que'], ['HEAD', [240, 30, 300, 80], 'sub']];
      for (const [name, edges, kind] of boxes) {
        await drawBox(page, edges);
        await retype(page, '#box-name', name);
        await page.keyboard.press('Tab');
        await page.click(`#box-kind-${kind}`);
      }
      // HEAD, selected, nudged a pixel right and eight down from the picture by keys.
      await page.focus('.view[data-view="image_set"] canvas');
      await page.keyboard.press('ArrowRight');
      await chord(page, ['Shift'], 'ArrowDown');
      assert.equal(await page.$eval('#box-x1', (i) => i.value), '241');
      assert.equal(await page.$eval('#box-y1', (i) => i.value), '38');
      await choosePhoto(page, '.box-form', headPhoto);
      await page.click('.box-form button.primary');
      await page.waitForFunction(() => [...document.querySelectorAll('.box-form button')].some((b) => b.textContent === 'Open image set HEAD'), { timeout: 20_000 })
        .catch(async (e) => { throw new Error(`${e.message}: ${await page.$eval('.box-form', (f) => f.innerText)}`); });
      assert.ok(await fileInPage(page, 'HEAD.pic'), 'the second level made');

      // WINGS: two questions with their explanations, typed.
      await page.focus('.view[data-view="image_set"] canvas');
      await page.keyboard.press('1');
      await page.click('::-p-text(Write the questions)');
      await (await page.waitForSelector(`${questionsView} ::-p-text(Make WINGS.que)`, { visible: true })).click();
      await typeQuestion(page, 0, { text: 'How many wings has a bee?\n1 two\n2 four\n3 six\n4 none\n5 eight', answer: 2,
        explanation: 'A bee has four wings, two on each side.' });
      await page.click(`${questionsView} ::-p-text(Add a question)`);
      await typeQuestion(page, 1, { text: 'Do beetles fly?\n1 yes\n2 no\n3 never\n4 only at night\n5 only in water', answer: 1,
        explanation: 'Most beetles fly with their hind wings.' });

      // LEGS gets its file with the one question a new file has; each image set its help.
      await page.goBack();
      await untilShown(page, '#image_set/TOP', { prefix: true });
      await page.focus('.view[data-view="image_set"] canvas');
      await page.keyboard.press('2');
      await page.click('::-p-text(Write the questions)');
      await (await page.waitForSelector(`${questionsView} ::-p-text(Make LEGS.que)`, { visible: true })).click();
      for (const [stem, text] of [['TOP', 'Insects have six legs\nand three parts.'], ['HEAD', 'The head holds the eyes\nand the feelers.']]) {
        await page.evaluate((s) => { location.hash = `#help/${s}`; }, stem);
        await untilShown(page, `#help/${stem}`);
        await (await page.waitForSelector(`${helpView} ::-p-text(Make ${stem}.hlp)`, { visible: true })).click();
        await retype(page, `${helpView} textarea`, text);
        await page.keyboard.press('Tab');
      }
      await saved(page);
    });

    const check = kit('check', dir);
    assert.equal(check.status, 0, check.out);
    assert.doesNotMatch(check.out, /warning|error/i, check.out);
    assert.deepEqual(readFileSync(path.join(dir, 'WINGS.que')), Buffer.from(
      '\\Q2\r\nHow many wings has a bee?\r\n1 two\r\n2 four\r\n3 six\r\n4 none\r\n5 eight\r\n\\E\r\nA bee has four wings, two on each side.\r\n'
      + '\\Q1\r\nDo beetles fly?\r\n1 yes\r\n2 no\r\n3 never\r\n4 only at night\r\n5 only in water\r\n\\E\r\nMost beetles fly with their hind wings.\r\n', 'latin1'));
    assert.deepEqual(readFileSync(path.join(dir, 'TOP.hlp')), Buffer.from('Insects have six legs\r\nand three parts.', 'latin1'));

    // Played: the first question right, the second wrong, then into HEAD and out, and quit.
    const steps = parseScript([
      'wait', 'type Ann', 'key Enter', 'type Lee', 'key Enter', 'key y', 'wait',
      'click left 60 60', 'click left 380 170', 'click left 380 170',
      'click left 420 170', 'click left 380 170',
      'click left 270 60', 'click left 10 10',
      'click left 50 10', 'click left 100 100',
      'expect-at 1 1 " Would you like a printed copy of your results ?"', 'key n', 'expect-exit 0',
    ].join('\n')).steps;
    const played = runNative(steps, dir);
    assert.equal(played.status, 0, played.stderr);
    assert.equal(played.stulist?.toString('latin1'), 'Ann Lee  2.00, 1.00, 50.00 \r\n');
  });

  test('the test lesson opened, every question file, help and the title shown, and saved unchanged keeps every byte and time', async () => {
    const dir = path.join(scratch, 'unchanged');
    cpSync(config.testLesson, dir, { recursive: true });
    const before = filesWithTimes(dir);
    await withEditor(dir, async (page) => {
      const ques = Object.keys(before).filter((n) => /\.que$/i.test(n));
      const stems = Object.keys(before).filter((n) => /\.hlp$/i.test(n)).map((n) => n.slice(0, -4));
      for (const que of ques) {
        await page.evaluate((q) => { location.hash = `#questions/${q}`; }, que);
        await untilShown(page, `#questions/${que}`);
        await page.waitForSelector(`${questionsView} .question textarea`, { visible: true });
        // Into each field and out again, as a teacher reading it would.
        for (const field of await page.$$(`${questionsView} textarea`)) {
          await field.focus();
          await page.keyboard.press('End');
        }
        await page.keyboard.press('Tab');
        assert.deepEqual(await axeViolations(page), [], que);
      }
      for (const stem of stems) {
        await page.evaluate((s) => { location.hash = `#help/${s}`; }, stem);
        await untilShown(page, `#help/${stem}`);
        await page.waitForSelector(`${helpView} textarea`, { visible: true });
        await page.click(`${helpView} textarea`);
        await page.click(`${helpView} ::-p-text(Next page)`).catch(() => {});
        assert.deepEqual(await axeViolations(page), [], `${stem}.hlp`);
      }
      await page.evaluate(() => { location.hash = '#title'; });
      await untilShown(page, '#title');
      await page.waitForSelector('.title-view textarea', { visible: true });
      await page.click('.title-view textarea');
      await page.keyboard.press('Tab');
      assert.deepEqual(await axeViolations(page), [], 'title and palette');
      assert.equal(await page.$eval('#save', (b) => b.disabled), true, 'nothing to save');
      await chord(page, ['Control'], 's');
    });
    assert.deepEqual(filesWithTimes(dir), before);
  });

  test('"Try it" plays the unsaved lesson, and the folder\'s class list stays as it was', async () => {
    const dir = path.join(scratch, 'try');
    cpSync(config.testLesson, dir, { recursive: true });
    const oldList = Buffer.from('Old   Line  1.00, 1.00, 100.00 \r\n', 'latin1');
    writeFileSync(path.join(dir, 'stulist.txt'), oldList);
    const before = filesWithTimes(dir);
    // The keyboard's first question answered 4, which is right only after the change below.
    const script = [
      'wait', 'type Ann', 'key Enter', 'type Lee', 'key Enter', 'key y', 'wait',
      'click left 150 175', 'click left 460 170', 'click left 460 170',
      'click left 340 170', 'click left 340 170',
      'click left 50 10', 'click left 100 100', 'key n', 'expect-exit 0',
    ].join('\n');
    const steps = parseScript(script).steps;
    const changed = path.join(scratch, 'try-native');
    cpSync(config.testLesson, changed, { recursive: true });
    const que = path.join(changed, 'KEYBOARD.que');
    writeFileSync(que, readFileSync(que, 'latin1').replace('\\Q2', '\\Q4'), 'latin1');
    const native = runNative(steps, changed);
    assert.equal(native.status, 0, native.stderr);
    assert.equal(native.stulist.toString('latin1'), 'Ann Lee  2.00, 2.00, 100.00 \r\n');

    await withEditor(dir, async (page) => {
      await page.evaluate(() => { location.hash = '#questions/KEYBOARD.que'; });
      await untilShown(page, '#questions/KEYBOARD.que');
      await page.click(`${questionsView} .question:nth-child(1) input[type=radio][value="4"]`);
      await page.evaluate(() => { location.hash = '#try'; });
      await untilShown(page, '#try');
      const frame = await tryFrame(page);
      assert.deepEqual(await axeViolations(page), [], 'Try it');
      assert.equal(await frame.$eval('#open-folder', (b) => getComputedStyle(b).display), 'none',
        'the frame offers no other lesson folder');
      await playInFrame(page, frame, steps);
      await page.waitForFunction(() => /class list, kept only here/.test(document.querySelector('.try-view').innerText), { timeout: 20_000 });
      assert.equal((await page.$eval('.class-list-line', (p) => p.textContent)).replace(/\n/g, '\r\n'), native.stulist.toString('latin1'));
      assert.match(await page.$eval('#save-status', (s) => s.textContent), /KEYBOARD\.que/, 'the change is still unsaved');
    });
    assert.deepEqual(filesWithTimes(dir), before, 'no file of the folder written, its class list least of all');
  });
});
