// The dialog in which a pasted card list goes into the collection or the
// wishlist. The page passes the import; the dialog shows what was added and
// which names matched no card, and stays open so the result can be read;
// only the lines still to fix stay in the text.

import { useState } from 'react';
import { errorText } from '../host/bridge';
import type { ImportCounts } from '../host/types';
import { unmatchedLines } from '../lib/cardListText';
import { Modal } from './kit';
import { toast } from './toast';

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

export interface ImportListModalProps {
  open: boolean;
  onClose: () => void;
  title: string;
  destination: string;
  onImport: (text: string) => Promise<ImportCounts>;
  onDone?: () => void;
}

export function ImportListModal({ open, onClose, title, destination, onImport, onDone }: ImportListModalProps) {
  const [text, setText] = useState('');
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<ImportCounts | null>(null);

  const close = () => {
    setText('');
    setResult(null);
    onClose();
  };

  const run = async () => {
    if (!text.trim() || busy) return;
    setBusy(true);
    try {
      const counts = await onImport(text);
      setResult(counts);
      // What went in leaves the text, so pressing Import again adds only the lines fixed since.
      setText(unmatchedLines(text, counts.unmatched));
      if (counts.imported > 0) {
        toast(`Added ${plural(counts.imported, 'card')}`);
        onDone?.();
      }
    } catch (err) {
      toast(errorText(err), 'error');
    } finally {
      setBusy(false);
    }
  };

  return (
    <Modal open={open} onClose={close} title={title} wide>
      <div className="flex flex-col gap-3">
        <p className="text-sm text-surface-muted">
          Paste one card per line. Quantities are optional — <code className="chip font-mono">4 Lightning Bolt</code>,{' '}
          <code className="chip font-mono">1x Sol Ring</code>, or just <code className="chip font-mono">Counterspell</code> all
          work.
        </p>
        <textarea
          className="input min-h-[180px] resize-y font-mono text-xs leading-relaxed"
          autoFocus
          value={text}
          placeholder={'4 Lightning Bolt\n2 Counterspell\nSol Ring'}
          onChange={(e) => setText(e.target.value)}
          aria-label="Card list"
          spellCheck={false}
        />
        {result && (
          <div className="rounded-lg border border-surface-border bg-surface-panel2/60 p-3 text-sm" data-testid="import-result">
            <div className="font-medium text-emerald-300">
              ✓ Added {plural(result.imported, 'card')} to your {destination}.
            </div>
            {result.unmatched.length > 0 && (
              <>
                <div className="mt-2 text-surface-muted">
                  {plural(result.unmatched.length, 'name')} didn't match a card (check spelling or sync your card database):
                </div>
                <div className="selectable mt-1.5 max-h-28 overflow-y-auto rounded-md border border-surface-border/70 bg-surface-bg/40 p-2 text-xs text-amber-200">
                  {result.unmatched.join(', ')}
                </div>
              </>
            )}
          </div>
        )}
        <div className="flex justify-end gap-2 pt-1">
          <button type="button" className="btn-ghost" onClick={close}>
            {result ? 'Done' : 'Cancel'}
          </button>
          <button type="button" className="btn-primary" disabled={busy || !text.trim()} onClick={run}>
            {busy ? 'Importing…' : 'Import'}
          </button>
        </div>
      </div>
    </Modal>
  );
}
