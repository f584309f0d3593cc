// Votes over the last frames and the list of scanned cards. A card counts
// when 3 of the last 5 frames agree on it, and counts again only after it has
// left the view and come back. Every operation returns a new record.

import type { Card } from '../host/types';

export const VOTE_WINDOW = 5;
export const VOTES_NEEDED = 3;

export interface VoteWindow {
  recent: (string | null)[];
}

export const clearVotes = (): VoteWindow => ({ recent: [] });

export function addVote(window: VoteWindow, id: string | null): VoteWindow {
  return { recent: [...window.recent, id].slice(-VOTE_WINDOW) };
}

function tallyVotes(window: VoteWindow): Map<string, number> {
  const counts = new Map<string, number>();
  for (const id of window.recent) if (id != null) counts.set(id, (counts.get(id) ?? 0) + 1);
  return counts;
}

export function voteWinner(window: VoteWindow): string | null {
  let best: string | null = null;
  let bestVotes = 0;
  let tie = false;
  for (const [id, votes] of tallyVotes(window)) {
    if (votes > bestVotes) {
      best = id;
      bestVotes = votes;
      tie = false;
    } else if (votes === bestVotes) {
      tie = true;
    }
  }
  return best == null || bestVotes < VOTES_NEEDED || tie ? null : best;
}

export function voteLeader(window: VoteWindow): { id: string; votes: number } | null {
  let leader: { id: string; votes: number } | null = null;
  for (const [id, votes] of tallyVotes(window)) if (!leader || votes > leader.votes) leader = { id, votes };
  return leader;
}

export interface TallyLine {
  card: Card;
  qty: number;
  printingAmbiguous: boolean;
}

export interface ScanTally {
  items: TallyLine[];
  lastId: string | null;
  lastSeenAt: number;
  misses: number;
}

export const emptyTally = (): ScanTally => ({ items: [], lastId: null, lastSeenAt: 0, misses: 0 });

export const RECOUNT_GAP_MS = 900;
export const RECOUNT_MISSES = 3;

export const noteMiss = (tally: ScanTally): ScanTally => ({ ...tally, misses: tally.misses + 1 });

export function countCard(
  tally: ScanTally,
  card: Card,
  now: number,
  gapMs = RECOUNT_GAP_MS,
  missesNeeded = RECOUNT_MISSES,
  ambiguous = false,
): ScanTally {
  const id = card.scryfall_id;
  const away = now - tally.lastSeenAt >= gapMs && tally.misses >= missesNeeded;
  if (id === tally.lastId && !away) return { ...tally, lastSeenAt: now, misses: 0 };
  const at = tally.items.findIndex((line) => line.card.scryfall_id === id);
  const items =
    at >= 0
      ? tally.items.map((line, i) =>
          i === at ? { ...line, qty: line.qty + 1, printingAmbiguous: line.printingAmbiguous || ambiguous } : line,
        )
      : [{ card, qty: 1, printingAmbiguous: ambiguous }, ...tally.items];
  return { items, lastId: id, lastSeenAt: now, misses: 0 };
}

export function removeTallyCard(tally: ScanTally, id: string): ScanTally {
  const items = tally.items.filter((line) => line.card.scryfall_id !== id);
  return id === tally.lastId ? { ...tally, items, lastId: null, misses: 0 } : { ...tally, items };
}

export function setTallyQuantity(tally: ScanTally, id: string, quantity: number): ScanTally {
  if (quantity <= 0) return removeTallyCard(tally, id);
  return { ...tally, items: tally.items.map((line) => (line.card.scryfall_id === id ? { ...line, qty: quantity } : line)) };
}

export function changeTallyPrinting(tally: ScanTally, fromId: string, card: Card): ScanTally {
  const from = tally.items.find((line) => line.card.scryfall_id === fromId);
  if (!from || card.scryfall_id === fromId) return tally;
  const target = tally.items.find((line) => line.card.scryfall_id === card.scryfall_id);
  const items = target
    ? tally.items
        .filter((line) => line !== from)
        .map((line) => (line === target ? { ...line, qty: line.qty + from.qty } : line))
    : tally.items.map((line) => (line === from ? { card, qty: line.qty, printingAmbiguous: false } : line));
  return fromId === tally.lastId ? { ...tally, items, lastId: null, misses: 0 } : { ...tally, items };
}

export const tallyTotal = (tally: ScanTally) => tally.items.reduce((sum, line) => sum + line.qty, 0);

export const SCAN_MIN_GAP_MS = 80;
export const SCAN_IDLE_MAX = 8;

/** The pause after a frame, from the count of frames in a row that found nothing. */
export function scanPause(gapMs: number, idle: number): number {
  return Math.min(gapMs, SCAN_MIN_GAP_MS + (idle * (gapMs - SCAN_MIN_GAP_MS)) / SCAN_IDLE_MAX);
}
