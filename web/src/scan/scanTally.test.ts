import { describe, expect, it } from 'vitest';
import {
  addVote,
  changeTallyPrinting,
  clearVotes,
  countCard,
  emptyTally,
  noteMiss,
  removeTallyCard,
  scanPause,
  setTallyQuantity,
  tallyTotal,
  voteLeader,
  voteWinner,
  type ScanTally,
} from './scanTally';
import { testCard } from './testCards';

const votes = (...ids: (string | null)[]) => ids.reduce(addVote, clearVotes());

describe('votes', () => {
  it.each([
    [['A', 'A', null, 'A'], 'A', { id: 'A', votes: 3 }],
    [['A', 'B', 'A', 'B', null], null, { id: 'A', votes: 2 }],
    [['A', 'A', 'B', 'B', 'B'], 'B', { id: 'B', votes: 3 }],
    // A sixth vote pushes the oldest out: A, B, B, B, none.
    [['A', 'A', 'B', 'B', 'B', null], 'B', { id: 'B', votes: 3 }],
    [['A', 'A', null, null, null], null, { id: 'A', votes: 2 }],
    [[null, null], null, null],
  ])('%j → winner %s, leader %j', (ids, winner, leader) => {
    const w = votes(...ids);
    expect(w.recent.length).toBeLessThanOrEqual(5);
    expect(voteWinner(w)).toBe(winner);
    expect(voteLeader(w)).toEqual(leader);
  });

  it('leaves its input unchanged', () => {
    const w = votes('A');
    addVote(w, 'B');
    expect(w.recent).toEqual(['A']);
  });
});

describe('tally', () => {
  const A = testCard('a');
  const B = testCard('b');
  const misses = (t: ScanTally, n: number) => Array.from({ length: n }).reduce<ScanTally>((x) => noteMiss(x), t);
  const qty = (t: ScanTally) => t.items.map((l) => [l.card.scryfall_id, l.qty]);

  it.each([
    ['500 ms later, no misses', 500, 0, 1],
    ['1200 ms later after 3 misses', 1200, 3, 2],
    ['1200 ms later after 2 misses', 1200, 2, 1],
    ['500 ms later after 3 misses', 500, 3, 1],
  ])('the same card confirmed again %s', (_, later, missed, expected) => {
    const once = countCard(emptyTally(), A, 1000);
    const again = countCard(misses(once, missed), A, 1000 + later);
    expect(qty(again)).toEqual([['a', expected]]);
    expect(again.lastSeenAt).toBe(1000 + later);
    expect(again.misses).toBe(0);
  });

  it('A, B, A counts A twice, newest line first', () => {
    const t = [A, B, A].reduce((x, c, i) => countCard(x, c, 1000 + i * 10), emptyTally());
    expect(qty(t)).toEqual([
      ['b', 1],
      ['a', 2],
    ]);
    expect(tallyTotal(t)).toBe(3);
  });

  it('an ambiguous sighting flags the line and the flag stays', () => {
    let t = countCard(emptyTally(), A, 0, 900, 3, true);
    t = countCard(countCard(t, B, 10), A, 20, 900, 3, false);
    expect(t.items.find((l) => l.card === A)!.printingAmbiguous).toBe(true);
  });

  it('a quantity of 0 removes the line, and its next sighting counts at once', () => {
    const t = setTallyQuantity(countCard(emptyTally(), A, 0), 'a', 0);
    expect(t.items).toEqual([]);
    expect(t.lastId).toBeNull();
    expect(qty(countCard(t, A, 10))).toEqual([['a', 1]]);
    expect(qty(setTallyQuantity(countCard(emptyTally(), A, 0), 'a', 4))).toEqual([['a', 4]]);
    expect(removeTallyCard(countCard(countCard(emptyTally(), A, 0), B, 1), 'a').lastId).toBe('b');
  });

  it('changing a printing replaces it in place and clears the flag, or merges into an existing line', () => {
    const A2 = testCard('a2', A.oracle_id);
    const base = countCard(countCard(emptyTally(), A, 0, 900, 3, true), B, 10);
    const moved = changeTallyPrinting(base, 'a', A2);
    expect(moved.items.map((l) => [l.card.scryfall_id, l.qty, l.printingAmbiguous])).toEqual([
      ['b', 1, false],
      ['a2', 1, false],
    ]);
    const merged = changeTallyPrinting(setTallyQuantity(base, 'b', 2), 'b', A);
    expect(qty(merged)).toEqual([['a', 3]]);
    expect(merged.items[0].printingAmbiguous).toBe(true);
    expect(merged.lastId).toBeNull();
    expect(changeTallyPrinting(base, 'zz', A2)).toBe(base);
    expect(changeTallyPrinting(base, 'a', A)).toBe(base);
  });
});

describe('pause between frames', () => {
  it.each([
    [600, 0, 80],
    [600, 1, 145],
    [600, 4, 340],
    [600, 8, 600],
    [300, 8, 300],
    [60, 0, 60],
  ])('gap %i after %i idle frames: %i ms', (gap, idle, pause) => {
    expect(scanPause(gap, idle)).toBe(pause);
  });
});
