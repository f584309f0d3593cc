import { describe, expect, it } from 'vitest';
import type { DeckDetail } from '../../host/types';
import { row } from '../../test/deckRows';
import { deckLabels, deckSummary, phoneDeckLayout, quantityDelta, stackColumns } from './phoneDecks';

const boardsOf = (layout: ReturnType<typeof phoneDeckLayout>) => layout.others.map((s) => `${s.board}:${s.quantity}`);
const namesOf = (rows: { card: { name: string } }[]) => rows.map((r) => r.card.name);

describe('phone deck sections', () => {
  // One row per listed board, each with quantity 2.
  const deck = (...boards: string[]) => boards.map((b, i) => row(`Card ${i}`, {}, { category: b, quantity: 2 }));

  it.each([
    // game, format, boards present → other sections shown
    ['mtg', 'commander', ['commander', 'mainboard', 'sideboard'], ['sideboard:2']],
    ['mtg', 'standard', ['commander', 'mainboard', 'sideboard'], ['commander:2', 'sideboard:2']],
    ['mtg', 'Commander', ['token', 'maybeboard', 'companion', 'sideboard'], ['sideboard:2', 'maybeboard:2', 'companion:2', 'token:2']],
    ['yugioh', 'advanced', ['token', 'sideboard', 'extra', 'mainboard'], ['extra:2', 'sideboard:2', 'token:2']],
    ['lorcana', 'core', ['token', 'sideboard'], ['sideboard:2', 'token:2']],
    // Boards the game doesn't name come after its own, by name.
    ['lorcana', 'core', ['zeta', 'extra', 'alpha', 'sideboard'], ['sideboard:2', 'alpha:2', 'extra:2', 'zeta:2']],
    // A deck without a game is a Magic deck.
    ['', 'standard', ['maybeboard', 'commander'], ['commander:2', 'maybeboard:2']],
  ])('%s %s with %j shows %j', (game, format, boards, shown) => {
    expect(boardsOf(phoneDeckLayout(deck(...boards), game, format))).toEqual(shown);
  });

  it('reads boards case-blind, with "" and "mainboard" both the main deck', () => {
    const rows = [
      row('Blank', {}, { category: '' }),
      row('Main', {}, { category: 'Mainboard' }),
      row('Side', {}, { category: 'SideBoard' }),
      row('Boss', {}, { category: 'COMMANDER' }),
      row('Side too', {}, { category: 'sideboard', quantity: 3 }),
    ];
    const layout = phoneDeckLayout(rows, 'mtg', 'commander');
    expect(layout.commandZone).toBe(true);
    expect(namesOf(layout.main)).toEqual(['Blank', 'Main']);
    expect(namesOf(layout.commanders)).toEqual(['Boss']);
    expect(boardsOf(layout)).toEqual(['sideboard:4']);
    expect(layout.others[0].label).toBe('Sideboard');
  });

  it('keeps no command-zone box outside commander formats', () => {
    const layout = phoneDeckLayout([row('Boss', {}, { category: 'commander' })], 'mtg', 'modern');
    expect(layout.commandZone).toBe(false);
    expect(layout.commanders).toEqual([]);
    expect(layout.others.map((s) => s.label)).toEqual(['Command zone']);
  });

  it('writes the header line with the other sections in lower case', () => {
    const layout = phoneDeckLayout([row('A', {}, { category: 'sideboard', quantity: 15 }), row('B', {}, { category: 'token', quantity: 1 })], 'mtg', 'modern');
    const detail = { deck: { format: 'modern' }, stats: { total_cards: 76, estimated_value_usd: 12.5 } } as DeckDetail;
    expect(deckSummary(detail, layout.others)).toBe('modern · 76 cards · $12.50 · incl. 15 sideboard, 1 tokens');
    expect(deckSummary(detail, [])).toBe('modern · 76 cards · $12.50');
  });
});

describe('phone deck menu quantities', () => {
  it.each([
    // current, wanted → delta sent with increment_deck_card (null: no call)
    [3, 4, 1],
    [3, 2, -1],
    [3, 0, -3],
    [1, 0, -1],
    [3, 3, null],
    [0, -1, null],
    [2, -1, -2],
  ])('%i → %i sends %s', (current, wanted, delta) => expect(quantityDelta(current, wanted)).toBe(delta));
});

describe('phone deck stacks and labels', () => {
  it.each([
    [[], [[], []]],
    [[1], [[1], []]],
    [[1, 2, 3], [[1, 2], [3]]],
    [[1, 2, 3, 4], [[1, 2], [3, 4]]],
  ])('splits %j into %j', (rows, columns) => expect(stackColumns(rows)).toEqual(columns));

  it('lists distinct non-empty categories and tags, sorted', () => {
    const rows = [
      row('A', {}, { custom_category: 'Ramp', tags: ['wincon', 'draw'] }),
      row('B', {}, { custom_category: '  ', tags: ['draw', ''] }),
      row('C', {}, { custom_category: 'Draw', tags: [] }),
      row('D', {}, { custom_category: 'Ramp', tags: ['ramp'] }),
    ];
    expect(deckLabels(rows)).toEqual({ categories: ['Draw', 'Ramp'], tags: ['draw', 'ramp', 'wincon'] });
  });
});
