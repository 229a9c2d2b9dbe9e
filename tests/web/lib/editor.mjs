// The lesson editor under test: `pictutor-kit edit` on a folder, its page opened in Chromium,
// and the bytes the program reads (.dat records) written out for comparisons.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { createServer } from 'node:net';
import path from 'node:path';

import { config } from './config.mjs';
import { viewport } from './browser.mjs';

// The page's folder: the build's editor-page beside the kit (PICTUTOR_EDITOR_PAGE by hand).
export const editorPage = process.env.PICTUTOR_EDITOR_PAGE
  ? path.resolve(process.env.PICTUTOR_EDITOR_PAGE)
  : path.join(path.dirname(config.kit), 'editor-page');

export function editorMissing() {
  if (!existsSync(config.kit)) return `no pictutor-kit at ${config.kit}`;
  if (!existsSync(path.join(editorPage, 'index.html'))) return `no editor page at ${editorPage} (the editor_page target)`;
  return null;
}

// A port free now, so that an editor started again later keeps its origin (and the browser's store).
export function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// `pictutor-kit edit DIR` until it prints its address: {url, child, stop(signal)}.
export function startEditor(dir, { port = 0 } = {}) {
  const child = spawn(config.kit, ['edit', dir, '--no-browser', '--listen', `127.0.0.1:${port}`, '--page', editorPage],
    { stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  let err = '';
  child.stderr.on('data', (d) => { err += d; });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`pictutor-kit edit printed no address: ${out}${err}`)), 20_000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = /(http:\/\/\S+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve({
          url: m[1],
          child,
          stderr: () => err,
          async stop(signal = 'SIGTERM') {
            if (child.exitCode === null && child.signalCode === null) child.kill(signal);
            return exited;
          },
        });
      }
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`pictutor-kit edit ended (${code}): ${out}${err}`));
    });
  });
}

// The editor's page in `context` (a new one unless given), ready to edit. `errors` gathers the
// page's uncaught errors and console errors.
export async function openEditor(browser, url, { context = null } = {}) {
  const ctx = context ?? (await browser.createBrowserContext());
  const page = await ctx.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(`page error: ${e.stack ?? e.message}`));
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(`console error: ${m.text()}`);
  });
  await page.setViewport(viewport);
  await page.goto(url, { waitUntil: 'load' });
  await page.waitForFunction(() => !!window.pictutorEditor?.ready, { timeout: 20_000 });
  const failure = await page.evaluate(() => window.pictutorEditor.ready.then(() => null, (e) => String(e?.message ?? e)));
  if (failure !== null) throw new Error(`the editor did not start: ${failure}; ${errors.join('; ')}`);
  return {
    page,
    errors,
    context: ctx,
    async close() {
      await page.close().catch(() => {});
      if (!context) await ctx.close().catch(() => {});
    },
  };
}

// Until the page shows `hash` (`#view` or `#view/STEM...`): the address changes at once, the
// view follows at the hashchange event, so a test waits for the view itself. `prefix` takes any
// address that starts so.
export async function untilShown(page, hash, { prefix = false, timeout = 5000 } = {}) {
  await page.waitForFunction((hash, prefix) => {
    if (prefix ? !location.hash.startsWith(hash) : location.hash !== hash) return false;
    const [view, stem] = location.hash.slice(1).split('/').map(decodeURIComponent);
    const current = window.pictutorEditor.current;
    const section = document.querySelector(`.view[data-view="${view}"]`);
    return !!current && current.view === view && (stem === undefined || current.stem === stem || current.que === stem)
      && !!section && !section.hidden;
  }, { timeout }, hash, prefix);
}

// One 40-byte box record as the program reads it.
export function record(name, x1, y1, x2, y2, subbox) {
  const b = Buffer.alloc(40);
  b.write(name, 0, 'latin1');
  b.writeInt16LE(x1, 15);
  b.writeInt16LE(y1, 17);
  b.writeInt16LE(x2, 19);
  b.writeInt16LE(y2, 21);
  b.writeInt16LE(subbox, 23);
  return b;
}

// A .dat: record 0 for `stem` over the picture, then the boxes [name, x1, y1, x2, y2, subbox].
export function datBytes(stem, boxes) {
  return Buffer.concat([record(stem, 0, 0, 320, 200, 0), ...boxes.map((b) => record(...b))]);
}

// The bytes of a lesson file as the page holds them now (null: none).
export async function fileInPage(page, name) {
  const bytes = await page.evaluate((n) => {
    const s = window.pictutorEditor.state;
    const f = s.file(s.findName(n) ?? n);
    return f ? Array.from(f) : null;
  }, name);
  return bytes ? Buffer.from(bytes) : null;
}

// The boxes of an image set as the page holds them, decoded here: [name, x1, y1, x2, y2, subbox].
export async function boxesInPage(page, stem) {
  const dat = await fileInPage(page, `${stem}.dat`);
  const out = [];
  for (let at = 40; dat && at + 40 <= dat.length; at += 40) {
    const r = dat.subarray(at, at + 40);
    const end = r.indexOf(0);
    out.push([r.subarray(0, end < 0 || end > 15 ? 15 : end).toString('latin1'), r.readInt16LE(15), r.readInt16LE(17), r.readInt16LE(19), r.readInt16LE(21), r.readInt16LE(23)]);
  }
  return out;
}
