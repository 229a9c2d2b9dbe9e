// The editor's page on a lesson of 100 image sets, under `pictutor-kit edit` in Chromium's
// headless shell: the time to a usable map, a box nudged by a key until its screen is redrawn,
// and the page's own code gzipped (the engine apart).
//   node bench/editor_page_bench.mjs [BUILD]
// BUILD defaults to build/ (its pictutor-kit, editor-page/ and test-lesson/). Needs tests/web's
// node modules (scripts/setup). Figures go to bench/README.md by hand.
import { copyFileSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { gzipSync } from 'node:zlib';

const source = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const build = path.resolve(process.argv[2] ?? path.join(source, 'build'));
process.env.PICTUTOR_BUILD_DIR = build;
const { launchBrowser } = await import('../tests/web/lib/browser.mjs');
const { openEditor, startEditor, editorPage, record } = await import('../tests/web/lib/editor.mjs');

const SETS = 100;
const LOADS = 10;
const NUDGES = 200;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))];

// ---- The page's own code ----
const own = readdirSync(editorPage).filter((n) => /\.(js|css|html)$/.test(n) && !/^editor-engine\./.test(n));
const raw = own.reduce((t, n) => t + readFileSync(path.join(editorPage, n)).length, 0);
const gzEach = own.reduce((t, n) => t + gzipSync(readFileSync(path.join(editorPage, n)), { level: 9 }).length, 0);
console.log(`page's own code: ${own.length} files, ${(raw / 1024).toFixed(1)} KiB, gzipped file by file ${(gzEach / 1024).toFixed(1)} KiB (limit 300 KiB)`);

// ---- A lesson of 100 image sets: TOP, each set opening up to 9 more, the test lesson's picture ----
const lesson = mkdtempSync(path.join(tmpdir(), 'pictutor-editor-page-bench-'));
const from = path.join(build, 'test-lesson');
const stem = (i) => (i === 0 ? 'TOP' : `SET${String(i).padStart(3, '0')}`);
for (let i = 0; i < SETS; i++) {
  for (const ext of ['pic', 'pal', 'hlp']) copyFileSync(path.join(from, `TOP.${ext}`), path.join(lesson, `${stem(i)}.${ext}`));
  const recs = [record(stem(i), 0, 0, 320, 200, 0)];
  for (let k = 1; k <= 9 && 9 * i + k < SETS; k++) {
    const x = 10 + ((k - 1) % 3) * 100, y = 30 + Math.floor((k - 1) / 3) * 55;
    recs.push(record(stem(9 * i + k), x, y, x + 80, y + 45, 1));
  }
  writeFileSync(path.join(lesson, `${stem(i)}.dat`), Buffer.concat(recs));
}
copyFileSync(path.join(from, 'intro.txt'), path.join(lesson, 'intro.txt'));

const server = await startEditor(lesson);
const browser = await launchBrowser();
try {
  // time from the navigation's start to the map shown with its first item focused
  const usable = [];
  for (let i = 0; i < LOADS; i++) {
    const ed = await openEditor(browser, server.url);
    await ed.page.waitForSelector('.view[data-view="map"]:not([hidden]) [role="treeitem"]');
    usable.push(await ed.page.evaluate(() => performance.getEntriesByName('editor-usable')[0].startTime));
    if (i === LOADS - 1) {
      const items = await ed.page.$$eval('[role="treeitem"]', (l) => l.length);
      console.log(`map of ${items} items (image sets and boxes)`);
    }
    await ed.close();
  }
  console.log(`usable map: median ${median(usable).toFixed(0)} ms, worst ${Math.max(...usable).toFixed(0)} ms over ${LOADS} loads (target under 1000 ms)`);

  // a key nudging the selected box: from the key's event to the handler done (the canvas
  // redrawn, the form and the list in step), and to the next frame after it
  const ed = await openEditor(browser, server.url);
  await ed.page.evaluate(() => { location.hash = '#image_set/TOP/box/1'; });
  await ed.page.waitForFunction(() => document.activeElement?.tagName === 'CANVAS');
  await ed.page.evaluate(() => {
    window.benchTimes = [];
    window.addEventListener('keydown', (e) => {
      const done = performance.now();
      requestAnimationFrame(() => window.benchTimes.push([done - e.timeStamp, performance.now() - e.timeStamp]));
    });
  });
  for (let i = 0; i < NUDGES; i++) {
    await ed.page.keyboard.press(i % 2 ? 'ArrowLeft' : 'ArrowRight');
    await new Promise((r) => setTimeout(r, 20));
  }
  await new Promise((r) => setTimeout(r, 300));
  const times = await ed.page.evaluate(() => window.benchTimes);
  const handled = times.map((t) => t[0]);
  const framed = times.map((t) => t[1]);
  console.log(`nudge redrawn: median ${median(handled).toFixed(2)} ms, p95 ${pct(handled, 0.95).toFixed(2)} ms; to the next frame median ` +
    `${median(framed).toFixed(2)} ms, p95 ${pct(framed, 0.95).toFixed(2)} ms over ${times.length} keys (target under 16 ms)`);
  const check = await ed.page.evaluate(() => {
    const t = [];
    for (let i = 0; i < 20; i++) {
      const a = performance.now();
      window.pictutorEditor.engine.check();
      t.push(performance.now() - a);
    }
    return t;
  });
  console.log(`check of the 100 sets (run 250 ms after a change): median ${median(check).toFixed(1)} ms`);
  await ed.close();
} finally {
  await browser.close();
  await server.stop();
  if (!process.env.KEEP) rmSync(lesson, { recursive: true, force: true }); else console.log(lesson);
}
