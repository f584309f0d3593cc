// How much of each set the user owns, filtered and sorted on the page.

import { useEffect, useMemo, useState } from 'react';
import { errorText } from '../../host/bridge';
import { setCompletion } from '../../host/commands';
import type { SetCompletion } from '../../host/types';
import { formatCount, formatPrice } from '../../lib/formatting';
import { Panel, Spinner } from '../../ui/kit';
import { arrangeSets, completionPercent, completionRatio, SET_SORTS, type SetSort } from '../prices/figures';

export function SetCompletionPanel() {
  const [sets, setSets] = useState<SetCompletion[] | null>(null);
  const [error, setError] = useState('');
  const [filter, setFilter] = useState('');
  const [sort, setSort] = useState<SetSort>('completion');

  useEffect(() => {
    let live = true;
    setCompletion().then(
      (s) => live && setSets(s),
      (err) => live && setError(errorText(err)),
    );
    return () => {
      live = false;
    };
  }, []);

  const shown = useMemo(() => (sets ? arrangeSets(sets, filter, sort) : []), [sets, filter, sort]);
  return (
    <Panel
      title="Set Completion"
      action={
        <>
          <input
            className="input h-8 w-44 text-xs"
            placeholder="Filter sets…"
            aria-label="Filter sets"
            value={filter}
            onChange={(e) => setFilter(e.target.value)}
          />
          <select
            className="input h-8 w-32 text-xs"
            aria-label="Sort sets"
            value={sort}
            onChange={(e) => setSort(e.target.value as SetSort)}
          >
            {SET_SORTS.map((s) => (
              <option key={s.value} value={s.value}>
                {s.label}
              </option>
            ))}
          </select>
        </>
      }
    >
      {error ? (
        <p className="text-sm text-red-300">{error}</p>
      ) : !sets ? (
        <Spinner label="Calculating set completion…" />
      ) : shown.length === 0 ? (
        <p className="text-sm text-surface-muted">No sets match — add cards to your collection to track set completion.</p>
      ) : (
        <ul className="-mx-1 grid max-h-[520px] gap-1 overflow-y-auto px-1">
          {shown.map((s) => {
            const pct = completionPercent(s);
            const complete = completionRatio(s) >= 1;
            return (
              <li key={s.code} data-testid="set-row" className="grid grid-cols-[4rem_1fr_auto] items-center gap-x-3 gap-y-1 py-1.5 text-sm">
                <span className="font-mono text-xs uppercase text-surface-muted">{s.code}</span>
                <span className="min-w-0 truncate font-medium">{s.name}</span>
                <span className="text-right text-xs tabular-nums text-surface-muted">
                  {formatCount(s.owned)}/{formatCount(s.total)} · {formatPrice(s.value_owned)}
                </span>
                <span />
                <span className="h-1.5 overflow-hidden rounded-full bg-surface-border/50">
                  <span
                    className={`block h-full rounded-full ${complete ? 'bg-emerald-400' : 'bg-prism'}`}
                    style={{ width: `${Math.min(100, pct)}%` }}
                  />
                </span>
                <span className={`text-right text-xs font-semibold tabular-nums ${complete ? 'text-emerald-400' : ''}`}>
                  {pct}%
                </span>
              </li>
            );
          })}
        </ul>
      )}
    </Panel>
  );
}
