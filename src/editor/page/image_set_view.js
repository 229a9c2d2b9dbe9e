// An image set: its screen as the program draws it, its boxes over it (box_editor.js), the
// list of boxes and a form of the selected one kept in step with the drawing, what each box
// opens under DOS's names, and a picture for a new image set or this one from a photo.
import { boxesOf, boxProblems, CURSOR, dosStem, encodeDat, hasImageSet, imageSetStems, MAX_BOXES, nameProblem, PICTURE, recordZero, setFile } from './box_records.js';
import { createBoxEditor } from './box_editor.js';
import { describeImport, importChoices, importPicture } from './photo_import.js';
import { previewImage, previewMessage } from './preview_cache.js';

const PAUSE_MS = 800;

function el(tag, props = {}, ...kids) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(props)) {
    if (k === 'class') e.className = v;
    else if (k === 'text') e.textContent = v;
    else if (k.startsWith('aria-') || k === 'role' || k === 'for') e.setAttribute(k, v);
    else e[k] = v;
  }
  e.append(...kids);
  return e;
}

export function createImageSetView(container, ctx) {
  const { state, engine, navigate, announce } = ctx;
  let stem = null;
  let selected = 0;
  let pauseTimer = null;

  // ---- Layout ----
  const title = el('h2');
  const zoom = el('select', { id: 'set-zoom' },
    el('option', { value: '1', text: '1× (640 × 350)' }), el('option', { value: '2', text: '2×' }), el('option', { value: '3', text: '3×' }));
  zoom.value = '2';
  const toMap = el('button', { type: 'button', text: 'Map' });
  const toHelp = el('button', { type: 'button', text: 'Help pages' });
  const head = el('div', { class: 'set-head' }, title, el('label', { for: 'set-zoom', text: 'Zoom' }), zoom, toHelp, toMap);

  const stage = el('div', { class: 'stage' });
  const pointer = el('p', { class: 'pointer', id: 'set-pointer' });
  const keysHelp = el('p', { class: 'keys-help', id: 'set-keys', text:
    'Drag on the picture to draw a box, drag a box to move it, its handles to resize it. With the picture focused: ' +
    'arrows move the selected box 1 pixel (with Shift, 8); Alt with arrows moves its right or bottom edge (Alt+Shift, 8); ' +
    '1 to 9 select a box; Delete removes it; Escape lets it go.' });
  const said = el('p', { role: 'status', id: 'set-status' });
  const missing = el('div', { class: 'problem-text' });

  const count = el('p', { id: 'box-count' });
  const list = el('ul', { class: 'box-list', role: 'listbox', tabIndex: 0, 'aria-labelledby': 'box-count' });
  const addBox = el('button', { type: 'button', id: 'box-add', text: 'New box' });
  const limit = el('p', { class: 'limit', id: 'box-limit' });

  const nameInput = el('input', { id: 'box-name', autocomplete: 'off', spellcheck: false, maxLength: 14 });
  const kindSub = el('input', { type: 'radio', name: 'box-kind', id: 'box-kind-sub', value: 'sub' });
  const kindQue = el('input', { type: 'radio', name: 'box-kind', id: 'box-kind-que', value: 'question' });
  const edges = {};
  const edgeGrid = el('div', { class: 'edges' });
  for (const [k, text] of [['x1', 'Left (x1b)'], ['y1', 'Top (y1b)'], ['x2', 'Right (x2b)'], ['y2', 'Bottom (y2b)']]) {
    edges[k] = el('input', { type: 'number', id: `box-${k}`, min: -32768, max: 32767, step: 1 });
    edgeGrid.append(el('label', { for: `box-${k}` }, text, edges[k]));
  }
  const opens = el('p', { class: 'opens', role: 'status', id: 'box-opens' });
  const clash = el('p', { class: 'clash', role: 'status', id: 'box-clash' });
  const problems = el('ul', { class: 'problem-text', id: 'box-problems' });
  const nameProblemText = el('p', { class: 'problem-text', id: 'box-name-problem', role: 'status' });
  nameInput.setAttribute('aria-describedby', 'box-name-problem box-opens box-clash');
  const openTarget = el('button', { type: 'button' });
  const deleteBox = el('button', { type: 'button', text: 'Delete box' });
  const useExisting = el('select', { id: 'box-use' });
  const useButton = el('button', { type: 'button', text: 'Use it' });
  const existingRow = el('p', {}, el('label', { for: 'box-use', text: 'Or open an image set the lesson has' }), useExisting, useButton);
  const makeChoices = importChoices('A picture for the new image set');
  const makeButton = el('button', { type: 'button', class: 'primary' });
  const makeResult = el('p', { role: 'status' });
  const makeSection = el('div', {}, makeChoices.element, makeButton, makeResult);

  const form = el('form', { class: 'box-form', 'aria-label': 'The selected box' },
    el('fieldset', {}, el('legend', { text: 'Name and kind' }),
      el('p', {}, el('label', { for: 'box-name', text: 'Name' }), nameInput),
      nameProblemText,
      el('p', {}, el('label', { for: 'box-kind-sub' }, kindSub, ' opens an image set'), el('label', { for: 'box-kind-que' }, kindQue, ' asks questions'))),
    el('fieldset', {}, el('legend', { text: 'Edges, in the picture\'s pixels' }), edgeGrid),
    opens, clash, problems,
    el('p', {}, openTarget, ' ', deleteBox),
    existingRow, makeSection);
  form.addEventListener('submit', (e) => e.preventDefault());
  const noBox = el('p', { class: 'placeholder', text: 'No box selected: draw one on the picture, or choose one in the list.' });

  const replaceChoices = importChoices('A new picture for this image set');
  const replaceButton = el('button', { type: 'button', text: 'Replace the picture' });
  const replaceResult = el('p', { role: 'status' });
  const replace = el('details', {}, el('summary', { text: 'Replace the picture from a photo' }), replaceChoices.element, replaceButton, replaceResult);

  const side = el('div', { class: 'box-side' }, count, list, el('p', {}, addBox), limit, form, noBox);
  const left = el('div', {}, stage, pointer, keysHelp, said, replace);
  const body = el('div', { class: 'set-body' }, left, side);
  container.append(head, missing, body);

  // ---- The model the drawing works on ----
  const datName = () => setFile(state, stem, 'dat');
  const records = () => {
    const r = boxesOf(engine, state, stem);
    return r.length ? r : [recordZero(stem)];
  };

  function commit(label, next, { select, merge = null, key = false, isNew = false } = {}) {
    // a box drawn gets a name of its own at once
    next = next.map((b) => (b.name ? b : { ...b, name: freeName(next) }));
    if (select !== undefined) selected = Math.max(0, Math.min(select, next.length - 1));
    // the change redraws through the shell's refresh; no change, no refresh
    if (!state.change(label, [{ name: datName(), bytes: encodeDat(engine, next) }], { merge }) || container.hidden) update();
    if (!merge) state.seal();
    const b = next[selected];
    if (isNew && b) announce(`Box ${selected} drawn from ${b.x1}, ${b.y1} to ${b.x2}, ${b.y2}. Name it in the form.`);
    else if (key && b) said.textContent = `Box ${selected} ${b.name}: ${b.x1}, ${b.y1} to ${b.x2}, ${b.y2}`;
  }

  const editor = createBoxEditor(stage, {
    image: () => previewImage(ctx, stem),
    boxes: records,
    selected: () => selected,
    select(i) {
      selected = i;
      update();
    },
    commit,
    pointer(x, y) {
      if (x === null) {
        pointer.textContent = '';
        return;
      }
      const where = x > PICTURE.right || y > PICTURE.bottom ? 'beyond the picture'
        : x > CURSOR.right || y > CURSOR.bottom ? 'in the picture, where the cursor never goes' : 'in the picture';
      pointer.textContent = `x ${x}, y ${y} (${where})`;
    },
    refused(text) {
      said.textContent = text;
      announce(text);
    },
  });
  editor.canvas.setAttribute('role', 'application');
  editor.canvas.setAttribute('aria-roledescription', 'picture with boxes');
  editor.canvas.setAttribute('aria-describedby', 'set-keys set-status');

  // ---- Keeping the form, the list and the drawing in step ----
  function freeName(boxes) {
    const taken = new Set(boxes.map((b) => b.name.toUpperCase()));
    for (let n = 1; ; n++) if (!taken.has(`BOX${n}`)) return `BOX${n}`;
  }

  function setValue(input, v) {
    if (document.activeElement === input && input.value !== '' && Number(input.value) === v) return;
    if (input.value !== String(v)) input.value = String(v);
  }

  function update() {
    if (!stem) return;
    const all = records();
    const boxes = all.slice(1);
    if (selected > boxes.length) selected = boxes.length;
    const exists = hasImageSet(state, stem);
    missing.textContent = exists ? '' : `The lesson has no image set ${stem} yet.`;
    const msg = previewMessage(stem);
    if (exists && msg) missing.textContent = `The program said: ${msg}`;

    // the list
    const offered = Math.min(boxes.length, MAX_BOXES);
    count.textContent = `Boxes: ${offered} of ${MAX_BOXES}`;
    list.replaceChildren(...boxes.map((b, i) => {
      const li = el('li', { role: 'option', id: `box-option-${i + 1}`,
        text: `${i + 1}. ${b.name}: ${b.sub ? 'image set' : 'questions'}, ${b.x1}, ${b.y1} to ${b.x2}, ${b.y2}${i >= MAX_BOXES ? ' (never offered)' : ''}` });
      li.setAttribute('aria-selected', String(i + 1 === selected));
      li.addEventListener('click', () => {
        selected = i + 1;
        update();
        list.focus();
      });
      return li;
    }));
    if (selected > 0) list.setAttribute('aria-activedescendant', `box-option-${selected}`);
    else list.removeAttribute('aria-activedescendant');
    addBox.disabled = boxes.length >= MAX_BOXES;
    limit.textContent = boxes.length >= MAX_BOXES ? `${MAX_BOXES} boxes: the most an image set offers. Delete one to add another.` : '';

    // the form
    const b = all[selected];
    form.hidden = !(selected > 0 && b);
    noBox.hidden = !form.hidden;
    if (!form.hidden) {
      // a name being typed that cannot be taken stays as typed, its problem said beside it
      const typingBad = document.activeElement === nameInput && nameProblem(nameInput.value.trim());
      if (!typingBad && nameInput.value.trim() !== b.name) nameInput.value = b.name;
      kindSub.checked = b.sub;
      kindQue.checked = !b.sub;
      for (const k of ['x1', 'y1', 'x2', 'y2']) setValue(edges[k], b[k]);
      const target = dosStem(engine, b.name);
      const cut = target.toUpperCase() !== b.name.toUpperCase();
      if (b.sub) {
        const there = hasImageSet(state, target);
        opens.textContent = `${b.name} opens the image set ${target}${cut ? ' (as DOS cuts the name)' : ''}${there ? '' : ': no such image set yet'}.`;
        openTarget.textContent = there ? `Open image set ${target}` : `Open image set ${target} (new)`;
        makeSection.hidden = there;
        existingRow.hidden = false;
        makeButton.textContent = `Make image set ${target}`;
        const stems = imageSetStems(state).filter((s) => s.toLowerCase() !== stem.toLowerCase());
        const listed = stems.join('/');
        if (useExisting.dataset.listed !== listed) {
          const keep = useExisting.value;
          useExisting.replaceChildren(...stems.map((s) => el('option', { value: s, text: s })));
          if (stems.includes(keep)) useExisting.value = keep;
          useExisting.dataset.listed = listed;
        }
        existingRow.hidden = !stems.length;
      } else {
        const que = state.findName(`${target}.que`);
        opens.textContent = `${b.name} asks the questions of ${que ?? `${target}.que`}${cut ? ' (as DOS cuts the name)' : ''}${que ? '' : ', which does not exist yet'}.`;
        openTarget.textContent = que ? 'Open the questions' : 'Write the questions';
        makeSection.hidden = true;
        existingRow.hidden = true;
      }
      const clashes = boxes.map((o, i) => ({ o, i: i + 1 })).filter(({ o, i }) => i !== selected && o.name.toUpperCase() !== b.name.toUpperCase() &&
        dosStem(engine, o.name).toUpperCase() === target.toUpperCase());
      const loops = b.sub && target.toUpperCase() === stem.toUpperCase();
      clash.textContent = [
        ...clashes.map(({ o, i }) => `Clash: box ${i}, ${o.name}, opens ${target} too.`),
        loops ? `This box opens this same image set, ${stem}.` : '',
      ].filter(Boolean).join(' ');
      problems.replaceChildren(...boxProblems(b).map((t) => el('li', { text: t })),
        ...(selected > MAX_BOXES ? [el('li', { text: `Only the first ${MAX_BOXES} boxes are offered: this one never is.` })] : []));
    }
    editor.draw();
  }

  // ---- The form's edits ----
  function pause() {
    clearTimeout(pauseTimer);
    pauseTimer = setTimeout(() => state.seal(), PAUSE_MS);
  }

  function editSelected(label, fields, merge) {
    const all = records();
    const b = all[selected];
    if (!b) return;
    all[selected] = { ...b, ...fields };
    state.change(label, [{ name: datName(), bytes: encodeDat(engine, all) }], { merge });
    if (merge) pause();
    else state.seal();
    update();
  }

  nameInput.addEventListener('input', () => {
    const v = nameInput.value.trim();
    const why = nameProblem(v);
    nameProblemText.textContent = why ?? '';
    if (!why) editSelected('Rename box', { name: v }, `name-${stem}-${selected}`);
  });
  nameInput.addEventListener('blur', () => {
    state.seal();
    nameProblemText.textContent = '';
    update();
  });
  for (const r of [kindSub, kindQue]) r.addEventListener('change', () => editSelected('Change box kind', { sub: kindSub.checked }, null));
  for (const [k, input] of Object.entries(edges)) {
    input.addEventListener('input', () => {
      if (!/^-?\d+$/.test(input.value.trim())) return;
      const v = Number(input.value);
      if (v < -32768 || v > 32767) return;
      editSelected('Change box edge', { [k]: v }, `edge-${stem}-${selected}-${k}`);
    });
    input.addEventListener('blur', () => {
      state.seal();
      update();
    });
  }

  openTarget.addEventListener('click', () => {
    const b = records()[selected];
    if (!b) return;
    const target = dosStem(engine, b.name);
    if (b.sub) navigate({ view: 'image_set', stem: hasImageSet(state, target) ? (state.findName(`${target}.pic`) ?? state.findName(`${target}.dat`)).replace(/\.[^.]*$/, '') : target });
    else navigate({ view: 'questions', que: state.findName(`${target}.que`) ?? `${target}.que` });
  });
  function removeSelected() {
    const all = records();
    if (!(selected > 0) || !all[selected]) return;
    const gone = all[selected];
    all.splice(selected, 1);
    const at = selected;
    commit('Delete box', all, { select: Math.min(at, all.length - 1) });
    announce(`Box ${at}, ${gone.name}, deleted`);
  }
  deleteBox.addEventListener('click', removeSelected);
  useButton.addEventListener('click', () => {
    if (useExisting.value) editSelected('Open another image set', { name: useExisting.value, sub: true }, null);
  });
  addBox.addEventListener('click', () => {
    const all = records();
    if (all.length - 1 >= MAX_BOXES) return;
    const n = all.length - 1;
    const x = 20 + (n % 5) * 50, y = 30 + Math.floor(n / 5) * 60;
    all.push({ name: freeName(all), x1: x, y1: y, x2: x + 40, y2: y + 40, sub: true });
    commit('New box', all, { select: all.length - 1 });
    announce(`Box ${all.length - 1}, ${all[all.length - 1].name}, added at ${x}, ${y} to ${x + 40}, ${y + 40}`);
    nameInput.focus();
    nameInput.select();
  });

  list.addEventListener('keydown', (e) => {
    const n = records().length - 1;
    let next = null;
    if (e.key === 'ArrowDown') next = Math.min(n, selected + 1);
    else if (e.key === 'ArrowUp') next = Math.max(1, selected - 1);
    else if (e.key === 'Home') next = 1;
    else if (e.key === 'End') next = n;
    else if (e.key === 'Delete') {
      removeSelected();
      e.preventDefault();
      return;
    } else if (e.key === 'Enter') {
      editor.canvas.focus();
      e.preventDefault();
      return;
    } else return;
    e.preventDefault();
    if (n > 0) {
      selected = Math.max(1, next);
      update();
    }
  });
  list.addEventListener('focus', () => {
    if (!(selected > 0) && records().length > 1) {
      selected = 1;
      update();
    }
  });

  zoom.addEventListener('change', () => {
    zoom.dataset.chosen = '1';
    editor.setZoom(Number(zoom.value));
  });
  toMap.addEventListener('click', () => navigate({ view: 'map' }));
  toHelp.addEventListener('click', () => navigate({ view: 'help', stem }));

  async function doImport(choices, forStem, resultLine, label) {
    const { pixels, options, why } = await choices.pixels();
    if (why) {
      resultLine.textContent = why;
      return false;
    }
    try {
      const result = importPicture(ctx, forStem, pixels, options, label);
      state.seal();
      const words = describeImport(result);
      resultLine.textContent = `${label}: done${words ? `, ${words}` : ''}.`;
      return true;
    } catch (e) {
      resultLine.textContent = `${label}: failed (${e.message}).`;
      return false;
    }
  }
  makeButton.addEventListener('click', async () => {
    const b = records()[selected];
    if (!b) return;
    const target = dosStem(engine, b.name);
    if (await doImport(makeChoices, target, makeResult, `Make image set ${target}`)) update();
  });
  replaceButton.addEventListener('click', async () => {
    if (await doImport(replaceChoices, stem, replaceResult, `Replace the picture of ${stem}`)) update();
  });

  return {
    show(target) {
      const changed = !stem || stem.toLowerCase() !== target.stem.toLowerCase();
      stem = target.stem;
      title.textContent = `Image set ${stem}`;
      editor.canvas.setAttribute('aria-label', `The screen of image set ${stem} and its boxes`);
      if (changed) selected = 0;
      if (target.box !== undefined) selected = target.box;
      if (changed) {
        makeResult.textContent = '';
        replaceResult.textContent = '';
        said.textContent = '';
      }
      // room for 2x on a wide window, else 1x
      if (changed && !zoom.dataset.chosen) {
        zoom.value = (container.parentElement?.clientWidth ?? 0) >= 640 * 2 + 8 ? '2' : '1';
        editor.setZoom(Number(zoom.value));
      }
      update();
      if (target.box !== undefined) editor.canvas.focus();
    },
    refresh() {
      if (stem && !container.hidden && !editor.dragging) update();
    },
    editor,
  };
}
