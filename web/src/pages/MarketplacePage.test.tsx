// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { Cart, Card, StoreConversation, StorefrontListing, ThreadMessage } from '../host/types';
import { setCurrency } from '../lib/formatting';
import { installFakeHost, type FakeHost } from '../test/fakeHost';
import MarketplacePage, { parseDraftPrice } from './MarketplacePage';

const listing = (id: number, name: string | null, over: Partial<StorefrontListing> = {}): StorefrontListing => ({
  id,
  scryfall_id: `sf-${id}`,
  card_name: name,
  image_small: null,
  set_code: 'lea',
  condition: 'NM',
  foil: false,
  price: 4.25,
  quantity: 3,
  seller: 'The Kettlewick Emporium',
  ...over,
});

const cart: Cart = {
  lines: [
    { id: 1, listing_id: 10, card_name: 'Black Lotus', image_small: null, condition: 'NM', foil: false, unit_price: 5, quantity: 2, available: 2 },
    { id: 2, listing_id: 11, card_name: 'Sol Ring', image_small: null, condition: 'LP', foil: true, unit_price: 1.5, quantity: 1, available: 3 },
  ],
  total: 11.5,
  item_count: 3,
};

// The host's paging over `store`: the cursor is the last listing's id.
function storefrontPage(all: StorefrontListing[], args: Record<string, unknown>) {
  if (args.limit === undefined) return all;
  const start = args.after == null ? 0 : all.findIndex((l) => String(l.id) === args.after) + 1;
  const listings = all.slice(start, start + (args.limit as number));
  return { listings, next: start + listings.length < all.length ? String(listings[listings.length - 1].id) : null };
}

let host: FakeHost;
let store: StorefrontListing[];
let conversations: StoreConversation[];
let thread: ThreadMessage[];

beforeEach(() => {
  conversations = [];
  thread = [];
  store = [listing(10, 'Black Lotus'), listing(11, null, { foil: true })];
  host = installFakeHost({
    marketplace_overview: () => ({ users: 2, sellers: 1, stores: 1, listings: 3, orders: 0, messages: 0 }),
    storefront_listings: (args) => storefrontPage(store, args),
    list_listings: () => [{ id: 30, scryfall_id: 'sf-orphan', card_name: null, condition: 'NM', foil: false, language: 'en', price: 2, quantity: 1, status: 'sold', created_at: '' }],
    get_cart: () => cart,
    list_orders: () => [],
    list_conversations: () => conversations,
    unread_message_count: () => conversations.reduce((n, c) => n + c.unread, 0),
    update_cart_item: () => null,
    checkout: () => ({ order_id: 12, total: 11.5, item_count: 3 }),
    get_thread: () => thread,
    list_collection: () => [],
    search_cards: () => ({ cards: [{ scryfall_id: 'bolt', name: 'Lightning Bolt', usd: null, set_code: 'lea' } as Card], total: 1, total_capped: false }),
  });
});
afterEach(() => {
  cleanup();
  host.remove();
  setCurrency('usd');
});

const calls = (cmd: string) => host.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const tab = (name: RegExp | string) => screen.getByRole('tab', { name });

describe('marketplace page', () => {
  it('the Cart tab counts cards, "+" stops at the stock, "–" at 1 sends 0; checkout prints dollars and opens Orders', async () => {
    setCurrency('eur');
    render(<MarketplacePage />);
    fireEvent.click(await screen.findByRole('tab', { name: 'Cart (3)' }));
    const lines = screen.getAllByTestId('cart-line');
    expect((within(lines[0]).getByRole('button', { name: 'One more Black Lotus' }) as HTMLButtonElement).disabled).toBe(true);
    expect((within(lines[1]).getByRole('button', { name: 'One more Sol Ring' }) as HTMLButtonElement).disabled).toBe(false);
    expect(lines[1].textContent).toContain('LP · Foil · $1.50 ea');
    expect(screen.getByTestId('cart-total').textContent).toBe('$11.50');
    fireEvent.click(within(lines[1]).getByRole('button', { name: 'One fewer Sol Ring' }));
    await waitFor(() => expect(calls('update_cart_item')).toEqual([{ id: 2, quantity: 0 }]));

    fireEvent.click(screen.getByRole('button', { name: 'Checkout' }));
    // The whole suite's load once kept the checkout's answer past the usual 15 s.
    expect((await screen.findByRole('status', {}, { timeout: 45000 })).textContent).toBe('Order #12 placed — $11.50');
    expect(tab('Orders').getAttribute('aria-selected')).toBe('true');
  });

  it('a listing without a name shows "Card" on the storefront and its printing id in My Listings; a sold listing has no publish action', async () => {
    render(<MarketplacePage />);
    const tiles = await screen.findAllByTestId('storefront-listing');
    expect(within(tiles[1]).getByRole('heading').textContent).toBe('Card');
    expect(tiles[1].textContent).toContain('The Kettlewick Emporium · NM · Foil');
    expect(tiles[1].textContent).toContain('$4.25');
    fireEvent.click(tab('My Listings'));
    const row = screen.getByTestId('my-listing');
    expect(row.textContent).toContain('sf-orphan');
    expect(within(row).queryByRole('button', { name: /Publish/ })).toBeNull();
  });

  it('a big storefront loads a page at a time, and a reload after an action reads as many as were shown', async () => {
    store = Array.from({ length: 130 }, (_, i) => listing(100 + i, `Card ${i}`));
    host.on('add_to_cart', () => null);
    render(<MarketplacePage />);
    // Role queries compute every accessible name of 120 tiles: text queries keep the test quick.
    const showMore = () => screen.getByText('Show more', { selector: 'button' });
    const tiles = () => screen.getAllByTestId('storefront-listing').map((t) => Number(t.dataset.listingId));
    await waitFor(() => expect(tiles()).toHaveLength(60));
    fireEvent.click(showMore());
    await waitFor(() => expect(tiles()).toHaveLength(120));
    fireEvent.click(within(screen.getAllByTestId('storefront-listing')[119]).getByRole('button', { name: 'Add to cart' }));
    await screen.findByText('Added to cart');
    expect(tiles()).toEqual(store.slice(0, 120).map((l) => l.id));
    fireEvent.click(showMore());
    await waitFor(() => expect(tiles()).toEqual(store.map((l) => l.id)));
    expect(screen.queryByText('Show more', { selector: 'button' })).toBeNull();
    expect(calls('storefront_listings')).toEqual([
      { limit: 60, after: null },
      { limit: 60, after: '159' },
      { limit: 120, after: null },
      { limit: 60, after: '219' },
    ]);
  });

  it('a next page the host refuses shows why, and Show more asks again', async () => {
    store = Array.from({ length: 70 }, (_, i) => listing(100 + i, `Card ${i}`));
    let refuse = true;
    host.on('storefront_listings', (args) => {
      if (args.after && refuse) throw 'database error: disk I/O error';
      return storefrontPage(store, args);
    });
    render(<MarketplacePage />);
    const showMore = () => screen.getByText('Show more', { selector: 'button' });
    await waitFor(() => expect(screen.getAllByTestId('storefront-listing')).toHaveLength(60));
    fireEvent.click(showMore());
    expect((await screen.findByRole('alert')).textContent).toBe('database error: disk I/O error');
    refuse = false;
    fireEvent.click(showMore());
    await waitFor(() => expect(screen.getAllByTestId('storefront-listing')).toHaveLength(70));
  });

  it('a listing whose every copy is already in the cart says so and adds nothing; one with room is added', async () => {
    store = [listing(11, 'Sol Ring', { quantity: 1 }), listing(10, 'Black Lotus', { quantity: 2 }), listing(12, 'Mox Pearl')];
    host.on('add_to_cart', () => null);
    render(<MarketplacePage />);
    const add = async (i: number) =>
      fireEvent.click(within((await screen.findAllByTestId('storefront-listing'))[i]).getByRole('button', { name: 'Add to cart' }));
    await add(2);
    await screen.findByText('Added to cart');
    await add(0);
    expect((await screen.findByRole('alert')).textContent).toBe('Your cart already holds the last copy of Sol Ring.');
    // The banner of the add before does not stay beside it.
    expect(screen.queryByText('Added to cart')).toBeNull();
    await add(1);
    expect(screen.getByRole('alert').textContent).toBe('Your cart already holds all 2 copies of Black Lotus.');
    expect(calls('add_to_cart')).toEqual([{ listingId: 12, quantity: 1 }]);
  });

  it('host refusals reach the error banner', async () => {
    host.on('add_to_cart', () => {
      throw 'invalid input: listing is out of stock';
    });
    render(<MarketplacePage />);
    fireEvent.click(within((await screen.findAllByTestId('storefront-listing'))[0]).getByRole('button', { name: 'Add to cart' }));
    expect((await screen.findByRole('alert')).textContent).toBe('invalid input: listing is out of stock');
  });

  it('a reload that fails after an action keeps its reason on show beside the action\'s success', async () => {
    let reads = 0;
    host.on('add_to_cart', () => null);
    host.on('get_cart', () => {
      reads += 1;
      if (reads > 1) throw 'Magic sync is writing to the database, so nothing could be read. Try again when it has finished.';
      return cart;
    });
    render(<MarketplacePage />);
    fireEvent.click(within((await screen.findAllByTestId('storefront-listing'))[0]).getByRole('button', { name: 'Add to cart' }));
    await screen.findByText('Added to cart');
    expect(screen.getByRole('alert').textContent).toBe(
      'Magic sync is writing to the database, so nothing could be read. Try again when it has finished.',
    );
  });

  it('a draft needs a price above 0; a refused draft keeps the card and the typed price', async () => {
    host.on('create_listing', () => {
      throw 'invalid input: price must be a finite number';
    });
    render(<MarketplacePage />);
    fireEvent.click(await screen.findByRole('tab', { name: 'My Listings' }));
    fireEvent.click(screen.getByRole('button', { name: 'Draft listing' }));
    const dialog = screen.getByRole('dialog', { name: 'Draft listing' });
    fireEvent.click(within(dialog).getByRole('tab', { name: 'All cards' }));
    fireEvent.change(within(dialog).getByRole('textbox', { name: 'Search cards' }), { target: { value: 'bolt' } });
    fireEvent.click(await within(dialog).findByText('Lightning Bolt', {}, { timeout: 3000 }));
    const price = within(dialog).getByPlaceholderText('Price USD') as HTMLInputElement;
    expect(price.value).toBe('');
    for (const typed of ['', 'abc', '0', '-2']) {
      fireEvent.change(price, { target: { value: typed } });
      fireEvent.click(within(dialog).getByRole('button', { name: 'Create draft listing' }));
      expect(within(dialog).getByRole('alert').textContent).toBe('Enter a price above 0, in US dollars.');
    }
    expect(calls('create_listing')).toEqual([]);
    fireEvent.change(price, { target: { value: '3.5' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Create draft listing' }));
    expect((await within(dialog).findByRole('alert')).textContent).toBe('invalid input: price must be a finite number');
    expect(calls('create_listing')).toEqual([{ listing: { scryfall_id: 'bolt', condition: 'NM', foil: false, price: 3.5, quantity: 1 } }]);
    expect(price.value).toBe('3.5');
    expect(within(dialog).getByRole('button', { name: 'change' })).not.toBeNull();
  });

  it('messaging a seller opens that thread; a failed send in a thread shows why and puts the text back', async () => {
    host.on('message_seller', () => {
      conversations = [{ other_user_id: 4, other_name: 'The Kettlewick Emporium', last_body: 'Thanks!', last_at: '', unread: 1 }];
      thread = [
        { id: 1, from_me: true, body: 'Still there?', read: true, created_at: '' },
        { id: 2, from_me: false, body: 'Thanks!', read: false, created_at: '' },
      ];
      return 4;
    });
    host.on('send_message', () => {
      throw 'invalid input: message body is empty';
    });
    render(<MarketplacePage />);
    fireEvent.click(within((await screen.findAllByTestId('storefront-listing'))[0]).getByRole('button', { name: 'Message The Kettlewick Emporium' }));
    const dialog = screen.getByRole('dialog', { name: 'Message The Kettlewick Emporium' });
    expect(dialog.textContent).toContain('About Black Lotus — $4.25 (NM)');
    fireEvent.change(within(dialog).getByPlaceholderText('Hi! Is this still available?'), { target: { value: '  Still there?  ' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Send message' }));
    await waitFor(() => expect(calls('get_thread')).toEqual([{ otherUserId: 4 }]));
    expect(calls('message_seller')).toEqual([{ listingId: 10, body: 'Still there?' }]);
    expect(tab(/^Messages/).getAttribute('aria-selected')).toBe('true');
    const bubbles = within(await screen.findByTestId('thread')).getAllByText(/Still there\?|Thanks!/);
    expect(bubbles.map((b) => [b.textContent, b.hasAttribute('data-from-me')])).toEqual([
      ['Still there?', true],
      ['Thanks!', false],
    ]);

    const field = screen.getByRole('textbox', { name: 'Message' }) as HTMLInputElement;
    fireEvent.change(field, { target: { value: 'Deal!' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect((await screen.findByText('invalid input: message body is empty')).getAttribute('role')).toBe('alert');
    expect(field.value).toBe('Deal!');
  });
});

it.each([
  ['', null],
  ['  ', null],
  ['abc', null],
  ['0', null],
  ['-1', null],
  ['Infinity', null],
  ['0.01', 0.01],
  ['12.5', 12.5],
])('draft price %o → %o', (text, n) => expect(parseDraftPrice(text)).toBe(n));
