#!/usr/bin/env node
// Writes a script that holds files as base64 text: a page opened from a disk (file://) may
// run scripts but not fetch, so the player's engine and fonts also come in this form.
// Usage: embed_files.js OUT.js KEY=FILE...
'use strict';
const fs = require('fs');

const [out, ...pairs] = process.argv.slice(2);
if (!out || !pairs.length) {
  console.error('usage: embed_files.js OUT.js KEY=FILE...');
  process.exit(2);
}
let text = '// Files of this site for a page opened from a disk, where it cannot fetch them.\n' +
  'var pictutorFiles = window.pictutorFiles = window.pictutorFiles || {};\n';
for (const pair of pairs) {
  const at = pair.indexOf('=');
  if (at <= 0) {
    console.error('embed_files.js: not KEY=FILE: ' + pair);
    process.exit(2);
  }
  const key = pair.slice(0, at);
  text += 'pictutorFiles[' + JSON.stringify(key) + '] = "' + fs.readFileSync(pair.slice(at + 1)).toString('base64') + '";\n';
}
fs.writeFileSync(out, text);
