import { describe, expect, it } from 'vitest';
import { isSeatOut, newTable, resetTable, resizeTable, seatRows, stepCommander, stepLife, worstSource } from './phoneLife';

describe('the phone life table', () => {
  it('going from four seats to two removes P3 and P4 and every damage taken from them', () => {
    let t = newTable(4, 40);
    t = stepCommander(t, 0, 2, 5);
    t = stepCommander(t, 0, 1, 3);
    t = stepCommander(t, 1, 3, 7);
    t = stepLife(t, 1, -4);
    const two = resizeTable(t, 2, 40);
    expect(two.map((p) => p.id)).toEqual([0, 1]);
    expect(two[0].cmd).toEqual({ 1: 3 });
    expect(two[1]).toEqual({ id: 1, life: 36, cmd: {} });
  });

  it('going from two seats to three adds P3 at the starting life and keeps the others', () => {
    const t = stepLife(newTable(2, 30), 0, -12);
    expect(resizeTable(t, 3, 30)).toEqual([
      { id: 0, life: 18, cmd: {} },
      { id: 1, life: 30, cmd: {} },
      { id: 2, life: 30, cmd: {} },
    ]);
  });

  it.each([
    [2, 2],
    [5, 4],
    [1, 2],
    [2.6, 3],
  ])('a request for %f seats gives %i', (asked, seats) => {
    expect(resizeTable(newTable(2, 20), asked, 20)).toHaveLength(seats);
  });

  it('keeps the same list when the count does not change', () => {
    const t = newTable(3, 20);
    expect(resizeTable(t, 3, 20)).toBe(t);
  });

  it('counts commander damage on its own: never below 0, never touching life', () => {
    let t = newTable(2, 40);
    t = stepCommander(t, 0, 1, -1);
    expect(t[0]).toEqual({ id: 0, life: 40, cmd: { 1: 0 } });
    for (let i = 0; i < 21; i += 1) t = stepCommander(t, 0, 1, 1);
    expect(t[0].life).toBe(40);
    expect(worstSource(t[0])).toBe(21);
  });

  it.each([
    ['at 1 life', { life: 1, cmd: {} }, false],
    ['at 0 life', { life: 0, cmd: {} }, true],
    ['below 0', { life: -4, cmd: {} }, true],
    ['with 21 from one player at 40 life', { life: 40, cmd: { 1: 21 } }, true],
    ['with 20 from each of two players', { life: 40, cmd: { 1: 20, 2: 20 } }, false],
  ])('a seat %s is out: %s', (_, seat, out) => expect(isSeatOut({ id: 0, ...seat })).toBe(out));

  it('a reset brings every life back and clears all damage', () => {
    const t = stepCommander(stepLife(newTable(3, 20), 2, 9), 2, 0, 4);
    expect(resetTable(t, 20)).toEqual(newTable(3, 20));
  });

  it.each([
    [2, [1], [0]],
    [3, [2], [0, 1]],
    [4, [2, 3], [0, 1]],
  ])('%i seats: far row %o, near row %o', (n, top, bottom) => expect(seatRows(n)).toEqual({ top, bottom }));
});
