// The signed-in user's pending game invitations, kept fresh by polling the
// host, with the ones that arrived since the last look picked out so that one
// toast can announce them.

import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { socialCancelInvite, socialInvites, socialRespondInvite } from '../host/commands';
import type { Invite } from '../host/types';
import { useCloudIds } from './session';

export const INVITES_POLL_MS = 20000;

export interface InvitesValue {
  invites: Invite[];
  incoming: Invite[];
  /** Incoming invitations announced and not yet answered or dismissed, oldest first. */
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

export function InvitesProvider(props: { children: ReactNode; pollMs?: number }) {
  const pollMs = props.pollMs ?? INVITES_POLL_MS;
  const { token, userId, signedIn } = useCloudIds();
  const [invites, setInvites] = useState<Invite[]>([]);
  const [fresh, setFresh] = useState<Invite[]>([]);
  const seen = useRef(new Set<string>());
  const firstLoad = useRef(true);
  // The user whose invitations the lists hold; a poll answered for anyone
  // else (signed out or switched meanwhile) is dropped.
  const owner = useRef('');

  const poll = useCallback(async () => {
    if (!signedIn) {
      setInvites([]);
      return;
    }
    let list: Invite[];
    try {
      list = await socialInvites(token, userId);
    } catch {
      return;
    }
    if (owner.current !== userId) return;
    const announced: Invite[] = [];
    for (const invite of list) {
      if (!invite.incoming || seen.current.has(invite.id)) continue;
      seen.current.add(invite.id);
      if (!firstLoad.current) announced.push(invite);
    }
    firstLoad.current = false;
    setInvites(list);
    if (announced.length) setFresh((current) => [...current, ...announced]);
  }, [signedIn, token, userId]);

  // A new user starts from nothing: what waits at sign-in is listed, not announced.
  useEffect(() => {
    owner.current = signedIn ? userId : '';
    seen.current = new Set();
    firstLoad.current = true;
    setInvites([]);
    setFresh([]);
  }, [signedIn, userId]);

  useEffect(() => {
    if (!signedIn) return;
    void poll();
    const timer = setInterval(() => void poll(), pollMs);
    return () => clearInterval(timer);
  }, [signedIn, poll, pollMs]);

  const respond = useCallback(
    async (invite: Invite, accept: boolean) => {
      if (!signedIn) return;
      await socialRespondInvite(token, userId, invite.id, accept);
      setInvites((list) => list.filter((i) => i.id !== invite.id));
      setFresh((list) => list.filter((i) => i.id !== invite.id));
    },
    [signedIn, token, userId],
  );

  const cancel = useCallback(
    async (invite: Invite) => {
      if (!signedIn) return;
      await socialCancelInvite(token, userId, invite.id);
      setInvites((list) => list.filter((i) => i.id !== invite.id));
    },
    [signedIn, token, userId],
  );

  const dismiss = useCallback((id: string) => setFresh((list) => list.filter((i) => i.id !== id)), []);

  const value = useMemo<InvitesValue>(
    () => ({ invites, incoming: invites.filter((i) => i.incoming), fresh, refresh: poll, respond, cancel, dismiss }),
    [invites, fresh, poll, respond, cancel, dismiss],
  );
  return <InvitesContext.Provider value={value}>{props.children}</InvitesContext.Provider>;
}

/** The invitations; outside the provider, empty lists and actions that do nothing. */
export function useInvites(): InvitesValue {
  return useContext(InvitesContext);
}
