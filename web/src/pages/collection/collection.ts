// The collection page's arithmetic and texts apart from its drawing: row
// values, the profit-and-loss line, sealed totals and the selection.

import type { CollectionPnl, CollectionRow, SealedItem } from '../../host/types';
import { formatPrice } from '../../lib/formatting';

const MINUS = '\u2212';

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

/** A row's value: the unit price (the foil price for a foil, when known) times the quantity; no condition factor. */
export function rowValue(item: Pick<CollectionRow, 'quantity' | 'foil' | 'card'>): number {
  const unit = item.foil ? (item.card.usd_foil ?? item.card.usd) : item.card.usd;
  return (unit ?? 0) * item.quantity;
}

/** "+$12.00" / "−$3.50": a sign and the amount of a gain or loss. */
export function signedMoney(value: number): string {
  return `${value >= 0 ? '+' : MINUS}${formatPrice(Math.abs(value))}`;
}

export function pnlView(p: CollectionPnl) {
  const sign = p.unrealized >= 0 ? '+' : MINUS;
  return {
    gain: `${signedMoney(p.unrealized)} (${sign}${Math.abs(p.roi_percent).toFixed(1)}%)`,
    up: p.unrealized >= 0,
    tracked:
      plural(p.tracked_cards, 'card') +
      ' tracked' +
      (p.untracked_cards > 0 ? ` · ${p.untracked_cards} without a purchase price` : ''),
  };
}

export interface SealedTotals {
  market: number;
  cost: number;
  gain: number;
  trackedCost: number;
  gainText: string;
  gainSub: string;
}

/** Cost and value over every item; the gain only over items with both a paid and a market price. */
export function sealedTotals(items: readonly SealedItem[]): SealedTotals {
  let market = 0;
  let cost = 0;
  let trackedMarket = 0;
  let trackedCost = 0;
  for (const i of items) {
    market += (i.market_price ?? 0) * i.quantity;
    cost += (i.purchase_price ?? 0) * i.quantity;
    if (i.market_price != null && i.purchase_price != null) {
      trackedMarket += i.market_price * i.quantity;
      trackedCost += i.purchase_price * i.quantity;
    }
  }
  const gain = trackedMarket - trackedCost;
  const sign = gain >= 0 ? '+' : MINUS;
  return {
    market,
    cost,
    gain,
    trackedCost,
    gainText: signedMoney(gain),
    gainSub:
      trackedCost > 0
        ? `${sign}${((Math.abs(gain) / trackedCost) * 100).toFixed(1)}% on tracked`
        : 'add purchase prices to track',
  };
}

/** A sealed row's change in value, when both prices are known. */
export function sealedDelta(item: SealedItem): number | null {
  if (item.market_price == null || item.purchase_price == null) return null;
  return (item.market_price - item.purchase_price) * item.quantity;
}

/** A row's check box: added at the end of the selection, or taken out. */
export function toggledId(selection: readonly number[], id: number): number[] {
  return selection.includes(id) ? selection.filter((s) => s !== id) : [...selection, id];
}

/** The header check box: clears a full selection, otherwise selects every listed item. */
export function toggledAll(selection: readonly number[], listed: readonly number[]): number[] {
  const all = listed.length > 0 && listed.every((id) => selection.includes(id));
  return all ? [] : [...listed];
}

/** The quantity a Qty field sends: a whole number of at least 1, an emptied field counting as 1. */
export function quantityFromField(text: string): number {
  const n = Math.floor(Number(text.trim()));
  return Number.isFinite(n) && n >= 1 ? n : 1;
}
