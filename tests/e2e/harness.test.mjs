// The harness itself: without the real service samples a browser test fails
// at once and names the folder it looked in, instead of failing halfway
// through its setup with servers still running that keep the run from ending.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

test('without the service samples a browser test fails at once, naming their folder', async () => {
  const missing = path.join(tmpdir(), `corvalunde-no-samples-${process.pid}`);
  // Its own process group, so that whatever a stuck run started can be ended with it.
  const env = { ...process.env, CORVALUNDE_SHARED_DATA: missing };
  delete env.NODE_TEST_CONTEXT; // the file runs as a run of its own, not as part of this one
  const child = spawn(process.execPath, ['--test', 'decks.test.mjs'], {
    cwd: here,
    env,
    stdio: ['ignore', 'pipe', 'pipe'],
    detached: true,
  });
  let output = '';
  child.stdout.on('data', (d) => (output += d));
  child.stderr.on('data', (d) => (output += d));
  let stuck = false;
  const deadline = setTimeout(() => {
    stuck = true;
    process.kill(-child.pid, 'SIGKILL');
  }, 120000);
  const [code] = await once(child, 'exit');
  clearTimeout(deadline);
  assert.equal(stuck, false, `the run did not end:\n${output}`);
  assert.notEqual(code, 0, output);
  assert.ok(output.includes(`${missing} is not a folder`), output);
});
