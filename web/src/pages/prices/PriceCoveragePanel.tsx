// Per game: how many printings have their own price, how many show one
// borrowed from another printing of the card, how many have none, and which
// sets hold the gap.

import { useEffect, useState } from 'react';
import { errorText } from '../../host/bridge';
import { priceCoverage } from '../../host/commands';
import type { PriceCoverage } from '../../host/types';
import { formatCount } from '../../lib/formatting';
import { Spinner } from '../../ui/kit';
import { coverageShares, gameDisplayName } from './figures';

const ESTIMATED_TIP =
  'No price for this exact printing, so the cheapest priced printing of the same card is shown instead. Fetching TCGplayer prices replaces most of these with real ones.';
const UNPRICED_TIP = 'No price anywhere for this card — usually a digital-only printing, which has no paper market at all.';

function GameCoverage(props: { entry: PriceCoverage; open: boolean; onToggle: () => void }) {
  const { entry, open, onToggle } = props;
  const s = coverageShares(entry);
  return (
    <div data-testid={`coverage-${entry.game}`} className="rounded-lg border border-surface-border/60 bg-surface-panel2/40 p-3">
      <div className="flex items-baseline justify-between gap-3">
        <span className="text-sm font-semibold">{gameDisplayName(entry.game)}</span>
        <span className="text-xs font-medium tabular-nums text-surface-muted">{s.total.toFixed(1)}% priced</span>
      </div>
      <div className="mt-2 flex h-1.5 overflow-hidden rounded-full bg-surface-border/60">
        <div data-part="real" className="h-full bg-prism" style={{ width: `${s.real}%` }} />
        <div
          data-part="estimated"
          className="h-full bg-prism/35"
          style={{ width: `${s.total - s.real}%` }}
          title="Estimated from another printing of the same card"
        />
      </div>
      <div className="mt-2 flex flex-wrap gap-x-3 gap-y-1 text-xs tabular-nums">
        <span>{formatCount(entry.priced)} real</span>
        {s.estimated > 0 && (
          <span className="text-amber-300" title={ESTIMATED_TIP}>
            {formatCount(s.estimated)} estimated
          </span>
        )}
        {s.unpriced > 0 && (
          <span className="text-surface-muted" title={UNPRICED_TIP}>
            {formatCount(s.unpriced)} unpriced
          </span>
        )}
      </div>
      <div className="mt-1.5 flex items-center gap-2 text-2xs text-surface-faint">
        <span>
          {formatCount(entry.printings)} printings
          {entry.captured_at ? ` · updated ${entry.captured_at.slice(0, 10)}` : ''}
        </span>
        {entry.worst_sets.length > 0 && (
          <button type="button" className="font-medium text-prism hover:underline" onClick={onToggle} aria-expanded={open}>
            {open ? 'hide' : "what's missing?"}
          </button>
        )}
      </div>
      {open && (
        <div className="mt-2 border-t border-surface-border/60 pt-2 text-xs">
          <p className="text-surface-muted">
            Sets contributing most of the gap. Digital-only sets have no paper price at all, so a low number here is
            often correct rather than a fault.
          </p>
          <ul className="mt-1.5 grid gap-0.5">
            {entry.worst_sets.map((set) => (
              <li key={`${set.set_code}|${set.set_name}`} className="flex justify-between gap-3">
                <span className="truncate">{[set.set_code, set.set_name].join(' · ')}</span>
                <span className="shrink-0 tabular-nums text-surface-muted">{formatCount(set.unpriced)}</span>
              </li>
            ))}
          </ul>
        </div>
      )}
    </div>
  );
}

export function PriceCoveragePanel() {
  const [list, setList] = useState<PriceCoverage[] | null>(null);
  const [error, setError] = useState('');
  const [open, setOpen] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    priceCoverage().then(
      (l) => live && setList(l),
      (err) => live && setError(errorText(err)),
    );
    return () => {
      live = false;
    };
  }, []);

  if (error) return <p className="mt-3 text-xs text-amber-300">Couldn't measure price coverage: {error}</p>;
  if (!list) return <Spinner className="mt-3" />;
  if (list.length === 0) {
    return <p className="mt-3 text-xs text-surface-muted">No card data synced yet, so there's nothing to price.</p>;
  }
  return (
    <div className="mt-3 grid gap-2.5 sm:grid-cols-2">
      {list.map((entry) => (
        <GameCoverage
          key={entry.game}
          entry={entry}
          open={open === entry.game}
          onToggle={() => setOpen(open === entry.game ? null : entry.game)}
        />
      ))}
    </div>
  );
}
