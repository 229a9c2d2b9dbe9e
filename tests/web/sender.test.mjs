// The page sends its run's record to the pictutor-server it came from and loses none: a played
// session reaches the server; offline at the end, the student is told and the record waits in
// the outbox until the network is back; with the server away at the end, it goes at the next
// load; a record already stored leaves the outbox, one refused is kept aside and never sent
// again; a page from pictutor-kit web on a static server sends nothing.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';

import { serveClass } from './lib/class_server.mjs';
import { chromiumMissing, config } from './lib/config.mjs';
import { launchBrowser, openSite, started, stulistOf } from './lib/browser.mjs';
import { scratchDir } from './lib/native.mjs';
import { playSteps } from './lib/player.mjs';
import { parseScript } from './lib/script.mjs';
import { siteWriter } from './lib/sites.mjs';

const missing = chromiumMissing();
const skip = missing && !config.ci ? `skipped: ${missing}` : false;

const KEPT = 'Your result is kept in this browser and will be sent when the network is back.';
const session = parseScript(readFileSync(path.join(config.source, 'tests/fixtures/test-lesson-session.play'), 'utf8')).steps;
// The session up to its last step, and the last step (the answer that ends the program).
const untilEnd = session.slice(0, -2);
const theEnd = session.slice(-2);

let browser;
let scratch;
let data;
let server = null;
let port = 0;

function tool(args) {
  const r = spawnSync(config.server, args, { encoding: 'latin1' });
  assert.equal(r.status, 0, `pictutor-server ${args.join(' ')}: ${r.stderr}`);
  return r.stdout;
}

// pictutor-server serve on `port` (0 the first time: the system's choice, kept for restarts).
async function startServer() {
  server = await serveClass(['--data', data, '--player', config.webPlayer], { port });
  port = server.port;
}

async function stopServer() {
  const running = server;
  server = null;
  await running?.stop();
}

const lessonUrl = (name) => `http://127.0.0.1:${port}/${name}/`;
const storedList = (name) => Buffer.from(tool(['results', '--data', data, '--lesson', name, '--stulist']), 'latin1');
const outbox = (page) => page.evaluate(() => window.pictutor.outbox());
const messages = (page) => page.$eval('#message', (m) => m.textContent);
// Until the page's sender has had the run's record and tried it once.
const handedOver = (page, count = 1) =>
  page.waitForFunction(async (n) => (await window.pictutor.outbox()).given >= n, { timeout: 20_000 }, count);
const emptied = (page) =>
  page.waitForFunction(async () => (await window.pictutor.outbox()).waiting.length === 0, { timeout: 20_000 });

// The page's class server, with every record the page posts.
async function openServed(name) {
  const view = await openSite(browser, null, { server: { url: lessonUrl(name) } });
  view.posted = [];
  view.page.on('request', (r) => {
    if (r.method() === 'POST') view.posted.push({ url: r.url(), body: r.postData(), id: JSON.parse(r.postData() ?? '{}').id });
  });
  return view;
}

async function play(page, name, steps) {
  const r = await playSteps(page, name, steps);
  assert.equal(r.failure, null, `${name}: ${r.failure}`);
}

describe('records sent to the class server', { skip }, () => {
  before(async () => {
    scratch = scratchDir('sender');
    data = path.join(scratch, 'data');
    for (const name of ['online', 'offline', 'restart'])
      tool(['publish', config.testLesson, '--data', data, '--name', name, '--player', config.webPlayer]);
    await startServer();
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await stopServer();
  });

  test('a played session reaches the server; a record it has leaves the outbox, one it refuses is kept aside', async () => {
    const view = await openServed('online');
    try {
      await play(view.page, 'session', session);
      await handedOver(view.page);
      const box = await outbox(view.page);
      assert.deepEqual({ served: box.served, waiting: box.waiting, refused: box.refused }, { served: true, waiting: [], refused: [] });
      const list = await stulistOf(view.page);
      assert.ok(list.length > 0, 'the page has a class list');
      assert.deepEqual(storedList('online'), list, 'the server has the line the page wrote');
      assert.equal(await messages(view.page), '', 'nothing to tell when the result went');
      assert.deepEqual(view.posted.map((p) => p.url), [lessonUrl('online') + 'records']);

      // A record the server already has (its answer lost on the way, say), and one it refuses.
      const [stored] = view.posted;
      const refusedId = 'f'.repeat(32);
      await view.page.evaluate(async (entries) => {
        const db = await new Promise((resolve, reject) => {
          const r = indexedDB.open('pictutor-outbox');
          r.onsuccess = () => resolve(r.result);
          r.onerror = () => reject(r.error);
        });
        const tx = db.transaction('waiting', 'readwrite');
        for (const e of entries) tx.objectStore('waiting').put(e, e.id);
        await new Promise((resolve) => { tx.oncomplete = resolve; });
        db.close();
      }, [
        { id: stored.id, url: stored.url, body: stored.body, kept: '2000-01-01T00:00:00.000Z' },
        { id: refusedId, url: stored.url, body: JSON.stringify({ schema: 'pictutor-answer-record/1', id: refusedId }), kept: '2000-01-01T00:00:01.000Z' },
      ]);
      await view.page.evaluate(() => window.pictutor.sendWaiting());
      await view.page.evaluate(() => window.pictutor.sendWaiting());
      const after = await outbox(view.page);
      assert.deepEqual({ waiting: after.waiting, refused: after.refused }, { waiting: [], refused: [refusedId] });
      assert.equal(view.posted.filter((p) => p.id === refusedId).length, 1, 'a refused record is not sent again');
      assert.match(await messages(view.page), /The class server did not take your result \(400: /);
      assert.deepEqual(storedList('online'), list, 'stored once');
    } finally {
      await view.close();
    }
  });

  test('offline at the end: the student is told, the outbox keeps it, and it goes once the network is back', async () => {
    const view = await openServed('offline');
    try {
      await play(view.page, 'until the end', untilEnd);
      await view.page.setOfflineMode(true);
      await play(view.page, 'the end', theEnd);
      await handedOver(view.page);
      assert.equal((await outbox(view.page)).waiting.length, 1);
      assert.equal(await messages(view.page), KEPT);
      assert.deepEqual(storedList('offline'), Buffer.alloc(0), 'nothing reached the server');

      await view.page.setOfflineMode(false);
      await emptied(view.page);
      assert.deepEqual((await outbox(view.page)).refused, []);
      assert.deepEqual(storedList('offline'), await stulistOf(view.page));
      assert.equal(await messages(view.page), 'Your result has now been sent.');
    } finally {
      await view.close();
    }
  });

  test('the server away at the end: the record waits, and goes when the page is loaded again', async () => {
    const view = await openServed('restart');
    try {
      await play(view.page, 'until the end', untilEnd);
      await stopServer();
      await play(view.page, 'the end', theEnd);
      await handedOver(view.page);
      const [waiting] = (await outbox(view.page)).waiting;
      assert.ok(waiting, 'the record waits in the outbox');
      assert.equal(await messages(view.page), KEPT);

      await startServer();
      await view.page.reload({ waitUntil: 'load' });
      await started(view.page);
      await emptied(view.page);
      assert.deepEqual((await outbox(view.page)).refused, []);
      assert.deepEqual(storedList('restart'), await stulistOf(view.page));
      assert.ok(view.posted.some((p) => p.id === waiting), 'sent after the reload');
    } finally {
      await view.close();
    }
  });

  test('a page from pictutor-kit web on a static server sends nothing and keeps no outbox', async () => {
    const view = await openSite(browser, siteWriter(scratch)(config.testLesson));
    try {
      await play(view.page, 'session', session);
      await handedOver(view.page);
      assert.deepEqual(await outbox(view.page), { served: false, given: 1, waiting: [], refused: [] });
      const databases = await view.page.evaluate(async () => (await indexedDB.databases()).map((d) => d.name));
      assert.ok(!databases.includes('pictutor-outbox'), databases.join(', '));
      assert.deepEqual(view.server.requests.filter((r) => /records/.test(r.path)), []);
      assert.equal(await messages(view.page), '');
    } finally {
      await view.close();
    }
  });
});
