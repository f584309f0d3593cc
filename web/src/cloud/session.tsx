// The cloud session that every page may read. The interface signs in by
// itself through the cloud client; the provider follows the client's session,
// loads the user's profile row, and hands the access token to the host, which
// needs it for the relay.

import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';
import type { Session } from '@supabase/supabase-js';
import { listen, type UnlistenFn } from '../host/bridge';
import { netplaySetAccessToken } from '../host/commands';
import { fetchProfile, signOut as endSession, type ProfileRow } from './account';
import { getCloudClient } from './client';

export { InvitesProvider, useInvites, type InvitesValue } from './invites';

export interface CloudUser {
  id: string;
  email?: string | null;
  user_metadata?: { username?: string | null } | null;
}

export interface CloudSession {
  access_token: string;
  user: CloudUser;
}

export type Profile = ProfileRow;

export interface AuthValue {
  session: CloudSession | null;
  user: CloudUser | null;
  profile: Profile | null;
  loading: boolean;
  signOut: () => Promise<void>;
}

export const AUTH_REFUSED_EVENT = 'netplay://auth-refused';

const AuthContext = createContext<AuthValue | null>(null);

const asSession = (s: Session | null | undefined): CloudSession | null =>
  s && s.access_token && s.user ? (s as unknown as CloudSession) : null;

export function AuthProvider(props: { children: ReactNode }) {
  const [session, setSession] = useState<CloudSession | null>(null);
  const [profile, setProfile] = useState<Profile | null>(null);
  const [loading, setLoading] = useState(true);

  useEffect(() => {
    const client = getCloudClient();
    let live = true;
    // Profile reads answer in any order; only the newest one counts.
    let profileRead = 0;
    const take = (next: CloudSession | null) => {
      setSession(next);
      const read = ++profileRead;
      const userId = next?.user.id;
      if (!userId) {
        setProfile(null);
        return Promise.resolve();
      }
      return fetchProfile(userId).then((row) => {
        if (live && read === profileRead) setProfile(row);
      });
    };
    if (!client) {
      setLoading(false);
      return () => {
        live = false;
      };
    }
    client.auth
      .getSession()
      .then(
        ({ data, error }) => (live ? take(error ? null : asSession(data?.session)) : undefined),
        () => (live ? take(null) : undefined),
      )
      .finally(() => {
        if (live) setLoading(false);
      });
    const { data } = client.auth.onAuthStateChange((_event, next) => {
      if (!live) return;
      // The client holds its session lock while it calls back; the profile
      // read is a request of its own, so it starts after the callback.
      setTimeout(() => {
        if (live) void take(asSession(next));
      }, 0);
    });
    let unlisten: UnlistenFn | undefined;
    listen(AUTH_REFUSED_EVENT, () => {
      client.auth.refreshSession().catch(() => undefined);
    }).then(
      (off) => {
        if (live) unlisten = off;
        else off();
      },
      () => undefined,
    );
    return () => {
      live = false;
      data.subscription.unsubscribe();
      unlisten?.();
    };
  }, []);

  const token = session?.access_token ?? '';
  useEffect(() => {
    netplaySetAccessToken(token).catch(() => undefined);
  }, [token]);

  const signOut = useCallback(() => endSession(), []);
  const value = useMemo<AuthValue>(
    () => ({ session, user: session?.user ?? null, profile, loading, signOut }),
    [session, profile, loading, signOut],
  );
  return <AuthContext.Provider value={value}>{props.children}</AuthContext.Provider>;
}

export function useAuth(): AuthValue {
  const value = useContext(AuthContext);
  if (!value) throw new Error('useAuth must be used within AuthProvider');
  return value;
}

export interface CloudIds {
  token: string;
  userId: string;
  /** Both the token and the user id hold more than white space. */
  signedIn: boolean;
}

/** The access token and user id that every cloud command of the host takes. */
export function useCloudIds(): CloudIds {
  const { session } = useAuth();
  const token = session?.access_token ?? '';
  const userId = session?.user.id ?? '';
  return useMemo(() => ({ token, userId, signedIn: token.trim() !== '' && userId.trim() !== '' }), [token, userId]);
}
