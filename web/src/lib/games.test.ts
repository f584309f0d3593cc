// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { boardForCard, deckBoards, gameAccentVar, gameColorHex, gameColors, gameFormats, gameLogo, gameTraits } from './games';

describe('game profiles', () => {
  it.each([
    ['yugioh', 'Synchro/Effect Monster', 'mainboard', 'extra'],
    ['yugioh', 'Effect Monster', 'mainboard', 'mainboard'],
    ['mtg', 'Synchro/Effect Monster', 'mainboard', 'mainboard'],
    ['yugioh', 'XYZ Monster', 'sideboard', 'extra'],
  ])('boardForCard(%s, %s, %s) → %s', (game, type, board, expected) => expect(boardForCard(game, type, board)).toBe(expected));

  it('looks keys up in any case and falls back for the unknown', () => {
    expect(gameAccentVar('MTG')).toBe('var(--game-accent-mtg)');
    expect(gameAccentVar('')).toBeUndefined();
    expect(gameTraits('pokemon').hasCurve).toBe(false);
    expect(gameTraits('chess')).toEqual(gameTraits('mtg'));
    expect(gameColorHex('mtg', 'W')).toBe('#8a95a6');
    expect(gameColorHex('lorcana', 'Ruby')).toBe('#e0503a');
    expect(gameColors()).toEqual(['W', 'U', 'B', 'R', 'G']);
    expect(gameColors('chess')).toEqual([]);
    expect(gameFormats('yugioh').map((f) => f.label)).toEqual(['Advanced', 'Traditional']);
    expect(deckBoards('lorcana')).toEqual(['mainboard', 'sideboard', 'token']);
    expect(deckBoards()).toEqual(['commander', 'mainboard', 'sideboard', 'maybeboard', 'companion', 'token']);
    expect(gameLogo('Pokemon')).toMatch(/^data:image\//);
    expect(gameLogo('chess')).toBeUndefined();
  });
});
