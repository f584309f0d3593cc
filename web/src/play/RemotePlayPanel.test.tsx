// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { MemoryRouter, useLocation } from 'react-router';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { Deck, NetplayStatus, PublicBoard } from '../host/types';
import { deferred, installFakeHost, type FakeHost } from '../test/fakeHost';
import { installFakeCloud, session } from '../test/fakeCloud';
import { AuthProvider } from '../cloud/session';
import { ToastHost } from '../ui/toast';
import { IDLE_STATUS, RemotePlayPanel } from './RemotePlayPanel';
import { NO_SESSION, watchSession } from './session';

const decks = [
  { id: 7, name: 'Izzet Tempo', format: 'modern', game: 'mtg' },
  { id: 9, name: 'Pikachu Rush', format: 'standard', game: 'pokemon' },
] as Deck[];

let host: FakeHost;
let where = '';

function Where() {
  const l = useLocation();
  where = l.pathname + l.search;
  return null;
}

beforeEach(() => {
  localStorage.clear();
  // Most cases play on the local network; the relay's cases choose the internet.
  localStorage.setItem('tq_netplay_mode', 'lan');
  host = installFakeHost({
    netplay_status: () => IDLE_STATUS,
    list_decks: () => decks,
    netplay_join: () => null,
    netplay_host: () => ({ room_code: 'ABCDE-FGHJK', address: '192.168.1.20:47777' }),
    netplay_join_relay: () => null,
    netplay_host_relay: () => ({ room_code: 'K7Q2MX', address: 'wss://relay.example/relay' }),
    get_setting: () => null,
    netplay_send_board: () => null,
    netplay_chat: () => null,
    netplay_disconnect: () => null,
    record_match: () => 1,
  });
});
afterEach(() => {
  cleanup();
  host.remove();
});

function show(path = '/play') {
  render(
    <MemoryRouter initialEntries={[path]}>
      <AuthProvider>
        <ToastHost />
        <Where />
        <RemotePlayPanel />
      </AuthProvider>
    </MemoryRouter>,
  );
}

const status = (over: Partial<NetplayStatus>): NetplayStatus => ({ ...IDLE_STATUS, role: 'host', transport: 'lan', ...over });
const emit = (over: Partial<NetplayStatus>) => act(() => host.emit('netplay://status', status(over)));
const calls = (cmd: string) => host.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const loaded = () => waitFor(() => expect(screen.getByRole('option', { name: 'Izzet Tempo' })).not.toBeNull());

describe('remote play panel', () => {
  it('joins over the local network with the typed code, name and deck; a blank code sends nothing', async () => {
    localStorage.setItem('tq_player_name', 'Robin');
    localStorage.setItem('tq_netplay_deck', '9');
    show();
    await loaded();
    const field = screen.getByRole('textbox', { name: 'Room code' });
    fireEvent.change(field, { target: { value: '   ' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    fireEvent.click(screen.getByRole('button', { name: 'Join game' }));
    expect(calls('netplay_join')).toEqual([]);
    fireEvent.change(field, { target: { value: 'abcde-fghjk' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    await waitFor(() => expect(calls('netplay_join')).toEqual([{ code: 'abcde-fghjk', player: 'Robin', deckId: 9 }]));
  });

  it('a remembered deck that is gone counts as none for the visit and stays remembered; "No deck" stores the empty text', async () => {
    localStorage.setItem('tq_netplay_deck', '42');
    show();
    await loaded();
    const deck = screen.getByRole('combobox', { name: 'Your deck' }) as HTMLSelectElement;
    expect(deck.value).toBe('');
    expect(localStorage.getItem('tq_netplay_deck')).toBe('42');
    fireEvent.click(screen.getByRole('button', { name: 'Host game' }));
    await waitFor(() => expect(calls('netplay_host')).toEqual([{ player: 'Player', deckId: null }]));
    expect(await screen.findByText('Hosting — share code ABCDE-FGHJK')).not.toBeNull();
    fireEvent.change(deck, { target: { value: '7' } });
    expect(localStorage.getItem('tq_netplay_deck')).toBe('7');
    fireEvent.change(deck, { target: { value: '' } });
    expect(localStorage.getItem('tq_netplay_deck')).toBe('');
  });

  it('shows the room code with the Linux firewall advice while listening', async () => {
    show();
    await loaded();
    emit({ status: 'listening', room_code: 'ABCDE-FGHJK', address: '192.168.1.20:47801' });
    expect(screen.getByTestId('room-code').textContent).toBe('ABCDE-FGHJK');
    expect(screen.getByText('192.168.1.20:47801')).not.toBeNull();
    expect(screen.getByText('sudo ufw allow 47801/tcp')).not.toBeNull();
    expect(screen.queryByText(/Windows/)).toBeNull();
  });

  it('keeps the board and its cards through a drop, never sends an empty board, and asks to record with the drop noted', async () => {
    localStorage.setItem('tq_netplay_deck', '9');
    host.on('search_cards', () => ({
      cards: [{ scryfall_id: 'bolt-1', name: 'Lightning Bolt', image_small: null, image_normal: null }],
      total: 1,
      total_capped: false,
    }));
    show();
    await loaded();
    emit({ status: 'connected', peer_name: 'Sam', peer_deck_name: 'Mono Red' });
    fireEvent.click(screen.getByRole('button', { name: '+ Add card' }));
    fireEvent.change(screen.getByRole('textbox', { name: 'Search cards' }), { target: { value: 'bolt' } });
    fireEvent.click(await screen.findByText('Lightning Bolt', {}, { timeout: 3000 }));
    fireEvent.click(screen.getByRole('button', { name: 'Close dialog' }));
    const boards = () => calls('netplay_send_board').map((a) => a.board as PublicBoard);
    await waitFor(() => expect(boards().at(-1)!.battlefield).toHaveLength(1));

    emit({ status: 'disconnected', peer_name: null });
    expect(screen.getByTestId('own-card')).not.toBeNull();
    emit({ status: 'connected', peer_name: 'Sam', peer_deck_name: 'Mono Red' });
    const afterFirstCard = boards().slice(boards().findIndex((b) => b.battlefield.length === 1));
    expect(afterFirstCard.every((b) => b.battlefield.length === 1)).toBe(true);
    expect(afterFirstCard.length).toBeGreaterThan(1);

    emit({ status: 'idle', role: null, transport: null });
    const prompt = await screen.findByRole('dialog', { name: 'Record this game?' });
    expect(prompt.textContent).toContain('You played Sam (Mono Red). How did it go?');
    expect(prompt.textContent).toContain('The connection dropped at least once — this will be noted on the match.');
    expect(screen.queryByTestId('own-card')).toBeNull();
    fireEvent.click(within(prompt).getByRole('button', { name: 'Won' }));
    await waitFor(() =>
      expect(calls('record_match')).toEqual([
        {
          input: {
            game: 'pokemon',
            format: 'commander',
            deck_id: 9,
            deck_version_id: null,
            opponent: 'Sam',
            opponent_archetype: 'Mono Red',
            result: 'win',
            games_won: null,
            games_lost: null,
            on_play: null,
            duration_minutes: 0,
            remote: true,
            connection_issues: true,
            notes: null,
          },
        },
      ]),
    );
    await waitFor(() => expect(screen.queryByRole('dialog', { name: 'Record this game?' })).toBeNull());
  });

  it('a session that never connected opens no prompt', async () => {
    show();
    await loaded();
    emit({ status: 'listening', room_code: 'ABCDE-FGHJK' });
    emit({ status: 'idle' });
    expect(screen.queryByRole('dialog', { name: 'Record this game?' })).toBeNull();
  });

  it('a join link fills the code, leaves the address and joins once, over the internet as two players', async () => {
    show('/play?join=QWERT-YUPAS');
    await waitFor(() => expect(calls('netplay_join_relay')).toHaveLength(1));
    expect(calls('netplay_join_relay')[0]).toEqual({ code: 'QWERT-YUPAS', player: 'Player', deckId: null, table: false });
    // For this visit only: the stored choice stays.
    expect(localStorage.getItem('tq_netplay_mode')).toBe('lan');
    await waitFor(() => expect(where).toBe('/play'));
    expect((screen.getByRole('textbox', { name: 'Room code' }) as HTMLInputElement).value).toBe('QWERT-YUPAS');
    fireEvent.change(screen.getByRole('combobox', { name: 'Your deck' }), { target: { value: '7' } });
    fireEvent.change(screen.getByRole('textbox', { name: 'Your name' }), { target: { value: 'Kim' } });
    await act(async () => {});
    expect(calls('netplay_join_relay')).toHaveLength(1);
    expect(calls('netplay_join')).toEqual([]);
  });

  it('over the internet: a signed-out warning, a pod hosted and joined as a table, two players otherwise', async () => {
    localStorage.removeItem('tq_netplay_mode');
    show();
    await loaded();
    expect(screen.getByRole('radio', { name: 'Internet' }).getAttribute('aria-checked')).toBe('true');
    expect(screen.getByRole('note').textContent).toContain('Sign in to play over the internet.');
    expect(screen.getByRole('textbox', { name: 'Room code' }).getAttribute('placeholder')).toBe('ABCDE');
    fireEvent.click(screen.getByRole('radio', { name: 'Pod (up to 4)' }));
    fireEvent.click(screen.getByRole('button', { name: 'Host game' }));
    await screen.findByText('Table open — share code K7Q2MX');
    expect(calls('netplay_host_relay')).toEqual([{ player: 'Player', deckId: null, table: true }]);
    fireEvent.change(screen.getByRole('textbox', { name: 'Room code' }), { target: { value: 'k7q2mx' } });
    fireEvent.click(screen.getByRole('button', { name: 'Join game' }));
    await waitFor(() => expect(calls('netplay_join_relay')).toEqual([{ code: 'k7q2mx', player: 'Player', deckId: null, table: true }]));

    fireEvent.click(screen.getByRole('radio', { name: 'Two players' }));
    fireEvent.click(screen.getByRole('button', { name: 'Host game' }));
    await screen.findByText('Hosting — share code K7Q2MX');
    expect(calls('netplay_host_relay')[1]).toEqual({ player: 'Player', deckId: null, table: false });
    // The Players choice belongs to the internet; the same network has none.
    fireEvent.click(screen.getByRole('radio', { name: 'Same network' }));
    expect(screen.queryByRole('radio', { name: 'Two players' })).toBeNull();
    expect(screen.queryByRole('note')).toBeNull();
  });

  it('invites accepted friends to a relay room with its code and the format; failures are error toasts', async () => {
    const cloud = installFakeCloud({ session: session('me') });
    try {
      localStorage.setItem('tq_play_format', 'brawl');
      const friends = deferred<unknown>();
      host.on('netplay_set_access_token', () => null);
      host.on('social_invites', () => []);
      host.on('social_friends', () => friends.promise);
      host.on('social_send_invite', (args) => {
        if (args.inviteeUserId === 'u-cy') throw 'invitee has blocked you';
        return null;
      });
      show();
      await loaded();
      // A same-network room can't be joined from an invitation.
      emit({ status: 'listening', room_code: 'ABCDE-FGHJK', address: '192.168.1.20:47777' });
      expect(screen.queryByRole('button', { name: 'Invite a friend' })).toBeNull();
      emit({ status: 'listening', room_code: 'K7Q2MX', transport: 'relay' });
      const open = await screen.findByRole('button', { name: 'Invite a friend' });
      fireEvent.click(open);
      expect(screen.getByText('Loading…')).not.toBeNull();
      await act(async () =>
        friends.resolve([
          { id: 'f1', user_id: 'u-bo', username: 'bo', display_name: 'Bo Lind', status: 'accepted', incoming: false },
          { id: 'f2', user_id: 'u-dee', username: 'dee', display_name: null, status: 'pending', incoming: true },
          { id: 'f3', user_id: 'u-cy', username: 'cy', display_name: null, status: 'accepted', incoming: false },
        ]),
      );
      const list = screen.getByRole('group', { name: 'Friends to invite' });
      expect(within(list).getAllByRole('listitem').map((li) => li.textContent)).toEqual(['Bo Lind @boInvite', 'cy @cyInvite']);
      expect(screen.getByText('An invitation carries this room code and expires in 15 minutes, when the room does.')).not.toBeNull();

      fireEvent.click(within(list).getByRole('button', { name: 'Invite bo' }));
      expect(await screen.findByText('Invited bo')).not.toBeNull();
      expect((within(list).getByRole('button', { name: 'Invited bo' }) as HTMLButtonElement).disabled).toBe(true);
      expect(calls('social_send_invite')[0]).toEqual({
        accessToken: 'token-me',
        userId: 'me',
        inviteeUserId: 'u-bo',
        code: 'K7Q2MX',
        game: null,
        format: 'brawl',
      });
      fireEvent.click(within(list).getByRole('button', { name: 'Invite cy' }));
      const failed = await screen.findByText('invitee has blocked you');
      expect(failed.closest('[data-tone]')?.getAttribute('data-tone')).toBe('error');
      expect((within(list).getByRole('button', { name: 'Invite cy' }) as HTMLButtonElement).disabled).toBe(false);

      // Closing and opening again keeps the list: friends are loaded once.
      fireEvent.click(open);
      fireEvent.click(open);
      expect(calls('social_friends')).toHaveLength(1);
    } finally {
      cloud.remove();
    }
  });

  it('with no accepted friend, or when they cannot be loaded, the list says how to add one', async () => {
    const cloud = installFakeCloud({ session: session('me') });
    try {
      host.on('netplay_set_access_token', () => null);
      host.on('social_invites', () => []);
      host.on('social_friends', () => {
        throw 'network down';
      });
      show();
      await loaded();
      emit({ status: 'listening', room_code: 'K7Q2MX', transport: 'relay' });
      fireEvent.click(await screen.findByRole('button', { name: 'Invite a friend' }));
      expect(await screen.findByText('No friends yet. Add one from the Friends page.')).not.toBeNull();
      expect(screen.queryByText(/expires in 15 minutes/)).toBeNull();
    } finally {
      cloud.remove();
    }
  });

  it('places the table camera for two players and the seats of a pod', async () => {
    show();
    await loaded();
    const relay = { role: 'guest', transport: 'relay', peer_name: 'Sam' } as const;
    emit({ ...relay, status: 'connecting' });
    expect(screen.queryByRole('region', { name: 'Table camera' })).toBeNull();
    emit({ ...relay, status: 'connected' });
    const camera = await screen.findByRole('region', { name: 'Table camera' });
    expect(within(camera).getByRole('button', { name: '📹 Start camera' })).not.toBeNull();
    expect(within(camera).getByText('Waiting for their camera…')).not.toBeNull();
    expect(screen.queryByRole('region', { name: 'Table cameras' })).toBeNull();

    emit({
      ...relay,
      status: 'connected',
      player: 'Robin',
      seat: 1,
      table_seats: 4,
      seats: [
        { seat: 0, name: 'Sam', deck_name: null, board: { life: 38, hand_count: 5, library_count: 80, battlefield: [{ id: 'a', name: 'Sol Ring', tapped: true, face_down: false, counters: 0 }, { id: 'b', name: 'Hidden', tapped: false, face_down: true, counters: 0 }], graveyard: [], exile: [], command: [] } },
        { seat: 3, name: null, deck_name: null, board: null },
      ],
    });
    const seats = await screen.findByRole('region', { name: 'Table cameras' });
    expect(screen.queryByRole('region', { name: 'Table camera' })).toBeNull();
    expect(within(seats).getByText('Table · 3 of 4 seated')).not.toBeNull();
    const tiles = within(seats).getAllByRole('region').map((t) => t.getAttribute('aria-label'));
    expect(tiles).toEqual(['Sam', 'Robin · you', 'Seat 4']);
    const sam = within(seats).getByRole('region', { name: 'Sam' });
    expect(sam.textContent).toContain('38 life · 5 in hand');
    expect(sam.textContent).toContain('Battlefield (2)');
    expect(sam.textContent).toContain('Sol Ring ↻');
    expect(sam.textContent).toContain('Face-down card');
    expect(sam.textContent).not.toContain('Hidden');
    expect(within(seats).getByRole('region', { name: 'Seat 4' }).textContent).toContain('No cards yet.');
  });

  it('the Session box shows while a session runs or its log has lines; the panel ends with its note', async () => {
    show();
    await loaded();
    const box = () => screen.queryByRole('complementary', { name: 'Session' });
    expect(box()).toBeNull();
    expect(screen.getByTestId('play-note').textContent).toMatch(/^Play over the internet with a code, .* only their counts are shared\.$/);
    emit({ status: 'listening', room_code: 'ABCDE-FGHJK' });
    expect(box()).not.toBeNull();
    emit({ status: 'idle', role: null, log: [{ from: '', text: 'Session ended.', system: true }] });
    expect(within(box()!).getByText('Session ended.')).not.toBeNull();
    emit({ status: 'idle', role: null, log: [] });
    expect(box()).toBeNull();
  });

  it('chat: lines in order, quick messages and the field only while connected, the field empties at once and failures reach a toast', async () => {
    host.on('netplay_chat', (a) => {
      if (a.text === 'boom') throw 'not connected';
      return null;
    });
    show();
    await loaded();
    emit({ status: 'listening', room_code: 'ABCDE-FGHJK', log: [{ from: '', text: 'Hosting', system: true }] });
    expect(screen.queryByRole('textbox', { name: 'Chat message' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Good game' })).toBeNull();
    emit({
      status: 'connected',
      log: [
        { from: '', text: 'Connected to Sam.', system: true },
        { from: 'Sam', text: 'hi there', system: false },
      ],
    });
    expect(within(screen.getByRole('log')).getAllByRole('listitem').map((li) => li.textContent)).toEqual(['Connected to Sam.', 'Sam: hi there']);
    fireEvent.click(screen.getByRole('button', { name: 'Good game' }));
    const field = screen.getByRole('textbox', { name: 'Chat message' }) as HTMLInputElement;
    fireEvent.change(field, { target: { value: '  see you  ' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(field.value).toBe('');
    fireEvent.change(field, { target: { value: 'boom' } });
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    await waitFor(() => expect(calls('netplay_chat').map((a) => a.text)).toEqual(['Good game', 'see you', 'boom']));
    expect(await screen.findByText('not connected')).not.toBeNull();
  });
});

describe('watchSession', () => {
  const snap = (s: NetplayStatus['status'], peer: string | null = null) => ({ status: s, peer_name: peer, peer_deck_name: null });
  it('keeps the first start time through a drop and rounds the minutes', () => {
    let w = NO_SESSION;
    w = watchSession(w, snap('connected', 'Sam'), 1_000).watch;
    w = watchSession(w, snap('disconnected'), 60_000).watch;
    w = watchSession(w, snap('connected', null), 120_000).watch;
    expect(w).toMatchObject({ start: 1_000, issues: true, peerName: 'Sam' });
    const end = watchSession(w, snap('idle'), 1_000 + 150_000);
    expect(end.ended).toEqual({ opponent: 'Sam', opponentDeck: null, minutes: 3, connectionIssues: true });
    expect(end.watch).toBe(NO_SESSION);
  });
});
