import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeCloud, signUpMailsCode, type FakeCloud } from '../test/fakeCloud';
import {
  authErrorText,
  isOffensiveName,
  resetPassword,
  signUp,
  validateEmail,
  validatePassword,
  validateUsername,
} from './account';

describe('validators', () => {
  it.each([
    ['', 'Enter your email address.'],
    ['   ', 'Enter your email address.'],
    [`${'a'.repeat(250)}@b.co`, 'That email address is too long.'],
    ['ann@example', "That doesn't look like a valid email address."],
    ['ann example@x.io', "That doesn't look like a valid email address."],
    ['@example.io', "That doesn't look like a valid email address."],
    ['  ann@example.io  ', undefined],
  ])('email %j → %j', (value, text) => {
    expect(validateEmail(value)).toBe(text);
  });

  it.each([
    ['', 'Choose a username.'],
    ['ab', 'Username must be at least 3 characters.'],
    ['  ab  ', 'Username must be at least 3 characters.'],
    ['a'.repeat(21), 'Username must be 20 characters or fewer.'],
    ['ann-marie', 'Username can only use letters, numbers, and underscores.'],
    ['zoë_x', 'Username can only use letters, numbers, and underscores.'],
    ['1ann', 'Username must start with a letter.'],
    ['_ann', 'Username must start with a letter.'],
    ['ann__b', "Username can't contain two underscores in a row."],
    ['ann_', "Username can't end with an underscore."],
    ['Admin', "That username isn't available."],
    ['YOU', "That username isn't available."],
    // Reserved names are compared as typed, letter case aside: look-alikes and longer names pass.
    ['Adm1n', undefined],
    ['ad_min', undefined],
    ['r00t', undefined],
    ['me_2', undefined],
    ['help_2', undefined],
    ['you22', undefined],
    // A listed word inside a harmless longer name still refuses it.
    ['Scunthorpe', 'Please choose a different username.'],
    ['sh1tlord', 'Please choose a different username.'],
    ['  ann_b  ', undefined],
    ['Administrators', undefined],
    ['a'.repeat(20), undefined],
  ])('username %j → %j', (value, text) => {
    expect(validateUsername(value)).toBe(text);
  });

  it.each([
    ['B!7CH', true],
    ['5H|T', true],
    ['p_0_0_p', true],
    ['grapevine', false],
    ['Peacock', false],
  ])('offensive name %j → %j (look-alikes folded)', (name, refused) => {
    expect(isOffensiveName(name)).toBe(refused);
  });

  it.each([
    ['', 'Choose a password.'],
    ['short1!', 'Password must be at least 8 characters.'],
    ['x'.repeat(26), 'Password must be 25 characters or fewer.'],
    ['pass wor ', "Password can't start or end with a space."],
    [' password', "Password can't start or end with a space."],
    ['pass word', undefined],
    ['x'.repeat(25), undefined],
  ])('password %j → %j', (value, text) => {
    expect(validatePassword(value)).toBe(text);
  });
});

describe('authErrorText', () => {
  beforeEach(() => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => {
    vi.restoreAllMocks();
  });

  it.each([
    [null, 'Something went wrong. Please try again.'],
    [{ message: 'Invalid login credentials' }, 'Wrong email or password.'],
    [{ message: 'User already registered' }, 'An account with that email already exists.'],
    [{ message: 'A user with this email has already been registered' }, 'An account with that email already exists.'],
    [
      { message: 'Token has expired or is invalid' },
      "That code didn't work. Codes expire, and only the newest one is valid — check you're using the most recent email, then request a new code.",
    ],
    [{ message: 'Email link has expired' }, 'That code has expired — request a new one.'],
    [{ message: 'Invalid token' }, "That code isn't right. Check it and try again."],
    [{ message: 'Email rate limit exceeded' }, 'Too many attempts — wait a minute and try again.'],
    [{ message: 'Too many requests' }, 'Too many attempts — wait a minute and try again.'],
    [{ message: 'duplicate key value violates unique constraint' }, 'That username was just taken — pick another.'],
    [{ message: '  Signups not allowed for this instance  ' }, 'Signups not allowed for this instance'],
    [{ message: '{}', status: 429 }, 'The server rejected that (HTTP 429). Check the console for details.'],
    [
      { message: '{}', status: 500, code: 'unexpected_failure' },
      'The server rejected that (HTTP 500, unexpected_failure). Check the console for details.',
    ],
    [{ message: 'null', name: 'AuthUnknownError' }, 'The server rejected that (AuthUnknownError). Check the console for details.'],
    [{ message: '[object Object]', code: '' }, "The server didn't say why that failed. Check the console for details."],
  ])('%j → %j', (error, text) => {
    expect(authErrorText(error)).toBe(text);
  });

  it('writes every failure to the console with the [auth] prefix', () => {
    const error = { message: 'Invalid login credentials' };
    authErrorText(error);
    expect(console.error).toHaveBeenCalledWith('[auth]', error);
  });
});

describe('account operations', () => {
  let cloud: FakeCloud;
  beforeEach(() => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    cloud = installFakeCloud({ handlers: signUpMailsCode });
  });
  afterEach(() => {
    cloud.remove();
    vi.restoreAllMocks();
  });

  it('sign-up checks the fields before asking anything', async () => {
    expect(await signUp('ann@example.io', 'Admin', 'pass word 1')).toEqual({ error: "That username isn't available." });
    expect(await signUp('ann@example.io', 'ann_b', 'pass word ')).toEqual({
      error: "Password can't start or end with a space.",
    });
    expect(cloud.calls).toEqual([]);
  });

  it('sign-up sends the trimmed name and e-mail with the terms, and needs a code without a session', async () => {
    const ok = await signUp('  ann@example.io ', '  ann_b ', 'pass word 1');
    expect(ok).toEqual({ needsVerification: true });
    expect(cloud.calls[0]).toEqual({ op: 'rpc:username_available', args: { name: 'ann_b' } });
    const sent = cloud.calls[1].args as { email: string; password: string; options: { data: Record<string, string> } };
    expect(sent.email).toBe('ann@example.io');
    expect(sent.password).toBe('pass word 1');
    expect(sent.options.data.username).toBe('ann_b');
    expect(sent.options.data.terms_version).toBe('2026-08-02');
    expect(new Date(sent.options.data.terms_accepted_at).toISOString()).toBe(sent.options.data.terms_accepted_at);
  });

  it('a taken name stops sign-up; a failed availability check does not', async () => {
    cloud.on('rpc:username_available', () => ({ data: false }));
    expect(await signUp('ann@example.io', 'ann_b', 'pass word 1')).toEqual({
      error: 'That username is taken — pick another.',
    });
    expect(cloud.calls.map((c) => c.op)).toEqual(['rpc:username_available']);

    cloud.on('rpc:username_available', () => ({ error: { message: 'function not found' } }));
    cloud.on('signUp', () => ({ data: { session: { access_token: 't' } } }));
    expect(await signUp('ann@example.io', 'ann_b', 'pass word 1')).toEqual({ needsVerification: false });

    cloud.on('signUp', () => ({ data: { user: null, session: null }, error: { message: '{}', status: 500 } }));
    expect(await signUp('ann@example.io', 'ann_b', 'pass word 1')).toEqual({
      error: 'The server rejected that (HTTP 500). Check the console for details.',
    });
  });

  it('a password reset verifies the code, sets the password and ends the session it opened', async () => {
    expect(await resetPassword('ann@example.io', ' 123456 ', 'new pass 1')).toEqual({});
    expect(cloud.calls).toEqual([
      { op: 'verifyOtp', args: { email: 'ann@example.io', token: '123456', type: 'recovery' } },
      { op: 'updateUser', args: { password: 'new pass 1' } },
      { op: 'signOut', args: undefined },
    ]);

    cloud.calls.length = 0;
    cloud.on('verifyOtp', () => ({ error: { message: 'Token has expired or is invalid' } }));
    expect((await resetPassword('ann@example.io', '123456', 'new pass 1')).error).toMatch(/^That code didn't work/);
    expect(cloud.calls.map((c) => c.op)).toEqual(['verifyOtp']);
  });
});
