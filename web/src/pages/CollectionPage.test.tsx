// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { afterEach, describe, expect, it } from 'vitest';
import type { CollectionItem } from '../host/types';
import { installFakeHost, type FakeHost } from '../test/fakeHost';
import { ToastHost } from '../ui/toast';
import CollectionPage from './CollectionPage';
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
