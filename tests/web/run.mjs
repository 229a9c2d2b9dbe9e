// Runs the web tests with node's test runner: `node tests/web/run.mjs [parser|browser]...`
// (all when none named). The browser tests need this folder's node modules (scripts/setup
// installs them with npm ci: puppeteer-core, and scorm-again as the LMS) and Chromium's headless shell.
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const suites = { parser: ['parser.test.mjs', 'editor_text.test.mjs'], browser: ['browser.test.mjs', 'access.test.mjs', 'scorm.test.mjs', 'sender.test.mjs', 'teacher.test.mjs', 'teacher_editor.test.mjs', 'editor_views.test.mjs', 'editor_engine.test.mjs', 'editor.test.mjs', 'editor_lesson.test.mjs'] };
const wanted = process.argv.slice(2);
for (const w of wanted) {
  if (!suites[w]) {
    console.error(`run.mjs: no suite "${w}" (${Object.keys(suites).join(', ')})`);
    process.exit(2);
  }
}
const files = (wanted.length ? wanted : Object.keys(suites)).flatMap((w) => suites[w]);
const lacking = ['puppeteer-core', 'scorm-again'].filter((m) => !existsSync(path.join(here, 'node_modules', m)));
if (files.includes(suites.browser[0]) && lacking.length) {
  console.error(`run.mjs: ${here}/node_modules lacks ${lacking.join(' and ')}: run scripts/setup ` +
    `(or: cd tests/web && PUPPETEER_SKIP_DOWNLOAD=1 npm ci)`);
  process.exit(1);
}
const r = spawnSync(process.execPath, ['--test', ...files], { cwd: here, stdio: 'inherit' });
process.exit(r.status ?? 1);
