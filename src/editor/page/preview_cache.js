// The engine's drawing of an image set's screen, kept until its picture or palette changes:
// moving a box changes neither, so it redraws from here.
import { setFile } from './box_records.js';

const cache = new Map();

// ImageData 640 x 350 of the image set `stem` as the program shows it, or null.
export function previewImage({ state, engine }, stem) {
  const pic = state.file(setFile(state, stem, 'pic'));
  const pal = state.file(setFile(state, stem, 'pal'));
  const key = stem.toLowerCase();
  const hit = cache.get(key);
  if (hit && hit.pic === pic && hit.pal === pal) return hit.image;
  let image = null;
  let complete = false;
  let message = '';
  try {
    const r = engine.preview({ screen: 'image_set', stem });
    image = r?.image ?? null;
    complete = !!r?.complete;
    message = r?.console ?? '';
  } catch (e) {
    message = e.message;
  }
  cache.set(key, { pic, pal, image, complete, message });
  return image;
}

// What the program said drawing it (a file it could not open), or ''.
export function previewMessage(stem) {
  return cache.get(stem.toLowerCase())?.message ?? '';
}
