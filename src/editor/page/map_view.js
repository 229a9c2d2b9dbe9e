// The lesson as a map: the image sets from TOP down as a student reaches them, each with its
// boxes and where each leads, as a tree the keyboard walks (arrows, Home, End, Enter).
import { boxesOf, dosStem, imageSetStems, MAX_BOXES } from './box_records.js';
import { previewImage } from './preview_cache.js';

export function createMapView(container, ctx) {
  const { state, engine, navigate } = ctx;
  const h = document.createElement('h2');
  h.textContent = 'Map of the lesson';
  const help = document.createElement('p');
  help.className = 'keys-help';
  help.id = 'map-keys';
  help.textContent = 'Up and Down move through the map, Right and Left open and close a branch, Enter opens the image set or the questions.';
  const tree = document.createElement('ul');
  tree.className = 'tree';
  tree.setAttribute('role', 'tree');
  tree.setAttribute('aria-label', 'Image sets');
  tree.setAttribute('aria-describedby', 'map-keys');
  const othersHeading = document.createElement('h3');
  othersHeading.textContent = 'Image sets no box leads to';
  const others = document.createElement('ul');
  others.className = 'tree';
  others.setAttribute('role', 'tree');
  others.setAttribute('aria-label', 'Image sets no box leads to');
  container.append(h, help, tree, othersHeading, others);

  let focusKey = null;
  const collapsed = new Set();
  const thumbs = [];
  let observer = null;

  function row(li, text, notes, targetOf) {
    const r = document.createElement('div');
    r.className = 'row';
    const twisty = document.createElement('span');
    twisty.className = 'twisty';
    twisty.setAttribute('aria-hidden', 'true');
    r.append(twisty);
    const label = document.createElement('span');
    label.textContent = text;
    r.append(label);
    for (const note of [notes].flat()) {
      if (!note) continue;
      const n = document.createElement('span');
      n.className = note.problem ? 'note problem' : 'note';
      n.textContent = note.text;
      r.append(n);
    }
    li.append(r);
    li.tabIndex = -1;
    li._target = targetOf;
    return r;
  }

  function setItem(parent, level, key) {
    const li = document.createElement('li');
    li.setAttribute('role', 'treeitem');
    li.setAttribute('aria-level', String(level));
    li.dataset.key = key;
    parent.append(li);
    return li;
  }

  // Boxes whose different names open the same files once DOS has cut them, as the program's own
  // walk finds them: by the .dat file that holds each (lower case) and its record.
  let clashes = new Map();
  function clashesNow() {
    const found = new Map();
    let walk = null;
    try {
      walk = engine.walk();
    } catch (e) {
      return found;  // the check panel says what the walk could not read
    }
    for (const c of walk?.clashes ?? []) {
      const boxes = c.boxes.map((b) => ({ ...b, dat: walk.image_sets[b.image_set]?.files?.dat, stem: walk.image_sets[b.image_set]?.stem }));
      for (const b of boxes) {
        if (!b.dat) continue;
        const others = boxes.filter((o) => o !== b).map((o) => `box ${o.record} of ${o.stem}, ${o.name}`);
        found.set(`${b.dat.toLowerCase()}#${b.record}`, { text: `clash: opens ${c.opens} as ${others.join(' and ')} does`, problem: true });
      }
    }
    return found;
  }

  // An image set's item, with its boxes below it; `seen` stops a set reached twice from being
  // drawn twice (and a loop from going on).
  function addSet(parent, stem, level, seen, via) {
    const key = `${via}/${stem.toLowerCase()}`;
    const li = setItem(parent, level, key);
    const file = state.findName(`${stem}.pic`) ?? state.findName(`${stem}.dat`);
    const spelled = file ? file.replace(/\.[^.]*$/, '') : stem;
    if (!file) {
      row(li, spelled, { text: 'missing: no such image set in the lesson', problem: true }, { view: 'image_set', stem: spelled });
      return;
    }
    const again = seen.has(spelled.toLowerCase());
    const records = boxesOf(engine, state, spelled);
    const boxes = records.slice(1, 1 + MAX_BOXES);
    const r = row(li, spelled, { text: again ? '(shown above)' : `${boxes.length} of ${MAX_BOXES} boxes` }, { view: 'image_set', stem: spelled });
    if (!again) {
      const canvas = document.createElement('canvas');
      canvas.className = 'thumb';
      canvas.width = 321;
      canvas.height = 201;
      canvas.setAttribute('aria-hidden', 'true');
      canvas._stem = spelled;
      r.insertBefore(canvas, r.children[1]);
      thumbs.push(canvas);
    }
    if (again || !boxes.length) return;
    seen.add(spelled.toLowerCase());
    const open = !collapsed.has(key);
    li.setAttribute('aria-expanded', String(open));
    r.firstChild.textContent = open ? '▾' : '▸';
    const group = document.createElement('ul');
    group.setAttribute('role', 'group');
    group.hidden = !open;
    li.append(group);
    const dat = state.findName(`${spelled}.dat`);
    boxes.forEach((b, i) => {
      const target = dosStem(engine, b.name);
      const boxKey = `${key}#${i + 1}`;
      const clash = dat ? clashes.get(`${dat.toLowerCase()}#${i + 1}`) : undefined;
      if (b.sub) {
        const bli = setItem(group, level + 1, boxKey);
        row(bli, `Box ${i + 1}: ${b.name}`, [{ text: `opens the image set ${target}` }, clash], { view: 'image_set', stem: spelled, box: i + 1 });
        const sub = document.createElement('ul');
        sub.setAttribute('role', 'group');
        bli.append(sub);
        addSet(sub, target, level + 2, seen, boxKey);
        bli.setAttribute('aria-expanded', 'true');
        bli.querySelector('.twisty').textContent = '▾';
      } else {
        const que = state.findName(`${target}.que`);
        const bli = setItem(group, level + 1, boxKey);
        row(bli, `Box ${i + 1}: ${b.name}`, [que ? { text: `asks the questions of ${que}` } : { text: `asks questions: ${target}.que is missing`, problem: true }, clash],
          que ? { view: 'questions', que } : { view: 'image_set', stem: spelled, box: i + 1 });
      }
    });
  }

  function items() {
    return [...container.querySelectorAll('[role="treeitem"]')].filter((li) => li.offsetParent !== null);
  }

  function focusItem(li) {
    for (const x of li.closest('[role="tree"]').querySelectorAll('[role="treeitem"][tabindex="0"]')) x.tabIndex = -1;
    li.tabIndex = 0;
    li.focus();
    focusKey = li.dataset.key;
  }

  function toggle(li, open) {
    const group = li.querySelector(':scope > ul');
    if (!group) return false;
    const isOpen = li.getAttribute('aria-expanded') === 'true';
    if (open === isOpen) return false;
    li.setAttribute('aria-expanded', String(open));
    group.hidden = !open;
    li.querySelector('.twisty').textContent = open ? '▾' : '▸';
    if (open) collapsed.delete(li.dataset.key);
    else collapsed.add(li.dataset.key);
    drawVisibleThumbs();
    return true;
  }

  function onKey(e) {
    const li = e.target.closest('[role="treeitem"]');
    if (!li) return;
    const list = items();
    const at = list.indexOf(li);
    let next = null;
    switch (e.key) {
      case 'ArrowDown': next = list[at + 1]; break;
      case 'ArrowUp': next = list[at - 1]; break;
      case 'Home': next = list[0]; break;
      case 'End': next = list[list.length - 1]; break;
      case 'ArrowRight':
        if (!toggle(li, true)) next = li.querySelector(':scope > ul [role="treeitem"]');
        break;
      case 'ArrowLeft':
        if (!toggle(li, false)) next = li.parentElement.closest('[role="treeitem"]');
        break;
      case 'Enter':
      case ' ':
        navigate(li._target);
        break;
      default:
        return;
    }
    e.preventDefault();
    e.stopPropagation();
    if (next) focusItem(next);
  }

  function onClick(e) {
    const li = e.target.closest('[role="treeitem"]');
    if (!li) return;
    e.stopPropagation();
    if (e.target.classList.contains('twisty')) {
      toggle(li, li.getAttribute('aria-expanded') !== 'true');
      focusItem(li);
      return;
    }
    focusKey = li.dataset.key;
    navigate(li._target);
  }

  for (const t of [tree, others]) {
    t.addEventListener('keydown', onKey);
    t.addEventListener('click', onClick);
  }

  // Pictures of the sets on screen, drawn a few at a time so the map is usable at once.
  let pending = [];
  let drawing = false;
  function drawThumb(canvas) {
    const image = previewImage(ctx, canvas._stem);
    if (!image) return;
    canvas.getContext('2d').putImageData(image, 0, 0, 0, 0, 321, 201);
  }
  function pump() {
    const until = performance.now() + 8;
    while (pending.length && performance.now() < until) drawThumb(pending.shift());
    if (pending.length) setTimeout(pump, 0);
    else drawing = false;
  }
  function drawVisibleThumbs() {
    observer?.disconnect();
    observer = new IntersectionObserver((entries) => {
      for (const en of entries) {
        if (!en.isIntersecting) continue;
        observer.unobserve(en.target);
        pending.push(en.target);
      }
      if (pending.length && !drawing) {
        drawing = true;
        setTimeout(pump, 0);
      }
    });
    for (const c of thumbs) if (c.isConnected && c.offsetParent !== null) observer.observe(c);
  }

  function build() {
    tree.replaceChildren();
    others.replaceChildren();
    thumbs.length = 0;
    pending = [];
    clashes = clashesNow();
    const seen = new Set();
    const top = state.findName('TOP.pic') ?? state.findName('TOP.dat');
    addSet(tree, top ? top.replace(/\.[^.]*$/, '') : 'TOP', 1, seen, '');
    for (const stem of imageSetStems(state)) if (!seen.has(stem.toLowerCase())) addSet(others, stem, 1, seen, 'other');
    othersHeading.hidden = others.children.length === 0;
    others.hidden = others.children.length === 0;
    const all = [...container.querySelectorAll('[role="treeitem"]')];
    const keep = all.find((li) => li.dataset.key === focusKey) ?? all[0];
    for (const t of [tree, others]) {
      const first = t.querySelector('[role="treeitem"]');
      if (first && !(keep && t.contains(keep))) first.tabIndex = 0;
    }
    if (keep) keep.tabIndex = 0;
    drawVisibleThumbs();
    return keep;
  }

  let stale = true;
  return {
    show() {
      const keep = build();
      stale = false;
      if (keep) focusItem(keep);
    },
    refresh() {
      stale = true;
      if (!container.hidden) {
        const hadFocus = container.contains(document.activeElement);
        const keep = build();
        stale = false;
        if (hadFocus && keep) focusItem(keep);
      }
    },
    get stale() { return stale; },
  };
}
