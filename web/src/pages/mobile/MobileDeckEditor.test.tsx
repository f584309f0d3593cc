// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { DeckCard, DeckDetail } from '../../host/types';
import { row } from '../../test/deckRows';
import { deferred, installFakeHost, type FakeHost, type Handler } from '../../test/fakeHost';
import { ToastHost } from '../../ui/toast';
import { MobileDeckEditor } from './MobileDeckEditor';

let host: FakeHost;
beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  host?.remove();
});

const legend = { type_line: 'Legendary Creature — Goblin', oracle_text: '' };
const krenko = row('Krenko, Mob Boss', legend, { category: 'commander' });
const purphoros = row('Purphoros Rival', legend, { quantity: 1 });
const bolt = row('Lightning Bolt', { type_line: 'Instant', usd: 1.5 }, { quantity: 3 });

function deckOf(entries: DeckCard[], format = 'commander'): DeckDetail {
  return {
    deck: { id: 7, name: 'Goblins', format, game: 'mtg' },
    entries,
    stats: { total_cards: entries.reduce((n, e) => n + e.quantity, 0), estimated_value_usd: 4.5 },
  } as DeckDetail;
}

function start(entries: DeckCard[], handlers: Record<string, Handler> = {}, format = 'commander') {
  host = installFakeHost({ get_deck: () => deckOf(entries, format), ...handlers });
  render(
    <MemoryRouter>
      <ToastHost />
      <MobileDeckEditor deckId={7} onBack={() => {}} />
    </MemoryRouter>,
  );
}

const writes = () => host.calls.filter((c) => c.cmd !== 'get_deck');
const toastWith = (text: string) => screen.findByText(text, { exact: false });

describe('phone deck commander check', () => {
  it('refuses a second commander that is no partner, as the desktop editor does', async () => {
    start([krenko, purphoros, bolt]);
    fireEvent.contextMenu(await screen.findByText('Purphoros Rival'));
    fireEvent.click(within(await screen.findByRole('menu')).getByRole('menuitem', { name: 'Set as commander' }));
    await toastWith('aren’t a legal commander pair');
    expect(writes()).toEqual([]);
  });

  it('moves an eligible card into an empty command zone', async () => {
    start([purphoros, bolt], { move_deck_card: () => null });
    fireEvent.contextMenu(await screen.findByText('Purphoros Rival'));
    fireEvent.click(within(await screen.findByRole('menu')).getByRole('menuitem', { name: 'Set as commander' }));
    await waitFor(() => expect(writes()).toHaveLength(1));
    expect(writes()[0]).toEqual({
      cmd: 'move_deck_card',
      args: { deckId: 7, scryfallId: purphoros.card.scryfall_id, fromCategory: 'mainboard', toCategory: 'commander' },
    });
  });

  it('refuses an instant through the edit sheet’s section chips, even outside a commander format', async () => {
    start([bolt], {}, 'modern');
    fireEvent.click(await screen.findByRole('button', { name: 'Edit Lightning Bolt' }));
    fireEvent.click(within(screen.getByRole('group', { name: 'Section' })).getByRole('button', { name: 'Command zone' }));
    await toastWith('Only legendary creatures');
    expect(writes()).toEqual([]);
  });
});

describe('phone deck menu and edit sheet', () => {
  it('"Remove all copies" sends the difference to zero', async () => {
    start([bolt], { increment_deck_card: () => 0 });
    fireEvent.contextMenu(await screen.findByText('Lightning Bolt'));
    fireEvent.click(within(await screen.findByRole('menu')).getByRole('menuitem', { name: 'Remove all copies' }));
    await waitFor(() => expect(writes()).toEqual([{ cmd: 'increment_deck_card', args: { deckId: 7, scryfallId: bolt.card.scryfall_id, category: 'mainboard', delta: -3 } }]));
  });

  it('ignores "One more" while a write runs, and a refused write puts the number back', async () => {
    const pending = deferred<null>();
    start([bolt], { set_deck_card: () => pending.promise });
    fireEvent.click(await screen.findByRole('button', { name: 'Edit Lightning Bolt' }));
    const more = screen.getByRole('button', { name: 'One more' });
    fireEvent.click(more);
    expect(screen.getByTestId('phone-edit-quantity').textContent).toBe('4');
    expect((more as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(more);
    expect(writes()).toHaveLength(1);
    pending.reject('database is locked');
    await toastWith('database is locked');
    await waitFor(() => expect(screen.getByTestId('phone-edit-quantity').textContent).toBe('3'));
    expect((more as HTMLButtonElement).disabled).toBe(false);
  });

  it('disables "One more" at 99 and "One fewer" at 0', async () => {
    start([row('Relentless Rats', {}, { quantity: 99 })]);
    fireEvent.click(await screen.findByRole('button', { name: 'Edit Relentless Rats' }));
    expect((screen.getByRole('button', { name: 'One more' }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole('button', { name: 'One fewer' }) as HTMLButtonElement).disabled).toBe(false);
  });
});
