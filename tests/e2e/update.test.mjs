// The update check from Settings against a loopback release server: no newer
// release, a release whose signature does not match, and a signed release
// that replaces a copy of the program and restarts it.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { copyOfBinary, makeMinisignKeys, startApp, waitUntil } from './support/harness.mjs';
import { startServer } from './support/fakes.mjs';


let work;
let releaseServer;
let binary;
let keys;
let app;
let page;
let original;
let release;

// What a release's signature vouches for besides the file: its version and platform.
const RELEASE_COMMENT = 'timestamp:1767000000\tfile:corvalunde\tversion:0.14.0\tplatform:linux-x86_64';

function manifest(version, signature, notes) {
  return JSON.stringify({
    version,
    notes,
    pub_date: '2026-01-10T10:00:00Z',
    platforms: { 'linux-x86_64': { url: `${releaseServer.base}/download/corvalunde`, signature } },
  });
}

before(async () => {
  work = await mkdtemp(path.join(tmpdir(), 'corvalunde-e2e-update-'));
  binary = await copyOfBinary(path.join(work, 'app'));
  original = await readFile(binary);
  // The release is a small launcher of the real program kept beside it: once installed, the
  // restart runs it, it starts the program again, and the installed file can be told apart.
  const kept = await copyOfBinary(path.join(work, 'kept'));
  release = Buffer.from(`#!/bin/sh\n# corvalunde 0.14.0 (browser test)\nexec '${kept}' "$@"\n`);
  const releaseFile = path.join(work, 'release.bin');
  await writeFile(releaseFile, release);
  keys = makeMinisignKeys(work);
  const signature = await keys.sign(releaseFile, RELEASE_COMMENT);
  releaseServer = await startServer({ '/download/corvalunde': { type: 'application/octet-stream', body: release } });
  releaseServer.route('/latest.json', { body: manifest('0.13.0', signature, '') });
  releaseServer.signature = signature;
  app = await startApp({
    name: 'update',
    binary,
    fakes: { scryfall: {} },
    env: { CORVALUNDE_UPDATE_URL: releaseServer.base, CORVALUNDE_UPDATE_PUBKEY: await keys.pubBase64() },
  });
  page = app.page;
  await app.open();
  // Settings sits behind the setup screen until the catalogue has cards.
  await app.syncMagic();
  const asked = () => releaseServer.requests.filter((r) => r.path === '/latest.json').length;
  const before = asked();
  await page.goto(`${app.origin}/settings`);
  await page.getByRole('heading', { name: 'Settings' }).waitFor();
  // The quiet check 4 s after start-up must have asked (and found nothing) before the
  // manifest changes, or its dialog would join the test's own.
  await waitUntil(() => asked() > before, { what: 'the quiet update check' });
});

after(async () => {
  await app?.stop();
  await releaseServer?.close();
  await rm(work, { recursive: true, force: true });
});

const toast = (tone, text) => page.locator(`[data-tone=${tone}]`, { hasText: text }).last();

test('the update check from Settings: latest, a bad signature, then a signed release installs and restarts', async () => {
  const check = page.getByRole('button', { name: 'Check for updates' });
  await check.click();
  await toast('success', "You're on the latest version.").waitFor();

  // A newer release whose signature belongs to other bytes is refused; the program stays.
  releaseServer.route('/latest.json', {
    body: manifest('0.14.0', await keys.sign(await writeTemp('other.bin', 'not the release'), RELEASE_COMMENT), 'Faster search.\nFixes.'),
  });
  await check.click();
  const ask = page.getByRole('alertdialog', { name: 'Update available — v0.14.0' });
  await ask.waitFor();
  assert.match(await ask.textContent(), /Faster search\.\s*Fixes\.\s*Download and install it now\? The app will restart when it's done\./);
  await app.screenshot('update-available');
  await ask.getByRole('button', { name: 'Install & restart' }).click();
  await toast('error', 'Update check failed: The update was refused: the signature does not match the file.').waitFor();
  assert.deepEqual(await readFile(binary), original);

  // Declining asks nothing more and changes nothing.
  await check.click();
  await ask.waitFor();
  await ask.getByRole('button', { name: 'Cancel' }).click();
  await ask.waitFor({ state: 'detached' });
  assert.deepEqual(await readFile(binary), original);

  // The signed release replaces the program and the host starts again on it.
  releaseServer.route('/latest.json', { body: manifest('0.14.0', releaseServer.signature, 'Faster search.') });
  const relaunched = app.host.nextLine(60000);
  await check.click();
  await ask.getByRole('button', { name: 'Install & restart' }).click();
  await toast('success', 'Downloading update…').waitFor();
  const url = await relaunched;
  assert.equal(new URL(url).origin, app.origin);
  await waitUntil(async () => (await readFile(binary)).equals(release), { what: 'the program replaced' });
  await app.open(url);
  await page.getByRole('heading', { name: 'Dashboard', exact: true }).waitFor();
});

async function writeTemp(name, text) {
  const file = path.join(work, name);
  await writeFile(file, text);
  return file;
}
