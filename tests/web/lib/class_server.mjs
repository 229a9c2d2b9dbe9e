// pictutor-server serve as the web tests run it: on loopback, its port read from the line it
// prints when it listens, and stopped with SIGTERM, waited for.
import { spawn } from 'node:child_process';

import { config } from './config.mjs';

// `args` after `serve` (the data folder, the player, ...); `port` 0 lets the system choose.
export async function serveClass(args, { port = 0 } = {}) {
  const child = spawn(config.server, ['serve', ...args, '--listen', `127.0.0.1:${port}`],
    { stdio: ['ignore', 'ignore', 'pipe'] });
  let said = '';
  const listening = await new Promise((resolve, reject) => {
    child.stderr.on('data', (d) => {
      said += d;
      const m = /^Serving .* at http:\/\/127\.0\.0\.1:(\d+)\//m.exec(said);
      if (m) resolve(Number(m[1]));
    });
    child.once('exit', (code) => reject(new Error(`pictutor-server serve ended (${code}): ${said}`)));
  });
  return {
    port: listening,
    origin: `http://127.0.0.1:${listening}`,
    process: child,
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      const gone = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGTERM');
      await gone;
    },
  };
}
