// scripts/serve against a scratch folder: bad paths get 400 and never end it; only regular files
// inside the folder are served, links resolved (a FIFO, a link out, a loop: 404); files stream with
// byte ranges past 4 GiB; text and wasm come gzipped when asked; a stalled client is cut off.
// Node's built-ins only, so it runs without this folder's node modules.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { closeSync, ftruncateSync, mkdirSync, mkdtempSync, openSync, readFileSync, rmSync, symlinkSync, writeFileSync,
  writeSync } from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { gunzipSync } from 'node:zlib';

const serveScript = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../scripts/serve');

let scratch;
let site;
let child;
let port;
let stderr = '';

const BIG = 5 * 2 ** 30;
const bigMarks = { [2 ** 31 + 3]: 'past-2-GiB', [2 ** 32 + 7]: 'past-4-GiB', [BIG - 3]: 'end' };
const secret = 'outside the site\n';

before(async () => {
  scratch = mkdtempSync(path.join(tmpdir(), 'pictutor-serve-'));
  site = path.join(scratch, 'site');
  const outside = path.join(scratch, 'outside');
  for (const dir of [site, outside, `${site}/sub`, `${site}/nested`, `${site}/fifo-index`]) mkdirSync(dir);
  writeFileSync(`${outside}/secret.txt`, secret);
  const files = {
    'index.html': '<!doctype html><title>lesson</title>\n' + '<p>In the garden</p>\n'.repeat(100),
    'app.js': 'console.log("pictutor");\n'.repeat(50),
    'data.json': JSON.stringify({ files: Array.from({ length: 40 }, (_, i) => `FILE${i}.PIC`) }),
    'style.css': 'body { margin: 0; }\n'.repeat(40),
    'pic.svg': '<svg xmlns="http://www.w3.org/2000/svg">' + '<rect width="1" height="1"/>'.repeat(40) + '</svg>',
    'notes.txt': 'a note\r\n'.repeat(60),
    'a b.txt': 'spaced\n',
    'engine.wasm': Buffer.concat([Buffer.from([0, 0x61, 0x73, 0x6d, 1, 0, 0, 0]), Buffer.alloc(600, 7)]),
    'photo.png': Buffer.from(Array.from({ length: 300 }, (_, i) => (i * 37) & 255)),
    'TOP.PIC': Buffer.alloc(400, 0x11),
    'letters.txt': 'abcdefghij',
    'changing.txt': 'first\n',
    'empty.js': '',
    '.hidden': secret,
    'sub/index.html': '<p>sub</p>\n',
    'sub/page.html': '<p>page</p>\n',
  };
  for (const [name, data] of Object.entries(files)) writeFileSync(path.join(site, name), data);
  for (const fifo of ['pipe', 'fifo-index/index.html']) {
    const r = spawnSync('mkfifo', [path.join(site, fifo)]);
    assert.equal(r.status, 0, `mkfifo ${fifo}: ${r.stderr}`);
  }
  symlinkSync('app.js', `${site}/inner.js`);
  symlinkSync('sub', `${site}/sub-link`);
  symlinkSync(`${outside}/secret.txt`, `${site}/out.txt`);
  symlinkSync('../outside', `${site}/out-dir`);
  symlinkSync('loop', `${site}/loop`);
  symlinkSync('.hidden', `${site}/shown.txt`);
  // Sparse: only the marks take disk space.
  const fd = openSync(`${site}/big.bin`, 'w');
  ftruncateSync(fd, BIG);
  for (const [at, mark] of Object.entries(bigMarks)) writeSync(fd, mark, Number(at));
  closeSync(fd);

  child = spawn(process.execPath, [serveScript, site], { env: { ...process.env, PORT: '0' }, stdio: ['ignore', 'pipe', 'pipe'] });
  child.stderr.on('data', (d) => { stderr += d; });
  port = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const m = /^Serving (.*) on http:\/\/localhost:(\d+)\/$/m.exec(out);
      if (m) {
        assert.equal(m[1], site);
        resolve(Number(m[2]));
      }
    });
    child.on('exit', (code) => reject(new Error(`scripts/serve ended (${code}): ${stderr}`)));
  });
});

after(() => {
  child?.kill();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

// One request on its own connection; the body as sent (never decompressed).
function get(target, { method = 'GET', headers = {} } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, path: target, method, headers, agent: false }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
      res.on('error', reject);
    });
    req.on('error', reject);
    req.end();
  });
}

// Bytes written as they are onto a connection; everything the server sends until it closes it.
function raw(bytes) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    const chunks = [];
    socket.on('data', (c) => chunks.push(c));
    socket.on('error', () => {});
    socket.on('close', () => resolve(Buffer.concat(chunks).toString('latin1')));
    if (bytes) socket.write(Buffer.from(bytes, 'latin1'));
  });
}
const statusOf = (answer) => Number(/^HTTP\/1\.1 (\d{3}) /.exec(answer)?.[1]);
const fileOf = (name) => readFileSync(path.join(site, name));
// A hang (a worker blocked on a FIFO, a stream that never ends) fails its test instead of the run.
const bounded = { timeout: 15000 };

test('paths no browser sends get 400, and nothing is read for them', bounded, async () => {
  const targets = ['/%00', '/index.html%00.png', '/..%2f..%2fetc/passwd', '/../../etc/passwd', '/sub/../index.html',
    '/%2e%2e/%2e%2e/etc/passwd', '/./index.html', '/sub%2fpage.html', '/sub%5cpage.html', '/sub\\page.html',
    '/%ff', '/%zz', '/%c0%ae%c0%ae/etc/passwd', '/caf\xe9.txt', '/a%0d%0ab', 'index.html', '*'];
  for (const target of targets) {
    const answer = await raw(`GET ${target} HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n`);
    assert.equal(statusOf(answer), 400, `${JSON.stringify(target)}: ${answer.split('\r\n')[0]}`);
    assert.ok(!answer.includes('root:') && !answer.includes(secret), target);
  }
});

test('requests that are not well-formed get a 4xx answer, and the server goes on', bounded, async () => {
  const cases = [
    { send: '\x00\x01\x02\r\n\r\n', status: 400 },
    { send: 'GET / HTTP/1.1\r\nHost: localhost\r\nX-Long: ' + 'a'.repeat(20000) + '\r\n\r\n', status: 431 },
    { send: 'GET / HTTP/1.1\r\nHost: localhost\r\nContent-Length: x\r\n\r\n', status: 400 },
    { send: 'GET / HTTP/1.1\r\nHost: pages.example\r\nConnection: close\r\n\r\n', status: 400 },
    { send: 'GET / HTTP/1.1\r\nHost: lesson.localhost:8000\r\nConnection: close\r\n\r\n', status: 200 },
  ];
  for (const { send, status } of cases) {
    const answer = await raw(send);
    // A server may reset a connection it refuses before the answer is read; then there is none.
    if (answer !== '' || status === 200) assert.equal(statusOf(answer), status, JSON.stringify(send.slice(0, 60)));
  }
  for (const method of ['POST', 'PUT', 'DELETE', 'OPTIONS', 'PATCH']) {
    const r = await get('/index.html', { method });
    assert.equal(r.status, 405, method);
    assert.equal(r.headers.allow, 'GET, HEAD', method);
  }
  assert.equal((await get('/')).status, 200);
  assert.equal(child.exitCode, null);
});

test('what is missing, not a regular file, or outside the folder once links are resolved is 404', bounded, async () => {
  // More FIFO requests at once than node has file-system workers: a blocking open would hang them all.
  const fifos = await Promise.all(Array.from({ length: 8 }, () => get('/pipe')));
  assert.deepEqual(fifos.map((r) => r.status), Array(8).fill(404));
  for (const target of ['/missing.html', '/pipe', '/fifo-index/', '/out.txt', '/out-dir/secret.txt', '/out-dir/',
    '/loop', '/.hidden', '/shown.txt', '/nested/', '/app.js/x', '/sub/missing.html']) {
    const r = await get(target);
    assert.equal(r.status, 404, target);
    assert.ok(!r.body.includes(secret), target);
  }
});

test('files, folders and links inside the folder are served with their types, HEAD too', bounded, async () => {
  const cases = [
    ['/', 'index.html', 'text/html; charset=utf-8'],
    ['/index.html', 'index.html', 'text/html; charset=utf-8'],
    ['/sub/', 'sub/index.html', 'text/html; charset=utf-8'],
    ['/sub-link/page.html', 'sub/page.html', 'text/html; charset=utf-8'],
    ['/inner.js', 'app.js', 'text/javascript; charset=utf-8'],
    ['/engine.wasm', 'engine.wasm', 'application/wasm'],
    ['/data.json', 'data.json', 'application/json'],
    ['/style.css', 'style.css', 'text/css'],
    ['/pic.svg', 'pic.svg', 'image/svg+xml'],
    ['/photo.png', 'photo.png', 'image/png'],
    ['/TOP.PIC', 'TOP.PIC', 'application/octet-stream'],
    ['/a%20b.txt?v=1', 'a b.txt', 'text/plain'],
    ['/empty.js', 'empty.js', 'text/javascript; charset=utf-8'],
  ];
  for (const [target, file, type] of cases) {
    const want = fileOf(file);
    for (const method of ['GET', 'HEAD']) {
      const r = await get(target, { method });
      assert.equal(r.status, 200, `${method} ${target}`);
      assert.equal(r.headers['content-type'], type, target);
      assert.equal(r.headers['cache-control'], 'no-cache', target);
      assert.equal(r.headers['content-length'], String(want.length), target);
      assert.deepEqual(r.body, method === 'GET' ? want : Buffer.alloc(0), `${method} ${target}`);
    }
  }
  const moved = await get('/sub-link');
  assert.equal(moved.status, 301);
  assert.equal(moved.headers.location, '/sub-link/');
});

test('text, scripts, JSON, SVG, HTML, CSS and wasm come gzipped when Accept-Encoding takes gzip', bounded, async () => {
  const gz = { 'accept-encoding': 'gzip, deflate, br' };
  for (const file of ['index.html', 'app.js', 'data.json', 'pic.svg', 'style.css', 'engine.wasm', 'notes.txt']) {
    const r = await get('/' + file, { headers: gz });
    assert.equal(r.headers['content-encoding'], 'gzip', file);
    assert.equal(r.headers.vary, 'Accept-Encoding', file);
    assert.equal(r.headers['content-length'], undefined, file);
    assert.ok(r.body.length < fileOf(file).length, file);
    assert.deepEqual(gunzipSync(r.body), fileOf(file), file);
  }
  const cases = [
    ['/index.html', undefined, false],
    ['/index.html', 'identity', false],
    ['/index.html', 'br, deflate', false],
    ['/index.html', 'gzip;q=0, deflate', false],
    ['/index.html', 'GZIP;q=0.5', true],
    ['/index.html', '*', true],
    ['/photo.png', 'gzip', false],
    ['/TOP.PIC', 'gzip', false],
    ['/empty.js', 'gzip', false],
  ];
  for (const [target, encoding, zipped] of cases) {
    const r = await get(target, { headers: encoding === undefined ? {} : { 'accept-encoding': encoding } });
    const want = fileOf(target.slice(1));
    assert.equal(r.headers['content-encoding'], zipped ? 'gzip' : undefined, `${target} ${encoding}`);
    assert.deepEqual(zipped ? gunzipSync(r.body) : r.body, want, `${target} ${encoding}`);
    if (!zipped) assert.equal(r.headers['content-length'], String(want.length), `${target} ${encoding}`);
  }
});

test('a single byte range gets 206 and Content-Range, uncompressed; one past the end 416; others the whole file', bounded, async () => {
  const whole = 'abcdefghij';
  const cases = [
    ['bytes=0-3', 206, 'abcd', 'bytes 0-3/10'],
    ['bytes=7-', 206, 'hij', 'bytes 7-9/10'],
    ['bytes=-2', 206, 'ij', 'bytes 8-9/10'],
    ['bytes=-20', 206, whole, 'bytes 0-9/10'],
    ['bytes=5-100', 206, 'fghij', 'bytes 5-9/10'],
    ['bytes=9-9', 206, 'j', 'bytes 9-9/10'],
    ['bytes=10-', 416, null, 'bytes */10'],
    ['bytes=-0', 416, null, 'bytes */10'],
    ['bytes=0-1,4-5', 200, whole, undefined],
    ['bytes=3-1', 200, whole, undefined],
    ['items=0-1', 200, whole, undefined],
  ];
  for (const [range, status, body, contentRange] of cases) {
    const r = await get('/letters.txt', { headers: { range, 'accept-encoding': 'gzip' } });
    assert.equal(r.status, status, range);
    assert.equal(r.headers['content-range'], contentRange, range);
    assert.equal(r.headers['content-encoding'], undefined, range);
    if (body !== null) {
      assert.equal(r.body.toString(), body, range);
      assert.equal(r.headers['content-length'], String(body.length), range);
    }
  }
  const head = await get('/letters.txt', { method: 'HEAD', headers: { range: 'bytes=2-5' } });
  assert.equal(head.status, 206);
  assert.equal(head.headers['content-length'], '4');
  assert.equal(head.body.length, 0);
  // A range of a copy the client no longer has (If-Range) is answered with the whole file.
  const etag = head.headers.etag;
  assert.equal((await get('/letters.txt', { headers: { range: 'bytes=0-0', 'if-range': etag } })).status, 206);
  assert.equal((await get('/letters.txt', { headers: { range: 'bytes=0-0', 'if-range': '"stale"' } })).status, 200);
});

test('a copy the client holds is confirmed (304) until the file changes', bounded, async () => {
  const first = await get('/changing.txt');
  const again = await get('/changing.txt', { headers: { 'if-none-match': first.headers.etag } });
  assert.equal(again.status, 304);
  assert.equal(again.body.length, 0);
  writeFileSync(path.join(site, 'changing.txt'), 'second, longer\n');
  const changed = await get('/changing.txt', { headers: { 'if-none-match': first.headers.etag } });
  assert.equal(changed.status, 200);
  assert.equal(changed.body.toString(), 'second, longer\n');
});

test('a 5 GiB file: ranges past 2 and 4 GiB, and the whole file announced without reading it', bounded, async () => {
  for (const [at, mark] of Object.entries(bigMarks)) {
    const start = Number(at);
    const end = start + mark.length - 1;
    const r = await get('/big.bin', { headers: { range: `bytes=${start - 1}-${end}` } });
    assert.equal(r.status, 206, mark);
    assert.equal(r.headers['content-range'], `bytes ${start - 1}-${end}/${BIG}`, mark);
    assert.equal(r.body.toString('latin1'), '\0' + mark, mark);
  }
  const head = await get('/big.bin', { method: 'HEAD' });
  assert.equal(head.status, 200);
  assert.equal(head.headers['content-length'], String(BIG));
  // The whole file starts streaming at once; the client leaves after its first bytes.
  const first = await new Promise((resolve, reject) => {
    const req = http.get({ host: '127.0.0.1', port, path: '/big.bin', agent: false }, (res) => {
      res.once('data', (chunk) => {
        resolve({ status: res.statusCode, length: res.headers['content-length'], chunk });
        req.destroy();
      });
    });
    req.on('error', reject);
  });
  assert.equal(first.status, 200);
  assert.equal(first.length, String(BIG));
  assert.ok(first.chunk.length > 0);
});

test('clients that stall before their request is whole are cut off', bounded, async () => {
  assert.equal((await get('/')).status, 200);
  const stalls = {
    'says nothing': '',
    'sends half a request': 'GET /index.html HTTP/1.1\r\nHost: localhost\r\n',
  };
  // A trickle of header lines keeps the socket busy but never finishes the request.
  const trickle = new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1', () => socket.write('GET / HTTP/1.1\r\n'));
    const timer = setInterval(() => socket.write(`X-Slow: ${Date.now()}\r\n`), 500);
    socket.on('error', () => {});
    socket.on('close', () => { clearInterval(timer); resolve(''); });
  });
  const answers = await Promise.all([...Object.values(stalls).map(raw), trickle]);
  // Each was closed by the server (the promises settle on close), with 408 when it answered at all.
  for (const [name, answer] of [...Object.keys(stalls), 'trickles header lines'].map((name, i) => [name, answers[i]]))
    assert.ok(answer === '' || statusOf(answer) === 408, `${name}: ${answer.split('\r\n')[0]}`);
});

test('after all of that the server is still up and has logged nothing', bounded, async () => {
  assert.equal((await get('/')).status, 200);
  assert.equal(child.exitCode, null);
  assert.equal(stderr, '');
});
