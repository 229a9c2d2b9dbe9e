// Lesson sites for the tests, written by pictutor-kit web as a teacher writes them: once per
// lesson folder, under `scratch`; the sample lesson's site is the one the build wrote.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';

import { config } from './config.mjs';

// A function `siteOf(lesson, {force})`; `force` writes a lesson that check finds broken.
export function siteWriter(scratch) {
  const sites = new Map();
  return (lesson, { force = false } = {}) => {
    if (path.resolve(lesson) === path.resolve(config.build, 'sample-lesson') && existsSync(config.sampleSite))
      return config.sampleSite;
    if (!sites.has(lesson)) {
      const out = path.join(scratch, `site-${sites.size}`);
      const args = ['web', lesson, out, '--player', config.webPlayer, ...(force ? ['--force'] : [])];
      const r = spawnSync(config.kit, args, { encoding: 'utf8' });
      assert.equal(r.status, 0, `pictutor-kit web ${lesson}: ${r.stderr}${r.stdout}`);
      sites.set(lesson, out);
    }
    return sites.get(lesson);
  };
}
