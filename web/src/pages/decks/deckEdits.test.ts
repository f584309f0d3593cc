import { describe, expect, it } from 'vitest';
import type { UpdateDeckCard } from '../../host/types';
import { deferred } from '../../test/fakeHost';
import { QuantityWriter, UndoHistory, type Snapshot, type Timers } from './deckEdits';

const snap = (quantity: number): Snapshot => [{ scryfall_id: 'a', category: 'mainboard', quantity, custom_category: null, tags: [] }];
const write = (scryfall_id: string, quantity: number, category = 'mainboard'): UpdateDeckCard => ({ deck_id: 1, scryfall_id, category, quantity });

/** Timers the test fires by hand. */
function manualTimers() {
  const armed = new Map<number, () => void>();
  let next = 0;
  const timers: Timers = {
    set: (fn) => {
      armed.set(++next, fn);
      return next;
    },
    clear: (h) => void armed.delete(h as number),
  };
  return {
    timers,
    armed: () => armed.size,
    fire: () => {
      const fns = [...armed.values()];
      armed.clear();
      fns.forEach((fn) => fn());
    },
  };
}

describe('UndoHistory', () => {
  it('keeps 50 snapshots, dropping the oldest, and a new edit empties redo', () => {
    const h = new UndoHistory();
    for (let i = 1; i <= 51; i++) h.push(snap(i));
    expect(h.undo).toHaveLength(50);
    expect(h.undo[0]).toEqual(snap(2));
    h.step('undo', snap(99));
    expect(h.redo).toEqual([snap(99)]);
    h.push(snap(100));
    expect(h.redo).toEqual([]);
  });

  it('restore puts both stacks back as they were', () => {
    const h = new UndoHistory();
    h.push(snap(1));
    h.push(snap(2));
    const step = h.step('undo', snap(3))!;
    expect(step.target).toEqual(snap(2));
    step.restore();
    expect(h.undo).toEqual([snap(1), snap(2)]);
    expect(h.redo).toEqual([]);
    expect(h.step('redo', snap(3))).toBeUndefined();
  });
});

describe('QuantityWriter', () => {
  it('coalesces writes to one printing and board, waits for the pause, and writes a new row at once', async () => {
    const sent: UpdateDeckCard[] = [];
    const t = manualTimers();
    const w = new QuantityWriter(async (x) => void sent.push(x), () => undefined, 180, t.timers);
    w.queue(write('a', 3), true);
    w.queue(write('a', 4), true);
    w.queue(write('a', 5), true);
    expect(sent).toEqual([]);
    expect(t.armed()).toBe(1);
    t.fire();
    await w.flush();
    expect(sent).toEqual([write('a', 5)]);

    w.queue(write('b', 1), false);
    await w.flush();
    expect(sent.at(-1)).toEqual(write('b', 1));
    expect(t.armed()).toBe(0);
  });

  it('a failed write skips the rest of its batch and is reported; later writes go in the next batch', async () => {
    const sent: UpdateDeckCard[] = [];
    const reports: [unknown, boolean][] = [];
    const gate = deferred<void>();
    const w = new QuantityWriter(
      async (x) => {
        if (x.scryfall_id === 'a') await gate.promise;
        if (x.scryfall_id === 'b') throw 'no such card';
        sent.push(x);
      },
      (error, more) => void reports.push([error, more]),
    );
    w.queue(write('a', 1), false); // in flight
    w.queue(write('b', 1), false);
    w.queue(write('c', 1), false);
    gate.resolve();
    await w.flush();
    // The first batch held a; b and c went together, and c was skipped after b failed.
    expect(sent).toEqual([write('a', 1)]);
    expect(reports).toEqual([
      [undefined, true],
      ['no such card', false],
    ]);
    expect(w.hasPending()).toBe(false);
  });
});
