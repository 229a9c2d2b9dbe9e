// The lesson editor as a teacher reaches it on a real pictutor-server serve: by keyboard from the
// lessons page to the editor's page, which loads the published lesson under the server's CSP; a
// save from that page (its cookie, its Origin, its token) makes a draft that students do not get,
// a second save on the same base is refused, and "Publish draft" on the lesson's page makes the
// draft the lesson.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';

import { serveClass } from './lib/class_server.mjs';
import { chromiumMissing, config } from './lib/config.mjs';
import { launchBrowser } from './lib/browser.mjs';
import { editorPage } from './lib/editor.mjs';
import { scratchDir } from './lib/native.mjs';

const missing = chromiumMissing() ??
  (existsSync(path.join(editorPage, 'index.html')) ? null : `no editor page at ${editorPage} (the editor_page target)`);
const skip = missing && !config.ci ? `skipped: ${missing}` : false;

let browser;
let server;
let origin;

function tool(args, input) {
  const r = spawnSync(config.server, args, { encoding: 'utf8', input });
  assert.equal(r.status, 0, `pictutor-server ${args.join(' ')}: ${r.stderr}`);
}

// Stand-ins for the player's files, named as web_site.h names them: publishing wants them there.
function standInPlayer(dir) {
  const header = readFileSync(path.join(config.source, 'src/kit/web_site.h'), 'utf8');
  mkdirSync(dir, { recursive: true });
  for (const quoted of /player_files\[\]\s*=\s*\{([^}]*)\}/.exec(header)[1].match(/"[^"]+"/g))
    writeFileSync(path.join(dir, JSON.parse(quoted)), 'stand-in\n');
  return dir;
}

async function tabTo(page, selector, most = 30) {
  for (let i = 0; i < most; i++) {
    await page.keyboard.press('Tab');
    if (await page.evaluate((s) => document.activeElement.matches(s), selector)) return;
  }
  assert.fail(`${selector} is not reached by Tab`);
}

const studentGets = async (name) => (await fetch(`${origin}/pc/lesson/${name}`)).text();

describe('the lesson editor on the class server', { skip }, () => {
  before(async () => {
    const scratch = scratchDir('teacher-editor');
    const data = path.join(scratch, 'data');
    const player = standInPlayer(path.join(scratch, 'player'));
    tool(['publish', config.testLesson, '--name', 'pc', '--player', player, '--data', data]);
    tool(['teacher', 'add', 'ms.lee', '--data', data], 'a long class password\n');
    server = await serveClass(['--data', data, '--player', player, '--editor-page', editorPage]);
    origin = server.origin;
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  test('edited, saved as a draft, refused on a stale base, then published', async () => {
    const context = await browser.createBrowserContext();
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(`page error: ${e.message}`));
    // The refused save is the browser's to log; any other error is the page's.
    page.on('console', (m) => {
      if (m.type() === 'error' && !/status of 409/.test(m.text())) errors.push(`console error: ${m.text()}`);
    });
    try {
      // Signed out, the editor's address leads to the sign-in.
      await page.goto(`${origin}/teacher/edit/pc/`, { waitUntil: 'load' });
      assert.equal(new URL(page.url()).pathname, '/teacher/');
      await page.type('#name', 'ms.lee');
      await page.type('#password', 'a long class password');
      await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.keyboard.press('Enter')]);
      // Signed in, the teacher is back where they asked to go.
      assert.equal(new URL(page.url()).pathname, '/teacher/edit/pc/');
      await page.waitForFunction(() => document.body.innerText.includes('MONITOR'), { timeout: 30_000 });
      // The lessons' page leads there too, by keyboard.
      await page.goto(`${origin}/teacher/`, { waitUntil: 'load' });
      await tabTo(page, 'a[href="/teacher/edit/pc/"]');
      await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.keyboard.press('Enter')]);
      // The page's own script, under the editor's CSP, lists the lesson's image sets.
      await page.waitForFunction(() => document.body.innerText.includes('MONITOR'), { timeout: 30_000 });

      const before = await studentGets('TOP.hlp');
      const answers = await page.evaluate(async () => {
        const lesson = await (await fetch('api/lesson')).json();
        const save = (text) => fetch('api/save', {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', 'X-CSRF-Token': lesson.csrf },
          body: JSON.stringify({ base: lesson.version, files: { 'TOP.hlp': btoa(text) }, remove: [] }),
        });
        const first = await save('Help, as the draft has it\r\n');
        const second = await save('Help on a stale base\r\n');
        return { first: first.status, written: (await first.json()).written, second: second.status };
      });
      assert.deepEqual(answers, { first: 200, written: ['TOP.hlp'], second: 409 });
      assert.equal(await studentGets('TOP.hlp'), before);

      await page.goto(`${origin}/teacher/lessons/pc/`, { waitUntil: 'load' });
      assert.match(await page.$eval('#draft-heading', (h) => h.textContent), /A draft waits/);
      await tabTo(page, 'form[action$="/publish"] button');
      await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.keyboard.press('Enter')]);
      assert.equal(await page.$('#draft-heading'), null);
      assert.equal(await studentGets('TOP.hlp'), 'Help, as the draft has it\r\n');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});
