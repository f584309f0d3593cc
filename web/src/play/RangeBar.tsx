// A win rate's 95 % range drawn as a bar over a 0–100 track marked at 50 %.

import type { RecordBucket } from '../host/types';
import type { RecordSummary } from './matchFormat';

export function RangeBar(props: { bucket: Pick<RecordBucket, 'low' | 'high'>; summary: RecordSummary; className?: string }) {
  const low = props.bucket.low ?? 0;
  const high = props.bucket.high ?? 100;
  const width = Math.max(1, high - low);
  const left = Math.min(low, 100 - width);
  const { rate, range, sample } = props.summary;
  return (
    <div
      role="img"
      aria-label={`Win rate ${rate}, 95% confidence range ${range}, from ${sample}`}
      className={`relative h-2 rounded-full bg-surface-panel2 ring-1 ring-inset ring-surface-border/70 ${props.className ?? ''}`}
    >
      <div
        className="absolute inset-y-0 rounded-full bg-gradient-to-r from-prism/70 to-halo/80"
        style={{ left: `${left}%`, width: `${width}%` }}
      />
      <div className="absolute -inset-y-0.5 left-1/2 w-px bg-surface-text/50" />
    </div>
  );
}
