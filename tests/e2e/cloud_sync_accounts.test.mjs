// Cloud sync from the pages, against the real host and the real backend (our
// gateway over PostgreSQL), one device and three accounts: the dashboard's
// restore offer counts the items it would bring (not the account's
// deletions), the sync panel re-reads what waits to be sent once the cloud
// data is erased, and another account signing in to the device finds
// everything still to send.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startCloudBackend } from './support/cloud_backend.mjs';
import { putSyncRows, signIn as signInAs, signUp, startCloudDevice } from './support/cloud_account.mjs';

const tag = process.pid % 100000;
const ann = { email: `ann.${tag}@example.test`, username: `ann_${tag}`, password: 'harbour light 4' };
const carl = { email: `carl.${tag}@example.test`, username: `carl_${tag}`, password: 'harbour light 5' };
const dana = { email: `dana.${tag}@example.test`, username: `dana_${tag}`, password: 'harbour light 6' };

let cloud;
let app;
let page;
let annSession;
let carlSession;
let danaSession;

before(async () => {
  cloud = await startCloudBackend({ autoconfirm: true });
  app = await startCloudDevice(cloud, 'cloud-sync-accounts');
  page = app.page;
  annSession = await signUp(cloud, ann);
  carlSession = await signUp(cloud, carl);
  danaSession = await signUp(cloud, dana);
});

after(async () => {
  assert.deepEqual(app?.pageErrors.map(String) ?? [], []);
  await app?.stop();
  await cloud?.stop();
});

const block = () => page.getByTestId('cloud-sync');
const pending = () => page.getByTestId('sync-pending');
const firstSyncLine = 'First sync — this sends your whole collection, so it may take a moment.';

const signIn = (who) => signInAs(page, who);

async function openSettings() {
  await page.goto(`${app.origin}/settings`);
  await page.getByRole('heading', { name: 'Settings' }).waitFor();
  await block().waitFor();
  await block().scrollIntoViewIfNeeded();
}

const cloudNames = async (session) =>
  (await cloud.asService('GET', `sync_rows?user_id=eq.${session.user.id}&deleted_at=is.null&select=data`)).body
    .map((r) => r.data.name)
    .sort();

test('the restore offer counts the items it brings, not the deletions', async () => {
  const stamp = new Date().toISOString();
  const box = (n) => ({ game: 'mtg', name: `Box ${n}`, quantity: 1, created_at: stamp });
  await putSyncRows(cloud, annSession, [
    { table_name: 'sealed_items', uid: '1'.repeat(32), updated_at: stamp, data: box(1) },
    { table_name: 'sealed_items', uid: '2'.repeat(32), updated_at: stamp, data: box(2) },
    // Deleted on the other device: a row of the account, but nothing to restore.
    { table_name: 'sealed_items', uid: '3'.repeat(32), updated_at: stamp, deleted_at: stamp, data: null },
  ]);
  await signIn(ann);
  const offer = page.getByRole('region', { name: 'Restore from cloud' });
  await offer.getByText('This device is empty, but your account has 2 items saved.').waitFor();
  await app.screenshot('restore-offer-live-items', { phone: true });
  await offer.getByRole('button', { name: 'Restore from cloud' }).click();
  await page.getByRole('status').filter({ hasText: 'Restored 2 items from your account.' }).waitFor();
  const names = (await app.invoke('list_sealed_items', {})).map((i) => i.name).sort();
  assert.deepEqual(names, ['Box 1', 'Box 2']);
});

const sealedNames = async () => (await app.invoke('list_sealed_items', {})).map((i) => i.name).sort();
const changes = (n) => `${n} ${n === 1 ? 'change' : 'changes'} to send`;
const sent = (n) => `Sent ${n} ${n === 1 ? 'row' : 'rows'}.`;

// Signs the page out of whoever is signed in, and in as `who`.
async function switchTo(who) {
  await page.getByRole('button', { name: 'Sign out' }).click();
  await signIn(who);
}

async function uploadAll() {
  await openSettings();
  await block().getByRole('button', { name: 'Upload' }).click();
  await block().getByText(/^Sent \d+ rows?\.$/).waitFor();
  await pending().getByText('Everything here has been sent.').waitFor();
}

test('after erasing the cloud data the panel shows everything waiting to be sent again', async () => {
  await switchTo(carl);
  await app.invoke('add_sealed_item', { item: { name: 'Box 3', quantity: 1 } });
  const names = await sealedNames();
  await uploadAll();
  assert.deepEqual(await cloudNames(carlSession), names);

  const leave = page.getByTestId('leave-cloud');
  await leave.scrollIntoViewIfNeeded();
  await leave.getByRole('button', { name: 'Erase cloud data' }).click();
  await leave.getByPlaceholder('ERASE').fill('ERASE');
  await leave.getByRole('button', { name: 'Erase cloud data' }).click();
  await leave.getByText('Your cloud data has been erased. This device still has everything.').waitFor();
  assert.deepEqual(await cloudNames(carlSession), []);
  // Without a reload or another action; what the last upload sent no longer stands.
  await pending().getByText(changes(names.length)).waitFor();
  await block().getByText(firstSyncLine).waitFor();
  assert.equal(await block().getByText(/^Sent \d+ rows?\.$/).count(), 0);
  await block().scrollIntoViewIfNeeded();
  await app.screenshot('cloud-sync-after-erase', { phone: true });
  await block().getByRole('button', { name: 'Upload' }).click();
  await block().getByText(sent(names.length)).waitFor();
  assert.deepEqual(await cloudNames(carlSession), names);
});

test('a second account on this device has its own first sync', async () => {
  const names = await sealedNames();
  await uploadAll();
  await switchTo(dana);
  await openSettings();
  await pending().getByText(changes(names.length)).waitFor();
  await block().getByText(firstSyncLine).waitFor();
  await app.screenshot('cloud-sync-second-account');
  await block().getByRole('button', { name: 'Upload' }).click();
  await block().getByText(sent(names.length)).waitFor();
  await pending().getByText('Everything here has been sent.').waitFor();
  assert.deepEqual(await cloudNames(danaSession), names);

  // Back to the first account: its bookkeeping was kept, nothing waits.
  await switchTo(carl);
  await openSettings();
  await pending().getByText('Everything here has been sent.').waitFor();
  assert.equal(await block().getByText(firstSyncLine).count(), 0);
});
