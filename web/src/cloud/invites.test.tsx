// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Invite } from '../host/types';
import { InviteToast, inviteDetails } from '../frame/InviteToast';
import { installFakeHost, type FakeHost } from '../test/fakeHost';
import { installFakeCloud, session, type FakeCloud } from '../test/fakeCloud';
import { AuthProvider, InvitesProvider, useInvites } from './session';

const invite = (id: string, incoming = true, other = `friend_${id}`): Invite => ({
  id,
  incoming,
  other_username: other,
  code: `ROOM-${id}`,
  game: 'mtg',
  format: 'commander',
});

let host: FakeHost;
let cloud: FakeCloud;
let list: Invite[];
let failPoll: boolean;

beforeEach(() => {
  vi.useFakeTimers();
  list = [];
  failPoll = false;
  host = installFakeHost({
    netplay_set_access_token: () => null,
    social_invites: () => {
      if (failPoll) throw 'server said 503: busy';
      return list;
    },
    social_respond_invite: () => null,
  });
  cloud = installFakeCloud({ session: session('me') });
});
afterEach(() => {
  cleanup();
  host.remove();
  cloud.remove();
  vi.useRealTimers();
});

let latest: ReturnType<typeof useInvites>;
function Probe() {
  latest = useInvites();
  return null;
}

function mount() {
  render(
    <MemoryRouter>
      <AuthProvider>
        <InvitesProvider>
          <Probe />
          <InviteToast />
        </InvitesProvider>
      </AuthProvider>
    </MemoryRouter>,
  );
}

const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const polls = () => host.calls.filter((c) => c.cmd === 'social_invites').length;
const ids = (invites: Invite[]) => invites.map((i) => i.id);
const toastText = () => screen.queryByRole('alert')?.textContent ?? '';

describe('game invitations', () => {
  it('lists what waits at sign-in, announces only what arrives later, polling every 20 s', async () => {
    list = [invite('b'), invite('a'), invite('mine', false)];
    mount();
    await advance(0);
    expect(ids(latest.invites)).toEqual(['b', 'a', 'mine']);
    expect(ids(latest.incoming)).toEqual(['b', 'a']);
    expect(latest.fresh).toEqual([]);
    expect(screen.queryByRole('alert')).toBeNull();
    expect(host.calls.find((c) => c.cmd === 'social_invites')?.args).toEqual({ accessToken: 'token-me', userId: 'me' });

    list = [invite('c'), ...list];
    await advance(19999);
    expect(polls()).toBe(1);
    await advance(1);
    expect(polls()).toBe(2);
    expect(ids(latest.fresh)).toEqual(['c']);

    // A failed poll changes nothing.
    failPoll = true;
    list = [invite('d'), ...list];
    await advance(20000);
    expect(ids(latest.fresh)).toEqual(['c']);
    failPoll = false;
    await advance(20000);
    expect(ids(latest.fresh)).toEqual(['c', 'd']);

    // One card, the newest; dismissing it shows the older one, and it is not announced again.
    expect(toastText()).toContain('friend_d invited you to playMagic · Commander');
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    expect(toastText()).toContain('friend_c invited you to play');
    await advance(20000);
    expect(ids(latest.fresh)).toEqual(['c']);
    expect(ids(latest.incoming)).toEqual(['d', 'c', 'b', 'a']);

    // Declining drops it from both lists at once, without waiting for a poll.
    fireEvent.click(screen.getByRole('button', { name: 'Decline' }));
    await advance(0);
    expect(host.calls.find((c) => c.cmd === 'social_respond_invite')?.args).toEqual({
      accessToken: 'token-me',
      userId: 'me',
      inviteId: 'c',
      accept: false,
    });
    expect(latest.fresh).toEqual([]);
    expect(ids(latest.invites)).toEqual(['d', 'b', 'a', 'mine']);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('a failed answer propagates and keeps both lists', async () => {
    list = [invite('a')];
    mount();
    await advance(0);
    host.on('social_respond_invite', () => {
      throw 'server said 500: oops';
    });
    await act(() => expect(latest.respond(latest.invites[0], true)).rejects.toBe('server said 500: oops'));
    expect(ids(latest.invites)).toEqual(['a']);
  });

  it('signing out empties the lists and stops polling; signing in again announces none of the waiting ones', async () => {
    list = [invite('a')];
    mount();
    await advance(0);
    list = [invite('b'), invite('a')];
    await advance(20000);
    expect(ids(latest.fresh)).toEqual(['b']);

    act(() => cloud.emit('SIGNED_OUT', null));
    await advance(0);
    expect(latest.invites).toEqual([]);
    expect(latest.fresh).toEqual([]);
    const before = polls();
    await advance(60000);
    expect(polls()).toBe(before);

    list = [invite('c'), invite('b'), invite('a')];
    act(() => cloud.emit('SIGNED_IN', session('me', 'token-2')));
    await advance(0);
    expect(polls()).toBe(before + 1);
    expect(ids(latest.incoming)).toEqual(['c', 'b', 'a']);
    expect(latest.fresh).toEqual([]);
  });
});

describe('invitation details line', () => {
  it.each([
    ['mtg', 'commander', 'Magic · Commander'],
    ['mtg', 'penny', 'Magic · Penny Dreadful'],
    ['yugioh', null, 'Yu-Gi-Oh!'],
    [null, 'draft', 'Draft'],
    ['pokemon', 'theme', 'Pokémon · Theme'],
    ['hearts', '', 'Hearts'],
    [null, null, ''],
  ])('%s / %s → %j', (game, format, line) => {
    expect(inviteDetails({ game, format })).toBe(line);
  });
});
