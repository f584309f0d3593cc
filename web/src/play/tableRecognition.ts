// Cards held up to the table camera become cards on the own battlefield once
// three of the last five frames agree. The same card is never added twice in a
// row: another card must land on the board in between.

import type { Card } from '../host/types';
import { HASH_BITS, HASH_MAX_DISTANCE, HASH_MIN_MARGIN } from '../scan/cardHash';
import { MIN_BAND_CONTRAST, MIN_BAND_SHARPNESS, type FrameDiagnostics, type FrameResult } from '../scan/recognize';
import { VOTES_NEEDED, addVote, clearVotes, voteLeader, voteWinner, type VoteWindow } from '../scan/scanTally';

export interface TableVotes {
  votes: VoteWindow;
  /** Cards seen, by printing id. */
  seen: Record<string, Card>;
  /** Name of the last card added from the camera. */
  lastAdded: string;
}

export const emptyTableVotes = (): TableVotes => ({ votes: clearVotes(), seen: {}, lastAdded: '' });

export interface VoteStep {
  state: TableVotes;
  /** The card to lay on the board, when the vote was won. */
  add: { card: Card; tapped: boolean } | null;
  /** "Name (n/3)" while a card leads without winning. */
  leader: string | null;
}

export function castTableVote(state: TableVotes, result: FrameResult): VoteStep {
  const first = result.matches[0] ?? null;
  const vote = first && first.name !== state.lastAdded ? first.scryfall_id : null;
  const seen = first ? { ...state.seen, [first.scryfall_id]: first } : state.seen;
  const votes = addVote(state.votes, vote);
  const winner = voteWinner(votes);
  if (winner === null) {
    const lead = voteLeader(votes);
    const card = lead ? seen[lead.id] : undefined;
    return {
      state: { ...state, votes, seen },
      add: null,
      leader: lead && card ? `${card.name} (${lead.votes}/${VOTES_NEEDED})` : null,
    };
  }
  const card = seen[winner];
  return { state: { votes: clearVotes(), seen, lastAdded: card.name }, add: { card, tapped: result.tapped }, leader: null };
}

/** What the last frame gave, for the status line. */
export function lastReadText(result: FrameResult): string {
  const n = result.matches.length;
  let text = `Last read: ${result.text ? `"${result.text}"` : '—'}`;
  if (result.text) text += ` · ${Math.round(result.confidence)}% conf`;
  text += ` · ${n} ${n === 1 ? 'match' : 'matches'}`;
  if (result.text && n === 0) text += " — text read but no card matched (is this game's database synced?)";
  else if (!result.text && result.diag.skipped)
    text += ` — ${
      result.diag.skipped === 'contrast'
        ? 'frame too flat to hold a card (dark room, or nothing in the guide)'
        : 'frame too blurry or empty to read'
    }`;
  return text;
}

export const STRIP_GOOD_PX = 28;
export const STRIP_FAIR_PX = 16;

/** Good, fair or poor for a name strip of size "W×H". */
export function stripQuality(bandPx: string | undefined): 'good' | 'fair' | 'poor' {
  const height = Number((bandPx ?? '').split('\u00d7')[1]);
  if (!(height >= STRIP_FAIR_PX)) return 'poor';
  return height >= STRIP_GOOD_PX ? 'good' : 'fair';
}

/** The picture-match line of the diagnostics, or null when no picture was matched. */
export function pictureMatchText(diag: FrameDiagnostics): string | null {
  const h = diag.hash;
  if (!h) return null;
  let text = h.rejected
    ? `no picture match — closest "${h.name}" at ${h.distance}/${HASH_BITS}`
    : `matched by picture · ${h.distance}/${HASH_BITS} off`;
  text += `, wins by ${h.margin}`;
  if (!h.rejected && h.orient !== 0) text += ` · card is ${Math.abs(h.orient) === 180 ? 'upside down' : 'sideways'} to the camera`;
  if (h.rejected === 'distance') text += ` (needs ≤${HASH_MAX_DISTANCE})`;
  if (h.rejected === 'margin') text += ` (needs ≥${HASH_MIN_MARGIN})`;
  return text;
}

export const THRESHOLDS = { contrast: MIN_BAND_CONTRAST, sharpness: MIN_BAND_SHARPNESS };
