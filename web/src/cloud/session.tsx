// The cloud session and the pending game invitations that every page may
// read. Until cloud accounts are built in, the session is always signed out
// and there are no invitations; the providers are where that work plugs in.

import { createContext, useContext, type ReactNode } from 'react';
import type { Invite } from '../host/types';

export interface CloudUser {
  id: string;
  email?: string | null;
  user_metadata?: { username?: string | null } | null;
}

export interface CloudSession {
  access_token: string;
  user: CloudUser;
}

export interface Profile {
  id: string;
  username: string | null;
}

export interface AuthValue {
  session: CloudSession | null;
  user: CloudUser | null;
  profile: Profile | null;
  loading: boolean;
  signOut: () => Promise<void>;
}

const signedOut: AuthValue = {
  session: null,
  user: null,
  profile: null,
  loading: false,
  signOut: async () => {},
};

const AuthContext = createContext<AuthValue | null>(null);

export function AuthProvider(props: { children: ReactNode }) {
  return <AuthContext.Provider value={signedOut}>{props.children}</AuthContext.Provider>;
}

export function useAuth(): AuthValue {
  const value = useContext(AuthContext);
  if (!value) throw new Error('useAuth must be used within AuthProvider');
  return value;
}

export interface InvitesValue {
  invites: Invite[];
  incoming: Invite[];
  fresh: Invite[];
  refresh: () => Promise<void>;
  respond: (invite: Invite, accept: boolean) => Promise<void>;
  cancel: (invite: Invite) => Promise<void>;
  dismiss: (id: string) => void;
}

const noInvites: InvitesValue = {
  invites: [],
  incoming: [],
  fresh: [],
  refresh: async () => {},
  respond: async () => {},
  cancel: async () => {},
  dismiss: () => {},
};

const InvitesContext = createContext<InvitesValue>(noInvites);

export function InvitesProvider(props: { children: ReactNode }) {
  return <InvitesContext.Provider value={noInvites}>{props.children}</InvitesContext.Provider>;
}

export function useInvites(): InvitesValue {
  return useContext(InvitesContext);
}
