// A question box's file (BOX.que) as the dialogue shows it: each question's text with its
// answers, the right answer, the explanation, typed as plain text and kept in the file as the
// program reads it; the question, the verdict and the explanation previewed by the engine.
import {
  answerOf, formatQuestions, limits, newQuestion, parseQuestions, questionProblems, withAnswer,
} from './lesson_text.js';
import {
  changeFile, drawPreview, el, encodeText, flushBeforeUndo, lessonFile, lostSentence, newId, previewCanvas,
  readText, setProblems, typingGroup,
  useStyles,
} from './view_parts.js';

const STAGES = [
  ['question', 'The question'],
  ['verdict', 'The verdict'],
  ['explanation', 'The explanation'],
];

// The file a question box opens: its name as DOS cuts it, with ".que".
function queFileName(engine, que) {
  if (/\.que$/i.test(que)) return lessonFile(engine, que) ?? que;
  const stem = engine.dosName ? engine.dosName(que) : que;
  return lessonFile(engine, `${stem}.que`) ?? lessonFile(engine, `${que}.que`) ?? `${stem}.que`;
}

export function createQuestionView(container, ctx) {
  useStyles();
  const { engine } = ctx;
  let que = null;        // what the box is called, as the target gives it
  let fileName = null;
  let model = null;      // parseQuestions of the file, as typed so far
  let shownText = null;  // the file's text that `model` was made from or written to
  let current = 0;       // the question previewed
  let groups = [];

  const headingId = newId('questions-heading');
  const heading = el('h2', { id: headingId });
  const status = el('p', { class: 'view-status', role: 'status', 'aria-live': 'polite' });
  const missing = el('div', { class: 'missing-file', hidden: true });
  const list = el('ol', { class: 'question-list' });
  const addButton = el('button', { type: 'button', text: 'Add a question', onclick: () => addQuestion() });
  const findings = el('ul', { class: 'findings', 'aria-label': 'What the kit\'s check finds in this file', hidden: true });
  const stageName = newId('question-stage');
  const stageChoice = el('fieldset', { class: 'stage-choice' }, el('legend', { text: 'Preview' }),
    STAGES.map(([value, label], n) => el('label', {},
      el('input', { type: 'radio', name: stageName, value, checked: n === 0, onchange: () => drawCurrent() }), ` ${label}`)));
  const canvas = previewCanvas('The question dialogue as the program draws it');
  const previewNote = el('p', { class: 'preview-note' });
  const previewTitle = el('p', { class: 'preview-title' });

  container.replaceChildren(el('div', { class: 'question-view' },
    heading,
    el('p', { class: 'view-note', text: 'The student answers by clicking 1 to 5 under the picture, so write each question '
      + 'with its five answers as lines of its text. The right button after the verdict shows the explanation.' }),
    status, missing,
    el('div', { class: 'question-columns' },
      el('div', { class: 'question-editor' }, list, addButton, findings),
      el('div', { class: 'question-preview' }, stageChoice, previewTitle, canvas, previewNote))));
  flushBeforeUndo(container, () => groups);

  const stage = () => container.querySelector(`input[name="${stageName}"]:checked`)?.value ?? 'question';

  // The typed questions into the file, as one step; false when code page 850 lacks a character.
  function commit(label) {
    // A line read as a control line would cut the file into other questions: not written so.
    if (model.questions.some((q) => [...q.text, ...q.explanation].some((line) => line.startsWith('\\')))) return false;
    const text = formatQuestions(model);
    const { bytes, lost } = encodeText(engine, text);
    status.textContent = lostSentence(lost);
    if (lost.length) return false;
    shownText = text;
    changeFile(ctx, label, fileName, bytes);
    return true;
  }

  function drawCurrent() {
    if (!model || !model.questions.length || !lessonFile(engine, fileName)) {
      previewTitle.textContent = '';
      previewNote.textContent = 'Nothing to preview yet.';
      canvas.getContext('2d').clearRect(0, 0, 640, 350);
      return;
    }
    current = Math.min(current, model.questions.length - 1);
    previewTitle.textContent = `Question ${current + 1}: ${STAGES.find(([v]) => v === stage())[1].toLowerCase()}`;
    previewNote.textContent = drawPreview(canvas, engine, { screen: 'question', que: fileName, question: current, stage: stage() });
  }

  function showFindings() {
    const all = (engine.check ? engine.check() : []).filter((f) => f.file && f.file.toLowerCase() === fileName.toLowerCase());
    findings.replaceChildren(...all.map((f) => el('li', { class: `finding ${f.severity}`,
      text: `${f.line ? `Line ${f.line}: ` : ''}${f.message}` })));
    findings.hidden = all.length === 0;
  }

  function questionItem(q, n) {
    const textId = newId('question-text');
    const explanationId = newId('question-explanation');
    const problems = el('ul', { class: 'problems', 'aria-live': 'polite' });
    const answerName = newId('right-answer');
    const textArea = el('textarea', { id: textId, rows: limits.questionLines, cols: limits.questionLineChars + 2,
      spellcheck: 'false', class: 'dos-text', value: q.text.join('\n') });
    const explanationArea = el('textarea', { id: explanationId, rows: 5, cols: limits.questionLineChars + 2,
      spellcheck: 'false', class: 'dos-text', value: q.explanation.join('\n') });
    const group = typingGroup(() => commit(`Type in question ${n + 1}`));
    groups.push(group);
    const check = () => {
      const found = [
        ...questionProblems(q.text, { shown: limits.questionLines, what: 'question' }),
        ...questionProblems(q.explanation, { shown: limits.explanationLines, what: 'explanation' }),
      ];
      if (q.explanationLine === null && q.explanation.length) found.push('This question has no explanation line.');
      setProblems(problems, found);
      textArea.setAttribute('aria-invalid', String(found.some((p) => p.includes('control line') && p.includes('question'))));
      explanationArea.setAttribute('aria-invalid', String(found.some((p) => p.includes('control line') && p.includes('explanation'))));
      return !found.some((p) => p.includes('control line'));
    };
    const typed = () => {
      q.text = textArea.value === '' ? [] : textArea.value.split('\n');
      q.explanation = explanationArea.value === '' ? [] : explanationArea.value.split('\n');
      if (q.explanation.length && q.explanationLine === null) q.explanationLine = '\\E';
      status.textContent = lostSentence(encodeText(engine, `${textArea.value}\n${explanationArea.value}`).lost);
      if (check()) group.poke();
    };
    textArea.addEventListener('input', typed);
    explanationArea.addEventListener('input', typed);
    const answer = answerOf(q.line);
    const answers = el('fieldset', { class: 'answer-choice' }, el('legend', { text: 'Right answer' }),
      [1, 2, 3, 4, 5].map((a) => el('label', {}, el('input', {
        type: 'radio', name: answerName, value: String(a), checked: a === answer,
        onchange: () => {
          q.line = withAnswer(q.line, a);
          if (commit(`Right answer of question ${n + 1}: ${a}`)) ctx.announce(`Question ${n + 1}: the right answer is ${a}.`);
          drawCurrent();
        },
      }), ` ${a}`)),
      answer === 0 ? el('p', { class: 'view-note', text: 'None given: the answer of the question before counts.' }) : null);
    const action = (text, label, enabled, run) => el('button', { type: 'button', text, 'aria-label': `${label} question ${n + 1}`,
      disabled: !enabled, onclick: run });
    const item = el('li', { class: 'question', 'data-index': String(n) },
      el('fieldset', {}, el('legend', { text: `Question ${n + 1}` }),
        el('label', { for: textId, text: 'Question and its answers' }), textArea,
        answers,
        el('label', { for: explanationId, text: 'Explanation' }), explanationArea,
        problems,
        el('div', { class: 'question-actions' },
          action('Move up', 'Move up', n > 0, () => moveQuestion(n, -1)),
          action('Move down', 'Move down', n < model.questions.length - 1, () => moveQuestion(n, 1)),
          action('Remove', 'Remove', true, () => removeQuestion(n)))));
    item.addEventListener('focusin', () => {
      if (current !== n) {
        current = n;
        drawCurrent();
      }
    });
    check();
    return item;
  }

  function build(focusIndex = null) {
    groups = [];
    list.replaceChildren(...model.questions.map(questionItem));
    addButton.hidden = false;
    if (focusIndex !== null) list.children[focusIndex]?.querySelector('textarea')?.focus();
  }

  function addQuestion() {
    for (const g of groups) g.flush();
    model.questions.push(newQuestion());
    const n = model.questions.length - 1;
    if (!commit(`Add question ${n + 1}`)) {
      model.questions.pop();
      return;
    }
    current = n;
    build(n);
    ctx.announce(`Question ${n + 1} added.`);
  }

  function removeQuestion(n) {
    for (const g of groups) g.flush();
    const [gone] = model.questions.splice(n, 1);
    if (!commit(`Remove question ${n + 1}`)) {
      model.questions.splice(n, 0, gone);
      return;
    }
    current = Math.max(0, Math.min(n, model.questions.length - 1));
    build(model.questions.length ? current : null);
    if (!model.questions.length) addButton.focus();
    ctx.announce(`Question ${n + 1} removed.`);
  }

  function moveQuestion(n, by) {
    for (const g of groups) g.flush();
    const to = n + by;
    const [q] = model.questions.splice(n, 1);
    model.questions.splice(to, 0, q);
    if (!commit(`Move question ${n + 1} ${by < 0 ? 'up' : 'down'}`)) return;
    current = to;
    build();
    // The focus stays on the button that moved it, now in its new place.
    const buttons = list.children[to].querySelectorAll('.question-actions button');
    (buttons[by < 0 ? 0 : 1]?.disabled ? buttons[2] : buttons[by < 0 ? 0 : 1]).focus();
    ctx.announce(`Question ${n + 1} is now question ${to + 1}.`);
  }

  function makeFile() {
    model = { head: [], questions: [newQuestion()], tail: [], ending: true };
    if (!commit(`New question file ${fileName}`)) return;
    missing.hidden = true;
    current = 0;
    build(0);
    ctx.announce(`${fileName} made, with one question.`);
  }

  function load() {
    fileName = queFileName(engine, que);
    // the file's own name only where it differs from the box's (DOS's cut, another case)
    heading.textContent = fileName === que ? `Questions of ${que}` : `Questions of ${que} (${fileName})`;
    const text = readText(engine, fileName);
    if (text === null) {
      model = null;
      shownText = null;
      list.replaceChildren();
      addButton.hidden = true;
      missing.hidden = false;
      missing.replaceChildren(el('p', { text: `${fileName} does not exist yet: the box's questions go in it.` }),
        el('button', { type: 'button', text: `Make ${fileName}`, onclick: makeFile }));
    } else if (text !== shownText) {
      // Another change (undo, redo, the file itself): the questions again from the file.
      missing.hidden = true;
      model = parseQuestions(text);
      shownText = text;
      build();
    }
    showFindings();
    drawCurrent();
  }

  // Undo, redo and the other views' changes reach this one while it is shown.
  const visible = () => container.getClientRects().length > 0;
  if (ctx.state.onChange) ctx.state.onChange(() => { if (visible()) load(); });

  // The question a line of the file (1-based, as the check counts) belongs to, and its field.
  function atLine(line) {
    let at = model.head.length;
    for (const [n, q] of model.questions.entries()) {
      const textEnd = at + 1 + q.text.length;
      const end = textEnd + (q.explanationLine === null ? 0 : 1 + q.explanation.length);
      if (line <= end) return { n, explanation: line > textEnd };
      at = end;
    }
    return null;
  }

  return {
    show(target) {
      for (const g of groups) g.flush();
      if (target.que !== que) shownText = null;
      que = target.que;
      let field = null;
      if (Number.isInteger(target.question)) field = { n: target.question, explanation: false };
      load();
      if (model && Number.isInteger(target.line)) field = atLine(target.line);
      if (field && model && field.n < model.questions.length) {
        current = field.n;
        drawCurrent();
        list.children[field.n].querySelectorAll('textarea')[field.explanation ? 1 : 0].focus();
      }
    },
    refresh() {
      if (que !== null) load();
    },
  };
}
