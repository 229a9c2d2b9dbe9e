// The editor's engine, loaded into the page: the lesson's files in its /lesson folder, every
// screen drawn by the program itself (compiled to WebAssembly), and the lesson as the kit reads
// it. Every call answers at once.

const LESSON = '/lesson';
const SCREENS = { image_set: 0, title: 1, question: 2, help: 3 };
const STAGES = { question: 0, verdict: 1, explanation: 2 };
const WIDTH = 640;
const HEIGHT = 350;

// One plain file name of the lesson: no folder, no "..", no leading dot.
function checkedName(name) {
  const n = String(name);
  if (!n || n.includes('/') || n.includes('\\') || n.startsWith('.') || n.includes('\0')) {
    throw new Error(`"${n}" is not a plain file name of the lesson`);
  }
  return n;
}

function parsed(text) {
  const value = JSON.parse(text);
  if (value && value.ok === false) throw new Error(value.message);
  return value;
}

// `baseUrl` is where editor-engine.js, editor-engine.wasm and machine-fonts.bin are.
export async function loadEngine(baseUrl = './') {
  const base = new URL(baseUrl, location.href);
  const fontsPromise = fetch(new URL('machine-fonts.bin', base)).then((r) => {
    if (!r.ok) throw new Error(`The machine's fonts could not be read: ${r.status}`);
    return r.arrayBuffer();
  });
  if (typeof globalThis.createEditorEngine !== 'function') {
    await new Promise((resolve, reject) => {
      const script = document.createElement('script');
      script.src = new URL('editor-engine.js', base).href;
      script.onload = resolve;
      script.onerror = () => reject(new Error('The editor engine could not be loaded'));
      document.head.append(script);
    });
  }
  const [module, fonts] = await Promise.all([
    globalThis.createEditorEngine({
      locateFile: (file) => new URL(file, base).href,
      print: (text) => console.log(text),
      printErr: (text) => console.warn(text),
    }),
    fontsPromise,
  ]);
  const FS = module.FS;
  FS.writeFile('/machine-fonts.bin', new Uint8Array(fonts));
  FS.mkdir(LESSON);

  const call = (name, returns, types, args) => module.ccall(name, returns, types, args);
  const changed = () => call('editor_files_changed', null, [], []);
  const path = (name) => `${LESSON}/${checkedName(name)}`;
  const exists = (name) => {
    try {
      return FS.isFile(FS.stat(path(name)).mode);
    } catch {
      return false;
    }
  };

  const engine = {
    writeFile(name, bytes) {
      FS.writeFile(path(name), bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes));
      changed();
    },
    readFile(name) {
      return FS.readFile(path(name));
    },
    removeFile(name) {
      if (exists(name)) FS.unlink(path(name));
      changed();
    },
    files() {
      return FS.readdir(LESSON).filter((n) => n !== '.' && n !== '..' && FS.isFile(FS.stat(`${LESSON}/${n}`).mode)).sort();
    },
    walk() {
      return parsed(call('editor_walk', 'string', [], []));
    },
    check() {
      return parsed(call('editor_check', 'string', [], []));
    },
    // {screen: 'image_set', stem} | {screen: 'title'} | {screen: 'question', que, question, stage}
    // | {screen: 'help', stem, page} -> {image: ImageData, complete, console, indices}.
    preview(request) {
      const screen = SCREENS[request.screen];
      if (screen === undefined) throw new Error(`No such screen: ${request.screen}`);
      const stage = STAGES[request.stage ?? 'question'];
      if (stage === undefined) throw new Error(`No such stage: ${request.stage}`);
      const done = call('editor_preview', 'number', ['number', 'string', 'string', 'number', 'number', 'number'], [
        screen, String(request.stem ?? ''), String(request.que ?? ''), request.question | 0, stage, request.page | 0,
      ]);
      const console = call('editor_preview_console', 'string', [], []);
      if (done < 0) throw new Error(console || 'The program could not run');
      const rgba = call('editor_preview_rgba', 'number', [], []);
      const image = new ImageData(new Uint8ClampedArray(module.HEAPU8.slice(rgba, rgba + WIDTH * HEIGHT * 4).buffer), WIDTH, HEIGHT);
      const at = call('editor_preview_indices', 'number', [], []);
      const indices = module.HEAPU8.slice(at, at + WIDTH * HEIGHT);
      return { image, complete: done === 1, console, indices };
    },
    boxes(name) {
      return parsed(call('editor_boxes', 'string', ['string'], [checkedName(name)]));
    },
    // `records` as boxes() gives them (the array, or the whole answer with `trailing`), edited.
    putBoxes(name, records) {
      return parsed(call('editor_put_boxes', 'string', ['string', 'string'], [checkedName(name), JSON.stringify(records)]));
    },
    text(name) {
      return parsed(call('editor_text', 'string', ['string'], [checkedName(name)])).text;
    },
    // -> {missing: [characters code page 850 lacks, left out]}
    putText(name, utf8) {
      return parsed(call('editor_put_text', 'string', ['string', 'string'], [checkedName(name), String(utf8)]));
    },
    // `rgba` as ImageData holds it; options {fit: 'crop'|'pad'|'stretch', palette: 'choose' |
    // 'default' | [16 values 0-63], dither}. Writes STEM.pic and STEM.pal; -> {pic, pal,
    // palette, error: {pixel: {mean, worst}, smoothed: {mean, worst}}}.
    importPhoto(stem, rgba, width, height, options = {}) {
      const bytes = rgba instanceof Uint8Array ? rgba : new Uint8Array(rgba.buffer ?? rgba, rgba.byteOffset ?? 0, rgba.byteLength ?? rgba.length);
      if (bytes.length < width * height * 4) throw new Error('The photo has fewer pixels than its size says');
      const at = module._malloc(bytes.length);
      try {
        module.HEAPU8.set(bytes.subarray(0, width * height * 4), at);
        return parsed(call('editor_import_photo', 'string', ['string', 'number', 'number', 'number', 'string'], [
          String(stem), at, width | 0, height | 0, JSON.stringify(options),
        ]));
      } finally {
        module._free(at);
      }
    },
    // The name of the files a box name opens under DOS's rule: 'BUTTERFLY1' -> 'BUTTERFL'.
    dosName(name) {
      return call('editor_dos_name', 'string', ['string'], [String(name)]);
    },
    // The screen's numbers from the program's layout: {text: {questionLineChars, ...}, picture:
    // {right, bottom}, cursor: {right, bottom}, boxes}.
    layout() {
      return parsed(call('editor_layout', 'string', [], []));
    },
    // The help viewer's pages of a text of `count` lines: [{first, last}], last excluded.
    helpPages(count) {
      return parsed(call('editor_help_pages', 'string', ['number'], [count | 0]));
    },
  };
  return engine;
}
