// The deck's description as its primer: written in a small Markdown dialect
// and previewed through the interface's own renderer.

import { useMemo, useState, type MouseEvent } from 'react';
import { errorText } from '../../host/bridge';
import { updateDeck } from '../../host/commands';
import { renderMarkdown } from '../../lib/markdown';
import { Modal, openExternal } from '../../ui/kit';
import { toast } from '../../ui/toast';

const PLACEHOLDER = ['## Strategy', 'What the deck wants to do…', '', '## Key cards', '- Card — why it matters', '', '## Sideboard guide', '…'].join('\n');

export function PrimerDialog(props: { deckId: number; description: string | null; reload: () => Promise<void>; onClose: () => void }) {
  const original = props.description ?? '';
  const [text, setText] = useState(original);
  const [mode, setMode] = useState<'edit' | 'preview'>(original.trim() ? 'preview' : 'edit');
  const [saving, setSaving] = useState(false);
  const html = useMemo(() => renderMarkdown(text), [text]);
  const dirty = text !== original;

  const save = async () => {
    setSaving(true);
    try {
      await updateDeck({ deck_id: props.deckId, description: text, name: null, format: null });
      toast('Primer saved.');
      await props.reload();
      props.onClose();
    } catch (e) {
      toast(errorText(e), 'error');
      setSaving(false);
    }
  };

  // Links carry their address in data-href; it opens outside, never in here.
  const followLink = (e: MouseEvent) => {
    const link = (e.target as HTMLElement).closest('a[data-href]');
    if (!link) return;
    e.preventDefault();
    void openExternal(link.getAttribute('data-href')!).catch(() => undefined);
  };

  return (
    <Modal open onClose={props.onClose} title="Deck primer" wide>
      <div className="space-y-3">
        <div className="flex items-center justify-between gap-3">
          <div className="flex overflow-hidden rounded-md border border-surface-border text-xs" role="group" aria-label="Primer mode">
            {(['edit', 'preview'] as const).map((m) => (
              <button
                key={m}
                type="button"
                aria-pressed={mode === m}
                className={`px-3 py-1 capitalize ${mode === m ? 'bg-prism/20 text-prism' : 'hover:bg-surface-hover'}`}
                onClick={() => setMode(m)}
              >
                {m}
              </button>
            ))}
          </div>
          <span className="text-2xs text-surface-muted">Markdown: # heading · **bold** · *italic* · - list · [link](https://…)</span>
        </div>
        {mode === 'edit' ? (
          <textarea
            className="input min-h-80 font-mono text-sm"
            aria-label="Primer text"
            autoFocus
            placeholder={PLACEHOLDER}
            value={text}
            onChange={(e) => setText(e.target.value)}
          />
        ) : text.trim() ? (
          <div
            className="primer-body selectable max-h-[55vh] min-h-40 overflow-y-auto"
            data-testid="primer-preview"
            onClick={followLink}
            // The renderer escapes the text before adding its own markup.
            dangerouslySetInnerHTML={{ __html: html }}
          />
        ) : (
          <p className="py-10 text-center text-sm text-surface-muted">Nothing written yet — switch to Edit to start your primer.</p>
        )}
        <div className="flex justify-end gap-2">
          <button type="button" className="btn-ghost" onClick={props.onClose}>
            Close
          </button>
          <button type="button" className="btn-primary" disabled={saving || !dirty} onClick={() => void save()}>
            {saving ? 'Saving…' : 'Save'}
          </button>
        </div>
      </div>
    </Modal>
  );
}
