// The cloud account as the interface drives it: the checks on what the user
// types, the texts of the authentication service's failures, and the
// account operations. Each operation answers with an error text to show, or
// none on success; nothing here throws for an expected failure.

import type { SupabaseClient } from '@supabase/supabase-js';
import { getCloudClient } from './client';

export const USERNAME_MIN = 3;
export const USERNAME_MAX = 20;
export const PASSWORD_MIN = 8;
export const PASSWORD_MAX = 25;
export const EMAIL_MAX = 254;
export const TERMS_VERSION = '2026-08-02';

/** The maker's legal pages, opened in the system browser from the sign-up form. */
export const LEGAL_BASE = 'https://corvalunde.app/legal';
export const LEGAL_PAGES = {
  terms: `${LEGAL_BASE}/terms.html`,
  privacy: `${LEGAL_BASE}/privacy.html`,
  guidelines: `${LEGAL_BASE}/community-guidelines.html`,
} as const;

const RESERVED_NAMES: ReadonlySet<string> = new Set([
  'admin',
  'administrator',
  'root',
  'system',
  'moderator',
  'mod',
  'support',
  'help',
  'staff',
  'official',
  'corvalunde',
  'zivovadavored',
  'null',
  'undefined',
  'me',
  'you',
]);

// Refused inside user names only. Words whose letters turn up in common
// harmless names ("grape", "basement", "peacock") are left out on purpose.
const OFFENSIVE_WORDS: readonly string[] = [
  'fuck', 'skank', 'tosser', 'cunt', 'titties', 'penis', 'vagina', 'pussy', 'dildo', 'porn', 'rapist',
  'whore', 'slut', 'sperm', 'blowjob', 'handjob', 'jizz', 'wank', 'bollock', 'twat', 'boner', 'clit',
  'orgasm', 'shit', 'poop', 'piss', 'bitch', 'bastard', 'asshole', 'dumbass', 'retard', 'douche',
  'prick', 'nigger', 'nigga', 'faggot', 'dyke', 'tranny', 'chink', 'kike', 'wetback',
];

const LOOK_ALIKES: Readonly<Record<string, string>> = {
  '@': 'a',
  '4': 'a',
  '8': 'b',
  '3': 'e',
  '6': 'g',
  '1': 'i',
  '!': 'i',
  '|': 'i',
  '0': 'o',
  '5': 's',
  $: 's',
  '7': 't',
};

/** Lower-cases a name, reads look-alike digits and signs as letters, and keeps only a to z. */
export function foldName(name: string): string {
  let out = '';
  for (const ch of name.toLowerCase()) {
    const letter = LOOK_ALIKES[ch] ?? ch;
    if (letter >= 'a' && letter <= 'z') out += letter;
  }
  return out;
}

export function isOffensiveName(name: string): boolean {
  const folded = foldName(name);
  return OFFENSIVE_WORDS.some((word) => folded.includes(word));
}

/**
 * Reserved names are compared without regard to letter case and nothing else, as the host and the backend compare
 * them: "ADMIN" is reserved, "Adm1n" and "me_2" are not (the offensive-word test is the one that folds).
 */
export function isReservedName(name: string): boolean {
  return RESERVED_NAMES.has(name.toLowerCase());
}

const length = (s: string) => [...s].length;

export function validateEmail(value: string): string | undefined {
  const email = value.trim();
  if (!email) return 'Enter your email address.';
  if (length(email) > EMAIL_MAX) return 'That email address is too long.';
  if (!/^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(email)) return "That doesn't look like a valid email address.";
  return undefined;
}

export function validateUsername(value: string): string | undefined {
  const name = value.trim();
  if (!name) return 'Choose a username.';
  if (length(name) < USERNAME_MIN) return `Username must be at least ${USERNAME_MIN} characters.`;
  if (length(name) > USERNAME_MAX) return `Username must be ${USERNAME_MAX} characters or fewer.`;
  if (!/^[A-Za-z0-9_]+$/.test(name)) return 'Username can only use letters, numbers, and underscores.';
  if (!/^[A-Za-z]/.test(name)) return 'Username must start with a letter.';
  if (name.includes('__')) return "Username can't contain two underscores in a row.";
  if (name.endsWith('_')) return "Username can't end with an underscore.";
  if (isReservedName(name)) return "That username isn't available.";
  if (isOffensiveName(name)) return 'Please choose a different username.';
  return undefined;
}

export function validatePassword(value: string): string | undefined {
  if (!value) return 'Choose a password.';
  if (length(value) < PASSWORD_MIN) return `Password must be at least ${PASSWORD_MIN} characters.`;
  if (length(value) > PASSWORD_MAX) return `Password must be ${PASSWORD_MAX} characters or fewer.`;
  if (/^\s|\s$/u.test(value)) return "Password can't start or end with a space.";
  return undefined;
}

const UNUSABLE_MESSAGES = new Set(['', '{}', '[object Object]', 'null']);

/** The text shown for a failure of the authentication service. Every failure is also logged. */
export function authErrorText(error: unknown): string {
  console.error('[auth]', error);
  if (error === null || error === undefined) return 'Something went wrong. Please try again.';
  const e = (typeof error === 'object' ? error : { message: String(error) }) as {
    message?: unknown;
    status?: unknown;
    code?: unknown;
    name?: unknown;
  };
  const message = typeof e.message === 'string' ? e.message.trim() : '';
  if (!UNUSABLE_MESSAGES.has(message)) {
    const m = message.toLowerCase();
    if (m.includes('invalid login')) return 'Wrong email or password.';
    if (m.includes('already registered') || m.includes('already been registered')) {
      return 'An account with that email already exists.';
    }
    if (m.includes('expired') && m.includes('invalid')) {
      return "That code didn't work. Codes expire, and only the newest one is valid — check you're using the most recent email, then request a new code.";
    }
    if (m.includes('expired')) return 'That code has expired — request a new one.';
    if (m.includes('invalid') && m.includes('token')) return "That code isn't right. Check it and try again.";
    if (m.includes('rate limit') || m.includes('too many')) return 'Too many attempts — wait a minute and try again.';
    if (m.includes('duplicate') || m.includes('unique') || m.includes('username')) {
      return 'That username was just taken — pick another.';
    }
    return message;
  }
  const parts: string[] = [];
  if (typeof e.status === 'number') parts.push(`HTTP ${e.status}`);
  if (typeof e.code === 'string' && e.code) parts.push(e.code);
  if (parts.length === 0 && typeof e.name === 'string' && e.name) parts.push(e.name);
  return parts.length
    ? `The server rejected that (${parts.join(', ')}). Check the console for details.`
    : "The server didn't say why that failed. Check the console for details.";
}

export interface AuthResult {
  error?: string;
}

export interface SignUpResult extends AuthResult {
  /** True when the service mailed a code instead of starting a session. */
  needsVerification?: boolean;
}

export const NO_CLOUD = 'Cloud accounts are not set up in this copy of Corvalunde.';

/** Runs one operation against the client; a thrown failure becomes its text like a returned one. */
async function withClient(run: (client: SupabaseClient) => Promise<SignUpResult>): Promise<SignUpResult> {
  const client = getCloudClient();
  if (!client) return { error: NO_CLOUD };
  try {
    return await run(client);
  } catch (err) {
    return { error: authErrorText(err) };
  }
}

const failed = (error: unknown): AuthResult => ({ error: authErrorText(error) });

export async function signUp(email: string, username: string, password: string): Promise<SignUpResult> {
  const invalid = validateEmail(email) ?? validateUsername(username) ?? validatePassword(password);
  if (invalid) return { error: invalid };
  const name = username.trim();
  return withClient(async (client) => {
    // A failed availability check does not block: the sign-up itself refuses a taken name.
    const available = await client.rpc('username_available', { name }).then(
      (r) => r.error !== null || r.data === true,
      () => true,
    );
    if (!available) return { error: 'That username is taken — pick another.' };
    const { data, error } = await client.auth.signUp({
      email: email.trim(),
      password,
      options: {
        data: { username: name, terms_accepted_at: new Date().toISOString(), terms_version: TERMS_VERSION },
      },
    });
    if (error) return failed(error);
    return { needsVerification: !data.session };
  });
}

export function verifySignupCode(email: string, code: string): Promise<AuthResult> {
  return withClient(async (client) => {
    const { error } = await client.auth.verifyOtp({ email: email.trim(), token: code.trim(), type: 'signup' });
    return error ? failed(error) : {};
  });
}

export function resendSignupCode(email: string): Promise<AuthResult> {
  return withClient(async (client) => {
    const { error } = await client.auth.resend({ type: 'signup', email: email.trim() });
    return error ? failed(error) : {};
  });
}

export function signIn(email: string, password: string): Promise<AuthResult> {
  // Blank fields are answered here rather than with the service's terse refusal.
  if (!email.trim()) return Promise.resolve({ error: 'Enter your email address.' });
  if (!password) return Promise.resolve({ error: 'Enter your password.' });
  return withClient(async (client) => {
    const { error } = await client.auth.signInWithPassword({ email: email.trim(), password });
    return error ? failed(error) : {};
  });
}

export async function signOut(): Promise<void> {
  const client = getCloudClient();
  if (!client) return;
  try {
    const { error } = await client.auth.signOut();
    if (error) console.error('[auth]', error);
  } catch (err) {
    console.error('[auth]', err);
  }
}

export function sendResetCode(email: string): Promise<AuthResult> {
  const invalid = validateEmail(email);
  if (invalid) return Promise.resolve({ error: invalid });
  return withClient(async (client) => {
    const { error } = await client.auth.resetPasswordForEmail(email.trim());
    return error ? failed(error) : {};
  });
}

export function resetPassword(email: string, code: string, newPassword: string): Promise<AuthResult> {
  const invalid = validatePassword(newPassword);
  if (invalid) return Promise.resolve({ error: invalid });
  return withClient(async (client) => {
    const verified = await client.auth.verifyOtp({ email: email.trim(), token: code.trim(), type: 'recovery' });
    if (verified.error) return failed(verified.error);
    const updated = await client.auth.updateUser({ password: newPassword });
    if (updated.error) return failed(updated.error);
    // The code opened a session; it ends here, so that the user signs in with
    // the new password as the dialog then asks.
    await client.auth.signOut().catch(() => undefined);
    return {};
  });
}

export interface ProfileRow {
  id: string;
  username: string | null;
}

/** The user's row of `profiles`, or null on any failure or when there is none. */
export async function fetchProfile(userId: string): Promise<ProfileRow | null> {
  const client = getCloudClient();
  if (!client) return null;
  try {
    const { data, error } = await client.from('profiles').select('id, username').eq('id', userId).single();
    if (error || !data) return null;
    return data as ProfileRow;
  } catch {
    return null;
  }
}
