// The lesson's problems as the kit's check finds them, looked at again a moment after every
// change; each one a button to its place in the editor.

const DEBOUNCE_MS = 250;

// Where a finding about `file` (line `line`) is edited.
export function placeOf(file, line) {
  const name = (file || '').split(/[\\/]/).pop();
  const m = /^(.*)\.([^.]*)$/.exec(name);
  const ext = m ? m[2].toLowerCase() : '';
  const stem = m ? m[1] : name;
  if (['pic', 'pal', 'dat', 'box', 'png', 'bmp', 'jpg', 'jpeg'].includes(ext)) return { view: 'image_set', stem };
  if (ext === 'que') return line ? { view: 'questions', que: name, line } : { view: 'questions', que: name };
  if (ext === 'hlp') return { view: 'help', stem };
  if (/^intro\.txt$/i.test(name)) return { view: 'title' };
  return { view: 'map' };
}

export function createCheckPanel(container, ctx) {
  const { state, engine, navigate, announce } = ctx;
  const summary = document.createElement('p');
  summary.id = 'check-summary';
  summary.setAttribute('role', 'status');
  const list = document.createElement('ul');
  list.setAttribute('aria-labelledby', 'check-heading');
  container.append(summary, list);
  let timer = null;
  let last = null;
  let findings = [];

  function run() {
    timer = null;
    try {
      findings = engine.check() ?? [];
    } catch (e) {
      findings = [{ file: '', line: 0, severity: 'error', message: `The check could not run: ${e.message}` }];
    }
    const errors = findings.filter((f) => f.severity === 'error').length;
    const warnings = findings.length - errors;
    const words = findings.length
      ? `${errors} ${errors === 1 ? 'problem' : 'problems'}, ${warnings} ${warnings === 1 ? 'warning' : 'warnings'}`
      : 'No problems: the lesson runs as it is.';
    summary.textContent = words;
    list.replaceChildren(...findings.map((f) => {
      const li = document.createElement('li');
      li.className = f.severity === 'error' ? 'error' : 'warning';
      const b = document.createElement('button');
      b.type = 'button';
      const sev = document.createElement('span');
      sev.className = 'severity';
      sev.textContent = f.severity === 'error' ? 'Problem: ' : 'Warning: ';
      const where = document.createElement('span');
      where.className = 'where';
      where.textContent = f.file ? `${f.file}${f.line ? `, line ${f.line}` : ''}` : 'the lesson';
      b.append(sev, f.message, where);
      b.addEventListener('click', () => navigate(placeOf(f.file, f.line)));
      li.append(b);
      return li;
    }));
    if (last !== null && last !== words) announce(words);
    last = words;
  }

  function soon() {
    clearTimeout(timer);
    timer = setTimeout(run, DEBOUNCE_MS);
  }

  state.onChange((e) => {
    if (e.kind !== 'saved') soon();
  });
  run();
  return {
    show() {},
    refresh: soon,
    findings: () => findings,
    // true once no check is waiting
    get settled() { return timer === null; },
  };
}
