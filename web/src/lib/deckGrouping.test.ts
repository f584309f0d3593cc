import { describe, expect, it } from 'vitest';
import { row } from '../test/deckRows';
import { groupDeckEntries, groupLabel, sortDeckEntries } from './deckGrouping';

const labels = (rows: ReturnType<typeof row>[], mode: string) => groupDeckEntries(rows, mode).map((g) => g.label);
const names = (rows: ReturnType<typeof row>[]) => rows.map((r) => r.card.name);

describe('group label of one row', () => {
  it.each([
    ['mv', { cmc: 2.5, type_line: 'Instant' }, 'MV 2'],
    ['mv', { cmc: 12, type_line: 'Creature — Eldrazi' }, 'MV 7+'],
    ['mv', { cmc: 0, type_line: 'Basic Land — Forest' }, 'Lands'],
    ['mv', { cmc: 3, type_line: 'Artifact — Equipment' }, 'MV 3'],
    ['type', { type_line: 'Legendary Artifact Creature — Golem' }, 'Creatures'],
    ['type', { type_line: 'Artifact Land' }, 'Lands'],
    ['type', { type_line: 'Sorcery' }, 'Sorceries'],
    ['type', { type_line: 'Kindred Instant — landfall lands' }, 'Instants'], // lower-case "land" is no land
    ['type', { type_line: 'Conspiracy' }, 'Other'],
    ['type', { type_line: null }, 'Other'],
    ['color', { colors: '["G"]', type_line: 'Creature' }, 'Green'],
    ['color', { colors: '["W","U"]', type_line: 'Creature' }, 'Multicolor'],
    ['color', { colors: '[]', type_line: 'Artifact' }, 'Colorless'],
    ['color', { colors: 'not json', type_line: 'Artifact' }, 'Colorless'],
    ['color', { colors: '["G"]', type_line: 'Land' }, 'Lands'],
    ['rarity', { rarity: 'mythic' }, 'Mythic'],
    ['rarity', { rarity: '' }, 'Other'],
    ['price', { usd: 0.25 }, '$0.25 – 1'],
    ['price', { usd: 0.24 }, '< $0.25'],
    ['price', { usd: 10 }, '$10+'],
    ['price', { usd: 5 }, '$5 – 10'],
    ['price', { usd: null }, 'No price'],
  ] as const)('%s of %j → %s', (mode, fields, label) => {
    expect(groupLabel(row('X', fields), mode)).toBe(label);
  });

  it.each([
    [null, 'Uncategorized'],
    ['   ', 'Uncategorized'],
    ['  Ramp ', 'Ramp'],
  ])('category %j → %s', (custom, label) => {
    expect(groupLabel(row('X', {}, { custom_category: custom }), 'category')).toBe(label);
  });
});

describe('group order', () => {
  it('mana value: buckets in order, lands last whatever their cost', () => {
    const rows = [
      row('Big', { cmc: 12, type_line: 'Creature' }),
      row('Field', { cmc: 0, type_line: 'Land' }),
      row('Half', { cmc: 2.5, type_line: 'Instant' }),
      row('Free', { cmc: 0, type_line: 'Artifact' }),
    ];
    expect(labels(rows, 'mv')).toEqual(['MV 0', 'MV 2', 'MV 7+', 'Lands']);
  });

  it('type: the fixed order, lands last', () => {
    const rows = [
      row('L', { type_line: 'Land' }),
      row('E', { type_line: 'Enchantment' }),
      row('G', { type_line: 'Artifact Creature — Golem' }),
      row('I', { type_line: 'Instant' }),
    ];
    expect(labels(rows, 'type')).toEqual(['Creatures', 'Instants', 'Enchantments', 'Lands']);
  });

  it('category: alphabetical with "Uncategorized" last, even when it sorts earlier', () => {
    const rows = [
      row('a', {}, { custom_category: 'Win-cons' }),
      row('b'),
      row('c', {}, { custom_category: 'Ramp' }),
      row('d', {}, { custom_category: 'Anthems' }),
    ];
    expect(labels(rows, 'category')).toEqual(['Anthems', 'Ramp', 'Win-cons', 'Uncategorized']);
  });

  it('rarity: fixed labels, then unknown rarities after "Other" by name', () => {
    const rows = [
      row('p', { rarity: 'promo' }),
      row('o', { rarity: null }),
      row('c', { rarity: 'common' }),
      row('m', { rarity: 'mythic' }),
      row('b', { rarity: 'bonus' }),
    ];
    expect(labels(rows, 'rarity')).toEqual(['Mythic', 'Common', 'Bonus', 'Other', 'Promo']);
  });

  it('none: one unlabelled group of every row, sorted', () => {
    const groups = groupDeckEntries([row('B', { cmc: 2 }), row('A', { cmc: 2 }), row('C', { cmc: 1 })], 'none');
    expect(groups).toHaveLength(1);
    expect(groups[0].label).toBe('');
    expect(names(groups[0].entries)).toEqual(['C', 'A', 'B']);
  });

  it('rows of each group come out in the requested sort', () => {
    const rows = [row('Zeta', { cmc: 1, type_line: 'Instant' }), row('Alpha', { cmc: 3, type_line: 'Instant' })];
    expect(names(groupDeckEntries(rows, 'type', 'name')[0].entries)).toEqual(['Alpha', 'Zeta']);
    expect(names(groupDeckEntries(rows, 'type', 'mv')[0].entries)).toEqual(['Zeta', 'Alpha']);
  });
});

describe('sortDeckEntries', () => {
  const rows = [
    row('Cheap Land', { cmc: 0, usd: 0.1, rarity: 'common', type_line: 'Land' }),
    row('Bolt', { cmc: 1, usd: 2, rarity: 'uncommon', type_line: 'Instant' }),
    row('Dragon', { cmc: 6, usd: null, rarity: 'mythic', type_line: 'Creature — Dragon' }),
    row('Angel', { cmc: 6, usd: 2, rarity: 'promo', type_line: 'Creature — Angel' }),
    row('Relic', { cmc: 2, usd: 30, rarity: 'rare', type_line: 'Artifact' }),
  ];
  it.each([
    ['mv', ['Cheap Land', 'Bolt', 'Relic', 'Angel', 'Dragon']],
    ['name', ['Angel', 'Bolt', 'Cheap Land', 'Dragon', 'Relic']],
    ['price', ['Relic', 'Angel', 'Bolt', 'Cheap Land', 'Dragon']], // no price counts as 0; ties by name
    ['rarity', ['Dragon', 'Relic', 'Bolt', 'Cheap Land', 'Angel']], // an unknown rarity after common
    ['type', ['Angel', 'Dragon', 'Bolt', 'Relic', 'Cheap Land']],
    ['unknown', ['Cheap Land', 'Bolt', 'Relic', 'Angel', 'Dragon']],
  ])('%s', (sort, order) => {
    const input = [...rows];
    expect(names(sortDeckEntries(input, sort))).toEqual(order);
    expect(input).toEqual(rows); // the input is left alone
  });
});
