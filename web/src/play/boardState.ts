// One player's own side of the table during remote play, as immutable
// values: every operation returns a new board and leaves its input alone, and
// an operation that changes nothing returns the very board it was given.
// The public snapshot never carries the hand or library, only their counts,
// and a face-down card never carries its identity.

import type { Card, PublicBoard, PublicCard } from '../host/types';

export type Zone = 'library' | 'hand' | 'battlefield' | 'graveyard' | 'exile' | 'command';

export interface BoardCard {
  uid: string;
  id: string;
  name: string;
  card: Card;
  tapped: boolean;
  faceDown: boolean;
  counters: number;
}

export type BoardZones = Readonly<Record<Zone, readonly BoardCard[]>>;

export const emptyBoard: BoardZones = Object.freeze({
  library: [],
  hand: [],
  battlefield: [],
  graveyard: [],
  exile: [],
  command: [],
});

export const FACE_DOWN_NAME = 'Face-down card';
export const COUNTER_LIMIT = 999;

export function newBoardCard(uid: string, card: Card, options: { tapped?: boolean; faceDown?: boolean } = {}): BoardCard {
  return {
    uid,
    id: card.scryfall_id,
    name: card.name,
    card,
    tapped: options.tapped ?? false,
    faceDown: options.faceDown ?? false,
    counters: 0,
  };
}

export function toPublicCard(c: BoardCard): PublicCard {
  if (c.faceDown) return { id: '', name: FACE_DOWN_NAME, tapped: c.tapped, face_down: true, counters: c.counters };
  return { id: c.id, name: c.name, tapped: c.tapped, face_down: false, counters: c.counters };
}

export function toPublicBoard(board: BoardZones, life: number): PublicBoard {
  return {
    life,
    hand_count: board.hand.length,
    library_count: board.library.length,
    battlefield: board.battlefield.map(toPublicCard),
    graveyard: board.graveyard.map(toPublicCard),
    exile: board.exile.map(toPublicCard),
    command: board.command.map(toPublicCard),
  };
}

export function moveCard(board: BoardZones, uid: string, from: Zone, to: Zone, toFront = false): BoardZones {
  if (from === to) return board;
  const card = board[from].find((c) => c.uid === uid);
  if (!card) return board;
  // Only the battlefield keeps a card's state; anywhere else it lies face up and fresh.
  const moved = to === 'battlefield' ? card : { ...card, tapped: false, counters: 0, faceDown: false };
  return {
    ...board,
    [from]: board[from].filter((c) => c.uid !== uid),
    [to]: toFront ? [moved, ...board[to]] : [...board[to], moved],
  };
}

/** Changes the battlefield card `uid` with `change`; the same board when nothing changed. */
function updateBattlefield(board: BoardZones, uid: string, change: (c: BoardCard) => BoardCard): BoardZones {
  let changed = false;
  const battlefield = board.battlefield.map((c) => {
    if (c.uid !== uid) return c;
    const next = change(c);
    if (next !== c) changed = true;
    return next;
  });
  return changed ? { ...board, battlefield } : board;
}

export function untapAll(board: BoardZones): BoardZones {
  if (!board.battlefield.some((c) => c.tapped)) return board;
  return { ...board, battlefield: board.battlefield.map((c) => (c.tapped ? { ...c, tapped: false } : c)) };
}

export function addCounters(board: BoardZones, uid: string, step: number): BoardZones {
  return updateBattlefield(board, uid, (c) => {
    const counters = Math.max(-COUNTER_LIMIT, Math.min(COUNTER_LIMIT, c.counters + step));
    return counters === c.counters ? c : { ...c, counters };
  });
}

export function toggleTapped(board: BoardZones, uid: string): BoardZones {
  return updateBattlefield(board, uid, (c) => ({ ...c, tapped: !c.tapped }));
}

export function toggleFaceDown(board: BoardZones, uid: string): BoardZones {
  return updateBattlefield(board, uid, (c) => ({ ...c, faceDown: !c.faceDown }));
}

export function removeCard(board: BoardZones, uid: string, from: Zone): BoardZones {
  if (!board[from].some((c) => c.uid === uid)) return board;
  return { ...board, [from]: board[from].filter((c) => c.uid !== uid) };
}

export function addToBattlefield(board: BoardZones, card: BoardCard): BoardZones {
  return { ...board, battlefield: [...board.battlefield, card] };
}

/** The zone that holds the card `uid`, if any. */
export function zoneOf(board: BoardZones, uid: string): Zone | undefined {
  return (Object.keys(board) as Zone[]).find((z) => board[z].some((c) => c.uid === uid));
}
