// Bulk rewrites of a deck done by the host: every card to a preferred
// printing, and the basic lands rebalanced to the deck's coloured pips.
// Neither is undoable from the editor; both end with a full reload.

import { useState } from 'react';
import { errorText } from '../../host/bridge';
import { optimizeDeckBasics, optimizeDeckPrintings } from '../../host/commands';
import { formatPrice } from '../../lib/formatting';
import { Modal } from '../../ui/kit';
import { confirmDialog, toast } from '../../ui/toast';
import type { DeckRefresh } from './DeckVersions';

export const PRINTING_CRITERIA = [
  { key: 'cheapest', label: 'Cheapest' },
  { key: 'most_expensive', label: 'Most expensive' },
  { key: 'oldest', label: 'Oldest' },
  { key: 'newest', label: 'Newest' },
] as const;
export type PrintingCriterion = (typeof PRINTING_CRITERIA)[number]['key'];

export const isPriceCriterion = (c: PrintingCriterion) => c === 'cheapest' || c === 'most_expensive';

export function printingsDescription(criterion: PrintingCriterion, limitToCollection: boolean, skipUnpriced: boolean): string {
  const label = PRINTING_CRITERIA.find((c) => c.key === criterion)!.label.toLowerCase();
  let text = `Every card is swapped to the ${label} available printing of the same card`;
  if (limitToCollection) text += ' that you already own';
  if (isPriceCriterion(criterion)) {
    text += skipUnpriced ? ', ignoring printings with no price or $0 (usually data gaps)' : ', allowing $0 / unpriced printings';
  }
  return `${text}. Card choices and quantities don't change — only which printing is used.`;
}

export interface PrintingSwapResult {
  swapped: number;
  value_before: number;
  value_after: number;
}

export function swapToast(r: PrintingSwapResult): string {
  if (r.swapped === 0) return 'Already optimal — nothing to swap.';
  const difference = r.value_after - r.value_before;
  // Compared in cents, so a difference that prints as 0.00 carries no sign.
  const cents = Math.round(difference * 100);
  const sign = cents > 0 ? '+' : cents < 0 ? '−' : '';
  return `Swapped ${r.swapped} ${r.swapped === 1 ? 'printing' : 'printings'} · ${formatPrice(r.value_before)} → ${formatPrice(r.value_after)} (${sign}${formatPrice(Math.abs(difference))})`;
}

export interface BasicsResult {
  changed: boolean;
  total: number;
  counts: [string, number][];
}

export function basicsToast(r: BasicsResult): string {
  if (!r.changed) return 'Nothing to rebalance — add basic lands and some colored cards first.';
  return `Rebalanced ${r.total} basics → ${r.counts.map(([name, n]) => `${n} ${name}`).join(', ')}`;
}

export async function optimizeBasics(deckId: number, refresh: DeckRefresh): Promise<void> {
  const ok = await confirmDialog({
    title: 'Optimize basic lands',
    body: "Rebalance your basic lands to match the deck's colored pips? The total number of basics stays the same — only the mix of Plains/Island/Swamp/Mountain/Forest changes.",
    confirmLabel: 'Rebalance',
  });
  if (!ok) return;
  try {
    await refresh.flush();
    const r = (await optimizeDeckBasics(deckId)) as unknown as BasicsResult;
    toast(basicsToast(r), r.changed ? 'success' : 'info');
    await refresh.reload();
  } catch (e) {
    toast(errorText(e), 'error');
  }
}

export function OptimizePrintingsDialog(props: { deckId: number; refresh: DeckRefresh; onClose: () => void }) {
  const [criterion, setCriterion] = useState<PrintingCriterion>('cheapest');
  const [limit, setLimit] = useState(false);
  const [skipUnpriced, setSkipUnpriced] = useState(true);
  const [running, setRunning] = useState(false);
  const priced = isPriceCriterion(criterion);

  const run = async () => {
    setRunning(true);
    try {
      await props.refresh.flush();
      const r = (await optimizeDeckPrintings(props.deckId, criterion, limit, priced && skipUnpriced)) as unknown as PrintingSwapResult;
      toast(swapToast(r), r.swapped === 0 ? 'info' : 'success');
      await props.refresh.reload();
      props.onClose();
    } catch (e) {
      toast(errorText(e), 'error');
      setRunning(false);
    }
  };

  return (
    <Modal open onClose={props.onClose} title="Optimize printings">
      <div className="space-y-4 text-sm">
        <label className="flex items-center justify-between gap-3">
          Preferred printing
          <select
            className="input h-8 w-auto py-0"
            value={criterion}
            disabled={running}
            onChange={(e) => setCriterion(e.target.value as PrintingCriterion)}
          >
            {PRINTING_CRITERIA.map((c) => (
              <option key={c.key} value={c.key}>
                {c.label}
              </option>
            ))}
          </select>
        </label>
        <label className="flex items-center gap-2">
          <input type="checkbox" checked={limit} disabled={running} onChange={(e) => setLimit(e.target.checked)} />
          Limit to my collection
        </label>
        {priced && (
          <label className="flex items-center gap-2">
            <input type="checkbox" checked={skipUnpriced} disabled={running} onChange={(e) => setSkipUnpriced(e.target.checked)} />
            Skip $0 / unpriced printings
          </label>
        )}
        <p className="text-surface-muted" data-testid="printing-description">
          {printingsDescription(criterion, limit, skipUnpriced)}
        </p>
        <div className="flex justify-end gap-2">
          <button type="button" className="btn-ghost" disabled={running} onClick={props.onClose}>
            Cancel
          </button>
          <button type="button" className="btn-primary" disabled={running} onClick={() => void run()}>
            {running ? 'Optimizing…' : 'Optimize printings'}
          </button>
        </div>
      </div>
    </Modal>
  );
}
