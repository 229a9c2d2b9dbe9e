// The boxes over an image set's screen: drawn on the canvas over the engine's picture at an
// integer zoom of square pixels, so a pointer's place is an exact pixel. Drag on the picture
// draws a box, drag a box moves it, its 8 handles resize it; the keys move and resize the
// selected one. Each drag or key press ends in one call of onCommit (one undo step).
import { MAX_BOXES, ordered, PICTURE } from './box_records.js';

export const SCREEN_WIDTH = 640;
export const SCREEN_HEIGHT = 350;
const HANDLE_CSS = 8;       // a handle's side, in CSS pixels
const HANDLE_REACH = 6;     // how far from its centre a handle is taken hold of
const BIG_STEP = 8;

const HANDLES = ['nw', 'n', 'ne', 'e', 'se', 's', 'sw', 'w'];
const HANDLE_CURSORS = { nw: 'nwse-resize', se: 'nwse-resize', ne: 'nesw-resize', sw: 'nesw-resize', n: 'ns-resize', s: 'ns-resize', e: 'ew-resize', w: 'ew-resize' };

function clamp(v, lo, hi) {
  return Math.max(lo, Math.min(hi, v));
}

function handlePoints(b) {
  const mx = (b.x1 + b.x2 + 1) / 2;
  const my = (b.y1 + b.y2 + 1) / 2;
  const l = b.x1, r = b.x2 + 1, t = b.y1, bo = b.y2 + 1;
  return { nw: [l, t], n: [mx, t], ne: [r, t], e: [r, my], se: [r, bo], s: [mx, bo], sw: [l, bo], w: [l, my] };
}

// The box after `handle` is dragged to picture pixel (x, y).
function resized(b, handle, x, y) {
  const n = { ...b };
  if (handle.includes('w')) n.x1 = x;
  if (handle.includes('e')) n.x2 = x;
  if (handle.includes('n')) n.y1 = y;
  if (handle.includes('s')) n.y2 = y;
  return ordered(n);
}

// `host`: the element the canvas goes in. `model`: {image() -> ImageData|null, boxes() -> records
// (record 0 first), selected() -> index|0, select(i), commit(label, records, {merge}), pointer(x, y|null),
// refused(text), stepped(box)}.
export function createBoxEditor(host, model) {
  const canvas = document.createElement('canvas');
  canvas.tabIndex = 0;
  host.append(canvas);
  const g = canvas.getContext('2d', { alpha: false });
  const screen = document.createElement('canvas');
  screen.width = SCREEN_WIDTH;
  screen.height = SCREEN_HEIGHT;
  const sg = screen.getContext('2d');
  let zoom = 2;
  let drawnImage = null;
  let presses = 0;
  let drag = null;  // {mode: 'new'|'move'|'resize', start, handle, box, index, moved}

  function size() {
    const dpr = window.devicePixelRatio || 1;
    canvas.style.width = `${SCREEN_WIDTH * zoom}px`;
    canvas.style.height = `${SCREEN_HEIGHT * zoom}px`;
    const w = Math.round(SCREEN_WIDTH * zoom * dpr);
    const h = Math.round(SCREEN_HEIGHT * zoom * dpr);
    if (canvas.width !== w || canvas.height !== h) {
      canvas.width = w;
      canvas.height = h;
    }
  }

  // The records shown: those of the model, with the one being dragged in its new place.
  function shown() {
    const boxes = model.boxes().slice();
    if (drag && drag.box) {
      if (drag.mode === 'new') boxes.push(drag.box);
      else boxes[drag.index] = drag.box;
    }
    return boxes;
  }

  function draw() {
    size();
    const image = model.image();
    if (image !== drawnImage) {
      if (image) sg.putImageData(image, 0, 0);
      else {
        sg.fillStyle = '#000';
        sg.fillRect(0, 0, SCREEN_WIDTH, SCREEN_HEIGHT);
      }
      drawnImage = image;
    }
    g.imageSmoothingEnabled = false;
    g.drawImage(screen, 0, 0, canvas.width, canvas.height);
    const s = canvas.width / SCREEN_WIDTH;  // device pixels per screen pixel
    const boxes = shown();
    const selected = drag ? (drag.mode === 'new' ? boxes.length - 1 : drag.index) : model.selected();
    const order = [];
    for (let i = 1; i < boxes.length && i <= MAX_BOXES + (drag?.mode === 'new' ? 1 : 0); i++) if (i !== selected) order.push(i);
    if (selected > 0 && selected < boxes.length) order.push(selected);
    const line = Math.max(1, Math.round(s / 2));
    for (const i of order) {
      const b = boxes[i];
      const x = b.x1 * s, y = b.y1 * s, w = (b.x2 - b.x1 + 1) * s, h = (b.y2 - b.y1 + 1) * s;
      const chosen = i === selected;
      // two colours, so a box shows on a light or a dark picture
      g.lineWidth = line + 2;
      g.strokeStyle = '#000';
      g.setLineDash([]);
      g.strokeRect(x + line / 2, y + line / 2, w - line, h - line);
      g.lineWidth = line;
      g.strokeStyle = chosen ? '#ff9f1a' : '#ffff55';
      g.setLineDash(chosen ? [] : [4 * line, 3 * line]);
      g.strokeRect(x + line / 2, y + line / 2, w - line, h - line);
      g.setLineDash([]);
      const label = String(i);
      g.font = `bold ${Math.round(11 * s / (s > 2 ? 1.5 : 1))}px system-ui, sans-serif`;
      const tw = g.measureText(label).width + 4 * line;
      g.fillStyle = chosen ? '#ff9f1a' : '#ffff55';
      g.fillRect(x + line, y + line, tw, 13 * s / (s > 2 ? 1.5 : 1));
      g.fillStyle = '#000';
      g.textBaseline = 'top';
      g.fillText(label, x + 3 * line, y + 2 * line);
      if (chosen) {
        const hs = HANDLE_CSS * (s / zoom);
        for (const [hx, hy] of Object.values(handlePoints(b))) {
          g.fillStyle = '#000';
          g.fillRect(hx * s - hs / 2 - 1, hy * s - hs / 2 - 1, hs + 2, hs + 2);
          g.fillStyle = '#ffffff';
          g.fillRect(hx * s - hs / 2, hy * s - hs / 2, hs, hs);
        }
      }
    }
  }

  // Picture pixel under a pointer event, and the CSS position for the handles.
  function where(e) {
    const r = canvas.getBoundingClientRect();
    // the border is not the picture
    const cx = e.clientX - r.left - canvas.clientLeft, cy = e.clientY - r.top - canvas.clientTop;
    return { x: Math.floor(cx / zoom), y: Math.floor(cy / zoom), cx, cy };
  }

  function handleAt(p) {
    const i = model.selected();
    const b = model.boxes()[i];
    if (!(i > 0) || !b) return null;
    for (const [name, [hx, hy]] of Object.entries(handlePoints(b))) {
      if (Math.abs(hx * zoom - p.cx) <= HANDLE_REACH && Math.abs(hy * zoom - p.cy) <= HANDLE_REACH) return name;
    }
    return null;
  }

  function boxAt(p) {
    const boxes = model.boxes();
    const inside = (b) => p.x >= b.x1 && p.x <= b.x2 && p.y >= b.y1 && p.y <= b.y2;
    const sel = model.selected();
    if (sel > 0 && boxes[sel] && inside(boxes[sel])) return sel;
    for (let i = Math.min(boxes.length - 1, MAX_BOXES); i >= 1; i--) if (inside(boxes[i])) return i;
    return 0;
  }

  function inPicture(p) {
    return { x: clamp(p.x, 0, PICTURE.right), y: clamp(p.y, 0, PICTURE.bottom) };
  }

  canvas.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    canvas.focus();
    const p = where(e);
    const handle = handleAt(p);
    const sel = model.selected();
    if (handle) {
      drag = { mode: 'resize', handle, index: sel, start: p, original: model.boxes()[sel], box: null };
    } else if (boxAt(p)) {
      const i = boxAt(p);
      model.select(i);
      drag = { mode: 'move', index: i, start: p, original: model.boxes()[i], box: null };
    } else {
      if (p.x > PICTURE.right || p.y > PICTURE.bottom) return;
      if (model.boxes().length - 1 >= MAX_BOXES) {
        model.refused(`This image set has ${MAX_BOXES} boxes, the most the program offers. Delete one to draw another.`);
        return;
      }
      drag = { mode: 'new', start: inPicture(p), box: null };
    }
    canvas.setPointerCapture(e.pointerId);
    e.preventDefault();
  });

  canvas.addEventListener('pointermove', (e) => {
    const p = where(e);
    model.pointer(p.x, p.y);
    if (!drag) {
      const h = handleAt(p);
      canvas.style.cursor = h ? HANDLE_CURSORS[h] : boxAt(p) ? 'move' : 'crosshair';
      return;
    }
    const q = inPicture(p);
    if (drag.mode === 'new') {
      if (Math.abs(q.x - drag.start.x) < 2 && Math.abs(q.y - drag.start.y) < 2 && !drag.box) return;
      drag.box = ordered({ name: '', x1: drag.start.x, y1: drag.start.y, x2: q.x, y2: q.y, sub: true });
    } else if (drag.mode === 'move') {
      const o = drag.original;
      const dx = clamp(p.x - drag.start.x, -o.x1, PICTURE.right - o.x2);
      const dy = clamp(p.y - drag.start.y, -o.y1, PICTURE.bottom - o.y2);
      // a box already beyond the picture still moves freely
      const fx = o.x1 < 0 || o.x2 > PICTURE.right ? p.x - drag.start.x : dx;
      const fy = o.y1 < 0 || o.y2 > PICTURE.bottom ? p.y - drag.start.y : dy;
      drag.box = { ...o, x1: o.x1 + fx, x2: o.x2 + fx, y1: o.y1 + fy, y2: o.y2 + fy };
    } else {
      drag.box = resized(drag.original, drag.handle, q.x, q.y);
    }
    draw();
  });

  function endDrag(e, cancelled) {
    if (!drag) return;
    const d = drag;
    drag = null;
    if (canvas.hasPointerCapture?.(e.pointerId)) canvas.releasePointerCapture(e.pointerId);
    if (cancelled || !d.box) {
      if (d.mode === 'new' && !cancelled) model.select(0);
      draw();
      return;
    }
    const boxes = model.boxes().slice();
    if (d.mode === 'new') {
      boxes.push(d.box);
      model.commit('Draw box', boxes, { select: boxes.length - 1, isNew: true });
    } else {
      const o = d.original;
      if (o.x1 === d.box.x1 && o.y1 === d.box.y1 && o.x2 === d.box.x2 && o.y2 === d.box.y2) {
        draw();
        return;
      }
      boxes[d.index] = d.box;
      model.commit(d.mode === 'move' ? 'Move box' : 'Resize box', boxes, { select: d.index });
    }
  }
  canvas.addEventListener('pointerup', (e) => endDrag(e, false));
  canvas.addEventListener('pointercancel', (e) => endDrag(e, true));
  canvas.addEventListener('pointerleave', () => { if (!drag) model.pointer(null); });

  canvas.addEventListener('keydown', (e) => {
    if (e.ctrlKey || e.metaKey) return;
    if (drag && e.key === 'Escape') {
      drag = null;
      draw();
      e.preventDefault();
      return;
    }
    const i = model.selected();
    const boxes = model.boxes();
    if (/^[1-9]$/.test(e.key) && !e.altKey) {
      const n = Number(e.key);
      if (n < boxes.length) model.select(n);
      e.preventDefault();
      return;
    }
    if (e.key === 'Escape' && i > 0) {
      model.select(0);
      e.preventDefault();
      return;
    }
    const b = boxes[i];
    if (!(i > 0) || !b) return;
    if (e.key === 'Delete' || e.key === 'Backspace') {
      const next = boxes.slice();
      next.splice(i, 1);
      model.commit('Delete box', next, { select: Math.min(i, next.length - 1) });
      e.preventDefault();
      return;
    }
    const arrows = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };
    const a = arrows[e.key];
    if (!a) return;
    e.preventDefault();
    const step = e.shiftKey ? BIG_STEP : 1;
    const [dx, dy] = [a[0] * step, a[1] * step];
    let n;
    if (e.altKey) {
      // resizing moves the right and bottom edges; the box keeps at least its edges
      n = { ...b, x2: Math.max(b.x1, b.x2 + dx), y2: Math.max(b.y1, b.y2 + dy) };
    } else {
      n = { ...b, x1: b.x1 + dx, x2: b.x2 + dx, y1: b.y1 + dy, y2: b.y2 + dy };
    }
    if (n.x1 === b.x1 && n.x2 === b.x2 && n.y1 === b.y1 && n.y2 === b.y2) return;
    const next = boxes.slice();
    next[i] = n;
    // a key held down is one step, each new press another
    if (!e.repeat) presses++;
    model.commit(e.altKey ? 'Resize box' : 'Move box', next, { select: i, merge: `keys-${presses}`, key: true });
  });

  return {
    canvas,
    draw,
    setZoom(z) {
      zoom = z;
      draw();
    },
    get zoom() { return zoom; },
    get dragging() { return !!drag; },
  };
}
