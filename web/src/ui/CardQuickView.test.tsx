// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import type { Card, CollectionItem, Deck, WishlistItem } from '../host/types';
import { deferred, installFakeHost, type FakeHost } from '../test/fakeHost';
import { CardQuickView } from './CardQuickView';

let host: FakeHost;
afterEach(() => {
  cleanup();
  host?.remove();
});

const card = {
  scryfall_id: 'p1',
  oracle_id: 'o-bolt',
  name: 'Lightning Bolt',
  set_code: 'lea',
  collector_number: '161',
  rarity: 'common',
  usd: 1,
  usd_foil: 3,
  legalities: JSON.stringify({ commander: 'legal', modern: 'legal', standard: 'not_legal' }),
  game: 'mtg',
  image_small: null,
  image_normal: null,
} as Card;

const copy = (id: number, printing: string, oracle: string, quantity: number, foil: boolean) =>
  ({ id, quantity, foil, card: { scryfall_id: printing, oracle_id: oracle, name: 'Lightning Bolt' } }) as CollectionItem;
const deck = (id: number, format: string) => ({ id, name: `Deck ${id}`, format }) as Deck;

const rowValue = (label: string) => screen.getByText(label).parentElement!.textContent!.slice(label.length);

describe('card quick view', () => {
  it('counts every printing of the card, foils apart, and the decks whose format allows it', async () => {
    host = installFakeHost({
      list_collection: () => [copy(1, 'p1', 'o-bolt', 2, false), copy(2, 'p9', 'o-bolt', 1, true), copy(3, 'x', 'o-other', 5, true)],
      // Standard says not legal; vintage isn't named, so it counts; Brawl neither.
      list_decks: () => [deck(1, 'commander'), deck(2, 'standard'), deck(3, 'vintage'), deck(4, 'brawl')],
      list_wishlist: () => [],
    });
    render(<CardQuickView card={card} />);
    await waitFor(() => expect(screen.getByTestId('quick-owned').textContent).toBe('3 (1 foil)'));
    expect(rowValue('Fits')).toBe('3 decks');
    expect(rowValue('Wishlist')).toBe(' Not listed');
    expect(host.calls.find((c) => c.cmd === 'list_collection')?.args).toEqual({ filter: 'Lightning Bolt' });
  });

  it('a card banned in commander does not fit a commander deck; failed lists read as empty', async () => {
    host = installFakeHost({
      list_collection: () => {
        throw 'database error: locked';
      },
      list_decks: () => [deck(1, 'Commander')],
      list_wishlist: () => [],
    });
    render(<CardQuickView card={{ ...card, legalities: JSON.stringify({ commander: 'banned' }) }} />);
    await waitFor(() => expect(screen.getByTestId('quick-owned').textContent).toBe('Not in your collection'));
    expect(rowValue('Fits')).toBe('0 decks');
  });

  it('ignores the wishlist tap while loading, then removes the entry of another printing', async () => {
    const wishes = deferred<WishlistItem[]>();
    host = installFakeHost({
      list_collection: () => [],
      list_decks: () => [],
      list_wishlist: () => wishes.promise,
      remove_wishlist_item: () => null,
    });
    render(<CardQuickView card={card} />);
    fireEvent.click(screen.getByText('Wishlist'));
    expect(host.calls.some((c) => c.cmd.includes('wishlist_item'))).toBe(false);
    wishes.resolve([{ id: 44, card: { scryfall_id: 'p-other', oracle_id: 'o-bolt', name: 'Lightning Bolt' } } as WishlistItem]);
    await screen.findByText('On it');
    fireEvent.click(screen.getByRole('button', { name: 'Remove from wishlist' }));
    await screen.findByText('Not listed');
    expect(host.calls.filter((c) => c.cmd === 'remove_wishlist_item').map((c) => c.args)).toEqual([{ id: 44 }]);
  });

  it('adds one copy per tap, then reads "Added ✓" and counts it', async () => {
    let owned: CollectionItem[] = [];
    host = installFakeHost({
      list_collection: () => owned,
      list_decks: () => [],
      list_wishlist: () => [],
      add_collection_item: () => {
        owned = [copy(1, 'p1', 'o-bolt', owned.length ? owned[0].quantity + 1 : 1, false)];
        return 1;
      },
    });
    render(<CardQuickView card={card} />);
    await screen.findByText('Not in your collection');
    fireEvent.click(screen.getByRole('button', { name: '+ Add to collection' }));
    await screen.findByRole('button', { name: 'Added ✓' });
    await waitFor(() => expect(screen.getByTestId('quick-owned').textContent).toBe('1'));
    expect(host.calls.find((c) => c.cmd === 'add_collection_item')?.args).toEqual({
      item: { scryfall_id: 'p1', quantity: 1, condition: 'NM', foil: false, language: 'en' },
    });
  });
});
