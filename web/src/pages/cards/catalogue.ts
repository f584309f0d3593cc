// The catalogue page's rules apart from its drawing: the query it sends, the
// pager, and the saved searches kept in local storage.

import type { CardSearchQuery } from '../../host/types';
import { formatCount } from '../../lib/formatting';

export const PAGE_SIZE = 60;
export const SAVED_KEY = 'tq_saved_searches';
export const VIEW_KEY = 'tq_cards_view';
export const MAX_SAVED = 12;
export const SAVED_NAME_LENGTH = 40;

export interface SearchFilters {
  text: string;
  colors: string[];
  rarity: string;
  setCode: string;
  format: string;
  sort: string;
}

/** The query of one page: empty filters are left out, so the host applies none. */
export function searchQuery(f: SearchFilters, offset: number): CardSearchQuery {
  const q: CardSearchQuery = {};
  const text = f.text.trim();
  if (text) q.text = text;
  if (f.colors.length > 0) q.colors = [...f.colors];
  if (f.rarity) q.rarity = f.rarity;
  if (f.setCode) q.set_code = f.setCode;
  if (f.format) q.format = f.format;
  q.sort = f.sort;
  q.limit = PAGE_SIZE;
  q.offset = offset;
  return q;
}

export interface Pager {
  page: number;
  /** Null while the host stopped counting (more than 300 matches). */
  pages: number | null;
  hasNext: boolean;
  shown: boolean;
  label: string;
}

export function pager(offset: number, total: number, capped: boolean, onPage: number): Pager {
  const page = Math.floor(offset / PAGE_SIZE) + 1;
  const pages = capped ? null : Math.max(1, Math.ceil(total / PAGE_SIZE));
  const hasNext = capped ? onPage === PAGE_SIZE : offset + PAGE_SIZE < total;
  return {
    page,
    pages,
    hasNext,
    shown: hasNext || offset > 0,
    label: pages === null ? `Page ${page}` : `Page ${page} / ${pages}`,
  };
}

/** The page's count line: one match reads in the singular; a capped count reads "300+". */
export function matchCountText(total: number, capped: boolean): string {
  const count = `${formatCount(total)}${capped ? '+' : ''}`;
  return total === 1 && !capped ? `${count} card matches your search` : `${count} cards match your search`;
}

export interface SavedSearch {
  name: string;
  text: string;
}

export function readSavedSearches(raw: string | null): SavedSearch[] {
  if (!raw) return [];
  try {
    const value: unknown = JSON.parse(raw);
    if (!Array.isArray(value)) return [];
    return value.filter(
      (v): v is SavedSearch => v !== null && typeof v === 'object' && typeof v.name === 'string' && typeof v.text === 'string',
    );
  } catch {
    return [];
  }
}

/** The list after saving `query`: newest first, one entry per text, at most twelve. Null for a blank query. */
export function withSavedSearch(list: readonly SavedSearch[], query: string): SavedSearch[] | null {
  const text = query.trim();
  if (!text) return null;
  const entry = { name: text.slice(0, SAVED_NAME_LENGTH), text };
  return [entry, ...list.filter((s) => s.text !== text)].slice(0, MAX_SAVED);
}

export const SORTS: readonly { key: string; label: string }[] = [
  { key: 'name', label: 'Sort: Name' },
  { key: 'cmc', label: 'Mana value ↑' },
  { key: 'cmc_desc', label: 'Mana value ↓' },
  { key: 'price', label: 'Price ↓' },
  { key: 'price_asc', label: 'Price ↑' },
  { key: 'rarity', label: 'Rarity' },
  { key: 'released', label: 'Newest' },
];

export const SYNTAX_HELP: readonly [string, string][] = [
  ['lightning bolt', 'name contains all words'],
  ['!"Sol Ring"', 'exact card name'],
  ['t:instant', 'type line (t: / type:)'],
  ['o:draw', 'oracle text (o: / oracle:)'],
  ['c:wu', 'colors include W and U'],
  ['c=r', 'colors are exactly red'],
  ['c:m / c:c', 'multicolor / colorless'],
  ['id:bg', 'color identity (Commander)'],
  ['cmc<=3', 'mana value (cmc: / mv:)'],
  ['pow>=4', 'power (pow: / power:)'],
  ['tou<=2', 'toughness (tou: / toughness:)'],
  ['loy:3', 'loyalty (loy: / loyalty:)'],
  ['r>=rare', 'rarity (r: / rarity:)'],
  ['s:2xm', 'every printing in a set (s: / set:)'],
  ['f:modern', 'legal in a format (f: / legal:)'],
  ['banned:legacy', 'banned in a format'],
  ['restricted:vintage', 'restricted in a format'],
  ['kw:flying', 'keyword'],
  ['is:owned', 'in your collection (any printing)'],
  ['is:missing', 'not in your collection'],
  ['is:wishlist', 'on your wishlist'],
  ['-t:creature', 'negate any term'],
];

/** The Magic colour buttons: fill and letter colour. */
export const MANA_BUTTONS: readonly { color: string; fill: string; ink: string }[] = [
  { color: 'W', fill: '#f5f0d6', ink: '#222' },
  { color: 'U', fill: '#3b82f6', ink: '#0b0e14' },
  { color: 'B', fill: '#4b4b57', ink: '#0b0e14' },
  { color: 'R', fill: '#ef4444', ink: '#0b0e14' },
  { color: 'G', fill: '#22c55e', ink: '#0b0e14' },
];

/** A click on a colour: added at the end of the selection, or taken out when already in it. */
export function toggledColor(selection: readonly string[], color: string): string[] {
  return selection.includes(color) ? selection.filter((c) => c !== color) : [...selection, color];
}
