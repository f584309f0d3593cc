import { describe, expect, it } from 'vitest';
import { unmatchedLines } from './cardListText';

describe('card list text', () => {
  it.each([
    [
      'counts, printings, foil marks and headers',
      '4 Lightnig Bolt\n2 Sol Ring\n// Sideboard\n1x Counterspel (2XM) 55 *F*\n3, Shock',
      ['Lightnig Bolt', 'Counterspel'],
      '4 Lightnig Bolt\n1x Counterspel (2XM) 55 *F*',
    ],
    ['a name inside a matched name is not that line', '1 Lightning Bolt\n1 Bolt', ['Bolt'], '1 Bolt'],
    ['the same name on two lines', '2 Bolt\n1 Sol Ring\n3 Bolt', ['Bolt', 'Bolt'], '2 Bolt\n3 Bolt'],
    ['a name no line holds comes back bare', '1 Sol Ring', ['Zap'], 'Zap'],
  ])('after a partial add, the unmatched lines stay: %s', (_, text, unmatched, left) => {
    expect(unmatchedLines(text, unmatched)).toBe(left);
  });
});
