import { describe, expect, it } from 'vitest';
import { row } from '../../../test/deckRows';
import { contestedText, wrongPrintingText, type BuildabilityRow } from './BuildabilityPanel';
import { focusedRows, quantityGroups } from './DeckQuantityChart';
import { legalityTooltip } from './HeuristicPanels';

const bRow = (fields: Partial<BuildabilityRow>): BuildabilityRow => ({
  name: 'Sol Ring',
  oracle_id: 'o1',
  owned: 0,
  owned_exact: 0,
  owned_other_printing: 0,
  committed_elsewhere: 0,
  other_decks: 0,
  other_deck_names: null,
  missing: 0,
  cost: 0,
  ...fields,
});

describe('buildability row texts', () => {
  it.each([
    [{ committed_elsewhere: 2, other_decks: 2, other_deck_names: 'Atraxa, Omnath' }, 'Sol Ring (2 in 2 other decks: Atraxa, Omnath)'],
    [{ committed_elsewhere: 1, other_decks: 1, other_deck_names: null }, 'Sol Ring (1 in 1 other deck)'],
  ])('contested %j', (fields, text) => expect(contestedText(bRow(fields))).toBe(text));

  it.each([
    [{ owned_other_printing: 3 }, 'Sol Ring (own 3 of another version)'],
    [{ owned_other_printing: 1, owned_exact: 2 }, 'Sol Ring (own 1 of another version, 2 of this one)'],
  ])('other printing %j', (fields, text) => expect(wrongPrintingText(bRow(fields))).toBe(text));
});

describe('format legality tooltip', () => {
  it('lists the first 12 names and marks the rest', () => {
    const names = Array.from({ length: 13 }, (_, i) => `Card ${String(i + 1).padStart(2, '0')}`);
    expect(legalityTooltip({ format: 'modern', label: 'Modern', legal: false, illegal: names })).toBe(
      `Not legal in Modern — 13 card(s): ${names.slice(0, 12).join(', ')}, …`,
    );
    expect(legalityTooltip({ format: 'pauper', label: 'Pauper', legal: false, illegal: ['A', 'B'] })).toBe('Not legal in Pauper — 2 card(s): A, B');
    expect(legalityTooltip({ format: 'vintage', label: 'Vintage', legal: true, illegal: [] })).toBe('Legal in Vintage');
  });
});

describe('quantity groups and focus', () => {
  const rows = [
    row('Forest', { type_line: 'Basic Land — Forest' }, { quantity: 3 }),
    row('Bear', { type_line: 'Creature — Bear' }, { quantity: 3 }),
    row('Elf', { type_line: 'Creature — Elf' }, { quantity: 2, category: 'commander' }),
    row('Shock', { type_line: 'Instant' }, { quantity: 4, category: 'sideboard' }),
    row('Ghost', { type_line: 'Instant' }, { quantity: 0 }),
  ];

  it('sorts by count and keeps the grouping order on ties; main deck only drops other boards', () => {
    expect(quantityGroups(rows, 'type', false)).toEqual([
      { label: 'Creatures', count: 5 },
      { label: 'Instants', count: 4 },
      { label: 'Lands', count: 3 },
    ]);
    expect(quantityGroups(rows, 'type', true)).toEqual([
      { label: 'Creatures', count: 5 },
      { label: 'Lands', count: 3 },
    ]);
    expect(quantityGroups([], 'category', false)).toEqual([]);
  });

  it('focuses on the rows of one group of the whole deck', () => {
    const names = [...focusedRows(rows, { mode: 'type', label: 'Creatures' }, 'name')].map((r) => r.card.name);
    expect(names.sort()).toEqual(['Bear', 'Elf']);
    expect(focusedRows(rows, { mode: 'type', label: 'Battles' }, 'mv').size).toBe(0);
  });
});
