// Cards per group as clickable bars; a click focuses the deck on that group.

import { useState } from 'react';
import type { DeckCard } from '../../../host/types';
import { deckGroupModes, groupDeckEntries } from '../../../lib/deckGrouping';
import { Panel } from '../../../ui/kit';

export const QUANTITY_MODES = deckGroupModes.filter((m) => m.key !== 'none' && m.key !== 'price');

export interface DeckFocus {
  mode: string;
  label: string;
}

/** Groups with their summed quantities, largest first; equal counts keep the grouping order. */
export function quantityGroups(rows: readonly DeckCard[], mode: string, mainOnly: boolean): { label: string; count: number }[] {
  const shown = mainOnly ? rows.filter((r) => r.category === 'mainboard' || r.category === 'commander') : rows;
  return groupDeckEntries(shown, mode, 'mv')
    .map((g) => ({ label: g.label || '—', count: g.entries.reduce((sum, r) => sum + r.quantity, 0) }))
    .filter((g) => g.count > 0)
    .sort((a, b) => b.count - a.count);
}

/** The rows of the focused group, grouping the whole deck as the editor sorts it. */
export function focusedRows(rows: readonly DeckCard[], focus: DeckFocus, sort: string): Set<DeckCard> {
  const group = groupDeckEntries(rows, focus.mode, sort).find((g) => (g.label || '—') === focus.label);
  return new Set(group?.entries ?? []);
}

export function DeckQuantityChart(props: { rows: readonly DeckCard[]; focus?: DeckFocus; onFocus: (mode: string, label: string) => void }) {
  const [mode, setMode] = useState<string>('category');
  const [mainOnly, setMainOnly] = useState(false);
  const groups = quantityGroups(props.rows, mode, mainOnly);
  const total = groups.reduce((sum, g) => sum + g.count, 0);
  const largest = Math.max(1, ...groups.map((g) => g.count));
  const modeLabel = QUANTITY_MODES.find((m) => m.key === mode)?.label ?? mode;
  return (
    <Panel title={`Quantity of ${modeLabel}`}>
      <div className="flex flex-wrap items-center gap-2 text-xs">
        <select className="input h-7 w-auto py-0 pl-2 pr-1 text-xs" aria-label="Quantity by" value={mode} onChange={(e) => setMode(e.target.value)}>
          {QUANTITY_MODES.map((m) => (
            <option key={m.key} value={m.key}>
              {m.label}
            </option>
          ))}
        </select>
        <label className="flex items-center gap-1.5 text-surface-muted">
          <input type="checkbox" checked={mainOnly} onChange={(e) => setMainOnly(e.target.checked)} />
          Main deck only
        </label>
        <span className="ml-auto tabular-nums text-surface-muted">{total} cards</span>
      </div>
      {groups.length === 0 ? (
        <p className="mt-3 text-sm text-surface-muted">No cards yet.</p>
      ) : (
        <div className="mt-3 space-y-1" data-testid="quantity-chart">
          {groups.map((g) => {
            const focused = props.focus?.mode === mode && props.focus.label === g.label;
            return (
              <button
                key={g.label}
                type="button"
                title={`${g.label} — click to focus the deck`}
                aria-pressed={focused}
                data-label={g.label}
                className={`block w-full rounded-md px-1.5 py-1 text-left text-xs ${focused ? 'bg-prism/15 ring-1 ring-prism/60' : 'hover:bg-surface-hover'}`}
                onClick={() => props.onFocus(mode, g.label)}
              >
                <div className="flex justify-between gap-2">
                  <span className="truncate">{g.label}</span>
                  <span className="shrink-0 tabular-nums text-surface-muted">
                    {g.count} · {Math.round((g.count / total) * 100)}%
                  </span>
                </div>
                <div className="mt-0.5 h-1.5 overflow-hidden rounded bg-surface-panel2">
                  <div className={`h-full ${focused ? 'bg-prism' : 'bg-prism/60'}`} style={{ width: `${(g.count / largest) * 100}%` }} />
                </div>
              </button>
            );
          })}
        </div>
      )}
    </Panel>
  );
}
