import { describe, expect, it } from 'vitest';
import { paletteEntries, PALETTE_ENTRIES, toggledDark } from './palette';

const labels = (q: string) => paletteEntries(q).map((e) => e.label);

describe('command palette', () => {
  it('lists every fixed entry for a blank query', () => {
    expect(labels('   ')).toEqual(PALETTE_ENTRIES.map((e) => e.label));
    expect(labels('')).toHaveLength(11);
  });

  it.each([
    ['stats', ['Go to Play', 'Search cards for “stats”']],
    ['SYNC', ['Go to Settings', 'Sync card database', 'Search cards for “SYNC”']],
    ['deckbuilder', ['Go to Decks', 'Search cards for “deckbuilder”']],
    ['lightning bolt', ['Search cards for “lightning bolt”']],
    ['  theme ', ['Go to Settings', 'Toggle dark / light theme', 'Search cards for “theme”']],
  ])('%o matches %o', (query, expected) => expect(labels(query)).toEqual(expected));

  it.each([
    ['lightning bolt', '/cards?q=lightning%20bolt'],
    [' Fire & Ice ', '/cards?q=Fire%20%26%20Ice'],
    ['t:instant cmc<=3', '/cards?q=t%3Ainstant%20cmc%3C%3D3'],
  ])('falls through to the card search address for %o', (query, path) => {
    const last = paletteEntries(query).at(-1)!;
    expect(last.action).toEqual({ kind: 'search', path });
    expect(decodeURIComponent(new URL(path, 'http://x').searchParams.get('q')!)).toBe(query.trim());
  });

  it.each([
    ['false', true],
    ['true', false],
    [null, false],
  ])('theme toggle from dark_mode %o turns dark: %s', (stored, dark) => expect(toggledDark(stored)).toBe(dark));
});
