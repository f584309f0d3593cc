// The words for a win/loss record: the record and sample texts, the rounded
// rate and 95 % range, and a verdict that says whether the range is narrow
// enough to mean anything. The host computes the numbers; this only words them.

import type { RecordBucket } from '../host/types';

export type Verdict = 'none' | 'unclear' | 'ahead' | 'behind' | 'even';

export interface RecordSummary {
  record: string;
  sample: string;
  rate: string | null;
  range: string | null;
  verdict: Verdict;
  verdictLabel: string;
}

/** Nearest whole number, halves up (also for negative halves). */
const roundHalfUp = (x: number) => Math.floor(x + 0.5);

/** A range wider than this many points says nothing yet. */
const UNCLEAR_WIDTH = 40;

type BucketCounts = Pick<RecordBucket, 'wins' | 'losses' | 'draws' | 'total' | 'win_rate' | 'low' | 'high'>;

export function summarizeRecord(bucket: BucketCounts): RecordSummary {
  const record = `${bucket.wins}–${bucket.losses}${bucket.draws > 0 ? `–${bucket.draws}` : ''}`;
  const sample = `${bucket.total} ${bucket.total === 1 ? 'match' : 'matches'}`;
  if (bucket.total === 0 || bucket.win_rate === null) {
    return {
      record,
      sample,
      rate: null,
      range: null,
      verdict: 'none',
      verdictLabel: bucket.total === 0 ? 'No matches yet' : 'No decisive games yet',
    };
  }
  const low = bucket.low ?? 0;
  const high = bucket.high ?? 100;
  const width = high - low;
  let verdict: Verdict;
  let verdictLabel: string;
  if (width > UNCLEAR_WIDTH) [verdict, verdictLabel] = ['unclear', 'Too few matches to tell'];
  else if (low > 50) [verdict, verdictLabel] = ['ahead', 'Consistently winning'];
  else if (high < 50) [verdict, verdictLabel] = ['behind', 'Consistently losing'];
  else [verdict, verdictLabel] = ['even', 'Around even'];
  return {
    record,
    sample,
    rate: `${roundHalfUp(bucket.win_rate)}%`,
    range: `${roundHalfUp(low)}–${roundHalfUp(high)}%`,
    verdict,
    verdictLabel,
  };
}

/** "45m", "1h 05m"; nothing for absent, zero or negative minutes. */
export function formatMinutes(minutes: number | null | undefined): string | undefined {
  if (minutes === null || minutes === undefined || !(minutes > 0)) return undefined;
  const n = roundHalfUp(minutes);
  if (n < 60) return `${n}m`;
  return `${Math.floor(n / 60)}h ${String(n % 60).padStart(2, '0')}m`;
}

export function deckVersionLabel(deckName: string, versionName?: string | null): string {
  return versionName ? `${deckName} — ${versionName}` : deckName;
}

/** The text colour class of a verdict. */
export function verdictTone(verdict: Verdict): string {
  switch (verdict) {
    case 'ahead':
      return 'text-emerald-300';
    case 'behind':
      return 'text-red-300';
    case 'even':
      return 'text-surface-text';
    default:
      return 'text-surface-muted';
  }
}

/**
 * The record with the highest lower bound of its range: the one most surely
 * winning, not the luckiest. Ties go to the earlier record; records without a
 * bound never win.
 */
export function bestByLowerBound<T extends { rate: Pick<RecordBucket, 'low'> }>(records: readonly T[]): T | undefined {
  let best: T | undefined;
  for (const r of records) {
    if (r.rate.low === null) continue;
    if (!best || r.rate.low > (best.rate.low as number)) best = r;
  }
  return best;
}
