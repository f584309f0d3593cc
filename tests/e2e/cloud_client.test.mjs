// The interface's cloud client library (@supabase/supabase-js) against our
// gateway: every sign-in route and REST form the interface uses answers in
// the shape the library expects.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createClient } from '@supabase/supabase-js';
import { startCloudBackend } from './support/cloud_backend.mjs';

let cloud;

before(async () => {
  cloud = await startCloudBackend();
});

after(async () => {
  await cloud?.stop();
});

// Node 20 has no WebSocket of its own; the interface runs in a browser, and
// nothing here subscribes to live changes.
class NoSocket {
  constructor() {
    throw new Error('no live changes in this test');
  }
}

function client() {
  return createClient(cloud.url, cloud.anonKey, {
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
    realtime: { transport: NoSocket },
  });
}

test('sign-up, code, sign-in, refresh and profile read', async () => {
  const supabase = client();
  const email = `lib.${process.pid}@example.test`;
  const username = `lib_${process.pid % 100000}`;

  const free = await supabase.rpc('username_available', { name: username });
  assert.equal(free.error, null);
  assert.equal(free.data, true);
  assert.equal((await supabase.rpc('username_available', { name: 'Admin' })).data, false);

  const signUp = await supabase.auth.signUp({
    email,
    password: 'pass word 1',
    options: { data: { username, terms_accepted_at: new Date().toISOString(), terms_version: '2026-08-02' } },
  });
  assert.equal(signUp.error, null);
  assert.equal(signUp.data.session, null, 'a code must be entered first');
  assert.equal(signUp.data.user.email, email);

  const wrongCode = await supabase.auth.verifyOtp({ email, token: '000000', type: 'signup' });
  assert.match(wrongCode.error.message, /expired or is invalid/);

  const verified = await supabase.auth.verifyOtp({ email, token: await cloud.lastCode(email, 'signup'), type: 'signup' });
  assert.equal(verified.error, null);
  const userId = verified.data.session.user.id;
  assert.equal(verified.data.session.user.user_metadata.username, username);

  const profile = await supabase.from('profiles').select('id, username').eq('id', userId).single();
  assert.equal(profile.error, null);
  assert.deepEqual(profile.data, { id: userId, username });

  const refreshed = await supabase.auth.refreshSession();
  assert.equal(refreshed.error, null);
  assert.notEqual(refreshed.data.session.access_token, '');

  assert.equal((await supabase.auth.signOut()).error, null);
  const wrong = await supabase.auth.signInWithPassword({ email, password: 'wrong pass 1' });
  assert.equal(wrong.error.message, 'Invalid login credentials');
  const signedIn = await supabase.auth.signInWithPassword({ email, password: 'pass word 1' });
  assert.equal(signedIn.error, null);
  assert.equal(signedIn.data.user.id, userId);
  assert.equal((await supabase.auth.getUser()).data.user.email, email);
});

test('resend, password reset and new password', async () => {
  const supabase = client();
  const email = `reset.${process.pid}@example.test`;
  await supabase.auth.signUp({ email, password: 'pass word 1', options: { data: { username: `rs_${process.pid % 100000}` } } });
  assert.equal((await supabase.auth.resend({ type: 'signup', email })).error, null);
  assert.equal((await cloud.outbox(email)).length, 2);
  await supabase.auth.verifyOtp({ email, token: await cloud.lastCode(email, 'signup'), type: 'signup' });
  await supabase.auth.signOut();

  assert.equal((await supabase.auth.resetPasswordForEmail(email)).error, null);
  const recovered = await supabase.auth.verifyOtp({ email, token: await cloud.lastCode(email, 'recovery'), type: 'recovery' });
  assert.equal(recovered.error, null);
  assert.equal((await supabase.auth.updateUser({ password: 'new pass 22' })).error, null);
  await supabase.auth.signOut();
  assert.equal((await supabase.auth.signInWithPassword({ email, password: 'new pass 22' })).error, null);
});

test('a taken user name fails sign-up as the hosted service fails it', async () => {
  const supabase = client();
  const username = `tk_${process.pid % 100000}`;
  await supabase.auth.signUp({ email: `taken1.${process.pid}@example.test`, password: 'pass word 1', options: { data: { username } } });
  const second = await supabase.auth.signUp({
    email: `taken2.${process.pid}@example.test`,
    password: 'pass word 1',
    options: { data: { username: username.toUpperCase() } },
  });
  // The service answers 500 "Database error saving new user"; the library
  // reports a 5xx by its status alone.
  assert.equal(second.error.status, 500);
  assert.equal(second.data.user, null);
});
