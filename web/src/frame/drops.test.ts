import { describe, expect, it } from 'vitest';
import {
  acceptsDrag,
  collectionAddedText,
  countLines,
  csvImportedText,
  deckImportedText,
  droppedLinesText,
  formatChoice,
  isCsvName,
  isDeckLink,
  nameFromFile,
  unmatchedText,
} from './drops';

describe('drop import', () => {
  it.each([
    ['https://archidekt.com/decks/9119625/kiki', true],
    ['  HTTPS://www.Archidekt.com/decks/1 ', true],
    ['http://moxfield.com/decks/aB_c-1', true],
    ['https://www.moxfield.com/decks/', false],
    ['https://archidekt.com/decks/new', false],
    ['https://example.com/decks/123', false],
    ['archidekt.com/decks/123', false],
    ['https://archidekt.com/decks/1\nhttps://archidekt.com/decks/2', false],
  ])('%j is a deck link: %s', (text, yes) => {
    expect(isDeckLink(text)).toBe(yes);
  });

  it.each([
    ['Burn.txt', 'Burn'],
    ['my.deck.list.txt', 'my.deck.list'],
    ['.txt', 'Imported deck'],
    ['README', 'README'],
  ])('file %j suggests the deck name %j', (file, name) => {
    expect(nameFromFile(file)).toBe(name);
  });

  it('takes CSV files by name in any case, and only accepted drags', () => {
    expect([isCsvName('Collection.CSV'), isCsvName('a.csv.txt')]).toEqual([true, false]);
    expect(acceptsDrag(['Files'])).toBe(true);
    expect(acceptsDrag(['text/uri-list'])).toBe(true);
    expect(acceptsDrag(['text/html'])).toBe(false);
    expect(acceptsDrag(undefined)).toBe(false);
  });

  it.each([
    [droppedLinesText(countLines('4 Lightning Bolt\n\n  \n1 Sol Ring\r\n')), 'Dropped 2 lines. Choose where it goes, then import.'],
    [droppedLinesText(1), 'Dropped 1 line. Choose where it goes, then import.'],
    [csvImportedText(3, 1), 'Imported 3 of 1 card into your collection'],
    [csvImportedText(2, 5), 'Imported 2 of 5 cards into your collection'],
    [deckImportedText(1), 'Imported 1 card into a new deck'],
    [collectionAddedText(0), 'Added 0 cards to your collection'],
    [unmatchedText(1), "1 name didn't match your synced cards:"],
    [unmatchedText(3), "3 names didn't match your synced cards:"],
  ])('%j', (text, expected) => {
    expect(text).toBe(expected);
  });

  it.each([
    [['standard', 'modern'], undefined, ['standard', 'modern'], 'standard'],
    [['standard', 'modern'], 'modern', ['standard', 'modern'], 'modern'],
    [['standard', 'modern'], 'duel', ['duel', 'standard', 'modern'], 'duel'],
    [[], undefined, ['casual'], 'casual'],
  ])('formats %j with %j suggested', (formats, suggested, list, chosen) => {
    expect(formatChoice(formats, suggested)).toEqual({ list, chosen });
  });
});
