import { describe, expect, it } from 'vitest';
import { visibleRange } from './virtual';

describe('visible rows of a long list', () => {
  it.each([
    // scrollTop, viewport, listTop, row height, count, overscan → [start, end)
    [0, 900, 400, 44, 20000, 10, 0, 22],
    [400, 880, 400, 44, 20000, 10, 0, 30],
    [44_400, 880, 400, 44, 20000, 10, 990, 1030],
    [880_000, 880, 400, 44, 20000, 10, 19980, 20000],
    [0, 900, 2000, 44, 20000, 10, 0, 0],
    [0, 0, 0, 44, 20000, 10, 0, 60],
    [0, 0, 0, 44, 12, 10, 0, 12],
  ])('scrolled %i in %i px, list at %i, rows of %i px, %i rows, %i extra → %i…%i', (top, viewport, listTop, h, count, over, start, end) => {
    expect(visibleRange(top, viewport, listTop, h, count, over)).toEqual({ start, end });
  });
});
