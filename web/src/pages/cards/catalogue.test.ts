import { describe, expect, it } from 'vitest';
import {
  matchCountText,
  pager,
  readSavedSearches,
  searchQuery,
  toggledColor,
  withSavedSearch,
  type SavedSearch,
} from './catalogue';

describe('catalogue pager', () => {
  it.each([
    // offset, total, capped, cards on the page → label, a next page, the pager shown
    [0, 120, false, 60, 'Page 1 / 2', true, true],
    [60, 120, false, 60, 'Page 2 / 2', false, true],
    [0, 60, false, 60, 'Page 1 / 1', false, false],
    [0, 0, false, 0, 'Page 1 / 1', false, false],
    [0, 300, true, 60, 'Page 1', true, true],
    [240, 300, true, 60, 'Page 5', true, true],
    [300, 300, true, 12, 'Page 6', false, true],
    [0, 61, false, 60, 'Page 1 / 2', true, true],
  ])('offset %i of %i (capped %s, %i shown) reads %s', (offset, total, capped, onPage, label, hasNext, shown) => {
    const p = pager(offset, total, capped, onPage);
    expect(p.label).toBe(label);
    expect(p.hasNext).toBe(hasNext);
    expect(p.shown).toBe(shown);
  });
});

describe('the count line', () => {
  it.each([
    // total, capped → text
    [1, false, '1 card matches your search'],
    [0, false, '0 cards match your search'],
    [2, false, '2 cards match your search'],
    [1200, false, '1,200 cards match your search'],
    [300, true, '300+ cards match your search'],
  ])('%i (capped %s) reads %s', (total, capped, text) => {
    expect(matchCountText(total, capped)).toBe(text);
  });
});

describe('the search sent', () => {
  it('leaves out empty filters and trims the text', () => {
    expect(searchQuery({ text: '  ', colors: [], rarity: '', setCode: '', format: '', sort: 'name' }, 0)).toEqual({
      sort: 'name',
      limit: 60,
      offset: 0,
    });
    expect(
      searchQuery({ text: ' t:goblin ', colors: ['R', 'G'], rarity: 'rare', setCode: 'm10', format: 'modern', sort: 'cmc' }, 120),
    ).toEqual({ text: 't:goblin', colors: ['R', 'G'], rarity: 'rare', set_code: 'm10', format: 'modern', sort: 'cmc', limit: 60, offset: 120 });
  });

  it('adds a colour at the end and takes a chosen one out', () => {
    expect(toggledColor(['U'], 'R')).toEqual(['U', 'R']);
    expect(toggledColor(['U', 'R', 'G'], 'R')).toEqual(['U', 'G']);
  });
});

describe('saved searches', () => {
  const entry = (text: string): SavedSearch => ({ name: text, text });

  it('keeps one entry per text, newest first, at most twelve', () => {
    const twelve = Array.from({ length: 12 }, (_, i) => entry(`q${i}`));
    const again = withSavedSearch(twelve, ' q5 ')!;
    expect(again.map((s) => s.text)).toEqual(['q5', 'q0', 'q1', 'q2', 'q3', 'q4', 'q6', 'q7', 'q8', 'q9', 'q10', 'q11']);
    const thirteenth = withSavedSearch(twelve, 'new')!;
    expect(thirteenth).toHaveLength(12);
    expect(thirteenth[0].text).toBe('new');
    expect(thirteenth.at(-1)!.text).toBe('q10');
    expect(withSavedSearch(twelve, '   ')).toBeNull();
  });

  it('names a long query by its first 40 characters and keeps the full text', () => {
    const text = 't:creature o:"draw a card" cmc<=3 c:wu f:modern';
    expect(withSavedSearch([], text)).toEqual([{ name: text.slice(0, 40), text }]);
  });

  it.each([
    [null, []],
    ['not json', []],
    ['{"name":"x"}', []],
    ['[{"name":"Bolt","text":"bolt"},{"name":3},"x"]', [{ name: 'Bolt', text: 'bolt' }]],
  ])('reads %j from storage', (raw, list) => {
    expect(readSavedSearches(raw)).toEqual(list);
  });
});
