// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { Card, PublicBoard } from '../host/types';
import { installFakeHost, type FakeHost } from '../test/fakeHost';
import { ToastHost } from '../ui/toast';
import { diceText, parseLife, TableBoard } from './TableBoard';

const bolt = { scryfall_id: 'bolt-1', name: 'Lightning Bolt', image_small: null, image_normal: null, set_code: 'lea' } as Card;
const ring = { scryfall_id: 'ring-1', name: 'Sol Ring', image_small: null, image_normal: null, set_code: 'c21' } as Card;

let host: FakeHost;
const sent = () => host.calls.filter((c) => c.cmd === 'netplay_send_board').map((c) => c.args.board as PublicBoard);
const last = () => sent().at(-1)!;

beforeEach(() => {
  host = installFakeHost({
    netplay_send_board: () => null,
    netplay_chat: () => null,
    search_cards: () => ({ cards: [bolt, ring], total: 2, total_capped: false }),
  });
});
afterEach(() => {
  cleanup();
  host.remove();
});

function show(props: Partial<Parameters<typeof TableBoard>[0]> = {}) {
  return render(
    <>
      <ToastHost />
      <TableBoard startLife={40} commander={false} peerName="Sam" peerBoard={null} {...props} />
    </>,
  );
}

async function addCard(name: string, faceDown = false) {
  fireEvent.click(screen.getByRole('button', { name: '+ Add card' }));
  const dialog = screen.getByRole('dialog', { name: 'Add a card' });
  const box = within(dialog).getByRole('checkbox') as HTMLInputElement;
  if (box.checked !== faceDown) fireEvent.click(box);
  fireEvent.change(within(dialog).getByRole('textbox', { name: 'Search cards' }), { target: { value: 'so' } });
  fireEvent.click(await within(dialog).findByText(name, {}, { timeout: 3000 }));
  fireEvent.click(within(dialog).getByRole('button', { name: 'Close dialog' }));
}

const ownCard = (uid: string) => document.querySelector(`[data-uid="${uid}"]`) as HTMLElement;

function menu(uid: string, item: string) {
  fireEvent.contextMenu(ownCard(uid), { clientX: 10, clientY: 10 });
  fireEvent.click(screen.getByRole('menuitem', { name: item }));
}

describe('shared table board', () => {
  it('sends a snapshot on first show and after every change; face-down cards stay hidden until they leave the battlefield', async () => {
    show();
    await waitFor(() => expect(sent()).toHaveLength(1));
    expect(last()).toEqual({ life: 40, hand_count: 0, library_count: 0, battlefield: [], graveyard: [], exile: [], command: [] });

    await addCard('Sol Ring', true);
    // The toast lasts 3.2 s: look for it before the snapshot, which a loaded machine may deliver later.
    await screen.findByText('Face-down card → battlefield');
    await waitFor(() => expect(last().battlefield).toEqual([{ id: '', name: 'Face-down card', tapped: false, face_down: true, counters: 0 }]));

    fireEvent.click(ownCard('c0'));
    expect(last().battlefield[0].tapped).toBe(true);
    menu('c0', '+1 counter');
    expect(last().battlefield[0].counters).toBe(1);

    menu('c0', 'Move to graveyard');
    expect(last().battlefield).toEqual([]);
    expect(last().graveyard).toEqual([{ id: 'ring-1', name: 'Sol Ring', tapped: false, face_down: false, counters: 0 }]);
    expect(screen.getByText('Graveyard (1)')).not.toBeNull();
  });

  it('a drop onto the zone the card is in sends nothing; a drop elsewhere moves it', async () => {
    show();
    await addCard('Lightning Bolt');
    await waitFor(() => expect(last().battlefield).toHaveLength(1));
    const before = sent().length;
    const drop = (zone: string) =>
      fireEvent.drop(document.querySelector(`[data-zone="${zone}"]`)!, { dataTransfer: { getData: () => 'c0' } });
    drop('battlefield');
    expect(sent()).toHaveLength(before);
    drop('exile');
    expect(sent()).toHaveLength(before + 1);
    expect(last().exile.map((c) => c.name)).toEqual(['Lightning Bolt']);
  });

  it('the life field takes leading digits, ignores text, and shows the total again on leaving', async () => {
    show();
    const field = screen.getByRole('textbox', { name: 'Your life total' }) as HTMLInputElement;
    fireEvent.focus(field);
    fireEvent.change(field, { target: { value: '12abc' } });
    expect(last().life).toBe(12);
    fireEvent.change(field, { target: { value: 'abc' } });
    expect(last().life).toBe(12);
    fireEvent.blur(field);
    expect(field.value).toBe('12');
    fireEvent.click(screen.getByRole('button', { name: 'Decrease life' }));
    expect(field.value).toBe('11');
    expect(last().life).toBe(11);
  });

  it('a recognised card is added once per nonce, tapped as seen', async () => {
    const { rerender } = show();
    const view = (nonce: number) => (
      <>
        <ToastHost />
        <TableBoard startLife={40} commander={false} peerName={null} peerBoard={null} recognised={{ card: bolt, tapped: true, nonce }} />
      </>
    );
    rerender(view(1));
    rerender(view(1));
    await waitFor(() => expect(last().battlefield).toHaveLength(1));
    expect(last().battlefield[0]).toMatchObject({ name: 'Lightning Bolt', tapped: true });
    expect(screen.getByText('Lightning Bolt (tapped) → battlefield')).not.toBeNull();
    rerender(view(2));
    await waitFor(() => expect(last().battlefield).toHaveLength(2));
  });

  it('sends the current board again when the status turns connected', async () => {
    show();
    await addCard('Lightning Bolt');
    await waitFor(() => expect(last().battlefield).toHaveLength(1));
    const before = sent().length;
    act(() => host.emit('netplay://status', { status: 'connected' }));
    act(() => host.emit('netplay://status', { status: 'connected' }));
    expect(sent()).toHaveLength(before + 1);
    expect(last().battlefield.map((c) => c.name)).toEqual(['Lightning Bolt']);
    act(() => host.emit('netplay://status', { status: 'disconnected' }));
    act(() => host.emit('netplay://status', { status: 'connected' }));
    expect(sent()).toHaveLength(before + 2);
  });

  it('shows the opponent: life, counts, face-down backs, tapped and counters', () => {
    const peer: PublicBoard = {
      life: 33,
      hand_count: 5,
      library_count: 80,
      battlefield: [
        { id: 'bolt-1', name: 'Lightning Bolt', tapped: true, face_down: false, counters: 2 },
        { id: '', name: 'Face-down card', tapped: false, face_down: true, counters: 0 },
      ],
      graveyard: [{ id: 'x', name: 'X' }],
      exile: [],
      command: [],
    };
    show({ peerBoard: peer, commander: true });
    const opp = screen.getByRole('region', { name: "Opponent's board" });
    expect(within(opp).getByText('Sam')).not.toBeNull();
    expect(within(opp).getByText('33')).not.toBeNull();
    expect(within(opp).getByTitle('Lightning Bolt (tapped)')).not.toBeNull();
    expect(within(opp).getByText('+2')).not.toBeNull();
    expect(within(opp).getAllByTitle('Face-down card')).not.toHaveLength(0);
    expect(within(opp).queryByText('Command')).toBeNull();
    // The own command zone shows for Commander even when empty.
    expect(screen.getByText('Drag your commander here (or right-click a card → Move to command)')).not.toBeNull();
  });

  it('clearing resets life and empties every zone after the confirmation', async () => {
    show();
    await addCard('Lightning Bolt');
    fireEvent.click(screen.getByRole('button', { name: 'Increase life' }));
    fireEvent.click(screen.getByRole('button', { name: 'Clear board' }));
    fireEvent.click(within(await screen.findByRole('alertdialog', { name: 'Clear the board?' })).getByRole('button', { name: 'Clear board' }));
    await waitFor(() => expect(last()).toMatchObject({ life: 40, battlefield: [], graveyard: [], exile: [], command: [] }));
  });
});

it.each([
  ['12abc', 12],
  ['-3', -3],
  [' 7', 7],
  ['abc', null],
  ['', null],
])('parseLife(%o) → %o', (text, n) => expect(parseLife(text)).toBe(n));

it.each([
  [2, 1, 'flipped heads'],
  [2, 2, 'flipped tails'],
  [20, 17, 'rolled a d20: 17'],
])('dice text d%i %i → %s', (sides, n, text) => expect(diceText(sides, n)).toBe(text));
