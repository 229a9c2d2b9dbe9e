// The lesson's title (intro.txt) as the title screen shows it, and an image set's palette
// (STEM.pal): its 16 values, which entries the program draws its panels, answer row, texts and
// P/I/Q strip in, and the screen they give, both previewed by the engine.
import { colourRoles, egaColour, limits, paletteValues, splitLines, titleProblems, withPaletteValue } from './lesson_text.js';
import {
  changeFile, drawPreview, el, encodeText, fileNames, flushBeforeUndo, lessonFile, lostSentence, newId, previewCanvas,
  readText, sameBytes, setProblems, typingGroup,
  useStyles,
} from './view_parts.js';

const TITLE_FILE = 'intro.txt';

const ROLE_USES = {
  white: 'the answer row, the P/I/Q strip, question lines, the message line and the help window',
  black: 'the text area under the picture, every outline, label and letter, and the help text',
  middle: 'the answers panel, the help window\'s frame and buttons, and a box\'s outline when it is hit',
};

export function createTitleView(container, ctx) {
  useStyles();
  const { engine } = ctx;
  let titleName = TITLE_FILE;
  let shownTitle = null;
  let stem = 'TOP';

  const headingId = newId('title-heading');
  const titleId = newId('title-text');
  const status = el('p', { class: 'view-status', role: 'status', 'aria-live': 'polite' });
  const titleArea = el('textarea', { id: titleId, rows: limits.titleLinesRead, cols: limits.titleLineChars + 2,
    spellcheck: 'false', class: 'dos-text' });
  const titleProblemsList = el('ul', { class: 'problems', 'aria-live': 'polite', hidden: true });
  const titleCanvas = previewCanvas('The title screen as the program draws it');
  const titleNote = el('p', { class: 'preview-note' });

  const stemId = newId('palette-stem');
  const stemChoice = el('select', { id: stemId, onchange: () => { paletteGroup.flush(); stem = stemChoice.value; drawPalette(true); } });
  const entries = el('ol', { class: 'palette-entries', start: '0' });
  const roles = el('dl', { class: 'palette-roles' });
  const paletteCanvas = previewCanvas('The image set\'s screen in this palette, as the program draws it');
  const paletteNote = el('p', { class: 'preview-note' });
  const paletteSection = el('div', { class: 'palette' },
    el('h3', { id: `${stemId}-heading`, text: 'Palette and the colours the program draws in' }),
    el('label', { for: stemId, text: 'Image set ' }), stemChoice,
    el('div', { class: 'palette-columns' },
      el('div', {}, entries, roles),
      el('div', {}, paletteCanvas, paletteNote)));

  container.replaceChildren(el('div', { class: 'title-view' },
    el('h2', { id: headingId, text: 'Title and palette' }),
    status,
    el('div', { class: 'title' },
      el('h3', { text: 'Title screen' }),
      el('div', { class: 'title-columns' },
        el('div', {},
          el('label', { for: titleId, text: `Title (${TITLE_FILE}): the first line large, the next two under it` }),
          titleArea, titleProblemsList),
        el('div', {}, titleCanvas, titleNote))),
    paletteSection));

  const titleGroup = typingGroup(() => commitTitle());
  const paletteGroup = typingGroup(() => commitPalette());
  flushBeforeUndo(container, () => [titleGroup, paletteGroup]);

  function commitTitle() {
    const { bytes, lost } = encodeText(engine, titleArea.value);
    status.textContent = lostSentence(lost);
    if (lost.length) return;
    shownTitle = titleArea.value;
    changeFile(ctx, 'Type in the title', titleName, bytes);
  }

  titleArea.addEventListener('input', () => {
    setProblems(titleProblemsList, titleProblems(splitLines(titleArea.value).lines));
    status.textContent = lostSentence(encodeText(engine, titleArea.value).lost);
    titleGroup.poke();
  });

  function loadTitle() {
    titleName = lessonFile(engine, TITLE_FILE) ?? TITLE_FILE;
    const text = readText(engine, titleName);
    if (text !== null && text !== shownTitle) {
      titleArea.value = text;
      shownTitle = text;
    }
    setProblems(titleProblemsList, titleProblems(splitLines(titleArea.value).lines));
    titleNote.textContent = text === null ? `${TITLE_FILE} does not exist yet: type the title to make it.`
      : drawPreview(titleCanvas, engine, { screen: 'title' });
  }

  // ---- The palette ----

  const palName = () => lessonFile(engine, `${stem}.pal`);
  const inputs = [];
  for (let i = 0; i < 16; ++i) {
    const id = newId('palette-entry');
    const swatch = el('span', { class: 'swatch', 'aria-hidden': 'true' });
    const input = el('input', { id, type: 'number', min: '0', max: '63', step: '1', inputmode: 'numeric' });
    const role = el('span', { class: 'entry-role' });
    input.addEventListener('input', () => {
      if (valid(input)) paletteGroup.poke();
      input.setAttribute('aria-invalid', String(!valid(input)));
    });
    entries.append(el('li', { class: 'palette-entry' }, el('label', { for: id, text: `Entry ${i}` }), input, swatch, role));
    inputs.push({ input, swatch, role });
  }

  function valid(input) {
    return /^\d+$/.test(input.value) && Number(input.value) <= 63;
  }

  function commitPalette() {
    const name = palName();
    if (!name) return;
    let bytes = new Uint8Array(engine.readFile(name));
    const values = paletteValues(bytes);
    inputs.forEach(({ input }, i) => {
      if (valid(input) && Number(input.value) !== values[i]) bytes = withPaletteValue(bytes, i, Number(input.value));
    });
    if (!sameBytes(bytes, new Uint8Array(engine.readFile(name)))) changeFile(ctx, `Palette of ${stem}`, name, bytes);
    drawPalette(false);
  }

  function drawPalette(all) {
    const stems = fileNames(engine).filter((n) => /\.pal$/i.test(n)).map((n) => n.slice(0, -4)).sort();
    if (!stems.includes(stem)) stem = stems.includes('TOP') ? 'TOP' : (stems[0] ?? stem);
    if (stemChoice.options.length !== stems.length || [...stemChoice.options].some((o, i) => o.value !== stems[i])) {
      stemChoice.replaceChildren(...stems.map((s) => el('option', { value: s, text: s })));
    }
    stemChoice.value = stem;
    const name = palName();
    paletteSection.hidden = !name;
    if (!name) return;
    const values = paletteValues(new Uint8Array(engine.readFile(name)));
    const r = colourRoles(values);
    inputs.forEach(({ input, swatch, role }, i) => {
      if (all || document.activeElement !== input) input.value = String(values[i]);
      swatch.style.background = egaColour(r.shown[i]);
      const said = [];
      if (i === r.white) said.push('light');
      if (i === r.black) said.push('dark');
      if (i === r.middle) said.push('accent');
      if (r.shown[i] !== values[i]) said.push(`shown as ${r.shown[i]}`);
      role.textContent = said.join(', ');
    });
    roles.replaceChildren(
      ...[['white', 'Light'], ['black', 'Dark'], ['middle', 'Accent']].flatMap(([key, label]) => [
        el('dt', {}, el('span', { class: 'swatch', 'aria-hidden': 'true', style: null }), `${label}: entry ${r[key]}`),
        el('dd', { text: ROLE_USES[key] }),
      ]));
    roles.querySelectorAll('dt .swatch').forEach((s, n) => { s.style.background = egaColour(r.shown[[r.white, r.black, r.middle][n]]); });
    paletteNote.textContent = drawPreview(paletteCanvas, engine, { screen: 'image_set', stem });
  }

  function load() {
    loadTitle();
    drawPalette(false);
  }

  const visible = () => container.getClientRects().length > 0;
  if (ctx.state.onChange) ctx.state.onChange(() => { if (visible()) load(); });

  return {
    show(target) {
      titleGroup.flush();
      paletteGroup.flush();
      if (target.stem) stem = target.stem;
      shownTitle = null;
      load();
      drawPalette(true);
    },
    refresh() {
      load();
    },
  };
}
