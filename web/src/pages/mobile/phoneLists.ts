// What the phone collection and wishlist pages show of the loaded lists:
// search, filters and sort of the collection, and the wishlist's order by
// distance to target. Everything runs on the device; nothing asks the host.

import type { CollectionRow, WishlistItem } from '../../host/types';
import { formatPrice } from '../../lib/formatting';

export type CollectionSort = 'name' | 'value' | 'qty';

export const COLLECTION_SORTS: readonly { key: CollectionSort; label: string }[] = [
  { key: 'name', label: 'Name' },
  { key: 'value', label: 'Value' },
  { key: 'qty', label: 'Quantity' },
];

export const RARITIES = ['common', 'uncommon', 'rare', 'mythic'] as const;

export interface CollectionFilters {
  search: string;
  rarity: string | null;
  foilOnly: boolean;
  sort: CollectionSort;
}

export const NO_FILTERS: CollectionFilters = { search: '', rarity: null, foilOnly: false, sort: 'name' };

// One collator for every comparison: far quicker than `localeCompare` over 20,000 names.
const byName = new Intl.Collator().compare;

export function shownCollection(items: readonly CollectionRow[], f: CollectionFilters): CollectionRow[] {
  const needle = f.search.trim().toLowerCase();
  const kept = items.filter(
    (i) =>
      (!needle || i.card.name.toLowerCase().includes(needle)) &&
      (!f.rarity || i.card.rarity === f.rarity) &&
      (!f.foilOnly || i.foil),
  );
  if (f.sort === 'value') return kept.sort((a, b) => (b.card.usd ?? 0) - (a.card.usd ?? 0));
  if (f.sort === 'qty') return kept.sort((a, b) => b.quantity - a.quantity);
  return kept.sort((a, b) => byName(a.card.name, b.card.name));
}

/** How many of the filter sheet's choices differ from the plain view (the search does not count). */
export const filterCount = (f: CollectionFilters) => (f.rarity ? 1 : 0) + (f.foilOnly ? 1 : 0) + (f.sort !== 'name' ? 1 : 0);

/**
 * A wish's price: the foil price for a foil wish, the plain one otherwise. A
 * foil wish is never measured by the plain price, which says nothing of what
 * the foil costs; without a foil price it has no distance.
 */
export function wishPrice(item: Pick<WishlistItem, 'foil' | 'card'>): number | null {
  return (item.foil ? item.card.usd_foil : item.card.usd) ?? null;
}

/** Price minus target, in whole cents; none when either is missing. */
export function wishDistance(item: Pick<WishlistItem, 'foil' | 'card' | 'target_price'>): number | null {
  const price = wishPrice(item);
  if (price === null || item.target_price === null || item.target_price === undefined) return null;
  return Math.round((price - item.target_price) * 100) / 100;
}

/** Furthest under target first; wishes without a distance last, by name. */
export function orderWishlist<T extends Pick<WishlistItem, 'foil' | 'card' | 'target_price'>>(items: readonly T[]): T[] {
  const keyed = items.map((item) => ({ item, d: wishDistance(item) }));
  keyed.sort((a, b) => {
    if (a.d === null && b.d === null) return byName(a.item.card.name, b.item.card.name);
    if (a.d === null) return 1;
    if (b.d === null) return -1;
    return a.d - b.d;
  });
  return keyed.map((k) => k.item);
}

/** "$0.50 under" (at or below target) or "$1.25 over". */
export function distanceText(d: number): { text: string; under: boolean } {
  const under = d <= 0;
  return { text: `${formatPrice(Math.abs(d))} ${under ? 'under' : 'over'}`, under };
}
