import { describe, expect, it } from 'vitest';
import { row } from '../../test/deckRows';
import { shownBoards } from './DeckEditor';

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
