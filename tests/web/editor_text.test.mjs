// The editor's reading of question files, help pages, title lines and palettes
// (src/editor/page/lesson_text.js), under node: what the views build on.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import {
  answerOf, colourRoles, egaColour, formatQuestions, helpPages, helpProblems, paletteValues, parseQuestions,
  questionProblems, titleProblems, withAnswer, withPaletteValue,
} from '../../src/editor/page/lesson_text.js';

describe('question files', () => {
  // Files as teachers keep them, odd ones included: each is written back exactly as it came.
  const files = [
    ['two questions with explanations', '\\Q2\nWhat?\n1 a\n2 b\n\\E\nBecause.\n\\Q1\nAnd?\n\\E\n'],
    ['no explanation line', '\\Q3\nOne\n\\Q4\nTwo\n'],
    ['no line end at the end', '\\Q1\nOne\n\\E\nwhy'],
    ['lines before the first question', 'note\n\n\\Q1\nOne\n'],
    ['a control line ends the dialogue', '\\Q1\nOne\n\\E\nx\n\\X\n\\Q2\nnever asked\n'],
    ['empty lines kept', '\\Q1\n\n\nOne\n\\E\n\n'],
    ['an empty file', ''],
    ['a digit after the question line kept', '\\Q5 the rest\nOne\n\\E\n'],
  ];
  for (const [name, text] of files) {
    test(`${name}: written back as it was read`, () => {
      assert.equal(formatQuestions(parseQuestions(text)), text);
    });
  }

  test('the parts of each question', () => {
    const file = parseQuestions('\\Q2\nWhat?\n1 a\n\\E\nBecause.\n\\Q1\nAnd?\n\\X\n\\Q3\nlater\n');
    assert.deepEqual(file.questions.map((q) => [q.line, q.text, q.explanationLine, q.explanation]), [
      ['\\Q2', ['What?', '1 a'], '\\E', ['Because.']],
      ['\\Q1', ['And?'], null, []],
    ]);
    assert.deepEqual(file.tail, ['\\X', '\\Q3', 'later']);
  });

  test('CR LF and CR line ends read as lines', () => {
    assert.deepEqual(parseQuestions('\\Q1\r\nOne\rTwo\r\n').questions[0].text, ['One', 'Two']);
  });

  const answers = [['\\Q1', 1], ['\\Q5', 5], ['\\Q0', 0], ['\\Q6', 0], ['\\Qx', 0], ['\\Q', 0], ['\\Q3 more', 3]];
  for (const [line, answer] of answers) {
    test(`the right answer of ${JSON.stringify(line)} is ${answer}`, () => assert.equal(answerOf(line), answer));
  }
  test('a new answer keeps the rest of the question line', () => {
    assert.equal(withAnswer('\\Q3 note', 5), '\\Q5 note');
    assert.equal(withAnswer('\\Q', 2), '\\Q2');
  });

  test('what the dialogue will not show is said', () => {
    const long = 'x'.repeat(73);
    const said = questionProblems([long, 'x'.repeat(72), '\\Q1', ...Array(6).fill('y')], { shown: 8, what: 'question' });
    assert.equal(said.length, 3, said.join('\n'));
    assert.match(said[0], /Line 1 .*73 characters/);
    assert.match(said[1], /Line 3 .*control line/);
    assert.match(said[2], /9 lines.*shows 8/);
    assert.deepEqual(questionProblems(Array(8).fill('x'.repeat(72)), { shown: 8, what: 'question' }), []);
  });
});

describe('help pages', () => {
  // Lines [first, last) of each page from the first, by PgDn, until the viewer reads "No More".
  const rows = [
    [0, [[0, 0]]],
    [19, [[0, 19]]],
    [20, [[0, 20]]],
    [21, [[0, 20], [10, 21]]],
    [39, [[0, 20], [20, 39]]],
    [40, [[0, 20], [20, 39], [29, 40]]],
    [45, [[0, 20], [20, 39], [39, 45]]],
    [400, null],
  ];
  for (const [count, pages] of rows) {
    test(`${count} lines`, () => {
      const got = helpPages(count).map((p) => [p.first, p.last]);
      if (pages) assert.deepEqual(got, pages);
      else assert.equal(got[got.length - 1][1], 300, 'the viewer holds 300 lines');
    });
  }
  test('lines past the frame and past what is kept are said apart', () => {
    const said = helpProblems(['x'.repeat(38), 'x'.repeat(39), 'x'.repeat(50)]);
    assert.equal(said.length, 2);
    assert.match(said[0], /Line 2 .*frame/);
    assert.match(said[1], /Line 3 .*keeps 49/);
  });
});

test('title lines: only three shown, the two small ones within the box', () => {
  assert.deepEqual(titleProblems(['A title of forty characters, quite long!', 'x'.repeat(36)]), []);
  const said = titleProblems(['t', 'x'.repeat(37), 'x', 'four']);
  assert.equal(said.length, 2);
  assert.match(said[0], /Line 2 .*title box/);
  assert.match(said[1], /first 3 lines/);
});

describe('palettes', () => {
  const pal = (values) => {
    const bytes = new Uint8Array(32);
    values.forEach((v, i) => { bytes[2 * i] = v & 0xff; bytes[2 * i + 1] = (v >> 8) & 0xff; });
    return bytes;
  };
  const base = [0, 8, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63];
  const rows = [
    ['entry 15 the largest, entry 0 the smallest', base, { white: 15, black: 0, changed: {} }],
    ['largest at 3 and 15: 15', base.map((v, i) => (i === 3 ? 63 : v)), { white: 15, black: 0, changed: {} }],
    ['largest at 3 and 7 only: 3', base.map((v, i) => (i === 3 || i === 7 ? 63 : i === 15 ? 10 : v)), { white: 3, black: 0, changed: {} }],
    ['smallest at 4 and 9: 4, made 0', base.map((v, i) => (i === 0 ? 30 : i === 4 || i === 9 ? 1 : v)), { white: 15, black: 4, changed: { 4: 0 } }],
    ['largest 42: entry 15 made 63', base.map((v, i) => (i === 6 ? 42 : v > 42 ? 10 : v)), { white: 15, black: 0, changed: { 15: 63 } }],
    ['all 0', Array(16).fill(0), { white: 15, black: 0, changed: { 15: 63 } }],
  ];
  for (const [name, values, want] of rows) {
    test(name, () => {
      const r = colourRoles(paletteValues(pal(values)));
      assert.equal(r.white, want.white, 'light');
      assert.equal(r.black, want.black, 'dark');
      assert.equal(r.middle, 13);
      const changed = {};
      r.shown.forEach((v, i) => { if (v !== values[i]) changed[i] = v; });
      assert.deepEqual(changed, want.changed);
    });
  }
  test('a value written changes its two bytes and keeps the rest of the file', () => {
    const bytes = new Uint8Array([...pal(base), 0xaa, 0xbb]);
    const out = withPaletteValue(bytes, 6, 45);
    assert.deepEqual(Array.from(out.subarray(12, 14)), [45, 0]);
    assert.deepEqual([...out.subarray(0, 12), ...out.subarray(14)], [...bytes.subarray(0, 12), ...bytes.subarray(14)]);
    assert.equal(paletteValues(out)[6], 45);
  });
  const colours = [[0, '#000000'], [1, '#0000aa'], [2, '#00aa00'], [4, '#aa0000'], [7, '#aaaaaa'], [20, '#aa5500'], [56, '#555555'], [63, '#ffffff']];
  for (const [value, colour] of colours) test(`value ${value} is ${colour}`, () => assert.equal(egaColour(value), colour));
});
