import { beforeEach, describe, expect, it } from 'vitest';
import type { CollectionItem, WishlistItem } from '../../host/types';
import { setCurrency } from '../../lib/formatting';
import {
  distanceText,
  filterCount,
  NO_FILTERS,
  orderWishlist,
  shownCollection,
  wishDistance,
  type CollectionFilters,
} from './phoneLists';

beforeEach(() => setCurrency('usd'));

const owned = (id: number, name: string, extra: { qty?: number; usd?: number | null; rarity?: string; foil?: boolean } = {}) =>
  ({
    id,
    quantity: extra.qty ?? 1,
    foil: extra.foil ?? false,
    card: { name, usd: extra.usd ?? null, rarity: extra.rarity ?? 'common' },
  }) as CollectionItem;

const collection = [
  owned(1, 'Sol Ring', { qty: 1, usd: 2, rarity: 'uncommon' }),
  owned(2, 'Lightning Bolt', { qty: 30, usd: 1, rarity: 'common', foil: true }),
  owned(3, 'Black Lotus', { qty: 1, usd: 30000, rarity: 'rare' }),
  owned(4, 'Forest', { qty: 12, usd: null, rarity: 'common' }),
];

const names = (items: { card: { name: string } }[]) => items.map((i) => i.card.name);

describe('the phone collection list', () => {
  it.each<[string, Partial<CollectionFilters>, string[]]>([
    ['every item by name', {}, ['Black Lotus', 'Forest', 'Lightning Bolt', 'Sol Ring']],
    ['a search of spaces: everything', { search: '   ' }, ['Black Lotus', 'Forest', 'Lightning Bolt', 'Sol Ring']],
    ['a trimmed, case-blind search', { search: '  LOT ' }, ['Black Lotus']],
    ['one rarity', { rarity: 'common' }, ['Forest', 'Lightning Bolt']],
    ['foils only', { foilOnly: true }, ['Lightning Bolt']],
    // One expensive card outranks a big stack of cheap ones; a missing price counts 0.
    ['by the price of one copy', { sort: 'value' }, ['Black Lotus', 'Sol Ring', 'Lightning Bolt', 'Forest']],
    ['by quantity', { sort: 'qty' }, ['Lightning Bolt', 'Forest', 'Sol Ring', 'Black Lotus']],
    ['filters and sort together', { rarity: 'common', sort: 'qty', search: 'o' }, ['Lightning Bolt', 'Forest']],
  ])('%s', (_, f, expected) => {
    expect(names(shownCollection(collection, { ...NO_FILTERS, ...f }))).toEqual(expected);
  });

  it.each<[Partial<CollectionFilters>, number]>([
    [{}, 0],
    [{ search: 'bolt' }, 0],
    [{ rarity: 'rare' }, 1],
    [{ rarity: 'rare', foilOnly: true, sort: 'qty' }, 3],
  ])('filter count of %o is %i', (f, n) => expect(filterCount({ ...NO_FILTERS, ...f })).toBe(n));
});

const wish = (name: string, target: number | null, usd: number | null, extra: { foil?: boolean; usdFoil?: number | null } = {}) =>
  ({ id: name.length, foil: extra.foil ?? false, target_price: target, card: { name, usd, usd_foil: extra.usdFoil ?? null } }) as WishlistItem;

describe('the phone wishlist', () => {
  it.each([
    ['at target', wish('A', 3.5, 3.5), 0, '$0.00 under'],
    ['under', wish('A', 5, 3.75), -1.25, '$1.25 under'],
    ['over', wish('A', 1, 1.5), 0.5, '$0.50 over'],
    ['no target', wish('A', null, 2), null, null],
    ['no price', wish('A', 2, null), null, null],
    ['a foil at its foil price', wish('A', 10, 1, { foil: true, usdFoil: 12 }), 2, '$2.00 over'],
    ['a foil without a foil price, whatever its plain price', wish('A', 10, 4, { foil: true }), null, null],
    ['cents that do not add up in binary', wish('A', 0.3, 0.1 + 0.2), 0, '$0.00 under'],
  ])('%s', (_, item, distance, text) => {
    expect(wishDistance(item)).toBe(distance);
    expect(distance === null ? null : distanceText(distance).text).toBe(text);
  });

  it('puts the furthest under target first, exactly at target before any above, and those without a distance last by name', () => {
    const order = orderWishlist([
      wish('Zebra', null, 1),
      wish('Over', 1, 3),
      wish('At', 2, 2),
      wish('Apple', null, 5),
      wish('Under', 10, 4),
      wish('Foil without foil price', 10, 9, { foil: true }),
    ]);
    expect(names(order)).toEqual(['Under', 'At', 'Over', 'Apple', 'Foil without foil price', 'Zebra']);
  });
});
