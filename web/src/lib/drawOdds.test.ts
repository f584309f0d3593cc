import { describe, expect, it } from 'vitest';
import { row } from '../test/deckRows';
import { atLeastProbability, drawTargets, formatOdds, wholeAtLeastOne } from './drawOdds';

describe('chance of at least k targets in the first n cards', () => {
  it.each([
    // N, K, n, k, shown
    [60, 24, 7, 1, '97.8%'],
    [60, 24, 7, 3, '58.8%'],
    [60, 24, 7, 0, '100.0%'],
    [60, 0, 7, 1, '0.0%'], // no copies
    [60, 24, 7, 8, '0.0%'], // more than the cards seen: the sum is empty
    [5, 9, 7, 3, '100.0%'], // copies and cards seen clamp to the deck size
    [0, 4, 7, 1, '0.0%'],
    [99, 1, 7, 1, '7.1%'], // one copy in a 99-card library
    [100, 40, 100, 40, '100.0%'], // whole deck seen, large factorials stay finite
  ])('N=%i K=%i n=%i k=%i → %s', (N, K, n, k, shown) => {
    expect(formatOdds(atLeastProbability(N, K, n, k))).toBe(shown);
  });

  it('1 − P(at least 1) is the chance of none: 2.2 % for 24 lands in 60', () => {
    expect(formatOdds(1 - atLeastProbability(60, 24, 7, 1))).toBe('2.2%');
  });

  it('rises with every card seen, from the opening hand to turn six (checked against exact binomials)', () => {
    const series = [7, 8, 9, 10, 11, 12].map((n) => formatOdds(atLeastProbability(60, 24, n, 3)));
    expect(series).toEqual(['58.8%', '70.0%', '78.9%', '85.6%', '90.5%', '93.9%']);
  });
});

describe('typed counts', () => {
  it.each([
    ['7', 7],
    ['7.9', 7],
    ['0', 1],
    ['-3', 1],
    ['', 1],
    ['abc', 1],
  ])('%j → %i', (text, value) => expect(wholeAtLeastOne(text)).toBe(value));
});

describe('targets of a deck', () => {
  it('counts the main deck only, lands by the capital word, categories in order of appearance', () => {
    const rows = [
      row('Forest', { type_line: 'Basic Land — Forest' }, { quantity: 10, custom_category: 'Mana ' }),
      row('Dryad Arbor', { type_line: 'Land Creature — Forest Dryad' }, { quantity: 1 }),
      row('Llanowar Elves', { type_line: 'Creature — Elf Druid' }, { quantity: 4, custom_category: 'Mana' }),
      row('Landfall Thing', { type_line: 'Creature — landfall' }, { quantity: 2, custom_category: 'Beaters' }),
      row('Island', { type_line: 'Basic Land — Island' }, { quantity: 5, category: 'sideboard' }),
      row('Omnath', { type_line: 'Legendary Creature' }, { quantity: 1, category: 'commander' }),
    ];
    const t = drawTargets(rows);
    expect(t.mainSize).toBe(17);
    expect(t.lands).toBe(11);
    expect(t.categories).toEqual([
      { name: 'Mana', count: 14 },
      { name: 'Beaters', count: 2 },
    ]);
    expect(t.cards.map((c) => c.name)).toEqual(['Dryad Arbor', 'Forest', 'Landfall Thing', 'Llanowar Elves']);
  });
});
