import { describe, expect, it } from 'vitest';
import type { Card } from '../host/types';
import {
  addCounters,
  emptyBoard,
  moveCard,
  newBoardCard,
  toPublicBoard,
  untapAll,
  type BoardCard,
  type BoardZones,
} from './boardState';

const card = (id: string, name: string) => ({ scryfall_id: id, name }) as Card;
const bc = (uid: string, over: Partial<BoardCard> = {}): BoardCard => ({ ...newBoardCard(uid, card(`id-${uid}`, `Card ${uid}`)), ...over });

function deepFreeze<T>(value: T): T {
  if (value && typeof value === 'object') {
    Object.values(value).forEach(deepFreeze);
    Object.freeze(value);
  }
  return value;
}

// A board whose every array and card is frozen, so any change in place throws.
const board = (zones: Partial<Record<keyof BoardZones, BoardCard[]>>): BoardZones => deepFreeze({ ...emptyBoard, ...zones });

describe('newBoardCard', () => {
  it('takes id and name from the catalogue card, state from the options', () => {
    expect(newBoardCard('c0', card('abc', 'Sol Ring'), { faceDown: true })).toMatchObject({
      uid: 'c0',
      id: 'abc',
      name: 'Sol Ring',
      tapped: false,
      faceDown: true,
      counters: 0,
    });
  });
});

describe('toPublicBoard', () => {
  it('shares counts of the hidden zones, hides face-down cards, keeps order', () => {
    const b = board({
      library: [bc('l1'), bc('l2'), bc('l3')],
      hand: [bc('h1')],
      battlefield: [bc('a', { tapped: true, counters: 2 }), bc('b', { faceDown: true, tapped: true, counters: -1 }), bc('c')],
      command: [bc('cmd')],
    });
    expect(toPublicBoard(b, 37)).toEqual({
      life: 37,
      hand_count: 1,
      library_count: 3,
      battlefield: [
        { id: 'id-a', name: 'Card a', tapped: true, face_down: false, counters: 2 },
        { id: '', name: 'Face-down card', tapped: true, face_down: true, counters: -1 },
        { id: 'id-c', name: 'Card c', tapped: false, face_down: false, counters: 0 },
      ],
      graveyard: [],
      exile: [],
      command: [{ id: 'id-cmd', name: 'Card cmd', tapped: false, face_down: false, counters: 0 }],
    });
  });

  it('a board of only face-down cards reveals no name or id', () => {
    const pub = toPublicBoard(board({ battlefield: [bc('x', { faceDown: true }), bc('y', { faceDown: true })] }), 20);
    expect(pub.battlefield.map((c) => [c.id, c.name])).toEqual([
      ['', 'Face-down card'],
      ['', 'Face-down card'],
    ]);
    expect(JSON.stringify(pub)).not.toMatch(/id-x|Card x/);
  });
});

describe('moveCard', () => {
  const start = board({
    battlefield: [bc('a'), bc('fd', { faceDown: true, tapped: true, counters: 3 }), bc('b')],
    graveyard: [bc('g')],
  });

  it.each(['graveyard', 'exile', 'command'] as const)('a face-down card sent to %s lies face up, untapped, without counters', (zone) => {
    const next = moveCard(start, 'fd', 'battlefield', zone);
    expect(next.battlefield.map((c) => c.uid)).toEqual(['a', 'b']);
    expect(next[zone].at(-1)).toMatchObject({ uid: 'fd', faceDown: false, tapped: false, counters: 0 });
    expect(toPublicBoard(next, 20)[zone].at(-1)).toMatchObject({ id: 'id-fd', name: 'Card fd', face_down: false });
  });

  it('a card that left the battlefield comes back untapped without counters; on the battlefield it keeps its state', () => {
    const tapped = board({ battlefield: [bc('t', { tapped: true, counters: 4 })] });
    const back = moveCard(moveCard(tapped, 't', 'battlefield', 'exile'), 't', 'exile', 'battlefield');
    expect(back.battlefield).toMatchObject([{ uid: 't', tapped: false, counters: 0 }]);
    const fromHand = moveCard(board({ hand: [bc('h', { faceDown: true })] }), 'h', 'hand', 'battlefield');
    expect(fromHand.battlefield).toMatchObject([{ uid: 'h', faceDown: true }]);
  });

  it('appends, or puts first when asked', () => {
    expect(moveCard(start, 'a', 'battlefield', 'graveyard').graveyard.map((c) => c.uid)).toEqual(['g', 'a']);
    expect(moveCard(start, 'a', 'battlefield', 'graveyard', true).graveyard.map((c) => c.uid)).toEqual(['a', 'g']);
  });

  it.each([
    ['an unknown uid', 'nope', 'battlefield', 'graveyard'],
    ['the zone it is in', 'a', 'battlefield', 'battlefield'],
    ['a uid looked up in the wrong zone', 'g', 'battlefield', 'exile'],
  ] as const)('a move with %s returns the same board', (_name, uid, from, to) => {
    expect(moveCard(start, uid, from, to)).toBe(start);
  });
});

describe('counters and untapping', () => {
  it.each([
    [997, 5, 999],
    [-997, -5, -999],
    [999, 1, 999],
    [0, -1, -1],
    [2, 1, 3],
  ])('%i counters %+i → %i', (have, step, want) => {
    const b = board({ battlefield: [bc('x', { counters: have })] });
    expect(addCounters(b, 'x', step).battlefield[0].counters).toBe(want);
  });

  it('counters change only that battlefield card; an unknown uid or a card elsewhere changes nothing', () => {
    const b = board({ battlefield: [bc('x'), bc('y')], graveyard: [bc('g')] });
    const next = addCounters(b, 'y', 1);
    expect(next.battlefield.map((c) => c.counters)).toEqual([0, 1]);
    expect(next.battlefield[0]).toBe(b.battlefield[0]);
    expect(addCounters(b, 'g', 1)).toBe(b);
    expect(addCounters(b, 'zz', 1)).toBe(b);
  });

  it('untapAll untaps the battlefield only', () => {
    const b = board({ battlefield: [bc('x', { tapped: true }), bc('y')], exile: [bc('e', { tapped: true })] });
    const next = untapAll(b);
    expect(next.battlefield.map((c) => c.tapped)).toEqual([false, false]);
    expect(next.exile[0].tapped).toBe(true);
  });
});
