// Sends each run's answer record back to the class server the page came from, and loses none:
// the record goes into this browser's outbox (IndexedDB) first, is posted to ./records, and
// leaves the outbox only once the server has it. What the server refuses is kept aside, never
// sent again; what could not be sent yet goes again when the network is back, at the next page
// load, and every so often while the page stays open. A page that came from anywhere else
// (pictutor-kit web on a static server, a disk) sends nothing. pictutor.js calls it;
// window.pictutorSend is all it adds to the page.
'use strict';

(function () {
  // pictutor-server names where a lesson's records go on every file of the lesson's site.
  const HEADER = 'Pictutor-Records';
  const DB_NAME = 'pictutor-outbox';
  const WAITING = 'waiting';
  const REFUSED = 'refused';
  // While the page stays open, the waits between tries: doubled each time, never beyond the last.
  const FIRST_WAIT_MS = 5000;
  const LONGEST_WAIT_MS = 5 * 60 * 1000;
  // The browser says it is online a moment before its requests go through: the first wait then.
  const ONLINE_WAIT_MS = 1000;
  // 4xx answers that mean "not now" rather than "never".
  const TRY_AGAIN = new Set([408, 425, 429]);

  const KEPT = 'Your result is kept in this browser and will be sent when the network is back.';
  const SENT = 'Your result has now been sent.';

  // ---- The outbox: a database of its own, so the class lists' is never touched ----

  function openOutbox() {
    return new Promise((resolve) => {
      if (!window.indexedDB) { resolve(null); return; }
      let request;
      try { request = indexedDB.open(DB_NAME, 1); } catch (e) { resolve(null); return; }
      request.onupgradeneeded = () => {
        request.result.createObjectStore(WAITING);
        request.result.createObjectStore(REFUSED);
      };
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => resolve(null);
      request.onblocked = () => resolve(null);
    });
  }

  // The same calls over a database, or over maps where this browser gives none (private
  // windows of some browsers): then the records last as long as the page.
  function outboxOver(db) {
    if (!db) {
      const maps = { [WAITING]: new Map(), [REFUSED]: new Map() };
      return {
        all: async (store) => [...maps[store].values()],
        put: async (store, entry) => { maps[store].set(entry.id, entry); },
        remove: async (store, id) => { maps[store].delete(id); },
        move: async (entry) => { maps[WAITING].delete(entry.id); maps[REFUSED].set(entry.id, entry); },
      };
    }
    // Resolves when the transaction is written (rejects when it is not).
    const done = (tx) => new Promise((resolve, reject) => {
      tx.oncomplete = () => resolve();
      tx.onerror = () => reject(tx.error || new Error('the outbox could not be written'));
      tx.onabort = () => reject(tx.error || new Error('the outbox could not be written'));
      if (tx.commit) tx.commit();
    });
    return {
      all: (store) => new Promise((resolve) => {
        const request = db.transaction(store, 'readonly').objectStore(store).getAll();
        request.onsuccess = () => resolve(request.result || []);
        request.onerror = () => resolve([]);
      }),
      put: (store, entry) => {
        const tx = db.transaction(store, 'readwrite');
        tx.objectStore(store).put(entry, entry.id);
        return done(tx);
      },
      remove: (store, id) => {
        const tx = db.transaction(store, 'readwrite');
        tx.objectStore(store).delete(id);
        return done(tx);
      },
      // Kept aside in one transaction: never in both stores, never in neither.
      move: (entry) => {
        const tx = db.transaction([WAITING, REFUSED], 'readwrite');
        tx.objectStore(WAITING).delete(entry.id);
        tx.objectStore(REFUSED).put(entry, entry.id);
        return done(tx);
      },
    };
  }

  // ---- The server ----

  // Where this page's records go, or null when the page was not served by pictutor-server.
  async function recordsUrl() {
    if (location.protocol !== 'http:' && location.protocol !== 'https:') return null;
    try {
      // The page's own address, which answers wherever the page came from.
      const response = await fetch(location.href.split('#')[0], { method: 'HEAD', cache: 'no-store' });
      const where = response.ok ? response.headers.get(HEADER) : null;
      return where ? new URL(where, response.url || location.href).href : null;
    } catch (e) {
      return null;
    }
  }

  // One try: 'sent', 'refused' (with the server's reason) or 'later' (with its Retry-After, s).
  async function post(entry) {
    let response;
    try {
      response = await fetch(entry.url, {
        method: 'POST', body: entry.body, cache: 'no-store', credentials: 'same-origin',
        headers: { 'Content-Type': 'application/json' },
      });
    } catch (e) {
      return { outcome: 'later', why: String((e && e.message) || e) };
    }
    if (response.status === 200 || response.status === 201) return { outcome: 'sent' };
    let why = '';
    try { why = String((await response.json()).error || ''); } catch (e) { why = ''; }
    why = response.status + (why ? ': ' + why : '');
    if (response.status >= 400 && response.status < 500 && !TRY_AGAIN.has(response.status)) return { outcome: 'refused', why };
    const after = Number(response.headers.get('Retry-After'));
    return { outcome: 'later', why, after: isFinite(after) && after > 0 ? after : 0 };
  }

  function idOf(json) {
    try {
      const id = JSON.parse(json).id;
      return typeof id === 'string' && id ? id : null;
    } catch (e) {
      return null;
    }
  }

  function lineOf(json) {
    try {
      const summary = JSON.parse(json).summary;
      return summary && typeof summary.line === 'string' ? summary.line.replace(/\s+$/, '') : '';
    } catch (e) {
      return '';
    }
  }

  // The page's sender. `say(text, line)` puts a message on the page (the result line after it
  // to copy, when given) and returns its element, which the sender may change or take away.
  function connect({ say = () => null } = {}) {
    const where = recordsUrl();
    const outbox = where.then((url) => (url ? openOutbox().then(outboxOver) : null));
    let passes = Promise.resolve();
    let wait = FIRST_WAIT_MS;
    let timer = 0;
    let kept = null;  // the message that a result waits in this browser
    let given = 0;  // records handed to send() whose first try is over

    function tellKept() {
      if (kept && kept.isConnected) return;
      kept = say(KEPT, '');
    }
    function tellSent() {
      if (!kept) return;
      if (kept.isConnected) kept.textContent = SENT;
      kept = null;
    }
    function tellRefused(entry, why) {
      say('The class server did not take your result (' + why + '), so it is kept in this browser and not sent again. ' +
        'The class list in this browser has it too.' + (lineOf(entry.body) ? ' Your result line, to give your teacher:' : ''),
      lineOf(entry.body));
    }

    function later(seconds) {
      clearTimeout(timer);
      const ms = Math.min(LONGEST_WAIT_MS, Math.max(wait, seconds * 1000));
      wait = Math.min(LONGEST_WAIT_MS, wait * 2);
      timer = setTimeout(flush, ms);
    }

    // Every waiting record once, oldest first; the first that cannot go now ends the pass.
    async function pass() {
      const box = await outbox;
      if (!box) return;
      const waiting = (await box.all(WAITING)).sort((a, b) => (a.kept < b.kept ? -1 : a.kept > b.kept ? 1 : 0));
      for (const entry of waiting) {
        const tried = await post(entry);
        if (tried.outcome === 'sent') {
          await box.remove(WAITING, entry.id);
        } else if (tried.outcome === 'refused') {
          await box.move({ ...entry, refused: new Date().toISOString(), why: tried.why });
          tellRefused(entry, tried.why);
        } else {
          tellKept();
          later(tried.after || 0);
          return;
        }
      }
      clearTimeout(timer);
      wait = FIRST_WAIT_MS;
      if (waiting.length) tellSent();
    }

    // One pass after those already asked for; passes never overlap, so nothing goes twice at once.
    function flush() {
      passes = passes.then(pass).catch(() => {});
      return passes;
    }

    window.addEventListener('online', () => {
      wait = ONLINE_WAIT_MS;
      flush();
    });
    // At the page's load: what an earlier visit left waiting.
    flush();

    async function keepAndSend(json) {
      const box = await outbox;
      const id = json ? idOf(json) : null;
      if (!box || !id) return;
      try {
        await box.put(WAITING, { id, url: await where, body: json, kept: new Date().toISOString() });
      } catch (e) {
        // Not kept: sent once all the same, and said when it does not go.
        const tried = await post({ id, url: await where, body: json });
        if (tried.outcome === 'refused') tellRefused({ body: json }, tried.why);
        else if (tried.outcome !== 'sent') say('Your result could not be sent, and this browser could not keep it (' +
          String((e && e.message) || e) + '). The class list in this browser has it.', lineOf(json));
        return;
      }
      await flush();
    }

    return {
      // The run's record (JSON text, docs/answer-record.md): kept first, then sent.
      async send(json) {
        try {
          await keepAndSend(json);
        } finally {
          ++given;
        }
      },
      flush,
      // What the outbox holds (ids) and how many records were handed over, for the tests.
      async contents() {
        const box = await outbox;
        if (!box) return { served: false, given, waiting: [], refused: [] };
        return { served: true, given, waiting: (await box.all(WAITING)).map((e) => e.id),
          refused: (await box.all(REFUSED)).map((e) => e.id) };
      },
    };
  }

  window.pictutorSend = { connect };
})();
