// The web player in Chromium, driven by real browser input, against pictutor-play on the same
// lesson: every whole-session script gives the same frames at every wait and click, the same
// class list and the same printed report; the class list outlives a reload; a missing lesson
// file gets the program's own message; a tap is the left button; an idle lesson runs nothing.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { cpSync, existsSync, mkdirSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';

import { chromiumMissing, config } from './lib/config.mjs';
import { launchBrowser, openSite, reportsOf, started, stulistOf } from './lib/browser.mjs';
import { lessonOfSite, runNative, scratchDir, withSnapshots } from './lib/native.mjs';
import { playSteps, settle } from './lib/player.mjs';
import { parseScript } from './lib/script.mjs';
import { siteWriter } from './lib/sites.mjs';

const missing = chromiumMissing();
// Outside CI a machine without the browser skips, saying why; CI always runs (and fails).
const skip = missing && !config.ci ? `skipped: ${missing}` : false;

let browser;
let scratch;
let siteOf;

// The repository's whole-session scripts (they end the program) and the lesson each names in
// its own usage line ("--lesson build/NAME").
function sessionScripts() {
  const found = [];
  const walk = (dir) => {
    for (const e of readdirSync(dir)) {
      if (e === 'node_modules' || e.startsWith('.')) continue;
      const p = path.join(dir, e);
      if (statSync(p).isDirectory()) walk(p);
      else if (e.endsWith('.play')) found.push(p);
    }
  };
  walk(path.join(config.source, 'lessons'));
  walk(path.join(config.source, 'tests'));
  return found
    .map((file) => {
      const text = readFileSync(file, 'utf8');
      const parsed = parseScript(text);
      const named = /--lesson\s+build\/(\S+)/.exec(text);
      return { file, steps: parsed.steps ?? [], lesson: named ? path.join(config.build, named[1]) : null };
    })
    .filter((s) => s.steps.some((step) => step.cmd === 'expect-exit'));
}

const sessions = sessionScripts();
const testLesson = () => config.testLesson;
const testSession = () => sessions.find((s) => path.basename(s.file) === 'test-lesson-session.play');

// Plays `steps` natively on a copy of the site's lesson and in the page; both runs compared
// snapshot by snapshot, then status, class list and report.
async function compareRun(name, site, steps, { touch = false, fromDisk = false, afterRun = null } = {}) {
  const dir = path.join(scratch, `${name.replace(/\W+/g, '_')}${touch ? '-touch' : ''}`);
  mkdirSync(dir, { recursive: true });
  const played = withSnapshots(steps, dir);
  const native = runNative(played, lessonOfSite(site, path.join(dir, 'lesson')));
  assert.equal(native.stderr, '', `native run of ${name}`);
  const view = await openSite(browser, site, { touch, fromDisk });
  try {
    const run = await playSteps(view.page, name, played, { touch });
    assert.equal(run.failure, null);
    assert.equal(run.status, native.status, 'exit status');
    assert.deepEqual(await stulistOf(view.page), native.stulist ?? Buffer.alloc(0), 'stulist.txt');
    assert.deepEqual(Buffer.concat(await reportsOf(view.page)), native.printed ?? Buffer.alloc(0), 'printed reports');
    assert.deepEqual(view.errors, []);
    if (afterRun) await afterRun(view.page);
    return { native, view };
  } finally {
    await view.close();
  }
}

describe('the web player', { skip }, () => {
  before(async () => {
    scratch = scratchDir('browser');
    siteOf = siteWriter(scratch);
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  test('the repository has whole-session scripts for the sample and the test lesson', () => {
    assert.ok(sessions.some((s) => path.basename(s.file) === 'garden.play'));
    assert.ok(testSession());
    for (const s of sessions) assert.ok(s.lesson && existsSync(s.lesson), `${s.file} names a built lesson`);
  });

  for (const s of sessions) {
    const name = path.relative(config.source, s.file);
    test(`${name} plays in the browser as pictutor-play plays it`, async () => {
      const { native } = await compareRun(name, siteOf(s.lesson), s.steps);
      assert.ok(native.stulist?.length, 'the session added its line to the class list');
    });
  }

  test('a site opened from a disk (file://, no server) plays as pictutor-play plays it', async () => {
    const { native } = await compareRun('session from disk', siteOf(testLesson()), testSession().steps, { fromDisk: true });
    assert.ok(native.stulist?.length, 'the session added its line to the class list');
  });

  test('the screen reader hears the program\'s prompts once, and not the echo of each key typed', async () => {
    const view = await openSite(browser, siteOf(testLesson()));
    try {
      // A slip mended with Backspace, then the rest of the test lesson's session.
      const slip = parseScript('wait\ntype Anx\nkey Backspace\n').steps;
      const rest = parseScript(readFileSync(testSession().file, 'utf8').replace('\ntype Ann\n', '\ntype n\n')).steps;
      assert.equal((await playSteps(view.page, 'slip', slip)).failure, null);
      assert.equal((await playSteps(view.page, 'session', rest)).failure, null);
      const heard = await view.page.evaluate(() =>
        Array.from(document.getElementById('console-text').children).map((p) => p.textContent));
      assert.deepEqual(heard, [
        'What is Your first name : ', 'What is Your last name  : ', 'Do you want to answer question : ',
        ' Would you like a printed copy of your results ?',
        'The report is ready: "Print report" or "report.txt" above the screen.',
      ]);
    } finally {
      await view.close();
    }
  });

  test('a tap on the canvas is the left button', async () => {
    const s = testSession();
    const { native } = await compareRun('tapped session', siteOf(testLesson()), s.steps, { touch: true });
    assert.ok(native.stulist?.length, 'the tapped session reached the class list');
  });

  test('the class list outlives a reload: a second session appends its line to the first', async () => {
    const s = testSession();
    const site = siteOf(testLesson());
    const dir = path.join(scratch, 'reload');
    const lesson = lessonOfSite(site, path.join(dir, 'lesson'));
    runNative(s.steps, lesson);
    const twice = runNative(s.steps, lesson);
    assert.equal(twice.stulist.toString('latin1').split('\r\n').filter(Boolean).length, 2, 'natively two lines');

    const view = await openSite(browser, site);
    try {
      const first = await playSteps(view.page, 'first session', s.steps);
      assert.equal(first.failure, null);
      await view.page.reload({ waitUntil: 'load' });
      await started(view.page);
      assert.equal((await reportsOf(view.page)).length, 0, 'a new page has printed nothing');
      const second = await playSteps(view.page, 'second session', s.steps);
      assert.equal(second.failure, null);
      assert.deepEqual(await stulistOf(view.page), twice.stulist);
      assert.deepEqual(view.errors, []);
    } finally {
      await view.close();
    }
  });

  test('a lesson file that is missing gets the program\'s own message and status', async () => {
    const lesson = path.join(scratch, 'no-monitor-picture');
    cpSync(testLesson(), lesson, { recursive: true });
    for (const extra of ['stulist.txt', 'printer-output.txt']) rmSync(path.join(lesson, extra), { force: true });
    rmSync(path.join(lesson, 'MONITOR.pic'));
    const steps = parseScript(
      ['wait', 'type Ann', 'key Enter', 'type Lee', 'key Enter', 'key y', 'wait', 'click left 150 60', 'wait',
        'expect "cant open file "', 'expect-exit 1'].join('\n'),
    ).steps;
    // The page names the file as the program searched for it, on the page and to a screen reader.
    const said = async (page) => {
      const { message, heard } = await page.evaluate(() => ({
        message: document.getElementById('message').textContent,
        heard: Array.from(document.getElementById('console-text').children).map((p) => p.textContent),
      }));
      assert.match(message, /^MONITOR\.PIC is not in this lesson, so the program stopped/);
      assert.ok(heard.includes(message), `the screen reader hears it: ${JSON.stringify(heard)}`);
    };
    const { native } = await compareRun('missing picture', siteOf(lesson, { force: true }), steps, { afterRun: said });
    assert.equal(native.status, 1);
  });

  test('a file the lesson list names but the site lacks is named, with what the teacher can do', async () => {
    const site = path.join(scratch, 'site-missing-file');
    cpSync(siteOf(testLesson()), site, { recursive: true });
    rmSync(path.join(site, 'lesson', 'TOP.hlp'));
    await assert.rejects(openSite(browser, site),
      /The lesson file TOP\.hlp could not be loaded \(lesson\/TOP\.hlp: 404 Not Found\)\. .*publish the lesson again with "pictutor-kit web", or copy TOP\.hlp into the site's lesson folder/);
  });

  test('a lesson list that names a file outside the lesson folder is refused with a message', async () => {
    const site = path.join(scratch, 'site-outside-name');
    cpSync(siteOf(testLesson()), site, { recursive: true });
    const list = path.join(site, 'lesson', 'files.json');
    const index = JSON.parse(readFileSync(list, 'utf8'));
    index.files.push('../machine-fonts.bin');
    writeFileSync(list, JSON.stringify(index));
    await assert.rejects(openSite(browser, site), /"\.\.\/machine-fonts\.bin", which is not a plain file name/);
  });

  test('an idle lesson runs no timers and no animation frames', async () => {
    const view = await openSite(browser, siteOf(testLesson()), {
      // Counts every timer and animation-frame callback the page runs, from its first script.
      beforeLoad: (page) =>
        page.evaluateOnNewDocument(() => {
          const counts = { frames: 0, timeouts: 0, intervals: 0, messages: 0 };
          window.__callbacks = counts;
          const wrap = (name, key) => {
            const original = window[name].bind(window);
            window[name] = (fn, ...rest) =>
              original(typeof fn === 'function' ? (...a) => { counts[key]++; return fn(...a); } : fn, ...rest);
          };
          wrap('requestAnimationFrame', 'frames');
          wrap('setTimeout', 'timeouts');
          wrap('setInterval', 'intervals');
          window.addEventListener('message', () => counts.messages++, true);
        }),
    });
    try {
      const cdp = await view.page.createCDPSession();
      await cdp.send('Performance.enable');
      const idleWindow = async (what) => {
        assert.ok(await settle(view.page), `${what}: the program settles`);
        // Let the settling poll's own last frame pass before counting.
        await new Promise((r) => setTimeout(r, 100));
        const before = await view.page.evaluate(() => ({ ...window.__callbacks }));
        const m0 = await cdp.send('Performance.getMetrics');
        await new Promise((r) => setTimeout(r, 2000));
        const m1 = await cdp.send('Performance.getMetrics');
        const after = await view.page.evaluate(() => ({ ...window.__callbacks }));
        const metric = (m, n) => m.metrics.find((x) => x.name === n)?.value ?? 0;
        const scriptMs = (metric(m1, 'ScriptDuration') - metric(m0, 'ScriptDuration')) * 1000;
        assert.deepEqual(after, before, `${what}: callbacks in 2 s idle (script time ${scriptMs.toFixed(2)} ms)`);
      };
      await idleWindow('at the sign-in prompt');
      const signIn = parseScript('type Ann\nkey Enter\ntype Lee\nkey Enter\nkey y\nwait\n').steps;
      assert.equal((await playSteps(view.page, 'sign-in', signIn)).failure, null);
      await idleWindow('waiting for a click on the first picture');
      assert.deepEqual(view.errors, []);
    } finally {
      await view.close();
    }
  });
});
