// The settings page's cloud sync panel, signed in through the sign-in dialog,
// against the real host and the real backend (our gateway over PostgreSQL):
// the first upload, a later local change going up, a change from another
// device coming down (with one cloud row this database cannot hold), the
// panel's record of the last upload and download, a second device with its
// own data choosing between its copy and the account's, an empty device
// restoring the account's data from the dashboard, and leaving the cloud
// (erasing the account's data, then deleting the account).

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startCloudBackend } from './support/cloud_backend.mjs';
import { putSyncRows, signIn as signInAs, signUp, startCloudDevice } from './support/cloud_account.mjs';

const tag = process.pid % 100000;
const me = { email: `panel.${tag}@example.test`, username: `panel_${tag}`, password: 'harbour light 4' };

let cloud;
let app;
let page;
let session;

before(async () => {
  cloud = await startCloudBackend({ autoconfirm: true });
  app = await startCloudDevice(cloud, 'cloud-sync-panel');
  page = app.page;
  session = await signUp(cloud, me);
});

after(async () => {
  assert.deepEqual(app?.pageErrors.map(String) ?? [], []);
  await app?.stop();
  await cloud?.stop();
});

// The helpers below act on the main device unless handed another app.
const block = (p = page) => p.getByTestId('cloud-sync');
const pending = (p = page) => p.getByTestId('sync-pending');

async function openSettings(a = app) {
  await a.page.goto(`${a.origin}/settings`);
  await a.page.getByRole('heading', { name: 'Settings' }).waitFor();
  await block(a.page).waitFor();
  await block(a.page).scrollIntoViewIfNeeded();
}

const signIn = (p = page) => signInAs(p, me);

const cloudNames = async () =>
  (await cloud.asService('GET', `sync_rows?user_id=eq.${session.user.id}&deleted_at=is.null&select=data`)).body
    .map((r) => r.data.name)
    .sort();

// Rows as the user's other device writes them into the cloud.
const cloudPut = (rows) => putSyncRows(cloud, session, rows);

/** Another device of the same account, past the setup screen, not yet signed in. */
const startDevice = (name) => startCloudDevice(cloud, name);

const sealedNames = async (a = app) => (await a.invoke('list_sealed_items', {})).map((i) => i.name).sort();

test('sign in, then the first upload from the panel', async () => {
  await app.invoke('add_sealed_item', { item: { name: 'Box A', quantity: 1 } });
  await app.invoke('add_sealed_item', { item: { name: 'Box B', quantity: 2 } });

  await signIn();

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

test('a second device with its own data is asked which copy to keep, and keeps the cloud copy', async () => {
  const second = await startDevice('cloud-sync-second-device');
  try {
    const p = second.page;
    await second.invoke('add_sealed_item', { item: { name: 'Box only on the second device', quantity: 1 } });
    await signIn(p);
    await openSettings(second);

    // Neither button syncs past the question: each stops at it and changes nothing.
    for (const button of ['Download', 'Upload']) {
      await block(p).getByRole('button', { name: button }).click();
      const question = p.getByTestId('first-sync-question');
      await question.getByRole('heading', { name: 'Which copy should this account keep?' }).waitFor();
      await question.getByText(/^This device holds 1 item, and your account already holds 6 in the cloud\./).waitFor();
      assert.deepEqual(await sealedNames(second), ['Box only on the second device']);
      if (button === 'Download') {
        await question.getByRole('button', { name: 'Not now' }).click();
        await question.waitFor({ state: 'detached' });
      }
    }
    await second.screenshot('cloud-sync-first-sync-question');

    // Backing out of the confirmation keeps the question and both copies.
    const question = p.getByTestId('first-sync-question');
    await question.getByRole('button', { name: /^Keep the cloud copy/ }).click();
    let confirm = p.getByRole('alertdialog', { name: 'Replace this device’s data with the cloud copy?' });
    await confirm.getByRole('button', { name: 'Cancel' }).click();
    await confirm.waitFor({ state: 'detached' });
    await question.waitFor();
    assert.deepEqual(await sealedNames(second), ['Box only on the second device']);

    await question.getByRole('button', { name: /^Keep the cloud copy/ }).click();
    confirm = p.getByRole('alertdialog', { name: 'Replace this device’s data with the cloud copy?' });
    await confirm.getByRole('button', { name: 'Keep the cloud copy' }).click();
    await question.waitFor({ state: 'detached' });
    await block(p).getByText('Added 5, updated 0, removed 0.').waitFor();
    await block(p).getByText('1 row from the cloud could not be stored on this device and was skipped.').waitFor();
    await pending(p).getByText('Everything here has been sent.').waitFor();
    assert.deepEqual(await sealedNames(second), ['Box A', 'Box B', 'Box C', 'Box from the laptop', 'Box from the phone']);
    // The cloud is untouched, and the device is past its first sync: the next download just syncs.
    assert.deepEqual(await cloudNames(), ['Box A', 'Box B', 'Box C', 'Box from the laptop', 'Box from the phone', undefined]);
    await block(p).getByRole('button', { name: 'Download' }).click();
    await block(p).getByText('Nothing new from your other devices.').waitFor();
    assert.equal(await p.getByTestId('first-sync-question').count(), 0);
    await second.screenshot('cloud-sync-kept-cloud-copy');
    assert.deepEqual(second.pageErrors.map(String), []);
  } finally {
    await second.stop();
  }
});

test('an empty device is offered the account on the dashboard; "Not now" lasts the visit, and the restore brings it down', async () => {
  const empty = await startDevice('cloud-sync-empty-device');
  try {
    const p = empty.page;
    await signIn(p);
    const dashboard = async () => {
      await p.goto(`${empty.origin}/`);
      await p.getByRole('heading', { name: 'Dashboard' }).waitFor();
    };
    await dashboard();
    // Six rows in the cloud, one of which this database cannot hold.
    const offer = p.getByRole('region', { name: 'Restore from cloud' });
    await offer.getByText('This device is empty, but your account has 6 items saved.').waitFor();
    await offer.getByRole('button', { name: 'Not now' }).click();
    await offer.waitFor({ state: 'detached' });
    assert.deepEqual(await sealedNames(empty), []);

    await dashboard();
    await offer.getByText('This device is empty, but your account has 6 items saved.').waitFor();
    await p.getByText('Collection Value').waitFor();
    await empty.screenshot('dashboard-restore-offer');
    await offer.getByRole('button', { name: 'Restore from cloud' }).click();
    await p.getByRole('status').filter({ hasText: 'Restored 5 items from your account.' }).waitFor();
    await offer.waitFor({ state: 'detached' });
    assert.deepEqual(await sealedNames(empty), ['Box A', 'Box B', 'Box C', 'Box from the laptop', 'Box from the phone']);
    await empty.screenshot('dashboard-restored');

    // Synced once, the device is past the offer.
    const ids = { accessToken: session.access_token, userId: session.user.id };
    assert.deepEqual(await empty.invoke('sync_first_sync_check', ids), { first_sync: false, local_rows: 0, remote_rows: 0, needs_choice: false, remote_live_rows: 0 });
    assert.deepEqual(empty.pageErrors.map(String), []);
  } finally {
    await empty.stop();
  }
});

test('leaving the cloud: erase the cloud data, then delete the account', async () => {
  await openSettings();
  const leave = page.getByTestId('leave-cloud');
  await leave.getByRole('heading', { name: 'Leaving the cloud' }).waitFor();
  await leave.scrollIntoViewIfNeeded();

  await leave.getByRole('button', { name: 'Erase cloud data' }).click();
  await leave.getByText(`This removes everything ${me.email} has stored in the cloud.`, { exact: false }).waitFor();
  const erase = leave.getByRole('button', { name: 'Erase cloud data' });
  // Only the typed word arms the button, whatever its case and surrounding spaces.
  for (const [typed, armed] of [['', false], ['ERAS', false], ['DELETE', false], ['  erase ', true]]) {
    await leave.getByPlaceholder('ERASE').fill(typed);
    assert.equal(await erase.isEnabled(), armed, JSON.stringify(typed));
  }
  await erase.click();
  await leave.getByText('Your cloud data has been erased. This device still has everything.').waitFor();
  await app.screenshot('cloud-sync-cloud-erased');
  assert.deepEqual(await cloudNames(), []);
  await block().getByRole('button', { name: 'Download' }).click();
  await block().getByText('Nothing new from your other devices.').waitFor();
  assert.deepEqual(await sealedNames(), ['Box A', 'Box B', 'Box C', 'Box from the laptop', 'Box from the phone']);
  // As the confirmation promised, the next upload sends the whole collection again.
  await pending().getByText('5 changes to send').waitFor();
  await block().getByRole('button', { name: 'Upload' }).click();
  await block().getByText('Sent 5 rows.').waitFor();
  assert.deepEqual(await cloudNames(), ['Box A', 'Box B', 'Box C', 'Box from the laptop', 'Box from the phone']);

  await leave.getByRole('button', { name: 'Delete account' }).click();
  await leave.getByText(`This permanently deletes ${me.email}`, { exact: false }).waitFor();
  await leave.getByPlaceholder('DELETE').fill('DELETE');
  await leave.getByRole('button', { name: 'Delete my account' }).click();
  await block().getByText('Sign in to back your collection up to the cloud.', { exact: false }).waitFor();
  await page.getByRole('button', { name: 'Sign in / Create account' }).waitFor();
  // The panel leaves with the sign-out, so the confirmation is a toast.
  await page.getByText('Your account has been deleted. This device still has everything.').waitFor();
  await block().scrollIntoViewIfNeeded();
  await app.screenshot('cloud-sync-account-deleted');
  // The gateway no longer knows the account; this device keeps its collection.
  const res = await fetch(`${cloud.url}/auth/v1/token?grant_type=password`, {
    method: 'POST',
    headers: { apikey: cloud.anonKey, 'Content-Type': 'application/json' },
    body: JSON.stringify({ email: me.email, password: me.password }),
  });
  assert.equal(res.status, 400, await res.text());
  assert.deepEqual(await sealedNames(), ['Box A', 'Box B', 'Box C', 'Box from the laptop', 'Box from the phone']);
});
