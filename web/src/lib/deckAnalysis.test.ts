import { describe, expect, it } from 'vitest';
import type { DeckCard } from '../host/types';
import { row } from '../test/deckRows';
import {
  colourBalance,
  curveByColour,
  deckSalt,
  detectBuiltInCombos,
  formatLegalityMatrix,
  manaBaseWarnings,
  manaSourcesOf,
  structuralFlags,
} from './deckAnalysis';

const pips = (w = 0, u = 0, b = 0, r = 0, g = 0) => ({ color_distribution: { w, u, b, r, g, c: 0 } });
const spell = (name: string, cmc: number, colors: string[], entry: Partial<DeckCard> = {}) =>
  row(name, { cmc, type_line: 'Instant', colors: JSON.stringify(colors), color_identity: JSON.stringify(colors) }, entry);
const land = (name: string, quantity: number, fields = {}) =>
  row(name, { type_line: `Basic Land — ${name}`, ...fields }, { quantity });

describe('mana sources of a card', () => {
  it.each([
    ['a Forest without text', 'Basic Land — Forest', null, ['G']],
    ['a triome by its types', 'Land — Island Mountain Plains', null, ['W', 'U', 'R']],
    ['"mana of any" text', 'Artifact', '{T}: Add one mana of any color.', ['W', 'U', 'B', 'R', 'G']],
    ['"any color" text', 'Land', 'Add one mana of any color in your commander’s identity.', ['W', 'U', 'B', 'R', 'G']],
    ['symbols after "add", in colour order', 'Creature — Elf', '{T}: Add {G} or {W}.', ['W', 'G']],
    ['symbols without "add"', 'Creature', 'Pay {G}: this gets +1/+1.', []],
    ['no type line at all', null, null, []],
  ])('%s', (_, type_line, oracle_text, colours) => {
    expect(manaSourcesOf({ type_line, oracle_text })).toEqual(colours);
  });
});

// 40 pips: 10 green, 30 blue. Sources: 20 in all, green gets `green` of them.
function greenDeck(green: number, mainExtra = 0): DeckCard[] {
  return [
    land('Forest', green),
    land('Island', 20 - green),
    spell('Filler', 2, ['U'], { quantity: mainExtra }),
  ];
}

describe('colour balance and mana-base warnings', () => {
  it('is ok at 80 % of the pip share and under-sourced below it', () => {
    const fine = colourBalance(greenDeck(4), pips(0, 30, 0, 0, 10));
    expect(fine.rows.map((r) => [r.colour, r.pips, r.sources, r.ok])).toEqual([
      ['U', 30, 16, true],
      ['G', 10, 4, true],
    ]);
    expect(fine).toMatchObject({ lands: 20, totalSources: 20, totalPips: 40 });
    const short = colourBalance(greenDeck(3), pips(0, 30, 0, 0, 10));
    expect(short.rows.find((r) => r.colour === 'G')?.ok).toBe(false);
  });

  it('asks for the missing share, and names a land count outside the range', () => {
    const balance = colourBalance(greenDeck(3), pips(0, 30, 0, 0, 10));
    expect(manaBaseWarnings(balance, 60, 'modern')).toEqual([
      {
        kind: 'color',
        text: 'Green is under-sourced — 10 pips but only 3 sources. Around 2 more would match its share of the deck.',
      },
    ]);
    expect(manaBaseWarnings(balance, 100, 'commander').map((w) => w.text)).toEqual([
      'Green is under-sourced — 10 pips but only 3 sources. Around 2 more would match its share of the deck.',
      '20 lands is low for Commander — most run 33–42.',
    ]);
    const flooded = colourBalance([land('Forest', 30)], pips(0, 0, 0, 0, 1));
    expect(manaBaseWarnings(flooded, 60, 'standard').map((w) => w.text)).toEqual([
      '30 lands is high for a 60-card deck — most run 20–28.',
    ]);
  });

  it('uses the singular for one pip and one source, and asks for at least one more', () => {
    // 1 of 2 pips (50 %) against 1 of 24 sources: expected round(12) − 1 = 11.
    const balance = colourBalance([land('Island', 23), land('Swamp', 1)], pips(0, 1, 1));
    expect(manaBaseWarnings(balance, 60, 'modern').map((w) => w.text)).toEqual([
      'Black is under-sourced — 1 pip but only 1 source. Around 11 more would match its share of the deck.',
    ]);
  });

  it.each([
    ['Commander below 70 cards', 40, 'commander'],
    ['a 60-card format below 42 cards', 41, 'modern'],
  ])('says nothing for %s', (_, size, format) => {
    const balance = colourBalance(greenDeck(1), pips(0, 30, 0, 0, 10));
    expect(manaBaseWarnings(balance, size, format)).toEqual([]);
  });

  it('judges a 40-card deck in a non-Commander format against the 60-card texts', () => {
    const balance = colourBalance([land('Island', 17)], pips(0, 5));
    expect(manaBaseWarnings(balance, 42, 'limited').map((w) => w.text)).toEqual([
      '17 lands is low for a 60-card deck — most run 20–28.',
    ]);
  });
});

describe('structural flags and cut candidates', () => {
  const stats = (land_count: number, average_mana_value: number, color_identity: string[]) => ({
    land_count,
    average_mana_value,
    color_identity,
  });

  it('flags few lands, a heavy top end, a high average and off-identity rows', () => {
    const rows = [
      land('Island', 10),
      spell('Big A', 7, ['U'], { quantity: 9 }),
      spell('Big B', 5, ['R'], { quantity: 1 }),
      spell('Big B', 5, ['R'], { quantity: 1, category: 'sideboard' }),
    ];
    // 20 cards in the main deck: target 8 lands, so 4 lands is too few.
    const report = structuralFlags(rows, stats(4, 6.8, ['U']), 'modern');
    expect(report.messages).toEqual([
      'Only 4 lands — most 60-card decks want around 8.',
      '10 cards cost 5+ mana — the curve is top-heavy; consider trimming a few.',
      'Average mana value is 6.80 — high; cheaper cards would speed the deck up.',
      "1 card(s) fall outside the deck's color identity.",
    ]);
    expect(report.cuts).toEqual([
      { name: 'Big A', mv: 7 },
      { name: 'Big B', mv: 5 },
    ]);
  });

  it('uses the Commander thresholds, whatever the case of the format', () => {
    const rows = [land('Island', 36), spell('Big', 6, ['U'], { quantity: 15 })];
    expect(structuralFlags(rows, stats(36, 3.5, ['U']), 'Commander').messages).toEqual([
      'No structural red flags — curve, lands and colors look reasonable.',
    ]);
    expect(structuralFlags(rows, stats(33, 3.6, ['U']), 'commander').messages).toEqual([
      'Only 33 lands — most Commander decks want around 37.',
      'Average mana value is 3.60 — high; cheaper cards would speed the deck up.',
    ]);
  });

  it('keeps at most 8 cut candidates, by mana value and then name', () => {
    const rows = [3, 1, 4, 1, 5, 9, 2, 6, 5, 3].map((mv, i) => spell(`Spell ${String.fromCharCode(74 - i)}`, mv, []));
    const cuts = structuralFlags(rows, stats(0, 0, []), 'modern').cuts.map((c) => `${c.name} ${c.mv}`);
    expect(cuts).toEqual(['Spell E 9', 'Spell C 6', 'Spell B 5', 'Spell F 5', 'Spell H 4', 'Spell A 3', 'Spell J 3', 'Spell D 2']);
  });
});

describe('legality per format', () => {
  const legal = (over: Record<string, string>) =>
    JSON.stringify({ standard: 'legal', pioneer: 'legal', modern: 'legal', legacy: 'legal', vintage: 'legal', pauper: 'legal', commander: 'legal', brawl: 'legal', oathbreaker: 'legal', premodern: 'legal', ...over });

  it('lists the banned and not-legal names per format, sorted once; restricted stays legal', () => {
    const rows = [
      row('Zeta', { legalities: legal({ modern: 'banned', vintage: 'restricted' }) }),
      row('Alpha', { legalities: legal({ modern: 'not_legal', pauper: 'not_legal' }) }, { category: 'commander' }),
      row('Alpha', { legalities: legal({ modern: 'not_legal', pauper: 'not_legal' }) }, { quantity: 2 }),
      row('Sided', { legalities: legal({ standard: 'banned' }) }, { category: 'sideboard' }),
      row('Gone', { legalities: legal({ legacy: 'banned' }) }, { quantity: 0 }),
    ];
    const matrix = Object.fromEntries(formatLegalityMatrix(rows).map((f) => [f.format, f]));
    expect(Object.keys(matrix)).toEqual(['standard', 'pioneer', 'modern', 'legacy', 'vintage', 'pauper', 'commander', 'brawl', 'oathbreaker', 'premodern']);
    expect(matrix.modern).toEqual({ format: 'modern', label: 'Modern', legal: false, illegal: ['Alpha', 'Zeta'] });
    expect(matrix.pauper.illegal).toEqual(['Alpha']);
    expect([matrix.standard.legal, matrix.legacy.legal, matrix.vintage.legal]).toEqual([true, true, true]);
  });

  it('calls an empty deck legal nowhere', () => {
    expect(formatLegalityMatrix([]).some((f) => f.legal)).toBe(false);
  });
});

describe('curve per colour', () => {
  it('rounds and clamps mana values, counts a gold card once per colour and colourless cards as C', () => {
    const rows = [
      spell('Gold', 2.5, ['W', 'U'], { quantity: 2 }),
      spell('Huge', 12, ['G']),
      row('Rock', { cmc: 2, type_line: 'Artifact', colors: 'not json' }, { quantity: 3 }),
      land('Forest', 10),
      spell('Sided', 1, ['W'], { category: 'sideboard' }),
    ];
    const curve = curveByColour(rows);
    expect(curve.W).toEqual([0, 0, 0, 2, 0, 0, 0, 0]);
    expect(curve.U).toEqual([0, 0, 0, 2, 0, 0, 0, 0]);
    expect(curve.G).toEqual([0, 0, 0, 0, 0, 0, 0, 1]);
    expect(curve.C).toEqual([0, 0, 3, 0, 0, 0, 0, 0]);
    expect(curve.B.every((n) => n === 0)).toBe(true);
  });
});

describe('salt', () => {
  it.each([
    ['a listed card times its copies', [row('Stasis', {}, { quantity: 2 })], 6.12],
    ['a name in any case', [row('RHYSTIC STUDY')], 2.73],
    ['a double-faced card by its front face', [row('Thassa\'s Oracle // Some Back')], 2.59],
    ['the commander counts, the sideboard does not', [row('Winter Orb', {}, { category: 'commander' }), row('Armageddon', {}, { category: 'sideboard' })], 2.96],
    ['an unlisted card', [row('Grizzly Bears')], 0],
  ])('%s', (_, rows, sum) => expect(deckSalt(rows)).toBeCloseTo(sum, 10));
});

describe('built-in combos', () => {
  it('finds a combo split between the command zone and the main deck', () => {
    const rows = [row("Thassa's Oracle", {}, { category: 'commander' }), row('demonic consultation')];
    expect(detectBuiltInCombos(rows)).toEqual([
      { pieces: ["Thassa's Oracle", 'Demonic Consultation'], result: 'Exile your library, then win with Thassa\'s Oracle.' },
    ]);
  });

  it('needs every piece in play: a sideboard piece does not count', () => {
    const rows = [row('Underworld Breach'), row('Brain Freeze'), row("Lion's Eye Diamond", {}, { category: 'sideboard' })];
    expect(detectBuiltInCombos(rows)).toEqual([]);
    rows[2] = row("Lion's Eye Diamond");
    expect(detectBuiltInCombos(rows).map((c) => c.result)).toEqual(['Storm mill / win loop.']);
  });
});
