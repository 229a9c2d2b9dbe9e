// The editor engine's previews in Chromium's headless shell, and its size as a page fetches it:
//   node bench/editor_preview_bench.mjs [BUILD]
// BUILD defaults to build/ (its editor-page/ and sample-lesson/). Needs tests/web's node modules
// (scripts/setup). Figures go to bench/README.md by hand.
import { cpSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { gzipSync } from 'node:zlib';

import { launchBrowser } from '../tests/web/lib/browser.mjs';
import { serveSite } from '../tests/web/lib/server.mjs';

const source = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const build = path.resolve(process.argv[2] ?? path.join(source, 'build'));
const pageDir = path.join(build, 'editor-page');
const lesson = path.join(build, 'sample-lesson');

const gz = (name) => gzipSync(readFileSync(path.join(pageDir, name)), { level: 9 }).length;
const kib = (n) => `${(n / 1024).toFixed(0)} KiB`;
console.log(`editor-engine.wasm ${kib(readFileSync(path.join(pageDir, 'editor-engine.wasm')).length)}, gzipped ${kib(gz('editor-engine.wasm'))}`);
console.log(`editor-engine.js ${kib(readFileSync(path.join(pageDir, 'editor-engine.js')).length)}, gzipped ${kib(gz('editor-engine.js'))}`);

const site = mkdtempSync(path.join(tmpdir(), 'pictutor-editor-bench-'));
cpSync(pageDir, site, { recursive: true });
writeFileSync(path.join(site, 'bench.html'), '<!doctype html><meta charset="utf-8"><title>bench</title>\n' +
  '<script type="module">import { loadEngine } from "./editor_engine.js"; loadEngine("./").then((e) => { window.engine = e; });</script>\n');
const server = await serveSite(site);
const browser = await launchBrowser();
try {
  const page = await browser.newPage();
  await page.goto(server.url + 'bench.html', { waitUntil: 'load' });
  await page.waitForFunction(() => !!window.engine, { timeout: 30_000 });
  const files = readdirSync(lesson).map((name) => ({ name, bytes: Array.from(readFileSync(path.join(lesson, name))) }));
  await page.evaluate((files) => { for (const f of files) window.engine.writeFile(f.name, new Uint8Array(f.bytes)); }, files);
  const requests = {
    'image set FLOWER': { screen: 'image_set', stem: 'FLOWER' },
    'title': { screen: 'title' },
    'question SUN 1, question': { screen: 'question', que: 'SUN.que', question: 0, stage: 'question' },
    'question SUN 2, explanation': { screen: 'question', que: 'SUN.que', question: 1, stage: 'explanation' },
    'help TOP page 2': { screen: 'help', stem: 'TOP', page: 1 },
  };
  for (const [what, request] of Object.entries(requests)) {
    // The engine's call and the ImageData it gives, as the page draws it.
    const times = await page.evaluate((request) => {
      const out = [];
      for (let i = 0; i < 5; ++i) window.engine.preview(request);  // warm
      for (let i = 0; i < 100; ++i) {
        const t = performance.now();
        window.engine.preview(request);
        out.push(performance.now() - t);
      }
      return out.sort((a, b) => a - b);
    }, request);
    console.log(`${what}: median ${times[50].toFixed(2)} ms, 90th percentile ${times[90].toFixed(2)} ms`);
  }
  const walk = await page.evaluate(() => {
    const out = [];
    for (let i = 0; i < 50; ++i) {
      const t = performance.now();
      window.engine.writeFile('TOP.hlp', window.engine.readFile('TOP.hlp'));
      window.engine.walk();
      out.push(performance.now() - t);
    }
    return out.sort((a, b) => a - b);
  });
  console.log(`walk after a change: median ${walk[25].toFixed(2)} ms`);
} finally {
  await browser.close();
  await server.close();
  rmSync(site, { recursive: true, force: true });
}
