// Fast entry by set code and collector number: the set stays, the number
// clears after each card, and Enter adds one copy.

import { useEffect, useRef, useState } from 'react';
import { errorText } from '../../host/bridge';
import { addCollectionItem, findBySetNumber } from '../../host/commands';
import type { Card } from '../../host/types';
import { formatPrice } from '../../lib/formatting';
import { CardImage } from '../../ui/CardImage';
import { Modal } from '../../ui/kit';
import { toast } from '../../ui/toast';

export interface QuickAddDialogProps {
  open: boolean;
  onClose: () => void;
  game: string;
  onAdded: () => void;
}

export function QuickAddDialog({ open, onClose, game, onAdded }: QuickAddDialogProps) {
  const [setCode, setSetCode] = useState('');
  const [number, setNumber] = useState('');
  const [busy, setBusy] = useState(false);
  const [last, setLast] = useState<Card | null>(null);
  const [added, setAdded] = useState(0);
  const numberField = useRef<HTMLInputElement>(null);
  const running = useRef(false);

  useEffect(() => {
    if (!open) return;
    // A field already reached (a quick click or a test) keeps its focus: moved away, the rest of the typing would
    // land in the number.
    const frame = requestAnimationFrame(() => {
      const field = numberField.current;
      if (field && !field.form?.contains(document.activeElement)) field.focus();
    });
    return () => cancelAnimationFrame(frame);
  }, [open]);

  const submit = async () => {
    const set = setCode.trim();
    const num = number.trim();
    if (!set || !num || running.current) return;
    running.current = true;
    setBusy(true);
    try {
      // Only the active game's printings: "MH3 129" must never add another game's card.
      const card = await findBySetNumber(set, num, game);
      if (!card) {
        toast(`No card at ${set.toUpperCase()} #${num}`, 'error');
      } else {
        await addCollectionItem({ scryfall_id: card.scryfall_id, quantity: 1, purchase_price: card.usd });
        setLast(card);
        setAdded((k) => k + 1);
        onAdded();
      }
    } catch (err) {
      toast(errorText(err), 'error');
    } finally {
      running.current = false;
      setBusy(false);
      setNumber('');
      requestAnimationFrame(() => numberField.current?.focus());
    }
  };

  return (
    <Modal open={open} onClose={onClose} title="Quick add to collection">
      <form
        className="flex flex-col gap-4"
        onSubmit={(e) => {
          e.preventDefault();
          submit();
        }}
      >
        <p className="text-sm leading-relaxed text-surface-muted">
          Enter a set code and collector number, then press Enter to add one copy. The set code stays set for fast repeated
          entry.
        </p>
        <div className="grid grid-cols-[7rem_minmax(0,1fr)_auto] items-end gap-2.5">
          <label className="flex flex-col gap-1 text-2xs uppercase tracking-wider text-surface-faint">
            Set
            <input
              className="input uppercase"
              placeholder="e.g. MH3"
              value={setCode}
              onChange={(e) => setSetCode(e.target.value)}
              aria-label="Set"
              autoComplete="off"
            />
          </label>
          <label className="flex flex-col gap-1 text-2xs uppercase tracking-wider text-surface-faint">
            Collector #
            <input
              ref={numberField}
              className="input"
              placeholder="e.g. 129"
              value={number}
              onChange={(e) => setNumber(e.target.value)}
              aria-label="Collector #"
              autoComplete="off"
            />
          </label>
          <button type="submit" className="btn-primary" disabled={busy}>
            Add
          </button>
        </div>
        {last && (
          <div className="flex items-center gap-3 rounded-lg border border-emerald-500/30 bg-emerald-500/5 p-2.5" data-testid="quick-add-last">
            <CardImage card={last} size="small" className="w-12 shrink-0" />
            <div className="min-w-0 flex-1">
              <div className="truncate font-medium">{last.name}</div>
              <div className="text-xs text-surface-muted">
                {(last.set_code ?? '').toUpperCase()} #{last.collector_number} · {formatPrice(last.usd)}
              </div>
            </div>
            <span className="text-sm font-medium text-emerald-300">✓ added</span>
          </div>
        )}
        {added > 0 && (
          <p className="text-xs text-surface-muted">
            Added {added} {added === 1 ? 'card' : 'cards'} this session.
          </p>
        )}
      </form>
    </Modal>
  );
}
