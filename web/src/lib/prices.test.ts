import { describe, expect, it } from 'vitest';
import { readPrice } from './prices';

describe('reading a typed price', () => {
  it.each([
    ['3.50', 3.5],
    ['3,50', 3.5],
    ['3,5', 3.5],
    ['$1,250.00', 1250],
    ['1.250,00 €', 1250],
    ['1 250,00', 1250],
    ['£0.99', 0.99],
    ['0,250', 0.25],
    ['1250,000', 1250],
    ['1,250,000', 1250000],
    ['1.250.000,5', 1250000.5],
    ['12', 12],
    ['12.', 12],
    ['.5', 0.5],
    ['0', 0],
  ])('%s reads as %d', (typed, value) => {
    expect(readPrice(typed)).toEqual({ kind: 'price', value });
  });

  it.each([
    ['1,250', 'a thousand or one and a quarter'],
    ['1.250', 'the same with a point'],
    ['-2', 'below zero'],
    ['abc', 'not a number'],
    ['1e5', 'exponent'],
    ['1,2,3', 'no grouping'],
    ['1,25.5', 'thousands group too short'],
    ['1.250.5', 'two points'],
    ['Infinity', 'not finite'],
  ])('%s is refused (%s)', (typed) => {
    expect(readPrice(typed)).toEqual({ kind: 'invalid' });
  });

  it.each(['', '   ', '$'])('%j is empty', (typed) => {
    expect(readPrice(typed)).toEqual({ kind: 'empty' });
  });
});
