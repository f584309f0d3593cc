import { describe, expect, it } from 'vitest';
import { row } from '../test/deckRows';
import { clipboardDeckList } from './deckText';

describe('clipboardDeckList', () => {
  it('puts the commander first under its header and the main deck bare', () => {
    const text = clipboardDeckList([
      row('Forest', {}, { quantity: 12 }),
      row('Negate', {}, { category: 'sideboard', quantity: 2 }),
      row('Omnath', {}, { category: 'commander' }),
      row('Sol Ring'),
    ]);
    expect(text).toBe('// COMMANDER\n1 Omnath\n12 Forest\n1 Sol Ring\n// SIDEBOARD\n2 Negate');
  });

  it('sorts unknown boards first and leaves no blank edges', () => {
    expect(clipboardDeckList([row('Bolt'), row('Odd', {}, { category: 'attractions' })])).toBe('// ATTRACTIONS\n1 Odd\n1 Bolt');
    expect(clipboardDeckList([])).toBe('');
  });
});
