// A solitaire game of one deck on the shared board model: dealing, drawing,
// mulligans and which battlefield panel a card lies in. Pure; randomness and
// instance ids come from the caller so a game can be replayed in tests.

import { emptyBoard, newBoardCard, type BoardCard, type BoardZones } from '../../../play/boardState';
import type { DeckCard } from '../../../host/types';
import { commanderFormats } from '../../../lib/commanderRules';

export const OPENING_HAND = 7;

export type Random = () => number;

export const startingLife = (format: string | null | undefined) =>
  commanderFormats.includes((format ?? '').toLowerCase()) ? 40 : 20;

/** A uniform permutation of a copy of `items` (Fisher–Yates). */
export function shuffled<T>(items: readonly T[], random: Random = Math.random): T[] {
  const out = [...items];
  for (let i = out.length - 1; i > 0; i--) {
    const j = Math.floor(random() * (i + 1));
    [out[i], out[j]] = [out[j], out[i]];
  }
  return out;
}

/** The board at the start of a game: commanders in the command zone, a shuffled library and an opening hand. */
export function dealGame(rows: readonly DeckCard[], nextUid: () => string, random: Random = Math.random): BoardZones {
  const copies = (board: string) =>
    rows.filter((r) => r.category === board).flatMap((r) => Array.from({ length: Math.max(0, r.quantity) }, () => newBoardCard(nextUid(), r.card)));
  const command = copies('commander');
  const library = shuffled(copies('mainboard'), random);
  return { ...emptyBoard, command, hand: library.slice(0, OPENING_HAND), library: library.slice(OPENING_HAND) };
}

/** The top library card moved to the hand; undefined when the library is empty. */
export function drawCard(board: BoardZones): BoardZones | undefined {
  const [top, ...rest] = board.library;
  if (!top) return undefined;
  return { ...board, library: rest, hand: [...board.hand, top] };
}

/** Hand and library shuffled together and a fresh hand of seven dealt; the rest of the table stays. */
export function mulligan(board: BoardZones, random: Random = Math.random): BoardZones {
  const fresh = (c: BoardCard) => ({ ...c, tapped: false, counters: 0, faceDown: false });
  const pile = shuffled([...board.library, ...board.hand].map(fresh), random);
  return { ...board, hand: pile.slice(0, OPENING_HAND), library: pile.slice(OPENING_HAND) };
}

export function shuffleLibrary(board: BoardZones, random: Random = Math.random): BoardZones {
  return { ...board, library: shuffled(board.library, random) };
}

export type FieldPanel = 'noncreature' | 'battlefield' | 'lands';

const hasWord = (typeLine: string | null | undefined, word: string) => new RegExp(`\\b${word}\\b`, 'i').test(typeLine ?? '');

/** Which of the three battlefield panels shows a card. */
export function fieldPanelOf(card: BoardCard): FieldPanel {
  const type = card.card.type_line;
  if (hasWord(type, 'land')) return 'lands';
  if (!hasWord(type, 'creature') && (hasWord(type, 'artifact') || hasWord(type, 'enchantment'))) return 'noncreature';
  return 'battlefield';
}

/** The cards whose names hold the search text, in library order. */
export function searchLibrary(library: readonly BoardCard[], text: string): BoardCard[] {
  const wanted = text.trim().toLowerCase();
  return library.filter((c) => c.name.toLowerCase().includes(wanted));
}
