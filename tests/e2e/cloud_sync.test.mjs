// Cloud sync from the interface against the real host and the real backend
// (our gateway over PostgreSQL): the settings page's "Cloud sync" block, and
// the sync commands through the page's bridge as the block calls them —
// upload, the first-sync question and its answers, download on a second
// data folder, devices, and leaving the cloud.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from './support/harness.mjs';
import { startCloudBackend } from './support/cloud_backend.mjs';
import { signUp } from './support/cloud_account.mjs';

let cloud;
let app;
let page;
let user;

async function signUpAs(name) {
  const who = { email: `${name}.${process.pid}@example.test`, password: 'pass word 1', username: `${name}_${process.pid % 100000}` };
  const session = await signUp(cloud, who);
  return { accessToken: session.access_token, userId: session.user.id };
}

// Runs host commands in the page, as the panel does; each answer is {ok} or {err}.
const call = (steps) =>
  page.evaluate(async (list) => {
    const { invoke } = window.__CORVALUNDE__;
    const out = [];
    for (const [cmd, args] of list) out.push(await invoke(cmd, args).then((ok) => ({ ok }), (err) => ({ err })));
    return out;
  }, steps);

before(async () => {
  cloud = await startCloudBackend({ autoconfirm: true });
  app = await startApp({
    name: 'cloud-sync',
    fakes: { scryfall: {} },
    env: { CORVALUNDE_CLOUD_URL: cloud.url, CORVALUNDE_CLOUD_ANON_KEY: cloud.anonKey },
  });
  page = app.page;
  await app.open();
  // Settings sits behind the setup screen until the catalogue has cards.
  await app.syncMagic();
  user = await signUpAs('syncer');
});

after(async () => {
  assert.deepEqual(app?.pageErrors.map(String) ?? [], []);
  await app?.stop();
  await cloud?.stop();
});

test('the settings page shows the cloud sync block', async () => {
  await page.goto(`${app.origin}/settings`);
  await page.getByRole('heading', { name: 'Settings' }).waitFor();
  const block = page.getByTestId('cloud-sync');
  await block.waitFor();
  assert.equal(
    (await block.textContent()).trim(),
    'Sign in to back your collection up to the cloud. Everything works without an account — sync is additive.',
  );
  await block.scrollIntoViewIfNeeded();
  await app.screenshot('settings-cloud-sync');
});

test('upload, first-sync question, answers, devices and leaving the cloud', async () => {
  const me = { accessToken: user.accessToken, userId: user.userId };
  const sealed = (name) => ['add_sealed_item', { item: { name, quantity: 1 } }];
  let [, , status, check, pushed, pending] = await call([
    sealed('Box A'),
    sealed('Box B'),
    ['sync_pending', {}],
    ['sync_first_sync_check', me],
    ['sync_push', me],
    ['sync_pending', {}],
  ]);
  assert.equal(status.ok.rows, 2);
  assert.equal(status.ok.cursor, '1970-01-01T00:00:00.000Z');
  assert.deepEqual(check.ok, { first_sync: true, local_rows: 2, remote_rows: 0, needs_choice: false, remote_live_rows: 0 });
  assert.equal(pushed.ok.rows, 2);
  assert.equal(pending.ok.rows, 0);
  assert.equal(pending.ok.last_push.summary, 'sent 2 change(s)');

  // A second data folder with rows of its own meets the filled account.
  const other = await startApp({ name: 'cloud-sync-b', env: { CORVALUNDE_CLOUD_URL: cloud.url, CORVALUNDE_CLOUD_ANON_KEY: cloud.anonKey } });
  try {
    await other.open();
    const first = page;
    page = other.page;
    const [, question, refused, merged, pulled, devices] = await call([
      sealed('Box C'),
      ['sync_first_sync_check', me],
      ['sync_pull', me],
      ['sync_merge', me],
      ['sync_pull', me],
      ['devices_list', me],
    ]);
    assert.deepEqual(question.ok, { first_sync: true, local_rows: 1, remote_rows: 2, needs_choice: true, remote_live_rows: 2 });
    assert.equal(
      refused.err,
      'invalid input: This device already holds 1 item(s), and your account already holds 2 in the cloud. Syncing now would add one to the other rather than matching them up, leaving two of everything. Choose which copy to keep first.',
    );
    assert.equal(merged.ok.considered, 2);
    assert.equal(merged.ok.pulled.inserted, 2);
    assert.equal(pulled.ok.inserted, 0);
    assert.equal(devices.ok.length, 2);
    const mine = devices.ok.find((d) => d.is_this_device);
    assert.equal(mine.platform, 'linux');
    assert.equal(mine.app_version, '0.13.0');
    const [listed] = await call([['list_sealed_items', {}]]);
    assert.deepEqual(listed.ok.map((i) => i.name).sort(), ['Box A', 'Box B', 'Box C']);

    // The first folder forgets the second device, erases the cloud, then deletes the account.
    page = first;
    const otherId = devices.ok.find((d) => !d.is_this_device).device_id;
    const [forgot, afterForget, erased, check2, deleted, left] = await call([
      ['devices_forget', { ...me, deviceId: otherId }],
      ['devices_list', me],
      ['sync_erase_cloud', me],
      ['sync_first_sync_check', me],
      ['account_delete', me],
      ['list_sealed_items', {}],
    ]);
    assert.equal(forgot.ok, null);
    assert.equal(afterForget.ok.length, 1);
    assert.equal(erased.ok, null);
    assert.deepEqual(check2.ok, { first_sync: true, local_rows: 2, remote_rows: 0, needs_choice: false, remote_live_rows: 0 });
    assert.equal(deleted.ok, null);
    assert.equal(left.ok.length, 2);
  } finally {
    await other.stop();
  }
});
