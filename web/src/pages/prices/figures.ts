// The arithmetic behind the dashboard, the prices page and the value panels:
// sparkline points, history summaries, coverage shares, set completion order,
// bar scales and the trade list text. Kept apart from the components so each
// rule can be checked on its own.

import { formatPrice } from '../../lib/formatting';
import type { CollectionItem, PortfolioPoint, PriceCoverage, PricePoint, SetCompletion } from '../../host/types';

// ---- Sparkline ---------------------------------------------------------------

export const SPARK_WIDTH = 260;
export const SPARK_HEIGHT = 48;

/** The sparkline's polyline points: values span y 44 (lowest) to 4 (highest); a flat series lies on 44. */
export function sparklinePoints(values: number[]): string {
  if (values.length === 0) return '';
  const min = Math.min(...values);
  const range = Math.max(...values) - min || 1;
  const n = values.length;
  return values
    .map((v, i) => {
      const x = n === 1 ? 0 : (i / (n - 1)) * SPARK_WIDTH;
      const y = 44 - ((v - min) / range) * 40;
      return `${round2(x)},${round2(y)}`;
    })
    .join(' ');
}

const round2 = (v: number) => Math.round(v * 100) / 100;

// ---- Value history -------------------------------------------------------------

export interface HistorySummary {
  first: number;
  last: number;
  change: number;
}

export function summariseHistory(points: PortfolioPoint[]): HistorySummary {
  const first = points.length ? points[0].value : 0;
  const last = points.length ? points[points.length - 1].value : 0;
  return { first, last, change: last - first };
}

/** A money change with "+" before gains; losses keep the formatter's own minus ("-$5.00"). */
export function signedPrice(change: number): string {
  return change >= 0 ? `+${formatPrice(change)}` : formatPrice(change);
}

/** The change as a share of the first value, "+12.5%" / "-3.0%"; none when the first value is not above 0. */
export function changePercent(summary: HistorySummary): string | null {
  if (!(summary.first > 0)) return null;
  const pct = (summary.change / summary.first) * 100;
  return `${pct >= 0 ? '+' : ''}${pct.toFixed(1)}%`;
}

/** "▲ $3.00" for a rise or no change, "▼ $5.00" for a fall (the size, without its sign). */
export function arrowPrice(change: number): { arrow: '▲' | '▼'; text: string; up: boolean } {
  const up = change >= 0;
  return { arrow: up ? '▲' : '▼', text: formatPrice(Math.abs(change)), up };
}

const snapshotDate = new Intl.DateTimeFormat('en-US', { month: 'short', day: 'numeric' });

/** A snapshot's time stamp as "Mar 5"; a stamp that is no date prints its first 10 characters. */
export function snapshotLabel(stamp: string): string {
  const t = Date.parse(stamp);
  return Number.isNaN(t) ? stamp.slice(0, 10) : snapshotDate.format(t);
}

/** A card's chartable history: only the entries with a dollar price, labelled by date. */
export function cardHistoryPoints(history: PricePoint[]): { label: string; value: number }[] {
  return history
    .filter((p): p is PricePoint & { usd: number } => p.usd !== null && p.usd !== undefined)
    .map((p) => ({ label: snapshotLabel(p.captured_at), value: p.usd }));
}

// ---- Price coverage ---------------------------------------------------------------

export const GAME_NAMES: Readonly<Record<string, string>> = {
  mtg: 'Magic',
  lorcana: 'Lorcana',
  pokemon: 'Pokémon',
  yugioh: 'Yu-Gi-Oh!',
};

export const gameDisplayName = (game: string) => GAME_NAMES[game] ?? game;

export interface CoverageShares {
  /** Per cent of printings with their own price. */
  real: number;
  /** Per cent priced once estimates are counted. */
  total: number;
  estimated: number;
  unpriced: number;
}

export function coverageShares(c: PriceCoverage): CoverageShares {
  const real = c.printings > 0 ? (100 * c.priced) / c.printings : 0;
  const total = c.printings > 0 ? (100 * (c.priced + c.recoverable_by_fallback)) / c.printings : 0;
  return {
    real,
    total,
    estimated: c.recoverable_by_fallback,
    unpriced: Math.max(0, c.printings - c.priced - c.recoverable_by_fallback),
  };
}

// ---- Set completion --------------------------------------------------------------

export function completionRatio(set: SetCompletion): number {
  return set.total > 0 ? set.owned / set.total : 0;
}

export const completionPercent = (set: SetCompletion) => Math.round(completionRatio(set) * 100);

export type SetSort = 'completion' | 'owned' | 'released';

export const SET_SORTS: readonly { value: SetSort; label: string }[] = [
  { value: 'completion', label: '% complete' },
  { value: 'owned', label: 'Most owned' },
  { value: 'released', label: 'Newest' },
];

/** The sets whose name or code holds the filter (any case), in the chosen order; stable over the host's order. */
export function arrangeSets(sets: SetCompletion[], filter: string, sort: SetSort): SetCompletion[] {
  const needle = filter.trim().toLowerCase();
  const kept = needle
    ? sets.filter((s) => s.name.toLowerCase().includes(needle) || s.code.toLowerCase().includes(needle))
    : [...sets];
  const order: Record<SetSort, (a: SetCompletion, b: SetCompletion) => number> = {
    completion: (a, b) => completionRatio(b) - completionRatio(a) || b.owned - a.owned,
    owned: (a, b) => b.owned - a.owned,
    released: (a, b) => {
      const x = a.released_at ?? '';
      const y = b.released_at ?? '';
      return x < y ? 1 : x > y ? -1 : 0;
    },
  };
  return kept.sort(order[sort]);
}

// ---- Value bars -------------------------------------------------------------------

export const COLOR_BUCKETS: Readonly<Record<string, string>> = {
  White: '#f5f0d6',
  Blue: '#3b82f6',
  Black: '#4b4b57',
  Red: '#ef4444',
  Green: '#22c55e',
  Multicolor: '#c9a24b',
  Colorless: '#9ca3af',
  Lands: '#6b5b3e',
};

export const RARITY_BUCKETS: Readonly<Record<string, string>> = {
  common: '#9ca3af',
  uncommon: '#c0c7d1',
  rare: '#e3c86b',
  mythic: '#e08a3c',
  special: '#b98bd6',
  bonus: '#b98bd6',
};

export const DEFAULT_BAR = '#3b82f6';

export const bucketColor = (table: Readonly<Record<string, string>> | undefined, label: string) =>
  table?.[label] ?? DEFAULT_BAR;

/** The bars' scale: the largest value, but at least 1, so all-zero buckets draw empty bars. */
export const barScale = (values: number[]) => Math.max(1, ...values);

// ---- Trade list -------------------------------------------------------------------

/** One line per binder item, "2 Sol Ring", with " *F*" after foils. */
export function tradeListText(items: Pick<CollectionItem, 'quantity' | 'foil' | 'card'>[]): string {
  return items.map((i) => `${i.quantity} ${i.card.name}${i.foil ? ' *F*' : ''}`).join('\n');
}
