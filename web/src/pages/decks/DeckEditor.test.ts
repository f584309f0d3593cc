import { describe, expect, it } from 'vitest';
import { row } from '../../test/deckRows';
import type { DeckValidation } from '../../host/types';
import { deckStanding, shownBoards } from './DeckEditor';

describe('shownBoards', () => {
  it.each([
    ['an empty Magic constructed deck', [], 'mtg', 'modern', ['mainboard', 'token']],
    ['an empty Commander deck keeps its command zone', [], 'mtg', 'Commander', ['commander', 'mainboard', 'token']],
    ['an empty Yu-Gi-Oh! deck keeps its extra deck', [], 'yugioh', 'advanced', ['mainboard', 'extra', 'token']],
    [
      'boards with rows, in board order; unknown boards are not shown',
      [row('a', {}, { category: 'companion' }), row('b', {}, { category: 'sideboard' }), row('c', {}, { category: 'attractions' })],
      'mtg',
      'modern',
      ['mainboard', 'sideboard', 'companion', 'token'],
    ],
  ])('%s', (_, rows, game, format, boards) => {
    expect(shownBoards(rows, game, format)).toEqual(boards);
  });
});

describe('deckStanding', () => {
  const verdict = (is_legal: boolean, messages: string[] = []): DeckValidation => ({
    format: 'commander',
    is_legal,
    messages,
    over_limit: [],
    off_color: [],
    rule_source: '',
  });
  const banned = row('Mana Crypt', { legalities: '{"commander":"banned"}' });
  const legal = row('Sol Ring', { legalities: '{"commander":"legal"}' });
  // Lorcana's card data may call a current set not legal in Core, and a rotated one legal.
  const current = row('Koda - Talkative Cub', { game: 'lorcana', set_code: '10', legalities: '{"core":"not_legal"}' });
  const rotated = row('Tinker Bell - Giant Fairy', { game: 'lorcana', set_code: '5', legalities: '{"core":"legal"}' });
  it.each([
    ['a deck that passes', [legal], verdict(true), 'mtg', 'commander', { text: 'Legal', tone: 'good' }],
    [
      'a deck that fails on size or colours with every card legal',
      [legal],
      verdict(false, ['Commander decks must be exactly 100 cards (currently 1).', '1 card(s) outside the colour identity.']),
      'mtg',
      'commander',
      { text: 'Not legal', tone: 'bad', title: 'Commander decks must be exactly 100 cards (currently 1).\n1 card(s) outside the colour identity.' },
    ],
    ['an empty deck that fails', [], verdict(false, ['Commander decks must be exactly 100 cards (currently 0).']), 'mtg', 'commander', { text: 'Not legal', tone: 'bad' }],
    ['cards not legal in the format are counted and named', [banned, legal], verdict(false), 'mtg', 'commander', { text: '1 not legal', tone: 'bad', title: 'Mana Crypt' }],
    ['statistics not there yet', [legal], undefined, 'mtg', 'commander', { text: 'Legal', tone: 'good' }],
    ['a Lorcana Core deck of a current set, whatever its card data says', [current], verdict(true), 'lorcana', 'core', { text: 'Legal', tone: 'good' }],
    ['a Lorcana Core deck with a rotated set', [rotated, current], verdict(false), 'lorcana', 'Core', { text: '1 not legal', tone: 'bad', title: 'Tinker Bell - Giant Fairy' }],
    ['a rotated set in a Lorcana sideboard', [{ ...rotated, category: 'sideboard' }], verdict(true), 'lorcana', 'core', { text: 'Legal', tone: 'good' }],
    ['a rotated set outside Core', [rotated], verdict(true), 'lorcana', 'infinity', { text: 'Legal', tone: 'good' }],
  ])('%s', (_, rows, validation, game, format, standing) => {
    expect(deckStanding(rows, validation, game, format)).toMatchObject(standing);
  });
});
