// The page's side of the editor's HTTP answers. Every path is relative to the page, which is
// served at `/` by the kit and under a lesson's own folder by the class server.

const MAX_PARALLEL = 8;

export class ApiError extends Error {
  constructor(message, status, body) {
    super(message);
    this.status = status;
    this.body = body;
  }
}

async function failure(response, what) {
  let detail = '';
  try {
    detail = (await response.text()).slice(0, 300).trim();
  } catch {
    // the body is only a courtesy
  }
  return new ApiError(`${what}: ${response.status} ${response.statusText}${detail ? ` (${detail})` : ''}`, response.status, detail);
}

// Bytes as base64, in slices so a large picture does not overflow the argument list.
export function toBase64(bytes) {
  let s = '';
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return btoa(s);
}

export function createApi(base = '') {
  let csrf = null;

  async function lesson() {
    const r = await fetch(`${base}api/lesson`, { cache: 'no-store', credentials: 'same-origin' });
    if (!r.ok) throw await failure(r, 'The lesson could not be read');
    const info = await r.json();
    csrf = info.csrf ?? null;
    return info;
  }

  async function file(name) {
    const r = await fetch(`${base}api/files/${encodeURIComponent(name)}`, { cache: 'no-store', credentials: 'same-origin' });
    if (!r.ok) throw await failure(r, `${name} could not be read`);
    return new Uint8Array(await r.arrayBuffer());
  }

  // Every file of the listing as Map name -> bytes, a few requests at a time.
  async function files(names) {
    const out = new Map();
    let next = 0;
    async function worker() {
      while (next < names.length) {
        const name = names[next++];
        out.set(name, await file(name));
      }
    }
    await Promise.all(Array.from({ length: Math.min(MAX_PARALLEL, names.length) }, worker));
    return out;
  }

  async function post(path, body, what) {
    const r = await fetch(`${base}${path}`, {
      method: 'POST',
      credentials: 'same-origin',
      headers: { 'Content-Type': 'application/json', 'X-CSRF-Token': csrf ?? '' },
      body: JSON.stringify(body),
    });
    if (!r.ok) throw await failure(r, what);
    return r.json();
  }

  // `written`: Map name -> bytes; `removed`: names. A 409 ApiError means the lesson was saved
  // elsewhere since `version`.
  function save(version, written, removed) {
    const files = {};
    for (const [name, bytes] of written) files[name] = toBase64(bytes);
    return post('api/save', { base: version, files, remove: [...removed] }, 'The lesson could not be saved');
  }

  function publish() {
    return post('api/publish', {}, 'The lesson could not be published');
  }

  return { lesson, file, files, save, publish };
}
