// The page as a SCORM content object: finds the LMS's run time (SCORM 2004 or 1.2), gives the
// program the learner's name to sign in with and the LMS the run's result: the score, passed or
// failed, every answer, the time spent. Without an LMS nothing here runs, and the page is the
// page it always was. pictutor.js calls it; window.pictutorScorm is all it adds to the page.
'use strict';

(function () {
  // The search goes no further than this many windows up, as LMS frame sets are never deeper.
  const MAX_LEVELS = 7;
  // The program keeps this many characters of each name.
  const NAME_KEPT = 14;
  // Code page 850's characters above ASCII: what the program can hold of a name.
  const CP850_HIGH = 'ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜø£Ø×ƒáíóúñÑªº¿®¬½¼¡«»░▒▓│┤ÁÂÀ©╣║╗╝¢¥┐└┴┬├─┼ãÃ╚╔╩╦╠═╬¤ðÐÊËÈı' +
    'ÍÎÏ┘┌█▄¦Ì▀ÓßÔÒõÕµþÞÚÛÙýÝ¯´\u00ad±‗¾¶§÷¸°¨·¹³²■\u00a0';

  // ---- Finding the LMS ----

  // The run time on `win` or a window above it; null when none, or when a window on the way
  // belongs to another site (reading it throws: the search ends there).
  function searchUp(win) {
    for (let level = 0; win && level <= MAX_LEVELS; ++level) {
      try {
        if (win.API_1484_11 && typeof win.API_1484_11.Initialize === 'function') return { api: win.API_1484_11, version: '2004' };
        if (win.API && typeof win.API.LMSInitialize === 'function') return { api: win.API, version: '1.2' };
        const parent = win.parent;
        if (!parent || parent === win) return null;
        win = parent;
      } catch (e) {
        return null;
      }
    }
    return null;
  }

  // Above this window, then above the window that opened it (an LMS that opens lessons in a
  // window of their own).
  function find(win) {
    const found = searchUp(win);
    if (found) return found;
    let opener = null;
    try { opener = win.opener; } catch (e) { opener = null; }
    return opener ? searchUp(opener) : null;
  }

  // ---- Names ----

  // "Smith, Ann" is last name, first name; without a comma the last word is the last name.
  function splitName(text) {
    const plain = String(text || '').replace(/\s+/g, ' ').trim();
    const comma = plain.indexOf(',');
    if (comma >= 0) return { first: plain.slice(comma + 1).trim(), last: plain.slice(0, comma).trim() };
    const words = plain.split(' ');
    const last = words.pop() || '';
    return { first: words.join(' '), last };
  }

  function inCodePage(ch) {
    const c = ch.codePointAt(0);
    return (c >= 0x20 && c < 0x7f) || CP850_HIGH.includes(ch);
  }

  // A name as the program can hold it: each character code page 850 lacks as its base letter
  // (the accents dropped) where that is one, else left out; at most the characters it keeps.
  function typable(name) {
    let out = '';
    for (const ch of String(name || '').normalize('NFC')) {
      if (inCodePage(ch)) { out += ch; continue; }
      const base = ch.normalize('NFD').replace(/\p{M}/gu, '');
      if ([...base].length === 1 && inCodePage(base)) out += base;
    }
    return [...out.replace(/\s+/g, ' ').trim()].slice(0, NAME_KEPT).join('').trim();
  }

  // ---- Times ----

  const two = (n) => String(n).padStart(2, '0');

  // 1.2: HHHH:MM:SS.SS; 2004: an ISO 8601 duration, PT1H2M3.4S.
  function timespan(version, ms) {
    let cs = Math.max(0, Math.round(ms / 10));
    const h = Math.floor(cs / 360000);
    cs -= h * 360000;
    const m = Math.floor(cs / 6000);
    cs -= m * 6000;
    const s = (cs / 100).toFixed(2);
    if (version === '1.2') {
      if (h > 9999) return '9999:59:59.99';
      return String(h).padStart(4, '0') + ':' + two(m) + ':' + s.padStart(5, '0');
    }
    return 'PT' + (h ? h + 'H' : '') + (h || m ? m + 'M' : '') + s.replace(/\.?0+$/, '') + 'S';
  }

  // When an answer was given, in the learner's own clock: 1.2 the time of day, 2004 the date too.
  function clock(version, iso) {
    const d = new Date(iso);
    if (isNaN(d.getTime())) return null;
    const time = two(d.getHours()) + ':' + two(d.getMinutes()) + ':' + two(d.getSeconds());
    if (version === '1.2') return time;
    return d.getFullYear() + '-' + two(d.getMonth() + 1) + '-' + two(d.getDate()) + 'T' + time;
  }

  // ---- Interactions ----

  // 1.2 wants letters, digits and "_" only: anything else, and the ".que" every question file
  // ends in, goes. 2004 takes a URN, which carries the names exactly.
  function interactionId(version, answer) {
    if (version === '1.2') {
      const part = (s) => String(s).normalize('NFD').replace(/\p{M}/gu, '').replace(/[^A-Za-z0-9]/g, '_');
      return [answer.image_set, String(answer.question_file).replace(/\.que$/i, ''), answer.question].map(part).join('_');
    }
    const part = (s) => encodeURIComponent(String(s)).replace(/[!'()*~]/g, (c) => '%' + c.charCodeAt(0).toString(16).toUpperCase());
    return 'urn:pictutor:' + [answer.image_set, answer.question_file, answer.question].map(part).join(':');
  }

  const number = (n) => String(Math.round(Number(n) * 100) / 100);

  // ---- The bridge ----

  const ELEMENTS = {
    '1.2': {
      calls: { init: 'LMSInitialize', get: 'LMSGetValue', set: 'LMSSetValue', commit: 'LMSCommit', finish: 'LMSFinish',
        error: 'LMSGetLastError', text: 'LMSGetErrorString' },
      name: 'cmi.core.student_name', mastery: 'cmi.student_data.mastery_score', score: 'cmi.core.score.',
      time: 'cmi.core.session_time', exit: 'cmi.core.exit', response: 'student_response', when: 'time',
      wrong: 'wrong', normal: '',
    },
    '2004': {
      calls: { init: 'Initialize', get: 'GetValue', set: 'SetValue', commit: 'Commit', finish: 'Terminate',
        error: 'GetLastError', text: 'GetErrorString' },
      name: 'cmi.learner_name', mastery: 'cmi.scaled_passing_score', score: 'cmi.score.',
      time: 'cmi.session_time', exit: 'cmi.exit', response: 'learner_response', when: 'timestamp',
      wrong: 'incorrect', normal: 'normal',
    },
  };
  // What GetValue's error says when the LMS has no value for an element: none, not a failure.
  const NO_VALUE = { '1.2': ['0', '401'], '2004': ['0', '402', '403'] };

  // One attempt of the learner, through the run time `found` (find's). `say(text, line)` puts a
  // message on the page, with the result line to copy; `now()` is the clock in ms.
  function bridge(found, { say = () => {}, now = () => Date.now() } = {}) {
    const { api, version } = found;
    const el = ELEMENTS[version];
    let began = null;
    let open = false;  // initialized, not yet finished
    let over = false;  // finish or abandon has run
    let refusedStart = null;  // why Initialize failed
    let mastery = null;
    let failures = [];  // {what, call, why, read}

    const text = (v) => (v === undefined || v === null ? '' : String(v));
    const thrown = (e) => String((e && e.message) || e);
    // The LMS's own words for its last error: "error 101, General Exception".
    function lastError() {
      let code = '';
      try { code = text(api[el.calls.error]()); } catch (e) { return thrown(e); }
      let words = '';
      try { words = text(api[el.calls.text](code)); } catch (e) { words = ''; }
      return code ? 'error ' + code + (words ? ', ' + words : '') : 'no error given';
    }
    // A call that answers "true" or "false"; what it was for goes into the failures when false.
    function act(what, call, ...args) {
      const named = call + (args[0] ? ' ' + args[0] : '');
      try {
        const result = api[call](...args);
        if (result === true || text(result) === 'true') return true;
      } catch (e) {
        failures.push({ what, call: named, why: thrown(e) });
        return false;
      }
      failures.push({ what, call: named, why: lastError() });
      return false;
    }
    function get(what, element) {
      const named = el.calls.get + ' ' + element;
      let value;
      try { value = text(api[el.calls.get](element)); } catch (e) {
        failures.push({ what, call: named, why: thrown(e), read: true });
        return null;
      }
      let code = '0';
      try { code = text(api[el.calls.error]()); } catch (e) { code = ''; }
      if (value === '' && !NO_VALUE[version].includes(code)) {
        failures.push({ what, call: named, why: lastError(), read: true });
        return null;
      }
      return value;
    }
    const set = (what, element, value) => open && act(what, el.calls.set, element, String(value));

    // Tells the learner what did not reach the LMS (or come from it), and the result line to copy.
    function tell(line) {
      if (!failures.length) return;
      const sentence = (read) => {
        const some = failures.filter((f) => !!f.read === read);
        if (!some.length) return '';
        const whats = [...new Set(some.map((f) => f.what))].join(', ');
        const why = some.map((f) => f.call + ': ' + f.why).join('; ');
        return read ? 'The LMS did not give this page ' + whats + ' (' + why + ').'
          : 'The LMS did not take ' + whats + ' (' + why + ').';
      };
      let message = [sentence(true), sentence(false)].filter(Boolean).join(' ');
      if (line) message += ' The class list in this browser has your result. Your result line, to give your teacher:';
      say(message, line ? line.replace(/\s+$/, '') : '');
    }

    function interactions(answers) {
      (answers || []).forEach((a, i) => {
        const at = 'cmi.interactions.' + i + '.';
        const what = 'answer ' + (i + 1);
        // The id first: the LMS keeps nothing else of an interaction without one.
        if (!set(what, at + 'id', interactionId(version, a))) return;
        set(what, at + 'type', 'choice');
        set(what, at + el.response, a.chosen);
        if (a.right) set(what, at + 'correct_responses.0.pattern', a.right);
        set(what, at + 'result', a.correct ? 'correct' : el.wrong);
        const when = clock(version, a.at);
        if (when) set(what, at + el.when, when);
      });
    }

    function close(exit) {
      if (began !== null) set('the time spent', el.time, timespan(version, now() - began));
      set('how the lesson was left', el.exit, exit);
      if (open) act('the results', el.calls.commit, '');
      if (open) act('the end of the attempt', el.calls.finish, '');
      open = false;
    }

    // Whatever the LMS keeps of a run, it does not start an attempt it refused.
    function unstarted() {
      if (refusedStart) failures.push(refusedStart);
    }

    return {
      version,
      // Starts the attempt; the learner's name ({first, last}, as the program can hold them)
      // when the LMS gives both, else null: the learner signs in as ever.
      begin() {
        if (began !== null) return null;
        began = now();
        open = act('the start of this attempt', el.calls.init, '');
        if (!open) {
          refusedStart = { what: 'your result', call: el.calls.init, why: failures[0].why };
          tell('');
          failures = [];
          return null;
        }
        const given = get('the passing score', el.mastery);
        if (given && isFinite(Number(given))) mastery = Number(given);
        const learner = splitName(get('your name', el.name));
        tell('');
        failures = [];
        const first = typable(learner.first);
        const last = typable(learner.last);
        return first && last ? { first, last } : null;
      },
      // The run's record (docs/answer-record.md) when the program has ended.
      finish(record) {
        if (over) return;
        over = true;
        unstarted();
        const summary = record && record.summary;
        interactions(record && record.answers);
        if (summary) {
          const percent = Number(summary.percent) || 0;
          set('the score', el.score + 'raw', number(percent));
          set('the score', el.score + 'min', '0');
          set('the score', el.score + 'max', '100');
          if (version === '2004') set('the score', 'cmi.score.scaled', Math.round(percent * 100) / 10000);
          const passed = mastery === null ? null
            : percent + 1e-9 >= (version === '2004' ? mastery * 100 : mastery);
          const verdict = passed === null ? null : passed ? 'passed' : 'failed';
          if (version === '1.2') {
            set('whether you passed', 'cmi.core.lesson_status', verdict || 'completed');
          } else {
            set('that you finished', 'cmi.completion_status', 'completed');
            set('whether you passed', 'cmi.success_status', verdict || 'unknown');
          }
        } else if (version === '1.2') {
          set('that the lesson is unfinished', 'cmi.core.lesson_status', 'incomplete');
        } else {
          set('that the lesson is unfinished', 'cmi.completion_status', 'incomplete');
          set('that the lesson is unfinished', 'cmi.success_status', 'unknown');
        }
        close(el.normal);
        tell(summary ? summary.line : '');
      },
      // The page goes while the program runs: the attempt stays unfinished, with the answers
      // given so far (`record` is the record so far, or null).
      abandon(record) {
        if (over) return;
        over = true;
        unstarted();
        interactions(record && record.answers);
        set('that the lesson is unfinished', version === '1.2' ? 'cmi.core.lesson_status' : 'cmi.completion_status', 'incomplete');
        close('suspend');
        tell('');
      },
      get done() { return over; },
    };
  }

  window.pictutorScorm = {
    // The bridge to the LMS this page runs in, or null when it runs in none.
    connect(win, options) {
      const found = find(win);
      return found ? bridge(found, options) : null;
    },
    find, bridge, splitName, typable, timespan, interactionId,
  };
})();
