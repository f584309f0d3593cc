// The cloud account and the friends page in Chromium, two hosts against one
// real backend (our gateway over PostgreSQL): sign-up with the mailed code,
// sign-in, a friend request accepted, a game invitation that pops up on the
// other screen, messages both ways, and a block.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createClient } from '@supabase/supabase-js';
import { DESKTOP, PHONE, startApp, waitUntil } from './support/harness.mjs';
import { startCloudBackend } from './support/cloud_backend.mjs';

const tag = process.pid % 100000;
const ann = { email: `ann.${tag}@example.test`, username: `Ann_${tag}`, password: 'river stone 7' };
const bo = { email: `bo.${tag}@example.test`, username: `bo_${tag}`, password: 'amber field 9' };

let cloud;
let a;
let b;

before(async () => {
  cloud = await startCloudBackend();
  const env = { CORVALUNDE_CLOUD_URL: cloud.url, CORVALUNDE_CLOUD_ANON_KEY: cloud.anonKey };
  [a, b] = await Promise.all([
    startApp({ name: 'friends-a', fakes: { scryfall: {} }, env }),
    startApp({ name: 'friends-b', fakes: { scryfall: {} }, env }),
  ]);
  for (const app of [a, b]) {
    await app.open();
    // The desktop sits behind the setup screen until the catalogue has cards.
    await app.syncMagic();
    await app.page.reload();
    await app.page.locator('nav[aria-label=Main]').waitFor();
  }
});

after(async () => {
  for (const app of [a, b]) {
    if (!app) continue;
    assert.deepEqual(app.pageErrors.map(String), []);
    await app.stop();
  }
  await cloud?.stop();
});

/** The session the page's cloud client keeps in local storage. */
const sessionOf = (app) =>
  app.page.evaluate(() => {
    const key = Object.keys(localStorage).find((k) => k.startsWith('sb-') && k.endsWith('-auth-token'));
    return key ? JSON.parse(localStorage.getItem(key)) : null;
  });

const dialog = (app) => app.page.getByRole('dialog');
// A toast lasts 3.2 s: start waiting for it before the action that shows it, so
// a slow machine cannot let it come and go while the test waits for something else.
const toastAfter = (app, text) => app.page.locator('[data-tone]').filter({ hasText: text }).first().waitFor({ timeout: 60000 });
/** The open thread with someone (the message panel is named after them). */
const threadWith = (app, who) => app.page.getByRole('region', { name: who.username, exact: true });
const openFriends = async (app) => {
  await app.page.goto(`${app.origin}/friends`);
  await app.page.getByRole('heading', { name: 'Friends', exact: true }).waitFor();
};

async function signUp(app, who, { shots = false } = {}) {
  const { page } = app;
  await page.getByRole('button', { name: 'Sign in / Create account' }).click();
  await dialog(app).getByRole('heading', { name: 'Sign in' }).waitFor();
  if (shots) await app.screenshot('sign-in');
  await page.getByRole('button', { name: 'Create an account' }).click();
  await page.getByLabel('Email').fill(who.email);
  await page.getByLabel('Username').fill('ADMIN');
  await page.getByLabel('Password').fill(who.password);
  const create = dialog(app).getByRole('button', { name: 'Create account' });
  assert.equal(await create.isDisabled(), true, 'the terms must be accepted first');
  await page.getByRole('checkbox').check();
  await create.click();
  await dialog(app).getByText("That username isn't available.").waitFor();
  await page.getByLabel('Username').fill(`  ${who.username} `);
  if (shots) await app.screenshot('sign-up');
  await create.click();
  await dialog(app).getByRole('heading', { name: 'Verify your email' }).waitFor();
  assert.match(await dialog(app).textContent(), new RegExp(`We emailed a code to ${who.email.replace('.', '\\.')}\\. Enter it below\\.`));
  const code = await cloud.lastCode(who.email, 'signup');
  // Pasted with dashes: only the digits stay.
  await page.getByLabel('Code').fill(code.replace(/(\d\d)(?=\d)/g, '$1-'));
  assert.equal(await page.getByLabel('Code').inputValue(), code);
  if (shots) await app.screenshot('sign-in-code');
  await page.getByRole('button', { name: 'Verify & sign in' }).click();
  await dialog(app).waitFor({ state: 'detached' });
  await page.getByRole('button', { name: 'Sign out' }).waitFor();
  await page.getByText(who.username, { exact: true }).waitFor();
}

test('sign up with the mailed code, and the profile the sign-up made', async () => {
  await signUp(a, ann, { shots: true });
  await signUp(b, bo);
  const session = await sessionOf(a);
  assert.equal(session.user.user_metadata.username, ann.username);
  assert.equal(session.user.user_metadata.terms_version, '2026-08-02');
  const profiles = await cloud.asService('GET', `profiles?id=eq.${session.user.id}&select=username`);
  assert.deepEqual(profiles.body, [{ username: ann.username }]);
});

test('sign out, a wrong password, then sign in', async () => {
  const { page } = b;
  await page.getByRole('button', { name: 'Sign out' }).click();
  await page.getByRole('button', { name: 'Sign in / Create account' }).click();
  assert.equal(await sessionOf(b), null);
  await page.getByLabel('Email').fill(bo.email);
  await page.getByLabel('Password').fill('not the password');
  await page.getByRole('button', { name: 'Sign in', exact: true }).click();
  await dialog(b).getByText('Wrong email or password.').waitFor();
  await page.getByLabel('Password').fill(bo.password);
  await page.getByRole('button', { name: 'Sign in', exact: true }).click();
  await dialog(b).waitFor({ state: 'detached' });
  await page.getByText(bo.username, { exact: true }).waitFor();
});

test('a friend request by exact username, accepted on the other screen', async () => {
  await openFriends(a);
  await a.page.getByText('No friends yet. Add someone by their username.').waitFor();
  await a.page.getByRole('button', { name: 'Add friend' }).click();
  const add = dialog(a);
  await add.getByPlaceholder('username').fill('nobody_here');
  await add.getByPlaceholder('username').press('Enter');
  await add.getByText('No one by that name.', { exact: false }).waitFor();
  await add.getByPlaceholder('username').fill(bo.username.toUpperCase());
  await add.getByRole('button', { name: 'Find' }).click();
  await add.getByText(`@${bo.username}`).waitFor();
  await a.screenshot('add-friend');
  const requestSent = toastAfter(a, 'Request sent');
  await add.getByRole('button', { name: 'Send request' }).click();
  await add.waitFor({ state: 'detached' });
  await requestSent;
  await a.page.getByRole('region', { name: 'Sent' }).getByText(`@${bo.username}`).waitFor();

  await openFriends(b);
  const requests = b.page.getByRole('region', { name: 'Requests (1)' });
  await requests.getByText(`@${ann.username}`).waitFor();
  const friendAdded = toastAfter(b, 'Friend added');
  await requests.getByRole('button', { name: 'Accept' }).click();
  await b.page.getByRole('region', { name: 'Conversations' }).getByText(ann.username).waitFor();
  await friendAdded;
  assert.equal(await b.page.getByRole('region', { name: /^Requests/ }).count(), 0);
});

test('a game invitation pops up on the other screen within one poll, and Join opens the play page on its room', async () => {
  const me = await sessionOf(a);
  const other = await sessionOf(b);
  await a.invoke('social_send_invite', {
    accessToken: me.access_token,
    userId: me.user.id,
    inviteeUserId: other.user.id,
    code: 'QX7-42',
    game: 'mtg',
    format: 'commander',
  });
  const card = b.page.getByRole('alert').filter({ hasText: 'Game invitation' });
  await card.waitFor({ timeout: 30000 });
  assert.match(await card.textContent(), new RegExp(`${ann.username} invited you to playMagic · Commander`));
  await b.page.getByRole('link', { name: /Friends/ }).getByLabel('1 game invitation').waitFor();
  await b.page.getByRole('region', { name: 'Game invitations' }).getByText('invited you to play').waitFor();
  // The card lies over the page's corner; the header's buttons stay clear of it, wide or narrow.
  for (const size of [DESKTOP, PHONE]) {
    await b.page.setViewportSize(size);
    const covered = await b.page.evaluate(() => {
      const c = document.querySelector('[role=alert]').getBoundingClientRect();
      return [...document.querySelectorAll('main header button, header button')]
        .filter((el) => {
          const r = el.getBoundingClientRect();
          return r.width > 0 && r.left < c.right && r.right > c.left && r.top < c.bottom && r.bottom > c.top;
        })
        .map((el) => el.textContent.trim());
    });
    assert.deepEqual(covered, [], `${size.width}px: header buttons under the invitation`);
  }
  await b.page.setViewportSize(DESKTOP);
  await b.screenshot('invite-toast', { phone: true });

  await openFriends(a);
  await a.page.getByRole('region', { name: 'Game invitations' }).getByText(`Waiting for ${bo.username}`).waitFor();

  await card.getByRole('button', { name: 'Join' }).click();
  // Joining answers the invitation through the cloud first, which a loaded machine slows.
  await waitUntil(() => new URL(b.page.url()).search === '?join=QX7-42', { timeoutMs: 45000, what: 'the play page with the room' });
  assert.equal(new URL(b.page.url()).pathname, '/play');
  const rows = await cloud.asService('GET', `cv_invites?inviter=eq.${me.user.id}&select=status`);
  assert.deepEqual(rows.body, [{ status: 'accepted' }]);
});

test('messages both ways: unread counts, read on opening, replies', async () => {
  await openFriends(a);
  await a.page.getByRole('region', { name: 'Conversations' }).getByText(bo.username).click();
  await a.page.getByText(`Say something to @${bo.username}.`).waitFor();
  const composer = a.page.getByPlaceholder(`Message @${bo.username}`);
  for (const text of ['Good game last night!', 'Same decks again on Friday?']) {
    await composer.fill(text);
    await composer.press('Enter');
    await a.page.getByRole('listitem').filter({ hasText: text }).getByText('just now').waitFor();
  }

  await openFriends(b);
  const row = b.page.getByRole('region', { name: 'Conversations' }).getByRole('button', { name: new RegExp(ann.username) });
  await row.getByLabel('2 unread').waitFor();
  await row.getByText('Same decks again on Friday?').waitFor();
  await row.click();
  await threadWith(b, ann).getByText('Good game last night!').waitFor();
  await row.getByLabel('2 unread').waitFor({ state: 'detached' });
  const reply = b.page.getByPlaceholder(`Message @${ann.username}`);
  await reply.fill('Absolutely — bring the dragons.');
  await b.page.getByRole('button', { name: 'Send' }).click();
  await threadWith(b, ann).getByText('Absolutely — bring the dragons.').waitFor();
  assert.equal(await reply.inputValue(), '');

  // The open thread on the other screen shows the reply at its next reload; it stays unread, and
  // counts in the badge, until that thread is opened again.
  await threadWith(a, bo).getByText('Absolutely — bring the dragons.').waitFor({ timeout: 30000 });
  const boRow = a.page.getByRole('region', { name: 'Conversations' }).getByRole('button', { name: new RegExp(bo.username) });
  await boRow.getByLabel('1 unread').waitFor({ timeout: 30000 });
  const unread = async () => (await cloud.asService('GET', 'cv_messages?read_at=is.null&select=body')).body;
  assert.deepEqual(await unread(), [{ body: 'Absolutely — bring the dragons.' }]);
  await boRow.click();
  await waitUntil(async () => (await unread()).length === 0, { what: 'the reply marked read once its thread was opened again' });
  await boRow.getByLabel('1 unread').waitFor({ state: 'detached' });

  // A third person asks Ann to be friends, so the page shows every list.
  const carl = await signUpThroughLibrary({ email: `carl.${tag}@example.test`, username: `carl_${tag}` });
  await cloud.asService('POST', 'cv_friendships', { requester: carl, addressee: (await sessionOf(a)).user.id });
  await openFriends(a);
  await a.page.getByRole('region', { name: 'Conversations' }).getByText(bo.username).click();
  await threadWith(a, bo).getByText('Absolutely — bring the dragons.').waitFor();
  await a.page.getByRole('region', { name: 'Requests (1)' }).getByText(`@carl_${tag}`).waitFor();
  await a.page.mouse.move(0, 0);
  await a.screenshot('friends');
});

test('a message reported from its bubble is stored with a copy of its text', async () => {
  const { page } = b;
  const bubble = threadWith(b, ann).getByRole('listitem').filter({ hasText: 'Good game last night!' });
  await bubble.hover();
  await bubble.getByRole('button', { name: 'Report' }).click();
  const report = dialog(b);
  await report.getByText('Good game last night!').waitFor();
  const send = report.getByRole('button', { name: 'Send report' });
  await report.getByPlaceholder('What happened?').fill('   ');
  assert.equal(await send.isDisabled(), true, 'a blank reason cannot be sent');
  await report.getByPlaceholder('What happened?').fill('Spam after every game.');
  await b.screenshot('report');
  const reported = toastAfter(b, 'Reported. Thank you.');
  await send.click();
  await report.waitFor({ state: 'detached' });
  await reported;
  const rows = await cloud.asService('GET', 'cv_reports?select=reporter,reported,reason,body_copy,message_id');
  assert.equal(rows.body.length, 1);
  const [row] = rows.body;
  assert.deepEqual(
    { reporter: row.reporter, reported: row.reported, reason: row.reason, body_copy: row.body_copy },
    {
      reporter: (await sessionOf(b)).user.id,
      reported: (await sessionOf(a)).user.id,
      reason: 'Spam after every game.',
      body_copy: 'Good game last night!',
    },
  );
  assert.ok(row.message_id, 'the reported message is named');
});

test('a block removes the friend on both screens and stops messages', async () => {
  const { page } = b;
  await page.getByRole('button', { name: 'Block' }).click();
  const ask = page.getByRole('alertdialog', { name: `Block @${ann.username}?` });
  await ask.getByText('They will be removed as a friend, and neither of you can message or re-add the other.').waitFor();
  const blocked = toastAfter(b, 'Blocked');
  await ask.getByRole('button', { name: 'Block' }).click();
  await page.getByText('Pick a conversation.').waitFor();
  await page.getByText('No friends yet. Add someone by their username.').waitFor();
  await blocked;

  // Ann's open thread closes at the next refresh, and the backend refuses her messages.
  await a.page.getByText('Pick a conversation.').waitFor({ timeout: 30000 });
  const me = await sessionOf(a);
  const other = await sessionOf(b);
  await assert.rejects(
    a.invoke('social_send_message', { accessToken: me.access_token, userId: me.user.id, recipientUserId: other.user.id, body: 'hello?' }),
    /Not allowed\. You can only message people who have accepted your friend request, and not anyone you have blocked\./,
  );
});

// Node 20 has no WebSocket; nothing here listens to live changes.
class NoSocket {
  constructor() {
    throw new Error('no live changes in this test');
  }
}

/** A confirmed account made through the client library, for a third person; answers its user id. */
async function signUpThroughLibrary({ email, username }) {
  const client = createClient(cloud.url, cloud.anonKey, {
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
    realtime: { transport: NoSocket },
  });
  await client.auth.signUp({ email, password: 'third pass 3', options: { data: { username } } });
  const { data, error } = await client.auth.verifyOtp({ email, token: await cloud.lastCode(email, 'signup'), type: 'signup' });
  assert.equal(error, null);
  return data.session.user.id;
}
