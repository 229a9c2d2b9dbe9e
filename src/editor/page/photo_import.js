// A picture for an image set from a photo, through the engine's import (the kit's fit, palette
// and dithering), or a plain one; the form that asks for it, used by the start and image sets.
import { encodeDat, recordZero, setFile } from './box_records.js';

export const PICTURE_WIDTH = 321;
export const PICTURE_HEIGHT = 201;

// The EGA's sixteen default colours, for a plain picture.
export const PLAIN_COLOURS = [
  ['black', '#000000'], ['blue', '#0000aa'], ['green', '#00aa00'], ['cyan', '#00aaaa'], ['red', '#aa0000'],
  ['magenta', '#aa00aa'], ['brown', '#aa5500'], ['light grey', '#aaaaaa'], ['dark grey', '#555555'],
  ['light blue', '#5555ff'], ['light green', '#55ff55'], ['light cyan', '#55ffff'], ['light red', '#ff5555'],
  ['light magenta', '#ff55ff'], ['yellow', '#ffff55'], ['white', '#ffffff'],
];

let uid = 0;

// The photo's pixels, RGBA, at its own size (up to 4096 on a side: the import scales anyway).
export async function photoPixels(file) {
  const bitmap = await createImageBitmap(file);
  const scale = Math.min(1, 4096 / Math.max(bitmap.width, bitmap.height));
  const w = Math.max(1, Math.round(bitmap.width * scale));
  const h = Math.max(1, Math.round(bitmap.height * scale));
  const canvas = document.createElement('canvas');
  canvas.width = w;
  canvas.height = h;
  const c = canvas.getContext('2d', { willReadFrequently: true });
  c.drawImage(bitmap, 0, 0, w, h);
  bitmap.close?.();
  return { rgba: new Uint8Array(c.getImageData(0, 0, w, h).data.buffer), width: w, height: h };
}

export function plainPixels(hex) {
  const rgba = new Uint8Array(PICTURE_WIDTH * PICTURE_HEIGHT * 4);
  const v = parseInt(hex.slice(1), 16);
  for (let i = 0; i < rgba.length; i += 4) {
    rgba[i] = v >> 16;
    rgba[i + 1] = (v >> 8) & 255;
    rgba[i + 2] = v & 255;
    rgba[i + 3] = 255;
  }
  return { rgba, width: PICTURE_WIDTH, height: PICTURE_HEIGHT };
}

// The colour error the import reports, in words ('' when it gave none).
export function describeImport(result) {
  if (result == null) return '';
  if (typeof result === 'number') return `colour error ${result.toFixed(1)}`;
  const n = result.error ?? result.colourError ?? result.colour_error ?? result.meanError;
  const parts = [];
  if (typeof n === 'number') parts.push(`colour error ${n.toFixed(1)}`);
  else if (n && typeof n === 'object') {
    // {pixel: {mean, worst}, smoothed: {mean, worst}}: the mean error of each pixel, and of the
    // picture as seen from a step back (the dither's blend)
    for (const [k, v] of Object.entries(n)) {
      if (typeof v === 'number') parts.push(`${k.replace(/_/g, ' ')} ${v.toFixed(1)}`);
      else if (v && typeof v.mean === 'number') parts.push(`${k} colour error ${v.mean.toFixed(1)} on average${typeof v.worst === 'number' ? `, ${v.worst.toFixed(1)} at worst` : ''}`);
    }
  }
  if (typeof result.message === 'string') parts.push(result.message);
  return parts.join(', ');
}

// Imports `pixels` as the picture and palette of `stem` (and a .dat of record 0 when the set
// has none) in one undo step, with `more` edits of the same step written first by `alsoWrite`.
export function importPicture(ctx, stem, pixels, options, label, { names = [], alsoWrite = null } = {}) {
  const { state, engine } = ctx;
  const pic = setFile(state, stem, 'pic');
  const pal = setFile(state, stem, 'pal');
  const datName = state.findName(`${stem}.dat`);
  const dat = datName ?? `${stem}.dat`;
  const all = [pic, pal, ...(datName ? [] : [dat]), ...names];
  return state.changeBy(label, all, () => {
    alsoWrite?.();
    const result = engine.importPhoto(stem, pixels.rgba, pixels.width, pixels.height, options);
    if (result && result.pic instanceof Uint8Array) engine.writeFile(pic, result.pic);
    if (result && result.pal instanceof Uint8Array) engine.writeFile(pal, result.pal);
    // the engine names the files after the stem it was given; the lesson's own spelling stays
    for (const [made, kept] of [[`${stem}.pic`, pic], [`${stem}.pal`, pal]]) {
      if (made !== kept && engine.files().includes(made)) {
        engine.writeFile(kept, engine.readFile(made));
        engine.removeFile(made);
      }
    }
    if (!datName) engine.writeFile(dat, encodeDat(engine, [recordZero(stem)]));
    return result;
  });
}

// The choices of an import, as a fieldset: {element, options(), kind(), file(), colour()}.
export function importChoices(legendText) {
  const n = ++uid;
  const fs = document.createElement('fieldset');
  fs.className = 'import';
  fs.innerHTML = `
    <legend></legend>
    <p><label><input type="radio" name="src-${n}" value="photo" checked> From a photo</label>
       <label><input type="radio" name="src-${n}" value="plain"> A plain picture</label></p>
    <p class="photo-row"><label for="photo-${n}">Photo</label> <input type="file" id="photo-${n}" accept="image/*"></p>
    <p class="photo-row">
      <label for="fit-${n}">Fit</label>
      <select id="fit-${n}">
        <option value="crop">crop to fill the picture</option>
        <option value="pad">pad: the whole photo, with borders</option>
        <option value="stretch">stretch to the picture</option>
      </select>
      <label for="pal-${n}">Palette</label>
      <select id="pal-${n}">
        <option value="choose">16 colours chosen for the photo</option>
        <option value="default">the EGA's default colours</option>
      </select>
      <label><input type="checkbox" id="dither-${n}" checked> Dither</label>
    </p>
    <p class="plain-row" hidden><label for="colour-${n}">Colour</label> <select id="colour-${n}"></select></p>`;
  fs.querySelector('legend').textContent = legendText;
  const colour = fs.querySelector(`#colour-${n}`);
  for (const [name, hex] of PLAIN_COLOURS) {
    const o = document.createElement('option');
    o.value = hex;
    o.textContent = name;
    colour.append(o);
  }
  colour.value = '#5555ff';
  const sync = () => {
    const plain = fs.querySelector(`input[name="src-${n}"]:checked`).value === 'plain';
    for (const r of fs.querySelectorAll('.photo-row')) r.hidden = plain;
    fs.querySelector('.plain-row').hidden = !plain;
  };
  for (const r of fs.querySelectorAll(`input[name="src-${n}"]`)) r.addEventListener('change', sync);
  return {
    element: fs,
    kind: () => fs.querySelector(`input[name="src-${n}"]:checked`).value,
    file: () => fs.querySelector(`#photo-${n}`).files[0] ?? null,
    colour: () => colour.value,
    options: () => ({
      fit: fs.querySelector(`#fit-${n}`).value,
      palette: fs.querySelector(`#pal-${n}`).value,
      dither: fs.querySelector(`#dither-${n}`).checked,
    }),
    // the pixels chosen, or a reason there are none
    async pixels() {
      if (this.kind() === 'plain') return { pixels: plainPixels(colour.value), options: { fit: 'stretch', palette: 'default', dither: false } };
      const f = this.file();
      if (!f) return { why: 'Choose a photo first.' };
      try {
        return { pixels: await photoPixels(f), options: this.options() };
      } catch (e) {
        return { why: `That file could not be read as a picture (${e.message}).` };
      }
    },
  };
}
