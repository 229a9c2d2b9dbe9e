// The player in the editor's "Try it" frame, played through real browser input: keys typed into
// the page (the frame has the focus), clicks at screen pixels of the frame's canvas.
import { screenBox, settle, windowPoint } from './player.mjs';

// The frame of the player once its program waits for the first input.
export async function tryFrame(page) {
  const frame = await (await page.waitForSelector('iframe.player-frame')).contentFrame();
  await frame.waitForFunction(() => window.pictutor && window.pictutor.idle(), { timeout: 30_000, polling: 100 })
    .catch(async (e) => {
      const said = await frame.$eval('#message', (m) => m.textContent).catch(() => '');
      throw new Error(`${e.message}; the player says: ${said}`);
    });
  return frame;
}

// Plays parsed .play steps (wait, type, key, click) in the frame.
export async function playInFrame(page, frame, steps) {
  const offset = await page.$eval('iframe.player-frame', (f) => {
    const r = f.getBoundingClientRect();
    return { x: r.left + f.clientLeft, y: r.top + f.clientTop };
  });
  const keyName = (k) => (k.kind === 'char' ? k.text : k.name[0].toUpperCase() + k.name.slice(1));
  for (const s of steps) {
    if (s.cmd === 'wait') {
      if (!(await settle(frame))) throw new Error(`line ${s.line}: the program did not wait for input`);
    } else if (s.cmd === 'type') {
      await page.keyboard.type(s.text);
    } else if (s.cmd === 'key') {
      for (const k of s.keys) await page.keyboard.press(keyName(k));
    } else if (s.cmd === 'click') {
      if (!(await settle(frame))) throw new Error(`line ${s.line}: the program did not wait for the click`);
      const at = windowPoint(await screenBox(frame), s.x, s.y);
      await page.mouse.click(at.x + offset.x, at.y + offset.y, { button: s.button });
    }
  }
}
