// Every student can use the page: the keys the browser keeps stay with it, the focus can be seen
// and left, axe finds nothing, the class list keeps every tab's line, and a phone finishes the
// whole lesson by touch alone.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { mkdirSync, readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';

import { KnownDevices } from 'puppeteer-core';

import { chromiumMissing, config } from './lib/config.mjs';
import { launchBrowser, openSite, reportsOf, stulistOf } from './lib/browser.mjs';
import { lessonOfSite, runNative, scratchDir } from './lib/native.mjs';
import { playSteps, settle } from './lib/player.mjs';
import { parseScript } from './lib/script.mjs';
import { serveSite } from './lib/server.mjs';
import { siteWriter } from './lib/sites.mjs';

const missing = chromiumMissing();
const skip = missing && !config.ci ? `skipped: ${missing}` : false;
const axeSource = createRequire(import.meta.url).resolve('axe-core/axe.min.js');

let browser;
let scratch;
let siteOf;

const sessionFile = path.join(config.source, 'tests/fixtures/test-lesson-session.play');
const sessionSteps = () => parseScript(readFileSync(sessionFile, 'utf8')).steps;
const steps = (lines) => parseScript(lines.join('\n')).steps;
const signIn = steps(['wait', 'type Ann', 'key Enter', 'type Lee', 'key Enter', 'key y', 'wait']);

// The console row the program prints its prompt on (as pictutor-play's rows: 1-based).
const consoleRow = (page, row) => page.evaluate((row) => window.pictutor.consoleLines()[row - 1], row);

// Every keydown as the page left it: the key, and whether the page kept it from the browser.
async function watchKeys(page) {
  await page.evaluate(() => {
    window.__keys = [];
    window.addEventListener('keydown', (e) => window.__keys.push({ key: e.key, prevented: e.defaultPrevented }));
  });
  return async () => page.evaluate(() => window.__keys.splice(0));
}

async function chord(page, modifier, key) {
  await page.keyboard.down(modifier);
  await page.keyboard.press(key);
  await page.keyboard.up(modifier);
}

const focusedId = (page) => page.evaluate(() => document.activeElement?.id ?? null);

// WCAG's contrast ratio of two CSS colours "rgb(r, g, b)".
function contrast(a, b) {
  const luminance = (css) => {
    const [r, g, bl] = css.match(/\d+(\.\d+)?/g).slice(0, 3).map(Number).map((v) => {
      const c = v / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

// The focused element's ring and the background of what surrounds it (the nearest ancestor
// with a background of its own), as the page shows them.
const focusRing = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    const s = getComputedStyle(el);
    let around = el.parentElement;
    while (around && getComputedStyle(around).backgroundColor === 'rgba(0, 0, 0, 0)') around = around.parentElement;
    return {
      id: el.id,
      style: s.outlineStyle,
      width: parseFloat(s.outlineWidth),
      colour: s.outlineColor,
      around: around ? getComputedStyle(around).backgroundColor : 'rgb(255, 255, 255)',
      visible: el.matches(':focus-visible'),
    };
  });

async function axeViolations(page) {
  await page.addScriptTag({ path: axeSource });
  return page.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ['violations'] });
    return r.violations.map((v) => `${v.id}: ${v.help} (${v.nodes.map((n) => n.target.join(' ')).join(', ')})`);
  });
}

describe('the page for every student', { skip }, () => {
  before(async () => {
    scratch = scratchDir('access');
    siteOf = siteWriter(scratch);
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  test('the browser keeps Tab, full screen and its own shortcuts; every other key reaches the program', async () => {
    const view = await openSite(browser, siteOf(config.testLesson));
    try {
      const { page } = view;
      const keys = await watchKeys(page);
      assert.ok(await settle(page));
      // The sign-in waits for a name: the text field has the focus, Tab goes on to its button
      // and then to the screen, as the browser moves focus.
      assert.equal(await focusedId(page), 'typed');
      await page.keyboard.press('Tab');
      assert.equal(await focusedId(page), 'typed-enter');
      await page.keyboard.press('Tab');
      assert.equal(await focusedId(page), 'screen');
      assert.deepEqual(await keys(), [{ key: 'Tab', prevented: false }, { key: 'Tab', prevented: false }]);

      // On the screen: the browser's chords are not the program's, and never prevented.
      const prompt = await consoleRow(page, 10);
      for (const [modifier, key] of [['Control', 'KeyR'], ['Control', 'KeyL'], ['Control', 'KeyT'], ['Control', 'KeyW'],
        ['Control', 'Equal'], ['Control', 'Minus'], ['Control', 'Digit0'], ['Control', 'Tab'], ['Meta', 'KeyR']]) {
        await chord(page, modifier, key);
        assert.equal(await focusedId(page), 'screen', `${modifier}+${key} leaves the focus on the screen`);
      }
      const chords = await keys();
      assert.equal(chords.filter((k) => k.key !== 'Control' && k.key !== 'Meta').length, 9);
      assert.deepEqual(chords.filter((k) => k.prevented), [], 'no chord was kept from the browser');
      // A control character the program took would show in the echo; a letter does.
      const asked = 'What is Your first name : ';
      const end = prompt.indexOf(asked) + asked.length;
      assert.ok(end > asked.length, `the prompt is on row 10: "${prompt}"`);
      const typedX = prompt.slice(0, end) + 'x' + prompt.slice(end + 1);
      await page.keyboard.press('x');
      assert.ok(await settle(page));
      assert.equal(await consoleRow(page, 10), typedX, 'only x was typed');
      assert.deepEqual(await keys(), [{ key: 'x', prevented: true }]);

      // F11 is the page's full screen, there and back; the keys stay with the screen.
      await page.keyboard.press('F11');
      await page.waitForFunction(() => document.fullscreenElement === document.documentElement, { timeout: 5000 });
      assert.equal(await focusedId(page), 'screen');
      await page.keyboard.press('F11');
      await page.waitForFunction(() => document.fullscreenElement === null, { timeout: 5000 });
      assert.deepEqual(await keys(), [{ key: 'F11', prevented: true }, { key: 'F11', prevented: true }]);

      // Shift+Tab leaves the screen backwards, to the text field's button.
      await chord(page, 'Shift', 'Tab');
      assert.equal(await focusedId(page), 'typed-enter');
      assert.deepEqual((await keys()).filter((k) => k.key === 'Tab'), [{ key: 'Tab', prevented: false }]);
      assert.equal(await consoleRow(page, 10), typedX, 'no Tab was typed');

      // At a picture the field is gone; from the screen Tab leaves the page's last control behind
      // and Shift+Tab comes back to the bar.
      await page.focus('#typed');
      await page.keyboard.press('Backspace');
      const rest = await playSteps(page, 'sign-in', signIn.slice(1));
      assert.equal(rest.failure, null);
      assert.equal(await page.evaluate(() => document.getElementById('typing').hidden), true);
      assert.equal(await focusedId(page), 'screen', 'the screen has the keys back after the sign-in');
      await chord(page, 'Shift', 'Tab');
      assert.equal(await focusedId(page), 'download-list');
      await page.keyboard.press('Tab');
      assert.equal(await focusedId(page), 'screen');
      await page.keyboard.press('Tab');
      assert.notEqual(await focusedId(page), 'screen');
      assert.deepEqual(view.errors, []);
    } finally {
      await view.close();
    }
  });

  test('when the text field goes, the screen is placed in the larger stage at once, not a frame later', async () => {
    const view = await openSite(browser, siteOf(config.testLesson));
    try {
      const { page } = view;
      const names = await playSteps(page, 'first name', steps(['wait', 'type Ann', 'key Enter', 'wait']));
      assert.equal(names.failure, null);
      // The last name and "y" typed into the field, looked at as soon as the program waits at
      // the picture, with no frame between (tasks, not animation frames): where the screen lies
      // then is where it lies once the page has drawn.
      const seen = await page.evaluate(async () => {
        const typed = document.getElementById('typed');
        const type = (text) => {
          typed.value = text;
          typed.dispatchEvent(new Event('input', { bubbles: true }));
        };
        const waits = async () => {
          const until = performance.now() + 5000;
          while (!window.pictutor.idle() && performance.now() < until) await new Promise((r) => setTimeout(r, 0));
        };
        type('Lee');
        document.getElementById('typing').requestSubmit();
        await waits();
        type('y');
        await waits();
        const box = () => JSON.stringify(document.getElementById('screen').getBoundingClientRect());
        const now = box();
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        return { fieldHidden: document.getElementById('typing').hidden, now, drawn: box() };
      });
      assert.equal(seen.fieldHidden, true);
      assert.equal(seen.now, seen.drawn);
      assert.deepEqual(view.errors, []);
    } finally {
      await view.close();
    }
  });

  test('the focus is seen on the screen and on every control, and axe finds no violation', async () => {
    const view = await openSite(browser, siteOf(config.testLesson));
    try {
      const { page } = view;
      assert.ok(await settle(page));
      assert.deepEqual(await axeViolations(page), [], 'at the sign-in');
      // Every control the keyboard reaches, then the screen, shows a ring of at least 2 px
      // with 3:1 against what surrounds it.
      const seen = [];
      for (let i = 0; i < 6 && !seen.includes('screen'); ++i) {
        await page.keyboard.press('Tab');
        const ring = await focusRing(page);
        seen.push(ring.id);
        assert.ok(ring.visible, `${ring.id} matches :focus-visible`);
        assert.equal(ring.style, 'solid', `${ring.id}'s ring`);
        assert.ok(ring.width >= 2, `${ring.id}'s ring is ${ring.width} px`);
        assert.ok(contrast(ring.colour, ring.around) >= 3,
          `${ring.id}'s ring ${ring.colour} against ${ring.around}: ${contrast(ring.colour, ring.around).toFixed(2)}:1`);
      }
      assert.deepEqual(seen, ['typed-enter', 'screen']);
      // The screen's ring lies inside the stage, where nothing clips it.
      const room = await page.evaluate(() => {
        const c = document.getElementById('screen').getBoundingClientRect();
        const s = document.getElementById('stage').getBoundingClientRect();
        return Math.min(c.left - s.left, c.top - s.top, s.right - c.right, s.bottom - c.bottom);
      });
      assert.ok(room >= 4, `room for the ring around the screen: ${room} px`);

      assert.equal((await playSteps(page, 'sign-in', signIn.slice(1))).failure, null);
      assert.deepEqual(await axeViolations(page), [], 'at a picture');
      assert.deepEqual(view.errors, []);
    } finally {
      await view.close();
    }
  });

  // Each tab plays the session to the quit question under a name of its own, the tabs then
  // quit in `order`: every line must be kept, once, in the order written.
  async function tabsFinishing(count, order) {
    const site = siteOf(config.testLesson);
    const lesson = lessonOfSite(site, path.join(scratch, `tabs-${count}`, 'lesson'));
    const all = sessionSteps();
    const quit = all.findIndex((s) => s.cmd === 'click' && s.x === 50 && s.y === 10);
    assert.ok(quit > 0, 'the session quits with a click on Q');
    const named = (i) => parseScript(readFileSync(sessionFile, 'utf8').replace('\ntype Ann\n', `\ntype Pupil${i}\n`)).steps;
    for (const i of order) runNative(named(i), lesson);
    const expected = readFileSync(path.join(lesson, 'stulist.txt'));
    assert.equal(expected.toString('latin1').split('\r\n').filter(Boolean).length, count, 'natively a line a tab');

    const server = await serveSite(site);
    const context = await browser.createBrowserContext();
    const views = [];
    try {
      for (let i = 0; i < count; ++i) views.push(await openSite(browser, site, { context, server }));
      for (let i = 0; i < count; ++i) {
        const r = await playSteps(views[i].page, `tab ${i}`, named(i).slice(0, quit));
        assert.equal(r.failure, null);
      }
      for (const i of order) {
        const r = await playSteps(views[i].page, `tab ${i}`, named(i).slice(quit));
        assert.equal(r.failure, null);
      }
      for (const v of views) assert.deepEqual(await stulistOf(v.page), expected, 'every tab sees the whole list');

      // "Download class list" gives them all too.
      const downloads = path.join(scratch, `tabs-${count}`, 'downloads');
      mkdirSync(downloads, { recursive: true });
      const cdp = await browser.target().createCDPSession();
      await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads, browserContextId: context.id });
      await views[0].page.click('#download-list');
      let file = null;
      for (let i = 0; i < 100 && !file; ++i) {
        file = readdirSync(downloads).find((n) => n === 'stulist.txt');
        if (!file) await new Promise((r) => setTimeout(r, 50));
      }
      assert.ok(file, 'the class list was downloaded');
      assert.deepEqual(readFileSync(path.join(downloads, file)), expected);
      await cdp.detach();
      for (const v of views) assert.deepEqual(v.errors, []);
    } finally {
      for (const v of views) await v.close();
      await context.close();
      await server.close();
    }
  }

  test('two tabs of one lesson finishing keep both lines', () => tabsFinishing(2, [1, 0]));
  test('five tabs of one lesson finishing in any order keep every line once, in order', () => tabsFinishing(5, [3, 0, 4, 2, 1]));

  // The whole session on a phone held upright, nothing but touch: names and answers typed into
  // the text field as the phone's keyboard types, taps for the left button, the right button
  // by a held finger or a tap of two.
  for (const right of ['long-press', 'two-finger']) {
    test(`a phone finishes the test lesson by touch alone (right button: ${right})`, async () => {
      const site = siteOf(config.testLesson);
      const native = runNative(sessionSteps(), lessonOfSite(site, path.join(scratch, `phone-${right}`, 'lesson')));
      assert.equal(native.status, 0);
      const view = await openSite(browser, site, { device: KnownDevices['iPhone 13'] });
      try {
        const { page } = view;
        assert.ok(await settle(page));
        // The screen takes the whole width, and the page suggests turning the phone.
        const shape = await page.evaluate(() => ({
          width: innerWidth,
          screen: document.getElementById('screen').getBoundingClientRect().width,
          hint: getComputedStyle(document.getElementById('rotate-hint')).display,
          field: document.getElementById('typed').getAttribute('inputmode'),
        }));
        assert.equal(shape.width, 390);
        assert.ok(shape.screen >= shape.width - 10, `the screen is ${shape.screen} px wide`);
        assert.notEqual(shape.hint, 'none');
        assert.equal(shape.field, 'text');
        assert.deepEqual(await axeViolations(page), [], 'on the phone at the sign-in');

        const run = await playSteps(page, 'phone', sessionSteps(), { touchOnly: { right } });
        assert.equal(run.failure, null);
        assert.equal(run.status, native.status);
        assert.deepEqual(await stulistOf(page), native.stulist, 'stulist.txt');
        assert.deepEqual(Buffer.concat(await reportsOf(page)), native.printed, 'printed report');
        assert.deepEqual(view.errors, []);
      } finally {
        await view.close();
      }
    });
  }

  test('a held finger shows the right button coming; a finger that moves drags instead', async () => {
    const view = await openSite(browser, siteOf(config.testLesson), { device: KnownDevices['iPad Mini landscape'] });
    try {
      const { page } = view;
      assert.equal((await playSteps(page, 'sign-in', signIn, { touchOnly: { right: 'long-press' } })).failure, null);
      const cdp = await page.createCDPSession();
      const c = await page.evaluate(() => {
        const r = document.getElementById('screen').getBoundingClientRect();
        return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
      });
      const cue = () => page.evaluate(() => document.getElementById('touch-cue').className);
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x: c.x, y: c.y }] });
      assert.equal(await cue(), 'holding');
      await page.waitForFunction(() => document.getElementById('touch-cue').className === 'right', { timeout: 2000 });
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
      assert.equal(await cue(), '');
      // A finger that slides away before the half second drags with the left button, no cue.
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x: c.x, y: c.y }] });
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: [{ x: c.x + 30, y: c.y }] });
      assert.equal(await cue(), '');
      await new Promise((r) => setTimeout(r, 700));
      assert.equal(await cue(), '', 'a moving finger never turns into the right button');
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
      await cdp.detach();
      assert.deepEqual(view.errors, []);
    } finally {
      await view.close();
    }
  });
});
