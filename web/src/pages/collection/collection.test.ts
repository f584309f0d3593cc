import { describe, expect, it } from 'vitest';
import type { Card, SealedItem } from '../../host/types';
import { setCurrency } from '../../lib/formatting';
import { chunk } from './CardStack';
import { pnlView, quantityFromField, rowValue, sealedDelta, sealedTotals, toggledAll, toggledId } from './collection';

setCurrency('usd');

const card = (usd: number | null, usd_foil: number | null) => ({ usd, usd_foil }) as Card;

describe('collection rows', () => {
  it.each([
    ['plain', false, card(2, 5), 3, 6],
    ['foil at the foil price', true, card(2, 5), 2, 10],
    ['foil without a foil price takes the plain one', true, card(2, null), 2, 4],
    ['unpriced counts as 0', false, card(null, 7), 4, 0],
  ])('%s', (_label, foil, c, quantity, value) => {
    expect(rowValue({ foil, card: c, quantity })).toBe(value);
  });

  it.each([
    ['', 1],
    ['  ', 1],
    ['0', 1],
    ['-3', 1],
    ['2.7', 2],
    ['12', 12],
    ['abc', 1],
  ])('Qty field %j sends %i', (text, quantity) => {
    expect(quantityFromField(text)).toBe(quantity);
  });

  it('groups stacks of eight in order', () => {
    expect(chunk([1, 2, 3, 4, 5], 2)).toEqual([[1, 2], [3, 4], [5]]);
    expect(chunk(Array.from({ length: 17 }, (_, i) => i), 8).map((g) => g.length)).toEqual([8, 8, 1]);
    expect(chunk([], 8)).toEqual([]);
  });

  it('selects in the order of picking, and the header box selects all or clears', () => {
    expect(toggledId([3, 1], 2)).toEqual([3, 1, 2]);
    expect(toggledId([3, 1, 2], 1)).toEqual([3, 2]);
    expect(toggledAll([2], [1, 2, 3])).toEqual([1, 2, 3]);
    expect(toggledAll([3, 1, 2], [1, 2, 3])).toEqual([]);
    expect(toggledAll([], [])).toEqual([]);
  });
});

describe('profit and loss', () => {
  it.each([
    [{ unrealized: 12.5, roi_percent: 25, tracked_cards: 1, untracked_cards: 0 }, '+$12.50 (+25.0%)', true, '1 card tracked'],
    [
      { unrealized: -3.2, roi_percent: -10.04, tracked_cards: 4, untracked_cards: 2 },
      '−$3.20 (−10.0%)',
      false,
      '4 cards tracked · 2 without a purchase price',
    ],
  ])('%o', (p, gain, up, tracked) => {
    const v = pnlView({ cost_basis: 0, market_value: 0, ...p });
    expect(v).toEqual({ gain, up, tracked });
  });
});

describe('sealed totals', () => {
  const item = (quantity: number, purchase_price: number | null, market_price: number | null): SealedItem => ({
    id: 1,
    product_id: null,
    name: 'Box',
    set_name: null,
    quantity,
    purchase_price,
    market_price,
    acquired_at: null,
    notes: null,
  });

  it('counts unpaid items in the value but not in the gain', () => {
    const t = sealedTotals([item(2, 100, 150), item(1, null, 80), item(1, 40, null)]);
    expect(t.market).toBe(380);
    expect(t.cost).toBe(240);
    expect(t.gain).toBe(100);
    expect(t.gainText).toBe('+$100.00');
    expect(t.gainSub).toBe('+50.0% on tracked');
  });

  it('without tracked items reads a zero gain and asks for prices', () => {
    const t = sealedTotals([item(1, null, 80)]);
    expect([t.gainText, t.gainSub]).toEqual(['+$0.00', 'add purchase prices to track']);
    expect(sealedTotals([item(1, 50, 30)]).gainSub).toBe('−40.0% on tracked');
  });

  it('shows a row change only with both prices', () => {
    expect(sealedDelta(item(3, 10, 12))).toBe(6);
    expect(sealedDelta(item(3, null, 12))).toBeNull();
  });
});
