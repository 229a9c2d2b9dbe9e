// The lesson as a SCORM package in an LMS: scorm-again's run time (1.2 and 2004) hosts the
// package `pictutor-kit scorm` writes, and a student plays it through real input. The LMS's
// name is typed at the sign-in for the student; the LMS gets the score, passed or failed
// against the package's passing score, every answer, the time spent, and the end; a tab
// closed mid-lesson leaves the attempt unfinished; what the LMS refuses is told on the page
// with the result line.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { cpSync, existsSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import path from 'node:path';

import { chromiumMissing, config } from './lib/config.mjs';
import { launchBrowser } from './lib/browser.mjs';
import { interactionsOf, manifestOf, openLms, scormPackage, serveLms, valuesSet } from './lib/lms.mjs';
import { scratchDir } from './lib/native.mjs';
import { playSteps, settle } from './lib/player.mjs';
import { parseScript } from './lib/script.mjs';

const missing = chromiumMissing();
const skip = missing && !config.ci ? `skipped: ${missing}` : false;

// The learner's clock: far from UTC, so that a time given in UTC shows.
const timezone = 'Pacific/Auckland';
const learner = 'Smith, Ann';

// The test lesson's session with the names left to the LMS: both of KEYBOARD.que's questions
// answered rightly (100%).
function rightSession() {
  const text = readFileSync(path.join(config.source, 'tests/fixtures/test-lesson-session.play'), 'utf8');
  const signIn = '\ntype Ann\nkey Enter\ntype Lee\nkey Enter\n';
  assert.ok(text.includes(signIn), 'the session signs in as Ann Lee');
  return parseScript(text.replace(signIn, '\n')).steps;
}
const steps = (lines) => parseScript(lines.join('\n')).steps;
// The first question answered with box 3 (its right answer is 2), the second rightly: 50%.
const oneWrongSession = steps(['wait', 'key y', 'wait', 'click left 150 175', 'click left 420 170', 'click right 420 170',
  'click left 420 170', 'click left 340 170', 'click left 340 170', 'click left 50 10', 'click left 100 100',
  'expect-at 1 1 " Would you like a printed copy of your results ?"', 'key n', 'expect-exit 0']);
// Signed in, the first question answered rightly, the lesson still on.
const partSession = steps(['wait', 'key y', 'wait', 'click left 150 175', 'click left 380 170', 'wait']);

// KEYBOARD.que's two questions, as each version names them.
const ids = {
  '1.2': ['TOP_KEYBOARD_1', 'TOP_KEYBOARD_2'],
  2004: ['urn:pictutor:TOP:KEYBOARD.que:1', 'urn:pictutor:TOP:KEYBOARD.que:2'],
};
const wrong = { '1.2': 'wrong', 2004: 'incorrect' };
const elements = {
  '1.2': { status: 'cmi.core.lesson_status', time: 'cmi.core.session_time', exit: 'cmi.core.exit', score: 'cmi.core.score',
    init: 'LMSInitialize', commit: 'LMSCommit', finish: 'LMSFinish', set: 'LMSSetValue' },
  2004: { status: 'cmi.completion_status', time: 'cmi.session_time', exit: 'cmi.exit', score: 'cmi.score',
    init: 'Initialize', commit: 'Commit', finish: 'Terminate', set: 'SetValue' },
};

// A session time as seconds: 1.2's HHHH:MM:SS.SS, 2004's ISO 8601 duration (hours, minutes,
// seconds); NaN for anything else.
function seconds(version, text) {
  const m = version === '1.2'
    ? /^(\d{2,4}):([0-5]\d):([0-5]\d(?:\.\d{1,2})?)$/.exec(text)
    : /^PT(?:(\d+)H)?(?:(\d+)M)?(\d+(?:\.\d{1,2})?)S$/.exec(text);
  return m ? Number(m[1] ?? 0) * 3600 + Number(m[2] ?? 0) * 60 + Number(m[3]) : NaN;
}

// `date` on the learner's clock, YYYY-MM-DDThh:mm:ss (Sweden's way of writing it is ISO's).
const clockAt = (date) => date.toLocaleString('sv-SE', { timeZone: timezone, hourCycle: 'h23' }).replace(' ', 'T');

// Until the LMS's server has the attempt's last commit (LMSFinish's, sent as a beacon).
async function finalCommit(server, attempt) {
  for (let i = 0; i < 100; ++i) {
    const last = server.commits(attempt).find((c) => c.final);
    if (last) return last.data;
    await new Promise((r) => setTimeout(r, 50));
  }
  return null;
}

const consoleRows = (view) => view.frame.evaluate(() => window.pictutor.consoleLines());
const stulistText = async (view) =>
  Buffer.from(await view.frame.evaluate(async () => Array.from(await window.pictutor.stulist()))).toString('latin1');

let browser;
let scratch;
const packages = new Map();

// The package of `lesson` for (version, mastery), made once, and the LMS serving it.
async function lmsFor(version, mastery, lesson = config.testLesson) {
  const key = `${lesson}/${version}/${mastery}`;
  if (!packages.has(key)) {
    const dir = scormPackage(lesson, scratch, { version, mastery, force: lesson !== config.testLesson });
    packages.set(key, { dir, manifest: manifestOf(dir), server: await serveLms(dir) });
  }
  return packages.get(key);
}

async function attempt(version, { mastery = null, name = learner, lesson, ...rest } = {}) {
  const lms = await lmsFor(version, mastery, lesson);
  assert.equal(lms.manifest.version, version, 'the manifest is of the version asked for');
  const view = await openLms(browser, lms.server, { version, name, passing: lms.manifest.passing, manifest: lms.manifest, timezone, ...rest });
  return { ...view, server: lms.server };
}

describe('the lesson in an LMS (SCORM)', { skip }, () => {
  before(async () => {
    scratch = scratchDir('scorm');
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    for (const p of packages.values()) await p.server.close();
  });

  test('the package carries every file of the browser\'s player, the LMS bridge among them', async () => {
    const lms = await lmsFor('1.2', null);
    assert.ok(existsSync(path.join(config.webPlayer, 'pictutor-scorm.js')), 'the player has pictutor-scorm.js');
    const shipped = readdirSync(lms.dir);
    const lacking = readdirSync(config.webPlayer).filter((f) => !shipped.includes(f));
    assert.deepEqual(lacking, [], 'player files the package lacks (the kit\'s player file list)');
    assert.match(readFileSync(path.join(lms.dir, 'index.html'), 'utf8'), /<script src="pictutor-scorm\.js"><\/script>\s*<script src="pictutor\.js">/);
  });

  // A whole session; the LMS's passing score from the package's manifest.
  const outcomes = [
    // version, --mastery, session, percent, 1.2 status, 2004 success, the answers' results
    ['1.2', null, 'right', '100', 'completed', null, ['correct', 'correct']],
    ['1.2', 80, 'right', '100', 'passed', null, ['correct', 'correct']],
    ['1.2', 80, 'one wrong', '50', 'failed', null, ['wrong', 'correct']],
    ['1.2', 50, 'one wrong', '50', 'passed', null, ['wrong', 'correct']],
    ['2004', null, 'right', '100', null, 'unknown', ['correct', 'correct']],
    ['2004', 80, 'right', '100', null, 'passed', ['correct', 'correct']],
    ['2004', 80, 'one wrong', '50', null, 'failed', ['incorrect', 'correct']],
    ['2004', 50, 'one wrong', '50', null, 'passed', ['incorrect', 'correct']],
  ];
  for (const [version, mastery, session, percent, status12, success, results] of outcomes) {
    test(`${version}, ${mastery === null ? 'no passing score' : `passing at ${mastery}`}, answers ${session}: ` +
      `the name typed, score ${percent}, ${status12 ?? success}, every answer`, async () => {
      const el = elements[version];
      const begun = new Date();
      const view = await attempt(version, { mastery });
      try {
        // The sign-in as the console shows it at the first wait.
        let signIn = null;
        const atWait = async (s) => { if (s.cmd === 'wait' && !signIn) signIn = await consoleRows(view); };
        const run = await playSteps(view.driver, session, session === 'right' ? rightSession() : oneWrongSession, { onStep: atWait });
        assert.equal(run.failure, null);
        assert.equal(run.status, 0);
        const ended = new Date();

        // The LMS's name, typed at the sign-in for the student.
        assert.deepEqual([signIn[9], signIn[11]].map((r) => r.slice(17).trimEnd()),
          ['What is Your first name : Ann', 'What is Your last name  : Smith']);
        const correct = results.filter((r) => r === 'correct').length;
        assert.equal(await stulistText(view), `Ann Smith  2.00, ${correct}.00, ${Number(percent).toFixed(2)} \r\n`);

        const log = await view.log();
        const calls = log.map((c) => c.call);
        assert.equal(calls[0], el.init, 'Initialize first');
        assert.equal(calls.filter((c) => c === el.init).length, 1);
        assert.deepEqual(calls.slice(-2), [el.commit, el.finish], 'Commit, then Finish, last');
        assert.deepEqual(log.filter((c) => [el.init, el.set, el.commit, el.finish].includes(c.call) && c.result !== 'true'), [],
          'every call the LMS answered "true"');

        const values = valuesSet(log, version);
        assert.equal(values[`${el.score}.raw`], percent);
        assert.equal(values[`${el.score}.min`], '0');
        assert.equal(values[`${el.score}.max`], '100');
        if (version === '1.2') {
          assert.equal(values['cmi.core.lesson_status'], status12);
          assert.equal(values['cmi.core.exit'], '');
        } else {
          assert.equal(values['cmi.score.scaled'], String(Number(percent) / 100));
          assert.equal(values['cmi.completion_status'], 'completed');
          assert.equal(values['cmi.success_status'], success);
          assert.equal(values['cmi.exit'], 'normal');
        }
        const spent = seconds(version, values[el.time]);
        assert.ok(spent > 0 && spent <= (ended - begun) / 1000, `session time ${values[el.time]} within the attempt's ${(ended - begun) / 1000} s`);

        const answers = interactionsOf(values, version);
        assert.deepEqual(answers.map(({ when, ...a }) => a), [
          { id: ids[version][0], type: 'choice', response: session === 'right' ? '2' : '3', pattern: '2', result: results[0] },
          { id: ids[version][1], type: 'choice', response: '1', pattern: '1', result: results[1] },
        ]);
        for (const { when } of answers) {
          const [from, to] = [clockAt(new Date(begun - 1000)), clockAt(new Date(+ended + 1000))];
          if (version === '2004') assert.ok(when >= from && when <= to, `timestamp ${when} on the learner's clock, ${from} to ${to}`);
          else assert.ok(from.slice(0, 10) !== to.slice(0, 10) || (when >= from.slice(11) && when <= to.slice(11)),
            `time ${when} on the learner's clock, ${from.slice(11)} to ${to.slice(11)}`);
        }

        // What reached the LMS's server with Finish.
        const kept = await finalCommit(view.server, view.attempt);
        assert.ok(kept, 'the LMS got the final commit');
        if (version === '1.2') assert.equal(kept['cmi.core.lesson_status'], status12);
        else assert.deepEqual([kept['cmi.completion_status'], kept['cmi.success_status']], ['completed', success]);
        assert.equal(kept[`${el.score}.raw`], percent);
        assert.equal(kept['cmi.interactions.1.id'], ids[version][1]);

        assert.deepEqual(await view.message(), { text: '', line: null }, 'nothing to tell');
        assert.deepEqual(view.errors, []);
      } finally {
        await view.close();
      }
    });
  }

  // The page goes mid-lesson: the tab closed (the LMS's own page goes too: what reached its
  // server is all there is), or the LMS unloading the lesson's frame (its log stays).
  const leavings = [['1.2', 'the tab closed'], ['1.2', 'the frame unloaded'], ['2004', 'the tab closed'], ['2004', 'the frame unloaded']];
  for (const [version, how] of leavings) {
    test(`${version}, ${how} mid-lesson: the attempt is unfinished, with the answer given, suspended, finished once`, async () => {
      const el = elements[version];
      const view = await attempt(version);
      try {
        assert.equal((await playSteps(view.driver, 'part', partSession)).failure, null);
        let log = null;
        if (how === 'the tab closed') {
          await view.page.close();
        } else {
          await view.page.evaluate(() => document.querySelector('iframe[name=sco]').remove());
          log = await view.log();
        }
        const kept = await finalCommit(view.server, view.attempt);
        assert.ok(kept, 'the LMS got the final commit');
        assert.equal(kept[el.status], 'incomplete');
        assert.equal(kept[el.exit], 'suspend');
        assert.equal(kept['cmi.interactions.0.id'], ids[version][0]);
        assert.equal(kept[`cmi.interactions.0.${version === '1.2' ? 'student_response' : 'learner_response'}`], '2');
        assert.equal(kept['cmi.interactions.0.result'], 'correct');
        assert.equal(kept['cmi.interactions.1.id'], undefined, 'one answer only');
        if (version === '2004') assert.equal(kept['cmi.success_status'], 'unknown');
        if (log) {
          const values = valuesSet(log, version);
          assert.ok(seconds(version, values[el.time]) > 0, `session time ${values[el.time]}`);
          assert.equal(values[`${el.score}.raw`], undefined, 'no score for a lesson left unfinished');
          assert.equal(log.filter((c) => c.call === el.finish).length, 1, 'Finish once, whatever events the page got');
          assert.equal(log.at(-1).call, el.finish);
        }
      } finally {
        await view.close();
      }
    });
  }

  // The monitor's picture missing: the program stops when its box is clicked, with no result
  // line. The 2004 LMS also refuses the completion: both messages stand, the program's first.
  for (const [version, refuse] of [['1.2', []], ['2004', ['cmi.completion_status']]]) {
    test(`${version}, a lesson that stops without a result line (a file missing): reported incomplete` +
      `${refuse.length ? ', and what the LMS refused said after the program\'s message' : ''}`, async () => {
      const el = elements[version];
      const lesson = path.join(scratch, 'no-monitor');
      if (!existsSync(lesson)) {
        cpSync(config.testLesson, lesson, { recursive: true });
        for (const extra of ['stulist.txt', 'printer-output.txt', 'MONITOR.pic']) rmSync(path.join(lesson, extra), { force: true });
      }
      const view = await attempt(version, { lesson, refuse });
      try {
        const run = await playSteps(view.driver, 'stopped', steps(['wait', 'key y', 'wait', 'click left 150 60', 'expect-exit 1']));
        assert.equal(run.failure, null);
        const log = await view.log();
        const values = valuesSet(log, version);
        const tried = log.filter((c) => c.call === el.set && c.args[0] === el.status).map((c) => c.args[1]);
        assert.deepEqual(tried, ['incomplete']);
        if (version === '2004') assert.equal(values['cmi.success_status'], 'unknown');
        assert.equal(values[`${el.score}.raw`], undefined, 'no score without a result line');
        assert.equal(values[el.exit], version === '1.2' ? '' : 'normal');
        assert.equal(log.at(-1).call, el.finish);
        const message = await view.message();
        assert.match(message.text, /^MONITOR\.PIC is not in this lesson, so the program stopped/, 'the program\'s own message first');
        if (refuse.length) assert.match(message.text, /missing\.\n+The LMS did not take that the lesson is unfinished \(SetValue cmi\.completion_status: error 351, /);
        else assert.doesNotMatch(message.text, /LMS/);
        assert.equal(message.line, null, 'no result line to copy');
      } finally {
        await view.close();
      }
    });
  }

  // What the LMS refuses: told in words on the page, with the result line to copy.
  const refusals = [
    // version, what the LMS refuses, what the page says it did not take, the call, Finish
    // calls; an attempt the LMS did not start gives no name: the student signs in as Ann Lee.
    ['1.2', { refuse: ['cmi.core.score.raw'] }, 'the score', 'LMSSetValue cmi.core.score.raw', 1],
    ['1.2', { commit: 'refused' }, 'the results', 'LMSCommit', 1],
    ['1.2', { refuse: ['LMSInitialize'] }, 'your result', 'LMSInitialize', 0],
    ['2004', { refuse: ['cmi.success_status'] }, 'whether you passed', 'SetValue cmi.success_status', 1],
    ['2004', { commit: 'refused' }, 'the results', 'Commit', 1],
    ['2004', { refuse: ['Initialize'] }, 'your result', 'Initialize', 0],
  ];
  const fixtureSession = () =>
    parseScript(readFileSync(path.join(config.source, 'tests/fixtures/test-lesson-session.play'), 'utf8')).steps;
  for (const [version, lmsSays, what, call, finishes] of refusals) {
    test(`${version}, the LMS refusing ${call}: the page says so, with the result line`, async () => {
      const el = elements[version];
      const view = await attempt(version, lmsSays);
      try {
        const started = finishes > 0;
        const run = await playSteps(view.driver, 'session', started ? rightSession() : fixtureSession());
        assert.equal(run.failure, null);
        const log = await view.log();
        // The LMS's own code and words for it, as it answered the call.
        const refused = log.findIndex((c) => `${c.call}${c.args[0] ? ` ${c.args[0]}` : ''}` === call && c.result === 'false');
        assert.ok(refused >= 0, `the LMS refused ${call}`);
        const code = log.slice(refused).find((c) => /GetLastError$/.test(c.call)).result;
        const words = log.slice(refused).find((c) => /GetErrorString$/.test(c.call)).result;
        assert.notEqual(code, '0');
        const message = await view.message();
        assert.ok(message.text.includes(`The LMS did not take ${what}`), message.text);
        assert.ok(message.text.includes(`${call}: error ${code}, ${words}`), message.text);
        assert.equal(message.line, `${started ? 'Ann Smith' : 'Ann Lee'}  2.00, 2.00, 100.00`);
        assert.equal(`${message.line} \r\n`, await stulistText(view), 'the line is the class list\'s');
        assert.equal(log.filter((c) => c.call === el.finish).length, finishes, 'Finish all the same, once started');
        assert.deepEqual(view.errors.filter((e) => !/status of 500/.test(e)), []);
      } finally {
        await view.close();
      }
    });
  }

  // The LMS's name as the program can hold it: first name, Enter, last name, Enter.
  const names = [
    // version, the LMS's name, first and last as typed (null: the student types them)
    ['1.2', 'Smith, Ann', 'Ann', 'Smith'],
    ['2004', 'Smith, Ann', 'Ann', 'Smith'],
    ['1.2', 'Ann Marie  Smith', 'Ann Marie', 'Smith'],
    ['2004', 'Nguyễn, Thị Ánh', 'Thi Ánh', 'Nguyen'],
    ['1.2', 'Wolfeschlegelsteinhausen, Maximiliane-Josefa', 'Maximiliane-Jo', 'Wolfeschlegels'],
    ['1.2', 'Łukasz Øberg', 'ukasz', 'Øberg'],
    ['2004', '李, 王', null, null],
    ['1.2', 'Madonna', null, null],
  ];
  for (const [version, name, first, last] of names) {
    test(`${version}, the LMS's name "${name}": ${first === null ? 'the student signs in' : `typed as ${first} ${last}`}`, async () => {
      const view = await attempt(version, { name });
      try {
        assert.ok(await settle(view.driver));
        const rows = (await consoleRows(view)).map((r) => r.slice(17).trimEnd());
        if (first === null) {
          assert.deepEqual([rows[9], rows[11]], ['What is Your first name :', ''], 'waiting for the first name');
        } else {
          assert.deepEqual([rows[9], rows[11], rows[13]],
            [`What is Your first name : ${first}`, `What is Your last name  : ${last}`, 'Do you want to answer question :']);
        }
        assert.ok(await view.frame.evaluate(() => window.pictutor.wantsText()), 'the student answers the program\'s question');
        assert.deepEqual(view.errors, []);
      } finally {
        await view.close();
      }
    });
  }

  test('an LMS on another site (its frame cannot be read): no LMS, the page as ever', async () => {
    const lms = await lmsFor('1.2', null);
    const view = await attempt('1.2', { scoOrigin: lms.server.url.replace('127.0.0.1', 'localhost') });
    try {
      assert.ok(await settle(view.driver));
      const rows = (await consoleRows(view)).map((r) => r.slice(17).trimEnd());
      assert.equal(rows[9], 'What is Your first name :');
      assert.deepEqual(await view.log(), [], 'no call reached the LMS');
      assert.deepEqual(view.errors, []);
    } finally {
      await view.close();
    }
  });
});
