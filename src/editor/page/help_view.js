// An image set's help (STEM.hlp): its text typed in plain text, and each page as the help
// viewer shows it when the student pages down with PgDn, previewed by the engine.
import { helpPages, helpProblems, limits, splitLines } from './lesson_text.js';
import {
  changeFile, drawPreview, el, encodeText, flushBeforeUndo, lessonFile, lostSentence, newId, previewCanvas,
  readText, setProblems, typingGroup,
  useStyles,
} from './view_parts.js';

export function createHelpView(container, ctx) {
  useStyles();
  const { engine } = ctx;
  let stem = null;
  let fileName = null;
  let shownText = null;
  let page = 0;

  const headingId = newId('help-heading');
  const textId = newId('help-text');
  const heading = el('h2', { id: headingId });
  const status = el('p', { class: 'view-status', role: 'status', 'aria-live': 'polite' });
  const missing = el('div', { class: 'missing-file', hidden: true });
  const textArea = el('textarea', { id: textId, rows: 20, cols: limits.helpLineChars + 2, spellcheck: 'false', class: 'dos-text' });
  const editor = el('div', { class: 'help-editor' }, el('label', { for: textId, text: 'Help text, one line of the window a line' }),
    textArea);
  const problems = el('ul', { class: 'problems', 'aria-live': 'polite', hidden: true });
  const pageLabel = el('p', { class: 'page-label', 'aria-live': 'polite' });
  const before = el('button', { type: 'button', text: 'Page before', onclick: () => turn(-1) });
  const next = el('button', { type: 'button', text: 'Next page (PgDn)', onclick: () => turn(1) });
  const canvas = previewCanvas('The help window as the program draws it');
  const previewNote = el('p', { class: 'preview-note' });
  container.replaceChildren(el('div', { class: 'help-view' },
    heading,
    el('p', { class: 'view-note', text: `The window shows ${limits.helpFirstPage} lines first, then ${limits.helpPage} at each PgDn; `
      + `a line keeps ${limits.helpLineChars} characters and ${limits.helpColumns} fit inside the frame.` }),
    status, missing,
    el('div', { class: 'help-columns' },
      el('div', {}, editor, problems),
      el('div', { class: 'help-preview' }, el('div', { class: 'page-turn' }, before, pageLabel, next), canvas, previewNote))));

  const group = typingGroup(() => commit('Type in the help'));
  flushBeforeUndo(container, () => [group]);

  function commit(label) {
    const { bytes, lost } = encodeText(engine, textArea.value);
    status.textContent = lostSentence(lost);
    if (lost.length) return false;
    shownText = textArea.value;
    changeFile(ctx, label, fileName, bytes);
    return true;
  }

  // The viewer's own paging, as the engine runs it (the page's rule where there is no engine).
  function pages() {
    const count = splitLines(textArea.value).lines.length;
    return engine.helpPages ? engine.helpPages(count) : helpPages(count);
  }

  function drawPage() {
    const all = pages();
    page = Math.max(0, Math.min(page, all.length - 1));
    const { first, last } = all[page];
    pageLabel.textContent = `Page ${page + 1} of ${all.length}` + (last > first ? `: lines ${first + 1} to ${last}` : ': no lines');
    before.disabled = page === 0;
    next.disabled = page === all.length - 1;
    previewNote.textContent = lessonFile(engine, fileName) ? drawPreview(canvas, engine, { screen: 'help', stem, page }) : '';
  }

  function turn(by) {
    page += by;
    drawPage();
  }

  textArea.addEventListener('input', () => {
    const { lines } = splitLines(textArea.value);
    setProblems(problems, helpProblems(lines));
    status.textContent = lostSentence(encodeText(engine, textArea.value).lost);
    group.poke();
  });

  function makeFile() {
    textArea.value = '';
    if (!commit(`New help ${fileName}`)) return;
    load();
    textArea.focus();
    ctx.announce(`${fileName} made.`);
  }

  function load() {
    fileName = lessonFile(engine, `${stem}.hlp`) ?? `${stem}.hlp`;
    heading.textContent = `Help of ${stem} (${fileName})`;
    const text = readText(engine, fileName);
    missing.hidden = text !== null;
    editor.hidden = text === null;
    if (text === null) {
      shownText = null;
      missing.replaceChildren(el('p', { text: `${fileName} does not exist yet: the "I" box opens it.` }),
        el('button', { type: 'button', text: `Make ${fileName}`, onclick: makeFile }));
    } else if (text !== shownText) {
      textArea.value = text;
      shownText = text;
    }
    setProblems(problems, helpProblems(splitLines(textArea.value).lines));
    drawPage();
  }

  // Undo, redo and the other views' changes reach this one while it is shown.
  const visible = () => container.getClientRects().length > 0;
  if (ctx.state.onChange) ctx.state.onChange(() => { if (visible()) load(); });

  return {
    show(target) {
      group.flush();
      if (target.stem !== stem) shownText = null;
      stem = target.stem;
      page = Number.isInteger(target.page) ? target.page : 0;
      load();
    },
    refresh() {
      if (stem !== null) load();
    },
  };
}
