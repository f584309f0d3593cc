// How much of the deck the collection already covers: owned copies, what is
// missing and its cost, copies other decks hold, and other printings owned.

import { useEffect, useState } from 'react';
import { errorText } from '../../../host/bridge';
import { deckBuildability } from '../../../host/commands';
import { useDataChanged } from '../../../lib/dataEvents';
import { formatUsd } from '../../../lib/formatting';
import { ErrorBanner, Panel, Spinner } from '../../../ui/kit';

export interface BuildabilityRow {
  name: string;
  oracle_id: string;
  owned: number;
  owned_exact: number;
  owned_other_printing: number;
  committed_elsewhere: number;
  other_decks: number;
  other_deck_names: string | null;
  missing: number;
  cost: number;
}

export interface Buildability {
  total_cards: number;
  owned_cards: number;
  buildable_pct: number;
  missing_count: number;
  missing_cost_usd: number;
  missing_cost_unpriced: number;
  available_pct: number;
  missing: BuildabilityRow[];
  wrong_printing: BuildabilityRow[];
  contested: BuildabilityRow[];
}

const SHOWN_ROWS = 5;
const pctText = (n: number) => `${Math.round(n * 10) / 10}%`;

/** "1 card is" / "3 cards are" style agreement. */
const count = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

export function contestedText(row: BuildabilityRow): string {
  const names = row.other_deck_names ? `: ${row.other_deck_names}` : '';
  return `${row.name} (${row.committed_elsewhere} in ${count(row.other_decks, 'other deck', 'other decks')}${names})`;
}

export function wrongPrintingText(row: BuildabilityRow): string {
  const exact = row.owned_exact > 0 ? `, ${row.owned_exact} of this one` : '';
  return `${row.name} (own ${row.owned_other_printing} of another version${exact})`;
}

export function BuildabilityView({ b }: { b: Buildability }) {
  const [showMissing, setShowMissing] = useState(false);
  if (b.total_cards === 0) return <p className="text-sm text-surface-muted">Add cards to gauge buildability.</p>;
  const complete = b.buildable_pct >= 100;
  const unpriced = b.missing_cost_unpriced;
  return (
    <div className="space-y-3 text-sm" data-testid="buildability">
      <div>
        <div className="flex items-baseline justify-between">
          <span className={complete ? 'font-semibold text-emerald-400' : 'font-semibold'}>Buildable</span>
          <span className={`font-display text-lg font-semibold tabular-nums ${complete ? 'text-emerald-400' : ''}`} data-testid="buildable-pct">
            {pctText(b.buildable_pct)}
          </span>
        </div>
        <div className="mt-1 h-2 overflow-hidden rounded bg-surface-panel2">
          <div className={`h-full ${complete ? 'bg-emerald-500' : 'bg-prism'}`} style={{ width: `${Math.min(100, b.buildable_pct)}%` }} />
        </div>
        <div className="mt-1.5 text-xs text-surface-muted tabular-nums">
          {b.owned_cards} / {b.total_cards} owned
        </div>
        {b.missing_count > 0 && (
          <div className="mt-0.5 text-xs text-surface-muted tabular-nums" data-testid="buildability-missing">
            {b.missing_count} missing · {unpriced > 0 ? 'at least ' : ''}
            {formatUsd(b.missing_cost_usd)}
            {unpriced > 0 && (
              <span
                className="ml-1 underline decoration-dotted"
                title={unpriced === 1 ? `${unpriced} missing card has no price, so it is not counted here.` : `${unpriced} missing cards have no price, so they are not counted here.`}
              >
                ({unpriced} unpriced)
              </span>
            )}
          </div>
        )}
      </div>
      {b.contested.length > 0 && (
        <div className="rounded-lg border border-amber-400/40 bg-amber-400/10 p-2.5 text-xs text-amber-200" data-testid="buildability-contested">
          <p className="font-medium">
            {pctText(b.available_pct)} ready to sleeve — {count(b.contested.length, 'card is', 'cards are')} in another deck.
          </p>
          <ul className="mt-1 space-y-0.5">
            {b.contested.slice(0, SHOWN_ROWS).map((r) => (
              <li key={r.oracle_id} title={r.other_deck_names ?? undefined}>
                {contestedText(r)}
              </li>
            ))}
          </ul>
        </div>
      )}
      {b.wrong_printing.length > 0 && (
        <div className="text-xs text-surface-muted">
          <p className="font-medium text-surface-text">{count(b.wrong_printing.length, 'card', 'cards')} owned in a different printing</p>
          <ul className="mt-1 space-y-0.5">
            {b.wrong_printing.slice(0, SHOWN_ROWS).map((r) => (
              <li key={r.oracle_id}>{wrongPrintingText(r)}</li>
            ))}
          </ul>
        </div>
      )}
      {b.missing_count > 0 ? (
        <div>
          <button type="button" className="btn-ghost px-2 py-1 text-xs" aria-expanded={showMissing} onClick={() => setShowMissing((s) => !s)}>
            {showMissing ? 'Hide missing cards' : 'Show missing cards'}
          </button>
          {showMissing && (
            <ul className="mt-2 max-h-64 space-y-1 overflow-y-auto pr-1 text-xs" data-testid="buildability-missing-list">
              {b.missing.map((r) => (
                <li key={r.oracle_id} className="flex justify-between gap-2">
                  <span className="min-w-0 truncate">
                    {r.missing > 1 ? `${r.missing}× ` : ''}
                    {r.name}
                    {r.owned > 0 && <span className="text-surface-muted"> (own {r.owned})</span>}
                  </span>
                  <span className="shrink-0 tabular-nums text-surface-muted">{formatUsd(r.cost)}</span>
                </li>
              ))}
            </ul>
          )}
        </div>
      ) : (
        <p className="text-xs text-emerald-400">You own every card in this deck. ✓</p>
      )}
    </div>
  );
}

/** Measures the deck against the collection, again whenever `version` (the deck's change stamp) moves. */
export function BuildabilityPanel(props: { deckId: number; version: string }) {
  const [state, setState] = useState<{ data?: Buildability; error?: string }>({});
  // Cards collected elsewhere (the add dialog, the card detail) change the measure too.
  const [collected, setCollected] = useState(0);
  useDataChanged('collection', () => setCollected((n) => n + 1));
  useEffect(() => {
    let current = true;
    deckBuildability(props.deckId)
      .then((data) => current && setState({ data: data as unknown as Buildability }))
      .catch((e) => current && setState({ error: errorText(e) }));
    return () => {
      current = false;
    };
  }, [props.deckId, props.version, collected]);
  return (
    <Panel title="From Your Collection">
      {state.error ? (
        <ErrorBanner error={state.error} />
      ) : state.data ? (
        <BuildabilityView b={state.data} />
      ) : (
        <Spinner label="Checking your collection…" />
      )}
    </Panel>
  );
}
