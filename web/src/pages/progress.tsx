// The progress of a card-data job as the setup screen and the settings show it.

import { useEffect, useState } from 'react';
import { onHostEvent } from '../host/plugins';
import type { SyncProgress } from '../host/types';
import { formatCount } from '../lib/formatting';

export function progressPercent(p: SyncProgress | null | undefined): number | null {
  if (!p || !(p.total > 0)) return null;
  return Math.min(100, Math.round((p.processed / p.total) * 100));
}

export const capitalise = (s: string) => (s ? s.charAt(0).toUpperCase() + s.slice(1) : s);

/** The left text, right text and bar width (percent) of a job's progress. */
export function progressView(p: SyncProgress | null | undefined) {
  const pct = progressPercent(p);
  const importing = p?.phase === 'import';
  return {
    phase: p ? capitalise(p.phase) : 'starting',
    right: importing ? `${formatCount(p?.processed)} cards` : pct !== null ? `${pct}%` : '',
    width: pct !== null ? pct : importing ? 100 : 15,
  };
}

export function ProgressBlock(props: { progress: SyncProgress | null; compact?: boolean; countOnly?: boolean }) {
  const view = progressView(props.progress);
  const right =
    props.countOnly && props.progress?.phase === 'import' ? formatCount(props.progress.processed) : view.right;
  return (
    <div className="w-full" data-testid="sync-progress">
      <div className="flex items-center justify-between text-xs">
        <span className="font-medium text-surface-text" data-testid="sync-phase">
          {view.phase}
        </span>
        <span className="tabular-nums text-surface-muted" data-testid="sync-count">
          {right}
        </span>
      </div>
      <div className={`mt-1.5 overflow-hidden rounded-full bg-surface-panel2 ${props.compact ? 'h-1.5' : 'h-2'}`}>
        <div
          className="h-full rounded-full bg-holo transition-[width] duration-300"
          style={{ width: `${view.width}%` }}
          data-testid="sync-bar"
        />
      </div>
      {!props.compact && (
        <p className="mt-2 truncate text-xs text-surface-muted" data-testid="sync-message">
          {props.progress?.message || 'Working…'}
        </p>
      )}
    </div>
  );
}

/**
 * The latest `sync://progress` payload while the component is mounted, and a
 * way to clear it when a new job starts. A failed subscription is ignored.
 */
export function useSyncProgress(): [SyncProgress | null, (p: SyncProgress | null) => void] {
  const [progress, setProgress] = useState<SyncProgress | null>(null);
  useEffect(() => {
    let unlisten: (() => void) | undefined;
    let gone = false;
    onHostEvent('sync://progress', (e) => setProgress(e.payload)).then(
      (stop) => (gone ? stop() : (unlisten = stop)),
      () => {},
    );
    return () => {
      gone = true;
      unlisten?.();
    };
  }, []);
  return [progress, setProgress];
}
