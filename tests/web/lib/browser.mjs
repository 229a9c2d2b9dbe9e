// Chromium's headless shell under puppeteer-core, and a lesson page opened on a local server.
import path from 'node:path';
import { pathToFileURL } from 'node:url';

import puppeteer from 'puppeteer-core';

import { config } from './config.mjs';
import { serveSite } from './server.mjs';

export function launchBrowser() {
  return puppeteer.launch({
    executablePath: config.chromium,
    headless: 'shell',
    // Containers give /dev/shm little room; CI runs as root, where the sandbox cannot start.
    args: ['--no-sandbox', '--disable-dev-shm-usage'],
    protocolTimeout: 60_000,
  });
}

// Room for the desktop's first 4:3 window (1280 x 960) below the page's bar: a screen pixel is
// two CSS pixels across.
export const viewport = { width: 1280, height: 1024 };

// Serves `site` and opens its page in a context of its own (storage of its own); resolves when
// window.pictutor.started has. `errors` gathers the page's uncaught errors and console errors.
// `fromDisk` opens the site's index.html as a file (file://), as from a USB stick, with no server.
// `server` (from serveSite) and `context` open one more page where others are open (same origin,
// same storage: tabs of one browser); `device` emulates a phone or tablet (puppeteer's
// KnownDevices) instead of the desktop's viewport.
export async function openSite(browser, site, { context = null, server: shared = null, touch = false, device = null,
  beforeLoad, fromDisk = false } = {}) {
  const server = shared
    ? { url: shared.url, close: async () => {} }
    : fromDisk
      ? { url: pathToFileURL(path.join(site, 'index.html')).href, close: async () => {} }
      : await serveSite(site);
  const ctx = context ?? (await browser.createBrowserContext());
  const page = await ctx.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(`page error: ${e.stack ?? e.message}`));
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(`console error: ${m.text()}`);
  });
  if (device) await page.emulate(device);
  else await page.setViewport({ ...viewport, hasTouch: touch });
  if (beforeLoad) await beforeLoad(page);
  await page.goto(server.url, { waitUntil: 'load' });
  try {
    await started(page);
  } catch (e) {
    await page.close().catch(() => {});
    if (!context) await ctx.close().catch(() => {});
    await server.close();
    throw new Error(`${e.message}${errors.length ? `; the page said: ${errors.join('; ')}` : ''}`);
  }
  return {
    page,
    server,
    errors,
    close: async () => {
      await page.close().catch(() => {});
      if (!context) await ctx.close().catch(() => {});
      await server.close();
    },
  };
}

// Until the program runs; throws the page's message when the lesson could not be loaded.
export async function started(page) {
  await page.waitForFunction(() => !!(window.pictutor && window.pictutor.started), { timeout: 20_000 });
  const failure = await page.evaluate(() => window.pictutor.started.then(() => null, (e) => String(e?.message ?? e)));
  if (failure !== null) throw new Error(`the lesson did not start: ${failure}`);
}

export async function stulistOf(page) {
  return Buffer.from(await page.evaluate(async () => Array.from(await window.pictutor.stulist())));
}

export async function reportsOf(page) {
  const reports = await page.evaluate(() => window.pictutor.reports().map((r) => Array.from(r)));
  return reports.map((r) => Buffer.from(r));
}
