// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { afterEach, describe, expect, it } from 'vitest';
import type { CollectionItem, CollectionRow } from '../host/types';
import { deferred, installFakeHost, type FakeHost } from '../test/fakeHost';
import { ToastHost } from '../ui/toast';
import CollectionPage from './CollectionPage';
import { FIRST_PAGE } from './collection/collectionRows';
import WishlistPage from './WishlistPage';

let host: FakeHost;
afterEach(() => {
  cleanup();
  host?.remove();
});

const item = { id: 5, quantity: 1, condition: 'NM', foil: false, purchase_price: null, for_trade: false, card: { scryfall_id: 's', name: 'Sol Ring', set_code: 'c21', usd: 2, usd_foil: null, image_normal: null } } as CollectionItem;

const collectionHost = (overrides: Record<string, (args: Record<string, unknown>) => unknown> = {}) =>
  installFakeHost({
    get_active_game: () => 'mtg',
    list_decks: () => [],
    list_collection: () => [item],
    collection_summary: () => ({ unique_cards: 1, total_cards: 1, estimated_value_usd: 2, total_spent_usd: 0 }),
    missing_cards: () => [],
    collection_pnl: () => ({ cost_basis: 0, market_value: 0, unrealized: 0, roi_percent: 0, tracked_cards: 0, untracked_cards: 0 }),
    ...overrides,
  });

function mount(page: React.ReactNode) {
  render(
    <MemoryRouter>
      <ToastHost />
      {page}
    </MemoryRouter>,
  );
}

describe('pages whose load failed', () => {
  it('the collection shows dashes and the host text, never "empty"', async () => {
    host = collectionHost({
      collection_summary: () => {
        throw 'database error: no such table: collection_items';
      },
    });
    mount(<CollectionPage />);
    expect(await screen.findByText('database error: no such table: collection_items')).not.toBeNull();
    const stats = screen.getByTestId('collection-stats');
    expect(within(stats).getAllByText('—')).toHaveLength(4);
    expect(screen.getByTestId('collection-unavailable').textContent).toBe('—');
    expect(screen.queryByText('No cards in your collection')).toBeNull();
  });

  it('the wishlist shows dashes and the host text, never "empty"', async () => {
    host = installFakeHost({
      list_wishlist: () => {
        throw 'database error: disk I/O error';
      },
      wishlist_summary: () => ({ unique_cards: 0, total_cards: 0, estimated_cost_usd: 0 }),
    });
    mount(<WishlistPage />);
    expect(await screen.findByText('database error: disk I/O error')).not.toBeNull();
    expect(within(screen.getByTestId('wishlist-stats')).getAllByText('—')).toHaveLength(4);
    expect(screen.queryByText('Your wishlist is empty')).toBeNull();
  });
});

describe('wishlist rows', () => {
  it('"✕" asks first and removes only on yes', async () => {
    const wish = { id: 7, quantity: 1, foil: false, priority: 0, notes: null, target_price: null, alert: false, added_at: '2026-12-01T00:00:00Z', card: item.card };
    host = installFakeHost({
      list_wishlist: () => [wish],
      wishlist_summary: () => ({ unique_cards: 1, total_cards: 1, estimated_cost_usd: 2 }),
      remove_wishlist_item: () => null,
    });
    mount(<WishlistPage />);
    fireEvent.click(await screen.findByRole('button', { name: 'Remove Sol Ring from the wishlist' }));
    const ask = await screen.findByRole('alertdialog', { name: 'Remove Sol Ring?' });
    fireEvent.click(within(ask).getByRole('button', { name: 'Cancel' }));
    expect(host.calls.some((c) => c.cmd === 'remove_wishlist_item')).toBe(false);

    fireEvent.click(screen.getByRole('button', { name: 'Remove Sol Ring from the wishlist' }));
    fireEvent.click(within(await screen.findByRole('alertdialog')).getByRole('button', { name: 'Remove' }));
    await waitFor(() => expect(host.calls.find((c) => c.cmd === 'remove_wishlist_item')?.args).toEqual({ id: 7 }));
  });
});

describe('collection rows', () => {
  it('"✕" asks first and removes only on yes', async () => {
    host = collectionHost({ remove_collection_item: () => null });
    mount(<CollectionPage />);
    fireEvent.click(await screen.findByRole('button', { name: 'Remove Sol Ring' }));
    const ask = await screen.findByRole('alertdialog', { name: 'Remove Sol Ring?' });
    fireEvent.click(within(ask).getByRole('button', { name: 'Cancel' }));
    expect(host.calls.some((c) => c.cmd === 'remove_collection_item')).toBe(false);

    fireEvent.click(screen.getByRole('button', { name: 'Remove Sol Ring' }));
    fireEvent.click(within(await screen.findByRole('alertdialog')).getByRole('button', { name: 'Remove' }));
    await waitFor(() => expect(host.calls.find((c) => c.cmd === 'remove_collection_item')?.args).toEqual({ id: 5 }));
  });

  it('a failed row edit says why in an error toast', async () => {
    host = collectionHost({
      update_collection_item: () => {
        throw 'database error: database is locked';
      },
    });
    mount(<CollectionPage />);
    fireEvent.change(await screen.findByRole('combobox', { name: 'Condition of Sol Ring' }), { target: { value: 'LP' } });
    expect(await screen.findByText('database error: database is locked')).not.toBeNull();
    expect(host.calls.find((c) => c.cmd === 'update_collection_item')?.args).toEqual({
      item: { id: 5, quantity: null, condition: 'LP', foil: null },
    });
  });
});

// A collection longer than the first page: the page shows its first rows at
// once and every row once they are in; until then nothing may act on "all".
describe('a long collection', () => {
  const rows = (n: number, name = 'Card') =>
    Array.from({ length: n }, (_, i) => ({ ...item, id: i + 1, card: { ...item.card, name: `${name} ${String(i).padStart(3, '0')}` } }) as CollectionRow);
  const rowCount = () => Number(screen.getByRole('table', { name: 'Owned cards' }).getAttribute('aria-rowcount')) - 1;
  const lists = () => host.calls.filter((c) => c.cmd === 'list_collection').map((c) => c.args);

  it('shows the first page with the totals, then every row; "Select all" and the bulk actions wait for them', async () => {
    const rest = deferred<CollectionRow[]>();
    host = collectionHost({ list_collection: (args) => (args.limit ? rows(FIRST_PAGE) : rest.promise) });
    mount(<CollectionPage />);
    await screen.findByText('Card 000');
    expect(rowCount()).toBe(FIRST_PAGE);
    expect(screen.getByTestId('collection-stats').textContent).toContain('$2.00');
    expect(screen.getByText('Loading the rest of the collection…')).not.toBeNull();
    const selectAll = screen.getByRole('checkbox', { name: 'Select all' }) as HTMLInputElement;
    expect(selectAll.disabled).toBe(true);
    // The page, then the totals, then the whole list: the totals never wait behind the long answer.
    expect(host.calls.map((c) => c.cmd).slice(-5)).toEqual(['list_collection', 'collection_summary', 'missing_cards', 'collection_pnl', 'list_collection']);
    expect(lists()).toEqual([
      { filter: null, limit: FIRST_PAGE, lean: true },
      { filter: null, limit: null, lean: true },
    ]);
    fireEvent.click(screen.getByRole('checkbox', { name: 'Select Card 001' }));
    const bar = screen.getByTestId('bulk-bar');
    expect(within(bar).getByRole('button', { name: 'Delete' }).matches(':disabled')).toBe(true);

    rest.resolve(rows(FIRST_PAGE + 50));
    await waitFor(() => expect(rowCount()).toBe(FIRST_PAGE + 50));
    expect(screen.queryByText('Loading the rest of the collection…')).toBeNull();
    expect(selectAll.disabled).toBe(false);
    fireEvent.click(selectAll);
    expect(within(bar).getByText(`${FIRST_PAGE + 50} selected`)).not.toBeNull();
    expect(within(bar).getByRole('button', { name: 'Delete' }).matches(':disabled')).toBe(false);
  });

  it('a reload keeps the whole list on screen until the new one is in', async () => {
    host = collectionHost({ list_collection: (args) => rows(args.limit ? FIRST_PAGE : FIRST_PAGE + 50), update_collection_item: () => null });
    mount(<CollectionPage />);
    await waitFor(() => expect(rowCount()).toBe(FIRST_PAGE + 50));
    const again = deferred<CollectionRow[]>();
    host.on('list_collection', () => again.promise);
    fireEvent.change(screen.getByRole('combobox', { name: 'Condition of Card 000' }), { target: { value: 'LP' } });
    await waitFor(() => expect(lists()).toHaveLength(3));
    expect(lists()[2]).toEqual({ filter: null, limit: null, lean: true });
    expect(rowCount()).toBe(FIRST_PAGE + 50);
    again.resolve(rows(FIRST_PAGE + 51));
    await waitFor(() => expect(rowCount()).toBe(FIRST_PAGE + 51));
  });

  it('the rows of an earlier filter arriving late never replace those of the latest', async () => {
    const rest = deferred<CollectionRow[]>();
    host = collectionHost({
      list_collection: (args) => (args.filter ? rows(3, 'Bolt') : args.limit ? rows(FIRST_PAGE) : rest.promise),
    });
    mount(<CollectionPage />);
    await screen.findByText('Card 000');
    await waitFor(() => expect(lists()).toHaveLength(2));
    fireEvent.change(screen.getByRole('textbox', { name: 'Filter by name' }), { target: { value: 'bolt' } });
    await screen.findByText('Bolt 002');
    rest.resolve(rows(FIRST_PAGE + 50));
    // Every promise reaction runs before a timer does: the late answer has been handled by then.
    await new Promise((r) => setTimeout(r, 0));
    expect(rowCount()).toBe(3);
    expect(screen.queryByText('Card 000')).toBeNull();
  });
});
