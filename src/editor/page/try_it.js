// "Try it": the lesson as it stands in the editor, unsaved changes and all, played by the
// program itself (the browser's player under player/) in a frame. The player keeps the class
// list of these runs in its own memory: the lesson's stulist.txt is never given or written.
import { decodeText, el, fileNames, newId, useStyles } from './view_parts.js';

const PLAYER = 'player/index.html?from=editor';
const isClassList = (name) => name.toLowerCase() === 'stulist.txt';

export function createTryItView(container, ctx) {
  useStyles();
  const { engine } = ctx;
  let frame = null;
  let runs = 0;

  const headingId = newId('try-heading');
  const status = el('p', { class: 'view-status', role: 'status', 'aria-live': 'polite' });
  const again = el('button', { type: 'button', text: 'Start again', onclick: () => start() });
  const stop = el('button', { type: 'button', text: 'Stop', onclick: () => end('Stopped.') });
  const holder = el('div', { class: 'try-frame' });
  const line = el('pre', { class: 'class-list-line', hidden: true });
  container.replaceChildren(el('div', { class: 'try-view' },
    el('h2', { id: headingId, text: 'Try it' }),
    el('p', { class: 'view-note', text: 'The lesson as it is now, unsaved changes included, played by the program. '
      + 'Click the screen or press Tab to reach it; Tab again leaves it. What these runs write in the class list '
      + 'is kept here only, never in the lesson\'s stulist.txt.' }),
    el('div', { class: 'try-actions' }, again, stop),
    status, holder, line));

  // The lesson's files now, the class list left out: the run starts a scratch one of its own.
  function lessonNow() {
    return fileNames(engine).filter((n) => !isClassList(n)).map((name) => ({ name, bytes: new Uint8Array(engine.readFile(name)) }));
  }

  function title() {
    return (ctx.info && (ctx.info.title || ctx.info.name)) || 'pictutor';
  }

  window.addEventListener('message', async (e) => {
    if (!frame || e.source !== frame.contentWindow || e.origin !== location.origin || !e.data) return;
    if (e.data.type === 'pictutor-ready') {
      frame.contentWindow.postMessage({ type: 'pictutor-lesson', title: title(), files: lessonNow() }, location.origin);
      status.textContent = 'The lesson is playing.';
    } else if (e.data.type === 'pictutor-ended') {
      const player = frame.contentWindow.pictutor;
      const bytes = player ? await player.stulist() : new Uint8Array(0);
      const text = bytes.length ? decodeText(engine, bytes) : '';
      line.textContent = text;
      line.hidden = !text;
      const said = e.data.status === 0
        ? (text ? 'The run ended. Its line of the class list, kept only here:' : 'The run ended; it wrote no class list line.')
        : `The program stopped with status ${e.data.status}; the player says why.`;
      status.textContent = said;
      ctx.announce(said);
    }
  });

  function end(said) {
    if (frame) frame.remove();
    frame = null;
    stop.disabled = true;
    if (said) status.textContent = said;
  }

  function start() {
    end('');
    line.hidden = true;
    runs += 1;
    frame = el('iframe', { src: PLAYER, title: `The lesson played by the program, run ${runs}`, class: 'player-frame' });
    holder.append(frame);
    stop.disabled = false;
    status.textContent = 'Starting the program…';
    frame.addEventListener('load', () => frame && frame.focus());
  }

  return {
    show() {
      start();
    },
    refresh() {},
  };
}
