// Plays parsed .play steps in the page through real browser input (puppeteer's mouse, keyboard
// and touchscreen on the canvas), waiting as pictutor-play waits: mouse steps and checks first
// let the program take what came before; keys are typed ahead.
import { existsSync, readFileSync, writeFileSync } from 'node:fs';

import { namedKeys, scriptMessage, screenHeight, screenWidth } from './script.mjs';
import { readPng, writePng } from './png.mjs';

export const defaultBoundMs = 5000;

// Until the program waits for input with everything taken in (or has ended), polled between
// animation frames; false when `bound` ms pass first.
export async function settle(page, bound = defaultBoundMs) {
  return page.evaluate(async (bound) => {
    const start = performance.now();
    for (;;) {
      if (window.pictutor.idle()) return true;
      if (performance.now() - start > bound) return false;
      await new Promise((r) => requestAnimationFrame(r));
    }
  }, bound);
}

// Where the screen's pixels lie in the window: the canvas's content box, fitted as its
// object-fit places the 640 x 350 backing store; `origin` is where the window the page maps
// from begins (the canvas's container), as the page counts positions in whole pixels from it.
export async function screenBox(page) {
  return page.evaluate(() => {
    const c = document.getElementById('screen');
    const r = c.getBoundingClientRect();
    const s = getComputedStyle(c);
    const px = (v) => parseFloat(v) || 0;
    let left = r.left + px(s.borderLeftWidth) + px(s.paddingLeft);
    let top = r.top + px(s.borderTopWidth) + px(s.paddingTop);
    let width = r.right - px(s.borderRightWidth) - px(s.paddingRight) - left;
    let height = r.bottom - px(s.borderBottomWidth) - px(s.paddingBottom) - top;
    if (s.objectFit === 'contain') {
      // The 4:3 picture inside the box.
      const w = Math.min(width, (height * 4) / 3);
      const h = (w * 3) / 4;
      left += (width - w) / 2;
      top += (height - h) / 2;
      width = w;
      height = h;
    }
    const parent = (c.offsetParent ?? document.documentElement).getBoundingClientRect();
    return { left, top, width, height, originX: parent.left, originY: parent.top };
  });
}

// The window position (whole CSS pixels, as mouse events carry them) over screen pixel (x, y):
// the point nearest the pixel's centre that maps back to (x, y) as the desktop's window_mapping
// maps a window point (its centre) to a screen pixel.
export function windowPoint(box, x, y) {
  const axis = (v, start, size, count, origin = 0) => {
    const back = (w) => Math.floor(((Math.floor(w - origin) + 0.5 - (start - origin)) * count) / size);
    const centre = start + ((v + 0.5) * size) / count;
    const nearest = Math.round(centre - 0.5);  // its own centre, w + 0.5, nearest the pixel's
    for (const w of [nearest, nearest - 1, nearest + 1, nearest - 2, nearest + 2]) {
      if (back(w) === v) return w;
    }
    throw new Error(`no window position shows screen ${count === screenWidth ? 'x' : 'y'} ${v}: pixels too small`);
  };
  return {
    x: axis(x, box.left, box.width, screenWidth, box.originX),
    y: axis(y, box.top, box.height, screenHeight, box.originY),
  };
}

// The browser keys that give a script key: [{key} | {ctrl: letter} | {text}].
function browserKeys(k) {
  switch (k.kind) {
    case 'char':
      return [{ text: k.text }];
    case 'named':
      return [{ key: namedKeys[k.name].browser }];
    case 'fkey':
      return [{ key: `F${k.n}` }];
    case 'ctrl':
      return [{ ctrl: k.letter }];
    case 'hex': {
      const named = Object.values(namedKeys).find((n) => n.value === k.value);
      if (named) return [{ key: named.browser }];
      return null;
    }
    default:
      return null;
  }
}

// A character as a key press: US-layout characters through puppeteer's keyboard, others as the
// key event a browser gives for a character of another layout.
async function typeCharacter(page, cdp, ch) {
  if (ch === '\t') return page.keyboard.press('Tab');
  if (ch === '\r' || ch === '\n') return page.keyboard.press('Enter');
  if (ch === ' ') return page.keyboard.press('Space');
  if (ch.length === 1 && ch.charCodeAt(0) >= 33 && ch.charCodeAt(0) <= 126) return page.keyboard.press(ch);
  await cdp.send('Input.dispatchKeyEvent', { type: 'keyDown', key: ch, text: ch, unmodifiedText: ch });
  await cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', key: ch });
}

// Compares the page's screen with a native snapshot; null when equal, else a message naming
// the first differing pixel, with the browser's image written beside the expected file.
// The native snapshot has the mouse cursor drawn in, as the canvas shows it, while frameRGBA()
// has none. So the canvas as shown must equal the snapshot exactly, and frameRGBA() must equal
// it wherever the canvas shows no cursor (where canvas and frame agree). A page whose canvas
// cannot be read back is held to frameRGBA() alone, outside the cursor's reach around `pointer`.
export async function compareFrame(page, expectedFile, pointer) {
  if (!existsSync(expectedFile)) return `no native snapshot ${expectedFile}`;
  const want = readPng(readFileSync(expectedFile)).rgba;
  const { frame, shown } = await screensOf(page);
  const stem = expectedFile.replace(/\.png$/, '');
  const same = (a, b, p) => a[p * 4] === b[p * 4] && a[p * 4 + 1] === b[p * 4 + 1] && a[p * 4 + 2] === b[p * 4 + 2];
  const rgb = (a, p) => `${a[p * 4]},${a[p * 4 + 1]},${a[p * 4 + 2]}`;
  const firstDifference = (got, skip) => {
    for (let p = 0; p < screenWidth * screenHeight; ++p) if (!same(got, want, p) && !skip(p)) return p;
    return -1;
  };
  const report = (what, got, p, suffix) => {
    const out = `${stem}.${suffix}.png`;
    writeFileSync(out, writePng(screenWidth, screenHeight, got));
    return `${what} differs from ${expectedFile} first at (${p % screenWidth}, ${Math.floor(p / screenWidth)}): ` +
      `browser ${rgb(got, p)}, native ${rgb(want, p)} (the browser's in ${out})`;
  };
  if (frame.length !== want.length) return `frameRGBA() has ${frame.length} bytes, the snapshot ${want.length / 4} pixels`;
  if (shown) {
    const p = firstDifference(shown, () => false);
    if (p >= 0) return report('the canvas', shown, p, 'canvas');
    const q = firstDifference(frame, (i) => !same(shown, frame, i));
    return q >= 0 ? report('frameRGBA()', frame, q, 'frame') : null;
  }
  const reach = (i) => {
    const x = i % screenWidth;
    const y = Math.floor(i / screenWidth);
    return pointer && Math.abs(x - pointer.x) <= 15 && Math.abs(y - pointer.y) <= 15;
  };
  const p = firstDifference(frame, reach);
  return p >= 0 ? report('frameRGBA()', frame, p, 'frame') : null;
}

// frameRGBA(), and the screen as shown (the page's shownRGBA() if it has one, else the canvas
// read back once the page has drawn what it was told of; null when neither can be had).
async function screensOf(page) {
  const r = await page.evaluate(async () => {
    const base64 = (bytes) => {
      let binary = '';
      for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      return btoa(binary);
    };
    // The page draws at the animation frame after a change.
    for (let i = 0; i < 2; ++i) await new Promise((done) => requestAnimationFrame(done));
    const canvas = document.getElementById('screen');
    let shown = typeof window.pictutor.shownRGBA === 'function' ? window.pictutor.shownRGBA() : null;
    const ctx = shown ? null : canvas.getContext('2d');
    if (ctx) shown = ctx.getImageData(0, 0, canvas.width, canvas.height).data;
    return { frame: base64(window.pictutor.frameRGBA()), shown: shown && base64(shown) };
  });
  const bytes = (b) => new Uint8Array(Buffer.from(b, 'base64'));
  return { frame: bytes(r.frame), shown: r.shown && bytes(r.shown) };
}

// The window position nearest screen pixel (x, y)'s centre, for screens so small that a CSS
// pixel covers more than one of the screen's (a phone's): a finger cannot aim finer anyway.
function nearestWindowPoint(box, x, y) {
  try {
    return windowPoint(box, x, y);
  } catch {
    return {
      x: Math.round(box.left + ((x + 0.5) * box.width) / screenWidth),
      y: Math.round(box.top + ((y + 0.5) * box.height) / screenHeight),
    };
  }
}

// Touch alone, as a student with a phone or tablet: what is typed goes through the page's text
// field as a touch screen's keyboard types (text inserted, no key events), Enter is the field's
// button, tapped; a right click is a finger held still (`right: 'long-press'`) or a tap of two
// fingers (`right: 'two-finger'`).
function touchInput(page, cdp, bound) {
  const tap = async (selector) => {
    const box = await (await page.$(selector)).boundingBox();
    await page.touchscreen.tap(box.x + box.width / 2, box.y + box.height / 2);
  };
  const typing = async (what) => {
    try {
      await page.waitForFunction(() => window.pictutor.wantsText(), { timeout: bound, polling: 'raf' });
    } catch {
      return `${what}: the page offers no text field within ${bound} ms (the program is not waiting for typing)`;
    }
    return null;
  };
  return {
    async type(text) {
      const e = await typing('type');
      if (e) return e;
      if (!(await page.evaluate(() => document.activeElement?.id === 'typed'))) await tap('#typed');
      await cdp.send('Input.insertText', { text });
      return null;
    },
    async enter() {
      const e = await typing('key Enter');
      if (e) return e;
      await tap('#typed-enter');
      return null;
    },
    async rightClick(at, how) {
      const p = { x: at.x, y: at.y };
      if (how === 'two-finger') {
        await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ ...p, id: 0 }, { x: p.x + 40, y: p.y, id: 1 }] });
      } else {
        await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ ...p, id: 0 }] });
        await new Promise((r) => setTimeout(r, 700));  // held past the long press
      }
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
    },
  };
}

// Plays `steps` of script `name`. Options: bound (every wait's default bound), touch (left
// clicks as taps), touchOnly ({right: 'long-press' | 'two-finger'}: everything by touch, see
// touchInput), onStep(step) after each step. Resolves to {status, failure, pointer}: `failure`
// a script message as pictutor-play would print it, or null.
export async function playSteps(page, name, steps, { bound = defaultBoundMs, touch = false, touchOnly = null, onStep } = {}) {
  const cdp = await page.createCDPSession();
  const fingers = touchOnly && touchInput(page, cdp, bound);
  let pointer = null;
  const ended = () => page.evaluate(() => window.pictutor.status() !== null);
  const refused = async (what) => {
    const status = await page.evaluate(() => window.pictutor.status());
    return status === null ? null : `${what}: the program has already ended with status ${status}`;
  };
  const settled = async (what, ms = bound) =>
    (await settle(page, ms)) ? null : `${what}: timed out after ${ms} ms waiting for the program to take its input`;

  const run = async (s) => {
    switch (s.cmd) {
      case 'type': {
        const e = await refused('type');
        if (e) return e;
        if (fingers) return fingers.type(s.text);
        for (const ch of s.text) await typeCharacter(page, cdp, ch);
        return null;
      }
      case 'key': {
        const e = await refused('key');
        if (e) return e;
        for (const k of s.keys) {
          if (fingers) {
            const f = k.kind === 'char' ? await fingers.type(k.text)
              : k.kind === 'named' && k.name.toLowerCase() === 'enter' ? await fingers.enter()
                : `key: no touch gives "${k.word}"`;
            if (f) return f;
            continue;
          }
          const presses = browserKeys(k);
          if (!presses) return `key: no browser key gives "${k.word}"`;
          for (const p of presses) {
            if (p.text !== undefined) await typeCharacter(page, cdp, p.text);
            else if (p.key) await page.keyboard.press(p.key);
            else {
              await page.keyboard.down('Control');
              await page.keyboard.press(`Key${p.ctrl.toUpperCase()}`);
              await page.keyboard.up('Control');
            }
          }
        }
        return null;
      }
      case 'move':
      case 'press':
      case 'release':
      case 'click': {
        const e = (await settled(s.cmd)) || (await refused(s.cmd));
        if (e) return e;
        const box = await screenBox(page);
        const at = fingers ? nearestWindowPoint(box, s.x, s.y) : windowPoint(box, s.x, s.y);
        pointer = { x: s.x, y: s.y };
        if (s.cmd === 'click' && (touch || fingers) && s.button === 'left') {
          await page.touchscreen.tap(at.x, at.y);
          return null;
        }
        if (fingers) {
          if (s.cmd !== 'click' || s.button !== 'right') return `${s.cmd}: no touch gives a ${s.button} ${s.cmd}`;
          await fingers.rightClick(at, touchOnly.right);
          return null;
        }
        await page.mouse.move(at.x, at.y);
        if (s.cmd === 'press' || s.cmd === 'click') await page.mouse.down({ button: s.button });
        if (s.cmd === 'release' || s.cmd === 'click') await page.mouse.up({ button: s.button });
        return null;
      }
      case 'wait':
        return settled('wait', s.timeoutMs ?? bound);
      case 'snapshot': {
        const e = await settled('snapshot');
        if (e) return e;
        const d = await compareFrame(page, s.shot, pointer);
        return d && `snapshot: ${d}`;
      }
      case 'expect': {
        const e = await settled('expect');
        if (e) return e;
        const rows = await page.evaluate(() => window.pictutor.consoleLines());
        if (rows.some((r) => r.includes(s.text))) return null;
        const shown = rows.map((r, i) => [i + 1, r.trimEnd()]).filter(([, r]) => r);
        return `expect: no console row contains "${s.text}"; ` +
          (shown.length ? 'the console shows:' + shown.map(([i, r]) => `\n  row ${i}: ${r}`).join('') : 'the console is blank');
      }
      case 'expect-at': {
        const e = await settled('expect-at');
        if (e) return e;
        const rows = await page.evaluate(() => window.pictutor.consoleLines());
        const from = [...(rows[s.row - 1] ?? '')].slice(s.column - 1).join('');
        if (from.startsWith(s.text)) return null;
        return `expect-at: column ${s.column}, row ${s.row} reads "${from.trimEnd()}", expected "${s.text}"`;
      }
      case 'expect-pixel': {
        const e = await settled('expect-pixel');
        if (e) return e;
        const shown = await page.evaluate((x, y) => window.pictutor.pixelIndex(x, y), s.x, s.y);
        return shown === s.index ? null : `expect-pixel: (${s.x}, ${s.y}) shows index ${shown}, expected ${s.index}`;
      }
      case 'expect-exit': {
        const status = await page.evaluate(async (bound) => {
          const start = performance.now();
          while (window.pictutor.status() === null && performance.now() - start <= bound)
            await new Promise((r) => requestAnimationFrame(r));
          return window.pictutor.status();
        }, bound);
        if (status === null) return `expect-exit: the program still runs after ${bound} ms`;
        return status === s.status ? null : `expect-exit: the program ended with status ${status}, expected ${s.status}`;
      }
      default:
        return `no such command ${s.cmd}`;
    }
  };

  try {
    for (const s of steps) {
      const failure = await run(s);
      if (failure) return { status: null, failure: scriptMessage(name, s.line, failure), pointer };
      if (onStep) await onStep(s);
    }
    // As pictutor-play: the last input gets its effect before the end.
    await settle(page, bound);
    const status = (await ended()) ? await page.evaluate(() => window.pictutor.status()) : 0;
    return { status, failure: null, pointer };
  } finally {
    await cdp.detach().catch(() => {});
  }
}
