// Where the tests find the native tools, the lessons and the sites: environment variables, set
// by ctest; by hand, the defaults fit a build in build/.
import { existsSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const source = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const build = process.env.PICTUTOR_BUILD_DIR ? path.resolve(process.env.PICTUTOR_BUILD_DIR) : path.join(source, 'build');
const from = (name, fallback) => (process.env[name] ? path.resolve(process.env[name]) : fallback);

export const config = {
  source,
  build,
  play: from('PICTUTOR_PLAY', path.join(build, 'pictutor-play')),
  kit: from('PICTUTOR_KIT', path.join(build, 'pictutor-kit')),
  server: from('PICTUTOR_SERVER', path.join(build, 'pictutor-server')),
  sampleSite: from('PICTUTOR_SAMPLE_SITE', path.join(build, 'sample-site')),
  testLesson: from('PICTUTOR_TEST_LESSON', path.join(build, 'test-lesson')),
  webPlayer: from('PICTUTOR_WEB_PLAYER', path.join(build, 'web-player')),
  chromium: process.env.PICTUTOR_CHROMIUM || '/usr/bin/chromium-headless-shell',
  // CI must run the browser tests; elsewhere a machine without Chromium skips them, saying so.
  ci: /^(1|true|yes)$/i.test(process.env.CI || ''),
};

export function chromiumMissing() {
  return existsSync(config.chromium) ? null : `${config.chromium} is not installed (Debian package chromium-headless-shell)`;
}
