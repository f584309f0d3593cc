import { afterEach, describe, expect, it } from 'vitest';
import { setCurrency } from '../../lib/formatting';
import type { PriceCoverage, SetCompletion } from '../../host/types';
import {
  arrangeSets,
  arrowPrice,
  barScale,
  cardHistoryPoints,
  changePercent,
  completionPercent,
  coverageShares,
  signedPrice,
  snapshotLabel,
  sparklinePoints,
  summariseHistory,
  tradeListText,
} from './figures';

afterEach(() => setCurrency('usd'));

describe('sparkline', () => {
  it.each([
    // values, points: lowest on y 44, highest on y 4, x spread over 260
    [[10, 20, 30], '0,44 130,24 260,4'],
    [[30, 10], '0,4 260,44'],
    [[5, 5, 5], '0,44 130,44 260,44'], // flat: range 1, along the bottom
    [[-2, 2], '0,44 260,4'],
    [[0, 1, 0, 1], '0,44 86.67,4 173.33,44 260,4'],
  ])('%o → %s', (values, points) => {
    expect(sparklinePoints(values)).toBe(points);
  });
});

describe('value history', () => {
  const h = (...values: number[]) => values.map((value, i) => ({ captured_at: `2026-03-0${i + 1}T12:00:00Z`, value }));

  it.each([
    // values, change text, percent text
    [[], '+$0.00', null],
    [[40], '+$0.00', '+0.0%'],
    [[100, 95], '-$5.00', '-5.0%'],
    [[0, 12.5], '+$12.50', null], // worth nothing at first: no percentage
    [[80, 90, 100], '+$20.00', '+25.0%'],
  ])('%o → %s %s', (values, change, pct) => {
    const s = summariseHistory(h(...values));
    expect(signedPrice(s.change)).toBe(change);
    expect(changePercent(s)).toBe(pct);
  });

  it.each([
    [-5, '▼', '$5.00'],
    [0, '▲', '$0.00'],
    [2.5, '▲', '$2.50'],
  ])('arrow of %d', (change, arrow, text) => {
    expect(arrowPrice(change)).toMatchObject({ arrow, text });
  });

  it.each([
    ['2026-03-05T12:00:00Z', 'Mar 5'],
    ['2025-12-31T12:30:00+00:00', 'Dec 31'],
    ['not a date at all', 'not a date'],
  ])('snapshot label %s → %s', (stamp, label) => {
    expect(snapshotLabel(stamp)).toBe(label);
  });

  it('charts only the entries with a dollar price', () => {
    const points = cardHistoryPoints([
      { captured_at: '2026-03-01T12:00:00Z', usd: 1.5, usd_foil: null },
      { captured_at: '2026-03-02T12:00:00Z', usd: null, usd_foil: 4 },
      { captured_at: '2026-03-03T12:00:00Z', usd: 0, usd_foil: null },
    ]);
    expect(points).toEqual([
      { label: 'Mar 1', value: 1.5 },
      { label: 'Mar 3', value: 0 },
    ]);
  });
});

describe('price coverage shares', () => {
  const cov = (printings: number, priced: number, recoverable: number): PriceCoverage => ({
    game: 'mtg',
    printings,
    priced,
    recoverable_by_fallback: recoverable,
    captured_at: null,
    worst_sets: [],
  });

  it.each([
    // printings, priced, recoverable → real %, total % (one decimal), estimated, unpriced
    [1000, 900, 50, 90, '95.0', 50, 50],
    [10, 10, 0, 100, '100.0', 0, 0],
    [0, 0, 0, 0, '0.0', 0, 0],
    [3, 1, 1, 100 / 3, '66.7', 1, 1],
  ])('%d printings, %d priced, %d recoverable', (printings, priced, recoverable, real, total, estimated, unpriced) => {
    const s = coverageShares(cov(printings, priced, recoverable));
    expect(s.real).toBeCloseTo(real, 6);
    expect(s.total.toFixed(1)).toBe(total);
    expect(s.estimated).toBe(estimated);
    expect(s.unpriced).toBe(unpriced);
  });
});

describe('set completion', () => {
  const set = (code: string, owned: number, total: number, released_at: string | null = null, name = code.toUpperCase()) =>
    ({ code, name, set_type: null, released_at, total, owned, value_owned: 0 }) satisfies SetCompletion;

  it.each([
    [set('a', 5, 0), 0],
    [set('b', 1, 3), 33],
    [set('c', 2, 3), 67],
    [set('d', 4, 4), 100],
    [set('e', 5, 4), 125],
  ])('%o → %d %%', (s, pct) => {
    expect(completionPercent(s)).toBe(pct);
  });

  // In the host's order: most owned first.
  const sets = [
    set('big', 40, 400, '2024-02-01', 'Big Expansion'),
    set('half', 10, 20, '2021-06-01', 'Half Done'),
    set('nodate', 9, 0, null, 'Undated Promos'),
    set('same', 5, 10, '2024-08-01', 'Same Ratio'),
    set('full', 3, 3, '2019-01-01', 'Complete Core'),
  ];

  it.each([
    // sort, filter → codes in order
    ['completion', '', ['full', 'half', 'same', 'big', 'nodate']], // equal ratios: more owned first; total 0 counts 0
    ['owned', '', ['big', 'half', 'nodate', 'same', 'full']],
    ['released', '', ['same', 'big', 'half', 'full', 'nodate']], // undated last
    ['completion', '  DONE ', ['half']], // name, any case, trimmed
    ['owned', 'ful', ['full']], // code
    ['owned', 'zzz', []],
  ] as const)('%s, filter %j', (sort, filter, codes) => {
    expect(arrangeSets(sets, filter, sort).map((s) => s.code)).toEqual(codes);
  });

  it('leaves the host order untouched', () => {
    arrangeSets(sets, '', 'completion');
    expect(sets[0].code).toBe('big');
  });
});

describe('bars and trade list', () => {
  it.each([
    [[], 1],
    [[0, 0], 1],
    [[0.4, 0.2], 1],
    [[12.5, 3], 12.5],
  ])('scale of %o is %d', (values, scale) => {
    expect(barScale(values)).toBe(scale);
  });

  it('copies one line per item, foils marked', () => {
    const item = (quantity: number, name: string, foil: boolean) => ({ quantity, foil, card: { name } as never });
    expect(tradeListText([item(2, 'Sol Ring', true), item(1, 'Lightning Bolt', false)])).toBe(
      '2 Sol Ring *F*\n1 Lightning Bolt',
    );
    expect(tradeListText([])).toBe('');
  });
});
