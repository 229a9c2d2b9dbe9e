// Speed of the web player in Chromium's headless shell, on a local server:
//   node bench/web/web_bench.mjs first-screen|click-latency|idle-cpu|all [SITE]
// SITE defaults to build/sample-site (the sample lesson). Needs tests/web's node modules
// (scripts/setup). Figures go to bench/README.md by hand.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { launchBrowser, openSite, viewport } from '../../tests/web/lib/browser.mjs';
import { playSteps, screenBox, settle, windowPoint } from '../../tests/web/lib/player.mjs';
import { serveSite } from '../../tests/web/lib/server.mjs';
import { parseScript } from '../../tests/web/lib/script.mjs';

const source = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const [what = 'all', siteArg] = process.argv.slice(2);
const site = path.resolve(siteArg ?? path.join(source, 'build/sample-site'));

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const ms = (x) => `${x.toFixed(1)} ms`;
const signIn = parseScript('wait\ntype Ann\nkey Enter\ntype Lee\nkey Enter\nkey y\nwait\n').steps;

// Navigation start to the sign-in prompt on the canvas: the animation frame in which the
// console first holds it, looked for from the page's first script on.
async function firstScreen(browser, loads = 10) {
  const server = await serveSite(site);
  const times = [];
  try {
    for (let i = 0; i < loads; ++i) {
      const ctx = await browser.createBrowserContext();
      const page = await ctx.newPage();
      await page.setViewport(viewport);
      await page.evaluateOnNewDocument(() => {
        window.__firstScreen = new Promise((resolve) => {
          const look = () => {
            let lines = [];
            try {
              lines = window.pictutor?.consoleLines?.() ?? [];
            } catch {}
            if (lines.some((l) => l.includes('What is Your first name'))) resolve(performance.now());
            else requestAnimationFrame(look);
          };
          requestAnimationFrame(look);
        });
      });
      await page.goto(server.url);
      times.push(await page.evaluate(() => window.__firstScreen));
      await ctx.close();
    }
  } finally {
    await server.close();
  }
  console.log(`first screen (navigation start to the sign-in prompt), ${loads} loads: median ${ms(median(times))}, ` +
    `min ${ms(Math.min(...times))}, max ${ms(Math.max(...times))}`);
}

// Page instrumentation for click latency: the release's event time, every canvas draw and
// every animation frame, all on the performance.now() clock.
function instrument() {
  const log = { releases: [], draws: [], frames: [] };
  window.__latency = log;
  window.addEventListener('mouseup', (e) => log.releases.push(e.timeStamp), true);
  const wrap = (proto, names) => {
    if (!proto) return;
    for (const n of names) {
      const original = proto[n];
      if (typeof original !== 'function') continue;
      proto[n] = function (...a) {
        log.draws.push(performance.now());
        return original.apply(this, a);
      };
    }
  };
  wrap(window.CanvasRenderingContext2D?.prototype, ['putImageData', 'drawImage']);
  wrap(window.WebGLRenderingContext?.prototype, ['texImage2D', 'texSubImage2D', 'drawArrays', 'drawElements']);
  wrap(window.WebGL2RenderingContext?.prototype, ['texImage2D', 'texSubImage2D', 'drawArrays', 'drawElements']);
  const frame = (t) => {
    log.frames.push(t);
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
}

// Clicks into an image set and back out, `rounds` times: for each release, the time to the
// first canvas draw after it, and whether that draw came in the first animation frame after it.
async function clickLatency(browser, rounds = 10, into = [100, 130], out = [10, 10]) {
  const view = await openSite(browser, site, { beforeLoad: (page) => page.evaluateOnNewDocument(instrument) });
  const latencies = [];
  const framesBetween = [];
  try {
    const r = await playSteps(view.page, 'sign-in', signIn);
    if (r.failure) throw new Error(r.failure);
    for (let i = 0; i < rounds * 2; ++i) {
      const [x, y] = i % 2 ? out : into;
      await settle(view.page);
      const before = await view.page.evaluate(() => ({ r: __latency.releases.length }));
      const at = windowPoint(await screenBox(view.page), x, y);
      await view.page.mouse.move(at.x, at.y);
      await view.page.mouse.down();
      await view.page.mouse.up();
      await settle(view.page);
      await new Promise((done) => setTimeout(done, 50));
      const m = await view.page.evaluate((n) => {
        const t = __latency.releases[n];
        const draw = __latency.draws.find((d) => d >= t);
        // Animation frames begun after the release up to the draw: 1 when the draw is in the first.
        return { t, draw, frames: __latency.frames.filter((f) => f > t && f <= draw).length };
      }, before.r);
      if (m.draw === undefined) throw new Error(`click ${i + 1} at (${x}, ${y}) drew nothing`);
      latencies.push(m.draw - m.t);
      framesBetween.push(m.frames);
    }
  } finally {
    await view.close();
  }
  const within = framesBetween.filter((f) => f <= 1).length;
  console.log(`click latency (release to the first canvas draw), ${latencies.length} clicks in and out of an image set: ` +
    `median ${ms(median(latencies))}, max ${ms(Math.max(...latencies))}; drawn in the first animation frame ` +
    `after the release: ${within} of ${latencies.length}`);
}

async function metricsOver(page, seconds) {
  const cdp = await page.createCDPSession();
  await cdp.send('Performance.enable');
  const get = async () => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
  const a = await get();
  await new Promise((r) => setTimeout(r, seconds * 1000));
  const b = await get();
  await cdp.detach();
  const d = (n) => ((b[n] ?? 0) - (a[n] ?? 0)) * 1000;
  return { task: d('TaskDuration'), script: d('ScriptDuration') };
}

// A lesson waiting for a click for 10 s against, over the same time, an empty page and the
// player's own page without its scripts (the same bar and canvas, nothing running), both served
// as the lesson is.
async function idleCpu(browser, seconds = 10) {
  const still = mkdtempSync(path.join(tmpdir(), 'pictutor-idle-'));
  writeFileSync(path.join(still, 'empty.html'), '<!DOCTYPE html><title>empty</title>\n');
  writeFileSync(path.join(still, 'still.html'),
    readFileSync(path.join(site, 'index.html'), 'utf8').replace(/<script[^>]*><\/script>/g, ''));
  const server = await serveSite(still);
  const quiet = {};
  try {
    for (const page of ['empty.html', 'still.html']) {
      const ctx = await browser.createBrowserContext();
      const p = await ctx.newPage();
      await p.setViewport(viewport);
      await p.goto(server.url + page);
      await new Promise((done) => setTimeout(done, 200));
      quiet[page] = await metricsOver(p, seconds);
      await ctx.close();
    }
  } finally {
    await server.close();
    rmSync(still, { recursive: true, force: true });
  }

  const view = await openSite(browser, site);
  let lesson;
  try {
    const r = await playSteps(view.page, 'sign-in', signIn);
    if (r.failure) throw new Error(r.failure);
    await new Promise((done) => setTimeout(done, 200));
    lesson = await metricsOver(view.page, seconds);
  } finally {
    await view.close();
  }
  const show = (m) => `task ${ms(m.task)}, script ${ms(m.script)}`;
  console.log(`idle CPU over ${seconds} s: lesson waiting for a click: ${show(lesson)}; ` +
    `empty page: ${show(quiet['empty.html'])}; the player's page without scripts: ${show(quiet['still.html'])}`);
}

const browser = await launchBrowser();
try {
  if (what === 'first-screen' || what === 'all') await firstScreen(browser);
  if (what === 'click-latency' || what === 'all') await clickLatency(browser);
  if (what === 'idle-cpu' || what === 'all') await idleCpu(browser);
} finally {
  await browser.close();
}
