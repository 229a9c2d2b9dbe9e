// The lesson's texts and palettes as the program reads them, for the question, help and title
// views: a question file split into its questions (and back, byte for byte), the help viewer's
// pages, the title lines, and the colour roles a palette gives. Pure: no page, no engine.

// What the program keeps and shows (the screen's layout and the line reader's capacities). The
// shell sets them from the engine's layout, the program's own; these are for where there is none.
export const limits = {
  questionLineChars: 72,  // a .que line keeps 72 characters
  questionLines: 8,       // question text from y 220, 15 apart, above the message line
  explanationLines: 9,    // explanation from y 210
  helpLineChars: 49,      // a help line keeps 49 characters
  helpColumns: 38,        // and 38 of them lie inside the window's frame
  helpLinesRead: 300,     // the viewer holds 300 lines
  helpFirstPage: 20,
  helpPage: 19,
  titleLineChars: 49,
  titleLinesRead: 5,
  titleLinesShown: 3,
  titleColumns: 36,       // 8 x 8 characters inside the title box from x 110
};

// A text as lines, whatever its line ends; `ending` says whether the last line had one.
export function splitLines(text) {
  const lines = text.replace(/\r\n?/g, '\n').split('\n');
  const ending = lines.length > 1 && lines[lines.length - 1] === '';
  if (ending) lines.pop();
  if (lines.length === 1 && lines[0] === '') lines.pop();
  return { lines, ending };
}

export function joinLines(lines, ending = true) {
  return lines.join('\n') + (ending && lines.length ? '\n' : '');
}

const isControl = (line) => line.startsWith('\\');
const isQuestionLine = (line) => line.startsWith('\\Q');
const isExplanationLine = (line) => line.startsWith('\\E');

// {head, questions: [{line, text[], explanationLine|null, explanation[]}], tail, ending}: `head`
// holds what comes before the first question line, `tail` the lines from a control line that
// ends the dialogue on; both are kept as they are.
export function parseQuestions(fileText) {
  const { lines, ending } = splitLines(fileText);
  let i = 0;
  const head = [];
  while (i < lines.length && !isQuestionLine(lines[i])) head.push(lines[i++]);
  const questions = [];
  const run = () => {
    const out = [];
    while (i < lines.length && !isControl(lines[i])) out.push(lines[i++]);
    return out;
  };
  while (i < lines.length && isQuestionLine(lines[i])) {
    const q = { line: lines[i++], text: [], explanationLine: null, explanation: [] };
    q.text = run();
    if (i < lines.length && isExplanationLine(lines[i])) {
      q.explanationLine = lines[i++];
      q.explanation = run();
    }
    questions.push(q);
  }
  return { head, questions, tail: lines.slice(i), ending: ending || !lines.length };
}

export function formatQuestions(file) {
  const lines = [...file.head];
  for (const q of file.questions) {
    lines.push(q.line, ...q.text);
    if (q.explanationLine !== null) lines.push(q.explanationLine, ...q.explanation);
  }
  lines.push(...file.tail);
  return joinLines(lines, file.ending);
}

// The right answer a question line gives, 1 to 5, or 0 when its third character is none of them
// (the question before's answer then counts).
export function answerOf(questionLine) {
  const c = questionLine.charAt(2);
  return c >= '1' && c <= '5' ? Number(c) : 0;
}

export function withAnswer(questionLine, answer) {
  return '\\Q' + String(answer) + questionLine.slice(3);
}

export function newQuestion() {
  return {
    line: '\\Q1',
    text: ['A new question?', '1 ', '2 ', '3 ', '4 ', '5 '],
    explanationLine: '\\E',
    // An explanation line with no text would show the student an empty text area.
    explanation: ['Why the right answer is right.'],
  };
}

// Characters of a line as the program counts them: one byte of code page 850 each.
export const charCount = (line) => [...line].length;

// What the program will not show of a question's text or explanation, as sentences.
export function questionProblems(lines, { shown, what }) {
  const problems = [];
  lines.forEach((line, n) => {
    if (isControl(line)) problems.push(`Line ${n + 1} of the ${what} begins with \\, so the program reads it as a control line; begin it with another character.`);
    const length = charCount(line);
    if (length > limits.questionLineChars) problems.push(`Line ${n + 1} of the ${what} has ${length} characters; the program shows its first ${limits.questionLineChars}.`);
  });
  if (lines.length > shown) problems.push(`The ${what} has ${lines.length} lines; the screen shows ${shown} above the message line.`);
  return problems;
}

// The pages the help viewer shows from its first one by pressing PgDn until it reads "No More":
// each {first, last} (last excluded). Its first page holds 20 lines, the others 19; with one line
// left unshown it already reads "No More", and one PgDn more starts 10 lines back.
export function helpPages(count) {
  const held = Math.min(count, limits.helpLinesRead);
  let n = Math.min(limits.helpFirstPage, held);
  const pages = [{ first: 0, last: n }];
  while (n < held - 1) {
    const u = n;
    n = Math.min(u + limits.helpPage, held);
    pages.push({ first: u, last: n });
  }
  if (held > 0 && n === held - 1) {
    const u = n - 10;
    pages.push({ first: u, last: Math.min(u + limits.helpPage, held) });
  }
  return pages;
}

export function helpProblems(lines) {
  const problems = [];
  lines.forEach((line, n) => {
    const length = charCount(line);
    if (length > limits.helpLineChars) problems.push(`Line ${n + 1} has ${length} characters; the viewer keeps ${limits.helpLineChars}.`);
    else if (length > limits.helpColumns) problems.push(`Line ${n + 1} has ${length} characters; past ${limits.helpColumns} it runs over the window's frame.`);
  });
  if (lines.length > limits.helpLinesRead) problems.push(`The help has ${lines.length} lines; the viewer holds the first ${limits.helpLinesRead}.`);
  return problems;
}

export function titleProblems(lines) {
  const problems = [];
  lines.forEach((line, n) => {
    const length = charCount(line);
    if (n >= limits.titleLinesRead) return;
    if (length > limits.titleLineChars) problems.push(`Line ${n + 1} has ${length} characters; the program keeps ${limits.titleLineChars}.`);
    else if (n > 0 && n < limits.titleLinesShown && length > limits.titleColumns) problems.push(`Line ${n + 1} has ${length} characters; past ${limits.titleColumns} it runs out of the title box.`);
  });
  if (lines.length > limits.titleLinesShown) problems.push(`Only the first ${limits.titleLinesShown} lines are shown on the title screen; the program reads ${limits.titleLinesRead} and shows no more.`);
  return problems;
}

// A .pal's 16 values (0 to 63), read as little-endian words; the file's other bytes are kept by
// writing the values back over a copy of it.
export function paletteValues(bytes) {
  const values = [];
  for (let i = 0; i < 16; ++i) {
    const at = 2 * i;
    values.push(at + 1 < bytes.length ? ((bytes[at] | (bytes[at + 1] << 8)) << 16) >> 16 : 0);
  }
  return values;
}

export function withPaletteValue(bytes, index, value) {
  const size = Math.max(bytes.length, 32);
  const out = new Uint8Array(size);
  out.set(bytes);
  out[2 * index] = value & 0xff;
  out[2 * index + 1] = (value >> 8) & 0xff;
  return out;
}

// The roles as an image set's load chooses them: the lowest entry of the largest value is the
// light one (15 when entry 15 holds it), the lowest of the smallest the dark one; a largest value
// under 63 gives the light role to entry 15, made 63; the dark entry is made 0. The accent is 13.
export function colourRoles(values) {
  const shown = values.slice();
  let white = 15;
  let black = 0;
  for (let i = 0; i < 16; ++i) {
    if (values[i] > values[white]) white = i;
    if (values[i] < values[black]) black = i;
  }
  if (values[white] < 63) {
    white = 15;
    shown[15] = 63;
  }
  if (shown[black] > 0) shown[black] = 0;
  return { white, black, middle: 13, shown };
}

// The EGA's colour of a palette value: bits 0-2 blue, green, red at two thirds, bits 3-5 at one third.
export function egaColour(value) {
  const v = value & 63;
  const channel = (hi, lo) => 0xaa * ((v >> hi) & 1) + 0x55 * ((v >> lo) & 1);
  const hex = (n) => n.toString(16).padStart(2, '0');
  return '#' + hex(channel(2, 5)) + hex(channel(1, 4)) + hex(channel(0, 3));
}
