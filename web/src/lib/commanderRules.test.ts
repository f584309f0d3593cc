import { describe, expect, it } from 'vitest';
import { card } from '../test/deckRows';
import { commanderBanWarning, commandZoneCheck, isCommanderEligible, isLegalCommanderPair } from './commanderRules';

const legendary = (name: string, text = '') => card(name, { type_line: 'Legendary Creature — Human', oracle_text: text });

describe('eligibility', () => {
  it.each([
    ['a legendary creature', card('A', { type_line: 'Legendary Creature — Elf' }), true],
    ['a plain creature', card('B', { type_line: 'Creature — Elf' }), false],
    ['a legendary planeswalker', card('C', { type_line: 'Legendary Planeswalker — Teferi' }), false],
    ['a planeswalker that says so', card('D', { type_line: 'Legendary Planeswalker — Nissa', oracle_text: 'Nissa can be your commander.' }), true],
    ['a card without texts', card('E'), false],
  ])('%s', (_, c, eligible) => {
    expect(isCommanderEligible(c)).toBe(eligible);
  });
});

describe('pairs', () => {
  const partner = (n: string) => legendary(n, 'Partner (You can have two commanders if both have partner.)');
  const background = card('Bg', { type_line: 'Legendary Enchantment — Background', oracle_text: 'Commander creatures you own have +1/+1. Bg can be your commander.' });
  it.each([
    ['two plain partners', partner('P1'), partner('P2'), true],
    ['reciprocal partner with', legendary('Pir', 'Partner with Toothy, Imaginary Friend (When this…)'), legendary('Toothy, Imaginary Friend', 'Partner with Pir'), true],
    ['partner with one side only', legendary('Pir', 'Partner with Toothy'), legendary('Toothy', 'Partner with Someone Else'), false],
    ['named partner and a plain partner', legendary('Pir', 'Partner with Toothy'), partner('P'), false],
    ['friends forever', legendary('F1', 'Friends forever'), legendary('F2', 'Friends forever'), true],
    ['companion and a Doctor', legendary('Rose', "Doctor's companion"), card('Doc', { type_line: 'Legendary Creature — Time Lord Doctor' }), true],
    ['choose a background, background first', background, legendary('Wyll', 'Choose a Background'), true],
    ['choose a background, commander first', legendary('Wyll', 'Choose a Background'), background, true],
    ['two plain legends', legendary('A'), legendary('B'), false],
  ])('%s', (_, a, b, legal) => {
    expect(isLegalCommanderPair(a, b)).toBe(legal);
  });
});

describe('ban warning', () => {
  it.each([
    ['Braids, Cabal Minion', '{"commander":"legal"}', 'Braids, Cabal Minion is banned as a commander in EDH (still legal in the 99).'],
    ['rofellos, lord of leaves', null, 'rofellos, lord of leaves is banned as a commander in EDH (still legal in the 99).'],
    ['Golos', '{"commander":"banned"}', 'Golos is banned in the Commander format.'],
    ['Golos', '{"commander":"legal"}', undefined],
    ['Golos', 'not json', undefined],
  ])('%s with %s', (name, legalities, warning) => {
    expect(commanderBanWarning(card(name, { legalities }))).toBe(warning);
  });
});

describe('command-zone check', () => {
  const partner = (n: string) => legendary(n, 'Partner');
  it.each([
    ['a non-legendary creature', card('Bear', { type_line: 'Creature — Bear' }), [], 'Only legendary creatures (or “can be your commander” cards) can go in the command zone.'],
    [
      'a lone Background',
      card('Bg', { type_line: 'Legendary Enchantment — Background', oracle_text: 'Bg can be your commander.' }),
      [],
      'A Background can only be a commander alongside a “Choose a Background” commander — add that commander first.',
    ],
    ['a third commander', partner('P3'), [partner('P1'), partner('P2')], 'A deck can have at most two commanders (a partner pair).'],
    [
      'two legends that do not pair',
      legendary('Alpha'),
      [legendary('Beta')],
      '“Alpha” and “Beta” aren’t a legal commander pair — two commanders need matching Partner, a reciprocal “Partner with”, Friends forever, Doctor’s companion + a Doctor, or Choose a Background + a Background.',
    ],
  ])('refuses %s', (_, c, zone, error) => {
    expect(commandZoneCheck(c, zone)).toEqual({ ok: false, error });
  });

  it('accepts a second plain partner, and the same printing again is not another commander', () => {
    expect(commandZoneCheck(partner('P2'), [partner('P1')])).toEqual({ ok: true, warning: undefined });
    expect(commandZoneCheck(legendary('Solo'), [legendary('Solo')])).toEqual({ ok: true, warning: undefined });
  });

  it('accepts a banned commander with its warning', () => {
    const braids = card('Braids, Cabal Minion', { type_line: 'Legendary Creature — Human Minion' });
    expect(commandZoneCheck(braids, [])).toEqual({
      ok: true,
      warning: 'Braids, Cabal Minion is banned as a commander in EDH (still legal in the 99).',
    });
  });
});
