import { describe, expect, it } from 'vitest';
import { addCounters, moveCard, toggleTapped, type BoardZones } from '../../../play/boardState';
import { card, row } from '../../../test/deckRows';
import { newBoardCard } from '../../../play/boardState';
import { dealGame, drawCard, fieldPanelOf, mulligan, searchLibrary, shuffled, startingLife } from './playtestModel';

// A fixed stream of random numbers, so every shuffle is reproducible.
function seeded(seed = 7) {
  let s = seed;
  return () => {
    s = (s * 1103515245 + 12345) % 2147483648;
    return s / 2147483648;
  };
}

function counter() {
  let n = 0;
  return () => `c${++n}`;
}

const sixtyCards = [
  row('Forest', { type_line: 'Basic Land — Forest' }, { quantity: 24 }),
  row('Grizzly Bears', { type_line: 'Creature — Bear' }, { quantity: 36 }),
  row('Bears Sided', { type_line: 'Creature — Bear' }, { quantity: 15, category: 'sideboard' }),
  row('Omnath', { type_line: 'Legendary Creature' }, { quantity: 1, category: 'commander' }),
];

const count = (b: BoardZones) => Object.fromEntries(Object.entries(b).map(([z, cards]) => [z, cards.length]));

describe('a new game', () => {
  it('deals 7 of a 60-card main deck into the hand, 53 to the library, commanders to the command zone', () => {
    const board = dealGame(sixtyCards, counter(), seeded());
    expect(count(board)).toEqual({ library: 53, hand: 7, battlefield: 0, graveyard: 0, exile: 0, command: 1 });
    const uids = Object.values(board).flat().map((c) => c.uid);
    expect(new Set(uids).size).toBe(61);
  });

  it('starts at 40 life in a commander format and 20 elsewhere', () => {
    expect([startingLife('Commander'), startingLife('oathbreaker'), startingLife('modern'), startingLife(null)]).toEqual([40, 40, 20, 20]);
  });
});

describe('shuffling', () => {
  it('leaves its input alone and keeps every item', () => {
    const items = [1, 2, 3, 4, 5, 6, 7, 8];
    const out = shuffled(items, seeded(3));
    expect(items).toEqual([1, 2, 3, 4, 5, 6, 7, 8]);
    expect([...out].sort()).toEqual(items);
  });

  it('puts each item first about equally often', () => {
    const random = seeded(11);
    const firsts = [0, 0, 0, 0];
    for (let i = 0; i < 4000; i++) firsts[shuffled([0, 1, 2, 3], random)[0]]++;
    for (const n of firsts) expect(Math.abs(n - 1000)).toBeLessThan(120);
  });
});

describe('drawing and mulligans', () => {
  it('keeps 7 in hand and 53 in the library, and leaves the battlefield and graveyard alone', () => {
    let board = dealGame(sixtyCards, counter(), seeded());
    const played = board.hand[0];
    board = moveCard(board, played.uid, 'hand', 'battlefield');
    board = moveCard(board, board.hand[0].uid, 'hand', 'graveyard');
    board = drawCard(board)!;
    const after = mulligan(board, seeded(5));
    expect(count(after)).toMatchObject({ hand: 7, library: 51, battlefield: 1, graveyard: 1 });
    expect(after.battlefield[0].uid).toBe(played.uid);
  });

  it('draws the top card, and refuses on an empty library', () => {
    const board = dealGame(sixtyCards, counter(), seeded());
    const top = board.library[0];
    expect(drawCard(board)!.hand.at(-1)).toBe(top);
    expect(drawCard({ ...board, library: [] })).toBeUndefined();
  });

  it('a card put on top of the library is the next one drawn', () => {
    let board = dealGame(sixtyCards, counter(), seeded());
    const chosen = board.hand[3];
    board = moveCard(board, chosen.uid, 'hand', 'library', true);
    expect(drawCard(board)!.hand.at(-1)!.uid).toBe(chosen.uid);
  });

  it('a tapped card with counters comes back from the hand fresh', () => {
    let board = dealGame(sixtyCards, counter(), seeded());
    const uid = board.hand[0].uid;
    board = moveCard(board, uid, 'hand', 'battlefield');
    board = addCounters(toggleTapped(board, uid), uid, 2);
    board = moveCard(moveCard(board, uid, 'battlefield', 'hand'), uid, 'hand', 'battlefield');
    expect(board.battlefield[0]).toMatchObject({ uid, tapped: false, counters: 0, faceDown: false });
  });
});

describe('battlefield panels and library search', () => {
  it.each([
    ['Artifact Creature — Golem', 'battlefield'],
    ['Artifact Land', 'lands'],
    ['Legendary Enchantment Artifact', 'noncreature'],
    ['Enchantment Creature — God', 'battlefield'],
    ['Legendary Planeswalker — Teferi', 'battlefield'],
    ['Basic Land — Forest', 'lands'],
    ['Artifactless', 'battlefield'], // whole words only
  ])('%s → %s', (type_line, panel) => {
    expect(fieldPanelOf(newBoardCard('c1', card('X', { type_line })))).toBe(panel);
  });

  it('finds library cards by name part, in library order', () => {
    const lib = ['Forest', 'Llanowar Elves', 'Elvish Mystic', 'Island'].map((n, i) => newBoardCard(`c${i}`, card(n)));
    expect(searchLibrary(lib, '  ELV ').map((c) => c.name)).toEqual(['Llanowar Elves', 'Elvish Mystic']);
    expect(searchLibrary(lib, '')).toHaveLength(4);
  });
});
