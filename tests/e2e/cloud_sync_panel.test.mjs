// The settings page's cloud sync panel, signed in through the sign-in dialog,
// against the real host and the real backend (our gateway over PostgreSQL):
// the first upload, a later local change going up, a change from another
// device coming down (with one cloud row this database cannot hold), and the
// panel's record of the last upload and download.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from './support/harness.mjs';
import { startCloudBackend } from './support/cloud_backend.mjs';

const tag = process.pid % 100000;
const me = { email: `panel.${tag}@example.test`, username: `panel_${tag}`, password: 'harbour light 4' };

let cloud;
let app;
let page;
let session;

before(async () => {
  cloud = await startCloudBackend({ autoconfirm: true });
  app = await startApp({
    name: 'cloud-sync-panel',
    fakes: { scryfall: {} },
    env: { CORVALUNDE_CLOUD_URL: cloud.url, CORVALUNDE_CLOUD_ANON_KEY: cloud.anonKey },
  });
  page = app.page;
  await app.open();
  // Settings sits behind the setup screen until the catalogue has cards.
  await app.syncMagic();
  await page.reload();
  await page.locator('nav[aria-label=Main]').waitFor();
  const res = await fetch(`${cloud.url}/auth/v1/signup`, {
    method: 'POST',
    headers: { apikey: cloud.anonKey, 'Content-Type': 'application/json' },
    body: JSON.stringify({ email: me.email, password: me.password, data: { username: me.username } }),
  });
  session = await res.json();
  assert.ok(session.access_token, JSON.stringify(session));
});

after(async () => {
  assert.deepEqual(app?.pageErrors.map(String) ?? [], []);
  await app?.stop();
  await cloud?.stop();
});

const block = () => page.getByTestId('cloud-sync');
const pending = () => page.getByTestId('sync-pending');

async function openSettings() {
  await page.goto(`${app.origin}/settings`);
  await page.getByRole('heading', { name: 'Settings' }).waitFor();
  await block().waitFor();
  await block().scrollIntoViewIfNeeded();
}

// Rows as the user's other device writes them into the cloud.
async function cloudPut(rows) {
  const res = await fetch(`${cloud.url}/rest/v1/sync_rows?on_conflict=user_id,table_name,uid`, {
    method: 'POST',
    headers: {
      apikey: cloud.anonKey,
      Authorization: `Bearer ${session.access_token}`,
      'Content-Type': 'application/json',
      Prefer: 'resolution=merge-duplicates,return=minimal',
    },
    body: JSON.stringify(rows.map((r) => ({ user_id: session.user.id, deleted_at: null, ...r }))),
  });
  assert.ok(res.ok, `${res.status} ${await res.text()}`);
}

const sealedNames = async () => (await app.invoke('list_sealed_items', {})).map((i) => i.name).sort();

test('sign in, then the first upload from the panel', async () => {
  await app.invoke('add_sealed_item', { item: { name: 'Box A', quantity: 1 } });
  await app.invoke('add_sealed_item', { item: { name: 'Box B', quantity: 2 } });

  await page.getByRole('button', { name: 'Sign in / Create account' }).click();
  const dialog = page.getByRole('dialog');
  await dialog.getByRole('heading', { name: 'Sign in' }).waitFor();
  await page.getByLabel('Email').fill(me.email);
  await page.getByLabel('Password').fill(me.password);
  await dialog.getByRole('button', { name: 'Sign in', exact: true }).click();
  await dialog.waitFor({ state: 'detached' });

  await openSettings();
  await pending().getByText('2 changes to send').waitFor();
  await block().getByText('First sync — this sends your whole collection, so it may take a moment.').waitFor();
  await block().getByText('Nothing recorded yet — a device is listed once it syncs.').waitFor();
  await app.screenshot('cloud-sync-signed-in');

  await block().getByRole('button', { name: 'Upload' }).click();
  await block().getByText('Sent 2 rows.').waitFor();
  await pending().getByText('Everything here has been sent.').waitFor();
  await block().getByText(/^Last upload: sent 2 change\(s\) \(.+\)$/).waitFor();
  assert.equal(await block().getByText('First sync — ', { exact: false }).count(), 0);
  // The device list follows the sync.
  const devices = page.getByTestId('device-list');
  await devices.getByText('this device').waitFor();
  await devices.getByText(/^linux · v\S+ · last synced/).waitFor();

  const cloudRows = await cloud.asService('GET', `sync_rows?user_id=eq.${session.user.id}&select=data`);
  assert.deepEqual(cloudRows.body.map((r) => r.data.name).sort(), ['Box A', 'Box B']);
  await app.screenshot('cloud-sync-uploaded');
});

test('a later local change shows as waiting, and goes up', async () => {
  await app.invoke('add_sealed_item', { item: { name: 'Box C', quantity: 1 } });
  await openSettings();
  await pending().getByText('1 change to send').waitFor();
  await block().getByRole('button', { name: 'Upload' }).click();
  await block().getByText('Sent 1 row.').waitFor();
  await pending().getByText('Everything here has been sent.').waitFor();
  await block().getByText(/^Last upload: sent 1 change\(s\)/).waitFor();
  const cloudRows = await cloud.asService('GET', `sync_rows?user_id=eq.${session.user.id}&select=data`);
  assert.deepEqual(cloudRows.body.map((r) => r.data.name).sort(), ['Box A', 'Box B', 'Box C']);
});

test('a change from another device comes down; a row this database refuses is skipped', async () => {
  const stamp = new Date().toISOString();
  await cloudPut([
    { table_name: 'sealed_items', uid: 'a'.repeat(32), updated_at: stamp, data: { game: 'mtg', name: 'Box from the laptop', quantity: 3, created_at: stamp } },
    // No name: the local table requires one.
    { table_name: 'sealed_items', uid: 'b'.repeat(32), updated_at: stamp, data: { game: 'mtg', quantity: 1, created_at: stamp } },
  ]);
  await openSettings();
  await block().getByRole('button', { name: 'Download' }).click();
  await block().getByText('Added 1, updated 0, removed 0.').waitFor();
  await block().getByText('1 row from the cloud could not be stored on this device and was skipped.').waitFor();
  await block().getByText(/^Last download: received 1 new \(.+\)$/).waitFor();
  // Pulled rows are not changes of this device: nothing waits to go back up.
  await pending().getByText('Everything here has been sent.').waitFor();
  assert.deepEqual(await sealedNames(), ['Box A', 'Box B', 'Box C', 'Box from the laptop']);
  await app.screenshot('cloud-sync-downloaded');

  // The refused row does not block the next download.
  await cloudPut([
    { table_name: 'sealed_items', uid: 'c'.repeat(32), updated_at: new Date().toISOString(), data: { game: 'mtg', name: 'Box from the phone', quantity: 1, created_at: stamp } },
  ]);
  await block().getByRole('button', { name: 'Download' }).click();
  await block().getByText('Added 1, updated 0, removed 0.').waitFor();
  await block().getByText(/^Last download: received 1 new/).waitFor();
  assert.equal(await block().getByText('could not be stored', { exact: false }).count(), 0);
  assert.deepEqual(await sealedNames(), ['Box A', 'Box B', 'Box C', 'Box from the laptop', 'Box from the phone']);
});
