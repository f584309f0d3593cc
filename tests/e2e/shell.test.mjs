// The interface in Debian's chromium against `corvalunde --headless`: the
// launch address, the bridge over the /ipc socket, events, plugins and local
// pictures. Nothing leaves the machine: the host serves on loopback and the
// browser runs with its background networking off.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { once } from 'node:events';
import { mkdtemp, mkdir, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { browserFlags, browserPath, startHost } from './support/harness.mjs';

// A 1×1 PNG.
const PIXEL = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
  'base64',
);

let dataDir;
let profileDir;
let shellHost;
let host;
let launchUrl;
let context;
let page;
let mainResponse;
const violations = [];

before(async () => {
  dataDir = await mkdtemp(path.join(tmpdir(), 'corvalunde-e2e-data-'));
  profileDir = await mkdtemp(path.join(tmpdir(), 'corvalunde-e2e-profile-'));
  shellHost = await startHost({
    dataDir,
    env: {
      // The interface's quiet update check finds a closed loopback port, never the real server.
      CORVALUNDE_UPDATE_URL: 'http://127.0.0.1:9',
      CORVALUNDE_CLOUD_URL: 'http://127.0.0.1:54321',
      CORVALUNDE_CLOUD_ANON_KEY: 'e2e-anon-key',
    },
  });
  ({ child: host, launchUrl } = shellHost);
  context = await chromium.launchPersistentContext(profileDir, {
    executablePath: browserPath,
    headless: true,
    args: browserFlags,
  });
  page = context.pages()[0] ?? (await context.newPage());
  await page.exposeFunction('__reportViolation', (v) => violations.push(v));
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) =>
      window.__reportViolation({ directive: e.violatedDirective, blocked: e.blockedURI }),
    );
  });
  mainResponse = await page.goto(launchUrl, { waitUntil: 'load' });
  await page.waitForFunction(() => window.__CORVALUNDE__ !== undefined);
});

after(async () => {
  await context?.close();
  if (host && host.exitCode === null) {
    host.kill('SIGTERM');
    const [code] = await once(host, 'exit');
    assert.equal(code, 0, `corvalunde ended with ${code} after SIGTERM; stderr:\n${shellHost.stderr()}`);
  }
  await rm(profileDir, { recursive: true, force: true });
  await rm(dataDir, { recursive: true, force: true });
});

test('the launch address opens the interface under the policy, and works once', async () => {
  const origin = new URL(launchUrl).origin;
  assert.equal(page.url(), `${origin}/`);
  assert.equal(mainResponse.status(), 200);
  const headers = mainResponse.headers();
  assert.match(headers['content-security-policy'] ?? '', /^default-src 'self'/);
  assert.ok(!Object.keys(headers).some((h) => h.startsWith('access-control-')));
  assert.deepEqual(
    await page.evaluate(() => Object.keys(window.__CORVALUNDE__).sort()),
    ['assetUrl', 'invoke', 'listen'],
  );

  assert.deepEqual(await page.evaluate(() => window.__CORVALUNDE_CLOUD__), {
    url: 'http://127.0.0.1:54321',
    anonKey: 'e2e-anon-key',
  });

  const again = await page.request.get(launchUrl, { maxRedirects: 0 });
  assert.equal(again.status(), 403);
});

test('commands answer through the bridge with the host texts', async () => {
  const results = await page.evaluate(async () => {
    const { invoke } = window.__CORVALUNDE__;
    const settle = (p) => p.then((ok) => ({ ok }), (err) => ({ err }));
    return {
      currency: await settle(invoke('get_setting', { key: 'currency' })),
      set: await settle(invoke('set_setting', { key: 'currency', value: 'eur' })),
      currencyAfter: await settle(invoke('get_setting', { key: 'currency' })),
      wrongCase: await settle(invoke('Get_setting', { key: 'currency' })),
      missingKey: await settle(invoke('get_setting', {})),
      version: await settle(invoke('plugin:app|version')),
    };
  });
  assert.deepEqual(results.currency, { ok: null });
  assert.deepEqual(results.set, { ok: null });
  assert.deepEqual(results.currencyAfter, { ok: 'eur' });
  assert.deepEqual(results.wrongCase, { err: 'Command Get_setting not found' });
  assert.equal(typeof results.missingKey.err, 'string');
  assert.ok(
    results.missingKey.err.startsWith('invalid args `key` for command `get_setting`: '),
    results.missingKey.err,
  );
  assert.deepEqual(results.version, { ok: '0.13.0' });
});

test('an event reaches a listen handler until it unlistens', async () => {
  const seen = await page.evaluate(async () => {
    const { invoke, listen } = window.__CORVALUNDE__;
    const got = [];
    let markers = 0;
    const unlisten = await listen('sync://progress', (e) => got.push(e));
    const stopMarker = await listen('test://marker', () => {
      markers += 1;
    });
    const waitFor = async (cond) => {
      for (let i = 0; i < 200 && !cond(); i += 1) await new Promise((r) => setTimeout(r, 25));
    };
    const payload = { phase: 'cards', processed: 1, total: 4, message: 'Importing' };
    await invoke('__test_emit', { event: 'sync://progress', payload });
    await waitFor(() => got.length === 1);
    unlisten();
    await invoke('__test_emit', { event: 'sync://progress', payload: { ...payload, processed: 2 } });
    // Events keep their order on the socket: once the marker is in, the
    // second progress event has been delivered too (to nobody).
    await invoke('__test_emit', { event: 'test://marker', payload: null });
    await waitFor(() => markers === 1);
    stopMarker();
    return { got, markers };
  });
  assert.equal(seen.markers, 1);
  assert.equal(seen.got.length, 1);
  assert.equal(seen.got[0].event, 'sync://progress');
  assert.deepEqual(seen.got[0].payload, { phase: 'cards', processed: 1, total: 4, message: 'Importing' });
});

test('pictures of the image cache load through assetUrl, others do not', async () => {
  const cached = path.join(dataDir, 'image_cache', 'normal', 'pixel.png');
  await mkdir(path.dirname(cached), { recursive: true });
  await writeFile(cached, PIXEL);
  const outside = path.join(dataDir, 'pixel.png');
  await writeFile(outside, PIXEL);

  const loaded = await page.evaluate(async ([inside, other]) => {
    const load = (p) =>
      new Promise((resolve) => {
        const img = new Image();
        img.onload = () => resolve(img.naturalWidth);
        img.onerror = () => resolve(0);
        img.src = window.__CORVALUNDE__.assetUrl(p);
      });
    return { inside: await load(inside), outside: await load(other) };
  }, [cached, outside]);
  assert.deepEqual(loaded, { inside: 1, outside: 0 });
});

test('links for a new window and alert go to the shell plugins', async () => {
  await page.evaluate(() => {
    const a = document.createElement('a');
    a.id = 'e2e-external';
    a.href = 'https://example.org/rules';
    a.target = '_blank';
    a.textContent = 'rules';
    document.body.append(a);
    window.alert('Saved.');
  });
  const before = context.pages().length;
  await page.click('#e2e-external');

  const callsFile = path.join(dataDir, 'test-plugin-calls.jsonl');
  let calls = [];
  for (let i = 0; i < 100; i += 1) {
    try {
      calls = (await readFile(callsFile, 'utf8')).trim().split('\n').map((l) => JSON.parse(l));
    } catch {
      calls = [];
    }
    if (calls.some((c) => c.cmd === 'opener|open_url') && calls.some((c) => c.cmd === 'dialog|message')) break;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.deepEqual(calls.find((c) => c.cmd === 'opener|open_url')?.args, { url: 'https://example.org/rules' });
  assert.deepEqual(calls.find((c) => c.cmd === 'dialog|message')?.args, { message: 'Saved.' });
  assert.equal(context.pages().length, before, 'the link must not open a browser window');
});

test('a restart replaces the process and serves the same origin again', async () => {
  const origin = new URL(launchUrl).origin;
  const next = shellHost.nextLine();
  // The call's answer may be lost with the socket as the process restarts.
  page.evaluate(() => window.__CORVALUNDE__.invoke('plugin:process|restart').catch(() => null)).catch(() => null);
  const url = await next;
  assert.notEqual(url, launchUrl);
  assert.equal(new URL(url).origin, origin, 'the port kept in the data folder is used again');
  assert.equal(host.exitCode, null, 'the same process goes on with a new image');

  await page.goto(url, { waitUntil: 'load' });
  await page.waitForFunction(() => window.__CORVALUNDE__ !== undefined);
  const currency = await page.evaluate(() => window.__CORVALUNDE__.invoke('get_setting', { key: 'currency' }));
  assert.equal(currency, 'eur');
});

test('the policy blocked nothing of the shell itself', () => {
  const origin = new URL(launchUrl).origin;
  const ours = violations.filter(
    (v) => v.blocked.startsWith(origin) || v.blocked.startsWith(origin.replace('http:', 'ws:')),
  );
  assert.deepEqual(ours, []);
});
