// A stand-in for the cloud client in component tests: it records every call
// (operation name and arguments), answers from a table of handlers, and lets
// a test announce session changes the way the client does.

import type { SupabaseClient } from '@supabase/supabase-js';
import { setCloudClient } from '../cloud/client';

export interface FakeSession {
  access_token: string;
  user: { id: string; email?: string };
}

type Answer = { data?: unknown; error?: unknown };
export type CloudHandler = (args: unknown) => Answer | Promise<Answer>;

export interface FakeCloud {
  client: SupabaseClient;
  calls: { op: string; args: unknown }[];
  on(op: string, handler: CloudHandler): void;
  /** Replaces the session and tells the subscribers, as the client does on sign-in, refresh or sign-out. */
  emit(event: string, session: FakeSession | null): void;
  remove(): void;
}

export const session = (userId: string, token = `token-${userId}`): FakeSession => ({
  access_token: token,
  user: { id: userId, email: `${userId}@example.test` },
});

/** Answers for sign-up: the name is free, and the service mails a code instead of starting a session. */
export const signUpMailsCode: Readonly<Record<string, CloudHandler>> = {
  'rpc:username_available': () => ({ data: true }),
  signUp: () => ({ data: { user: { id: 'u1' }, session: null } }),
};

/** Installs the fake as the cloud client. Unhandled operations succeed with no data. */
export function installFakeCloud(options: { session?: FakeSession | null; handlers?: Record<string, CloudHandler> } = {}): FakeCloud {
  let current = options.session ?? null;
  const handlers = new Map(Object.entries(options.handlers ?? {}));
  const listeners = new Set<(event: string, s: FakeSession | null) => void>();
  const calls: FakeCloud['calls'] = [];
  const call = async (op: string, args?: unknown) => {
    calls.push({ op, args });
    const answer = await (handlers.get(op)?.(args) ?? {});
    return { data: answer.data ?? null, error: answer.error ?? null };
  };
  const auth = {
    getSession: () =>
      call('getSession').then((r) => ({ data: { session: r.error ? null : current }, error: r.error })),
    onAuthStateChange(callback: (event: string, s: FakeSession | null) => void) {
      listeners.add(callback);
      return { data: { subscription: { unsubscribe: () => listeners.delete(callback) } } };
    },
    refreshSession: () => call('refreshSession'),
    signUp: (args: unknown) => call('signUp', args),
    signInWithPassword: (args: unknown) => call('signInWithPassword', args),
    verifyOtp: (args: unknown) => call('verifyOtp', args),
    resend: (args: unknown) => call('resend', args),
    resetPasswordForEmail: (email: string) => call('resetPasswordForEmail', email),
    updateUser: (args: unknown) => call('updateUser', args),
    signOut: () => call('signOut'),
  };
  const client = {
    auth,
    rpc: (name: string, args: unknown) => call(`rpc:${name}`, args),
    from: (table: string) => ({
      select: (columns: string) => ({
        eq: (column: string, value: unknown) => ({
          single: () => call(`from:${table}`, { columns, [column]: value }),
        }),
      }),
    }),
  };
  setCloudClient(client as unknown as SupabaseClient);
  return {
    client: client as unknown as SupabaseClient,
    calls,
    on(op, handler) {
      handlers.set(op, handler);
    },
    emit(event, next) {
      current = next;
      for (const l of listeners) l(event, next);
    },
    remove() {
      setCloudClient(undefined);
    },
  };
}
