// Cloud accounts in the browser tests: a device that talks to the test
// backend, a user signed up there, a sign-in through the page's own dialog,
// and sync rows written as another device of the account writes them.
//
//   const app = await startCloudDevice(cloud, 'name');                    // past the setup screen
//   const session = await signUp(cloud, { email, username, password });  // needs `autoconfirm`
//   await signIn(app.page, { email, password });
//   await putSyncRows(cloud, session, [{ table_name, uid, updated_at, data }]);

import assert from 'node:assert/strict';
import { startApp } from './harness.mjs';

/** A host on the backend, its Magic catalogue filled (settings sit behind the setup screen until then), not signed in. */
export async function startCloudDevice(cloud, name) {
  const device = await startApp({
    name,
    fakes: { scryfall: {} },
    env: { CORVALUNDE_CLOUD_URL: cloud.url, CORVALUNDE_CLOUD_ANON_KEY: cloud.anonKey },
  });
  try {
    await device.open();
    await device.syncMagic();
    await device.page.reload();
    await device.page.locator('nav[aria-label=Main]').waitFor();
    return device;
  } catch (err) {
    await device.stop();
    throw err;
  }
}

/** The session of a new user; the backend must confirm sign-ups at once. */
export async function signUp(cloud, who) {
  const res = await fetch(`${cloud.url}/auth/v1/signup`, {
    method: 'POST',
    headers: { apikey: cloud.anonKey, 'Content-Type': 'application/json' },
    body: JSON.stringify({ email: who.email, password: who.password, data: { username: who.username } }),
  });
  const session = await res.json();
  assert.ok(session.access_token, JSON.stringify(session));
  return session;
}

/** Signs in with the sidebar's button and the dialog it opens. */
export async function signIn(page, who) {
  await page.getByRole('button', { name: 'Sign in / Create account' }).click();
  const dialog = page.getByRole('dialog');
  await dialog.getByRole('heading', { name: 'Sign in' }).waitFor();
  await page.getByLabel('Email').fill(who.email);
  await page.getByLabel('Password').fill(who.password);
  await dialog.getByRole('button', { name: 'Sign in', exact: true }).click();
  await dialog.waitFor({ state: 'detached' });
}

/** Upserts rows of `sync_rows` with the user's own token (`deleted_at` null unless given). */
export async function putSyncRows(cloud, session, rows) {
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
