// The cloud backend for browser tests: our gateway in front of a throw-away
// PostgreSQL loaded with the hosted-project base, docs/social/schema.sql and
// docs/sync/schema.sql, on loopback. Start it once per test file and point the host at it:
//
//   const cloud = await startCloudBackend();
//   const app = await startApp({ name: 'friends',
//     env: { CORVALUNDE_CLOUD_URL: cloud.url, CORVALUNDE_CLOUD_ANON_KEY: cloud.anonKey } });
//   // the page gets the same backend as window.__CORVALUNDE_CLOUD__
//   const code = await cloud.lastCode('a@example.test', 'signup');   // the mailed code
//   await cloud.stop();
//
// The gateway ends with this process even when a test dies: it watches its
// standard input, which only this process holds.

import { spawn } from 'node:child_process';
import path from 'node:path';
import { repoRoot as root } from './harness.mjs';

export const gatewayBinary =
  process.env.CORVALUNDE_GATEWAY || path.join(root, 'build/tools/cloud_gateway/corvalunde-cloud-gateway');

// `autoconfirm`: sign-up returns a session at once (no code to enter).
// `jwtExpiry`: lifetime of access tokens in seconds.
export async function startCloudBackend({ autoconfirm = false, jwtExpiry = 3600, timeoutMs = 60000 } = {}) {
  const args = [
    '--temp-postgres',
    '--sql', path.join(root, 'tools/cloud_gateway/sql/hosted_base.sql'),
    '--sql', path.join(root, 'docs/social/schema.sql'),
    '--sql', path.join(root, 'docs/sync/schema.sql'),
    '--jwt-expiry', String(jwtExpiry),
    '--exit-on-stdin-eof',
  ];
  if (autoconfirm) args.push('--autoconfirm');
  const child = spawn(gatewayBinary, args, { stdio: ['pipe', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });

  const ready = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`the cloud gateway did not start within ${timeoutMs} ms:\n${stderr}`)), timeoutMs);
    child.stdout.on('data', (d) => {
      out += d;
      const nl = out.indexOf('\n');
      if (nl >= 0) {
        clearTimeout(timer);
        try {
          resolve(JSON.parse(out.slice(0, nl)));
        } catch (e) {
          reject(new Error(`the cloud gateway said ${out}\n${stderr}`));
        }
      }
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`the cloud gateway ended (${code}):\n${stderr}`));
    });
  });

  const backend = {
    url: ready.url,
    anonKey: ready.anon_key,
    serviceKey: ready.service_key,
    // Mails the gateway "sent" to `email`, oldest first: [{email, type, code, sent_at}].
    async outbox(email = '') {
      const res = await fetch(`${ready.url}/__gateway/outbox?email=${encodeURIComponent(email)}`, {
        headers: { apikey: ready.service_key },
      });
      if (!res.ok) throw new Error(`outbox: ${res.status} ${await res.text()}`);
      return res.json();
    },
    // The newest one-time code of `type` ("signup", "recovery") mailed to `email`.
    async lastCode(email, type = 'signup') {
      const mails = (await backend.outbox(email)).filter((m) => m.type === type);
      if (!mails.length) throw new Error(`no ${type} code was mailed to ${email}`);
      return mails[mails.length - 1].code;
    },
    // A REST call with the service key: sees and writes every row.
    async asService(method, restPath, body) {
      const res = await fetch(`${ready.url}/rest/v1/${restPath}`, {
        method,
        headers: {
          apikey: ready.service_key,
          Authorization: `Bearer ${ready.service_key}`,
          'Content-Type': 'application/json',
          Prefer: 'return=representation',
        },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      const text = await res.text();
      return { status: res.status, body: text ? JSON.parse(text) : null };
    },
    async stop() {
      if (child.exitCode !== null) return;
      const ended = new Promise((resolve) => child.once('exit', resolve));
      child.stdin.end();
      await ended;
    },
  };
  return backend;
}
