// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import type { ReactNode } from 'react';
import { MemoryRouter } from 'react-router';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { CollectionItem, WishlistItem } from '../host/types';
import { INVALID_PRICE } from '../lib/prices';
import { deferred, installFakeHost, type FakeHost, type Handler } from '../test/fakeHost';
import { ToastHost } from '../ui/toast';
import MobileCollectionPage, { VIEW_KEY } from './MobileCollectionPage';
import { FIRST_PAGE } from './collection/collectionRows';
import MobileDecksPage from './MobileDecksPage';
import MobileWishlistPage from './MobileWishlistPage';

let host: FakeHost;
beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  host?.remove();
});

function mount(page: ReactNode) {
  render(
    <MemoryRouter>
      <ToastHost />
      {page}
    </MemoryRouter>,
  );
}

const solRing = {
  id: 5,
  quantity: 1,
  condition: 'NM',
  foil: false,
  purchase_price: null,
  for_trade: false,
  card: { scryfall_id: 's', oracle_id: 'o', name: 'Sol Ring', set_code: 'c21', collector_number: '263', usd: 2, type_line: 'Artifact' },
} as CollectionItem;

const collectionHost = (overrides: Record<string, Handler> = {}) =>
  installFakeHost({ list_decks: () => [], list_collection: () => [solRing], ...overrides });

/** Opens the item's menu as a right click does (a long press on a phone). */
async function openMenu(name: string) {
  fireEvent.contextMenu(await screen.findByText(name));
  return screen.findByRole('menu');
}

async function answerPrompt(text: string) {
  const field = await screen.findByRole('textbox', { name: /What did you pay/ });
  fireEvent.change(field, { target: { value: text } });
  fireEvent.click(screen.getByRole('button', { name: 'OK' }));
}

describe('phone collection page', () => {
  it('shows a failed load with its text and a retry, never the empty collection', async () => {
    let fail = true;
    host = collectionHost({
      list_collection: () => {
        if (fail) throw 'database error: disk I/O error';
        return [solRing];
      },
    });
    mount(<MobileCollectionPage />);
    expect(await screen.findByText('database error: disk I/O error')).not.toBeNull();
    expect(screen.queryByText('Nothing in your collection yet.')).toBeNull();
    fail = false;
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect(await screen.findByText('Sol Ring')).not.toBeNull();
    expect(screen.getByTestId('phone-collection-count').textContent).toBe('1 of 1');
  });

  it('says so when the collection is empty or nothing matches the search', async () => {
    host = collectionHost({ list_collection: () => [] });
    mount(<MobileCollectionPage />);
    expect(await screen.findByText('Nothing in your collection yet.')).not.toBeNull();
    cleanup();
    host = collectionHost();
    mount(<MobileCollectionPage />);
    await screen.findByText('Sol Ring');
    fireEvent.change(screen.getByRole('searchbox', { name: 'Search your collection' }), { target: { value: 'bolt' } });
    expect(screen.getByText('No cards match those filters.')).not.toBeNull();
    expect(screen.getByTestId('phone-collection-count').textContent).toBe('0 of 1');
  });

  it.each([
    ['$3.50', 3.5],
    ['3,50', 3.5],
  ])('reads a purchase price of %s as %f', async (typed, value) => {
    host = collectionHost({ update_collection_item: () => null });
    mount(<MobileCollectionPage />);
    fireEvent.click(within(await openMenu('Sol Ring')).getByText('Set purchase price…'));
    await answerPrompt(typed);
    await screen.findByText('Purchase price saved');
    expect(host.calls.filter((c) => c.cmd === 'update_collection_item').map((c) => c.args)).toEqual([
      { item: { id: 5, purchase_price: value } },
    ]);
  });

  it.each(['-2', 'twelve'])('refuses a purchase price of %s with the error toast and stores nothing', async (typed) => {
    host = collectionHost({ update_collection_item: () => null });
    mount(<MobileCollectionPage />);
    fireEvent.click(within(await openMenu('Sol Ring')).getByText('Set purchase price…'));
    await answerPrompt(typed);
    expect(await screen.findByText(INVALID_PRICE)).not.toBeNull();
    expect(host.calls.some((c) => c.cmd === 'update_collection_item')).toBe(false);
  });

  it('a failed menu action shows the host text as an error toast', async () => {
    host = collectionHost({
      update_collection_item: () => {
        throw 'invalid input: quantity must be at most 1000000';
      },
    });
    mount(<MobileCollectionPage />);
    fireEvent.click(within(await openMenu('Sol Ring')).getByText('Add one'));
    const alert = await screen.findByText('invalid input: quantity must be at most 1000000');
    expect(alert.closest('[data-tone]')?.getAttribute('data-tone')).toBe('error');
  });

  it('"Remove one" of a single copy asks, then removes the item; a Yu-Gi-Oh! fusion goes to the extra deck', async () => {
    host = collectionHost({ remove_collection_item: () => null });
    mount(<MobileCollectionPage />);
    fireEvent.click(within(await openMenu('Sol Ring')).getByText('Remove one'));
    fireEvent.click(await screen.findByRole('button', { name: 'Remove' }));
    await waitFor(() => expect(host.calls.filter((c) => c.cmd === 'remove_collection_item').map((c) => c.args)).toEqual([{ id: 5 }]));

    cleanup();
    localStorage.setItem('tq_active_game', 'yugioh');
    const fusion = { ...solRing, card: { ...solRing.card, name: 'Thousand-Eyes Restrict', type_line: 'Fusion Effect Monster' } };
    host = collectionHost({ list_collection: () => [fusion], list_decks: () => [{ id: 3, name: 'Eyes' }], increment_deck_card: () => null });
    mount(<MobileCollectionPage />);
    const menu = await openMenu('Thousand-Eyes Restrict');
    fireEvent.click(within(menu).getByText('Add to deck'));
    fireEvent.click(within(await screen.findByRole('menu')).getByText('Eyes'));
    expect(await screen.findByText('Added Thousand-Eyes Restrict to Eyes')).not.toBeNull();
    expect(host.calls.find((c) => c.cmd === 'increment_deck_card')?.args).toEqual({ deckId: 3, scryfallId: 's', category: 'extra', delta: 1 });
  });

  it('draws the first page at once, and counts, searches and sorts every row once all are in', async () => {
    const many = (n: number) =>
      Array.from({ length: n }, (_, i) => ({ ...solRing, id: i + 1, card: { ...solRing.card, name: `Card ${String(i).padStart(3, '0')}` } }));
    const rest = deferred<CollectionItem[]>();
    host = collectionHost({ list_collection: (args) => (args.limit ? many(FIRST_PAGE) : rest.promise) });
    mount(<MobileCollectionPage />);
    await screen.findByText('Card 000');
    expect(screen.getByTestId('phone-collection-count').textContent).toBe('Loading…');
    rest.resolve(many(FIRST_PAGE + 20));
    await waitFor(() => expect(screen.getByTestId('phone-collection-count').textContent).toBe(`${FIRST_PAGE + 20} of ${FIRST_PAGE + 20}`));
    // A row beyond the first page is found by the search.
    fireEvent.change(screen.getByRole('searchbox', { name: 'Search your collection' }), { target: { value: `card ${FIRST_PAGE + 10}` } });
    expect(screen.getByTestId('phone-collection-count').textContent).toBe(`1 of ${FIRST_PAGE + 20}`);
    expect(screen.getAllByTestId('row-name').map((n) => n.textContent)).toEqual([`Card ${FIRST_PAGE + 10}`]);
  });

  it('opens the card sheet with the whole card: a list row has no legalities to judge decks by', async () => {
    host = collectionHost({
      get_card: () => ({ ...solRing.card, legalities: JSON.stringify({ commander: 'banned' }) }),
      list_decks: () => [{ id: 1, name: 'Cube', format: 'commander' }],
      list_wishlist: () => [],
    });
    mount(<MobileCollectionPage />);
    fireEvent.click(await screen.findByText('Sol Ring'));
    const sheet = await screen.findByRole('dialog', { name: 'Sol Ring' });
    await waitFor(() => expect(within(sheet).getByText('Fits').parentElement!.textContent).toBe('Fits0 decks'));
    expect(host.calls.find((c) => c.cmd === 'get_card')?.args).toEqual({ scryfallId: 's' });
  });

  it.each([
    [null, 'table'],
    ['table', 'table'],
    ['stacks', 'stacks'],
    ['grid', 'stacks'],
  ])('a stored view of %s opens the %s view, and a switch is stored', async (stored, view) => {
    if (stored) localStorage.setItem(VIEW_KEY, stored);
    host = collectionHost();
    mount(<MobileCollectionPage />);
    await screen.findByLabelText('Collection', { selector: '[role=list]' });
    const rows = screen.queryAllByTestId('phone-collection-row').length;
    expect(rows > 0 ? 'table' : 'stacks').toBe(view);
    fireEvent.click(screen.getByRole('radio', { name: view === 'table' ? 'Stacks' : 'Table' }));
    expect(localStorage.getItem(VIEW_KEY)).toBe(view === 'table' ? 'stacks' : 'table');
  });
});

const wish = (id: number, name: string, target: number | null, usd: number | null, foil = false) =>
  ({ id, foil, target_price: target, card: { scryfall_id: `w${id}`, oracle_id: `o${id}`, name, usd, usd_foil: null, set_code: 'lea' } }) as WishlistItem;

describe('phone wishlist page', () => {
  it('shows a failed load with its text and a retry, never the empty wishlist', async () => {
    let fail = true;
    host = installFakeHost({
      list_wishlist: () => {
        if (fail) throw 'database error: no such table: wishlist_items';
        return [];
      },
    });
    mount(<MobileWishlistPage />);
    expect(await screen.findByText('database error: no such table: wishlist_items')).not.toBeNull();
    expect(screen.queryByText('Nothing on your wishlist.')).toBeNull();
    fail = false;
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect(await screen.findByText('Nothing on your wishlist.')).not.toBeNull();
  });

  it('lists the item exactly at its target first with "$0.00 under", and a foil without foil price among those without a target', async () => {
    host = installFakeHost({
      list_wishlist: () => [wish(1, 'Over', 1, 3), wish(2, 'No target', null, 1), wish(3, 'At target', 2, 2), wish(4, 'Foil', 5, 4, true)],
    });
    mount(<MobileWishlistPage />);
    await screen.findByText('At target');
    const rows = screen.getAllByTestId('phone-wish-row');
    expect(rows.map((r) => within(r).getAllByRole('button')[0].querySelector('span span')?.textContent)).toEqual([
      'At target',
      'Over',
      'Foil',
      'No target',
    ]);
    expect(rows[0].textContent).toContain('$0.00 under');
    expect(rows[2].textContent).toContain('target $5.00');
    expect(rows[2].textContent).not.toMatch(/under|over/);
    expect(rows[3].textContent).toContain('no target');
  });

  it('asks before removing, and a refused move shows the host text', async () => {
    let items = [wish(1, 'Sol Ring', null, 2), wish(2, 'Mox Pearl', null, 900)];
    host = installFakeHost({
      list_wishlist: () => items,
      remove_wishlist_item: ({ id }) => {
        items = items.filter((i) => i.id !== id);
        return null;
      },
      move_wishlist_to_collection: () => {
        throw 'not found: wishlist item 2';
      },
    });
    mount(<MobileWishlistPage />);
    fireEvent.click(await screen.findByRole('button', { name: 'Remove Sol Ring' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Cancel' }));
    await waitFor(() => expect(screen.queryByRole('alertdialog')).toBeNull());
    expect(host.calls.some((c) => c.cmd === 'remove_wishlist_item')).toBe(false);

    fireEvent.click(screen.getByRole('button', { name: 'Remove Sol Ring' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Remove' }));
    await waitFor(() => expect(screen.queryByText('Sol Ring')).toBeNull());

    fireEvent.click(screen.getByRole('button', { name: 'Move Mox Pearl to collection' }));
    expect(await screen.findByText('not found: wishlist item 2')).not.toBeNull();
    // The running mark clears after the failure.
    await waitFor(() => expect(screen.getByRole('button', { name: 'Move Mox Pearl to collection' }).hasAttribute('disabled')).toBe(false));
  });
});

describe('phone deck list', () => {
  const created = () => host.calls.filter((c) => c.cmd === 'create_deck').map((c) => c.args.deck);

  async function answer(title: string, text: string | null) {
    const dialog = await screen.findByRole('dialog', { name: title });
    if (text === null) {
      fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }));
      return;
    }
    fireEvent.change(within(dialog).getByRole('textbox'), { target: { value: text } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'OK' }));
  }

  it.each([
    // name answer, format answer → the deck created (null: none)
    ['  Krenko goblins ', ' modern ', { name: 'Krenko goblins', format: 'modern' }],
    ['Krenko goblins', '   ', { name: 'Krenko goblins', format: 'commander' }],
    ['Krenko goblins', null, { name: 'Krenko goblins', format: 'commander' }],
    ['   ', undefined, null],
    [null, undefined, null],
  ])('new deck from %j and %j', async (name, format, deck) => {
    host = installFakeHost({
      list_decks: () => [],
      create_deck: (args) => ({ id: 3, ...(args.deck as object) }),
      get_deck: () => ({ deck: { id: 3, name: 'Krenko goblins', format: 'commander', game: 'mtg' }, entries: [], stats: { total_cards: 0, estimated_value_usd: 0 } }),
    });
    mount(<MobileDecksPage />);
    await screen.findByText('No decks yet. Tap + to build one.');
    fireEvent.click(screen.getByRole('button', { name: 'New deck' }));
    await answer('New deck', name);
    if (format !== undefined) await answer('Format', format);
    if (deck) {
      await screen.findByRole('heading', { name: 'Krenko goblins' });
      expect(created()).toEqual([deck]);
    } else {
      await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
      expect(created()).toEqual([]);
    }
  });
});
