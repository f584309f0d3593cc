// Drops onto the window: a CSV file goes straight into the collection; a card
// list, a list file or an Archidekt or Moxfield deck link opens a dialog that
// makes it a new deck or adds it to the collection.

import { useEffect, useRef, useState } from 'react';
import { useNavigate } from 'react-router';
import { errorText } from '../host/bridge';
import {
  fetchDeckFromUrl,
  importCollectionCsvText,
  importCollectionList,
  importDeck,
  listSupportedGames,
} from '../host/commands';
import { unmatchedLines } from '../lib/cardListText';
import { unreadableRowsText } from '../lib/csvImport';
import { notifyDataChanged } from '../lib/dataEvents';
import { DEFAULT_FORMATS, Modal } from '../ui/kit';
import { toast } from '../ui/toast';
import {
  acceptsDrag,
  collectionAddedText,
  countLines,
  csvImportedText,
  deckImportedText,
  DEFAULT_DECK_NAME,
  droppedLinesText,
  formatChoice,
  isCsvName,
  isDeckLink,
  nameFromFile,
  unmatchedText,
} from './drops';

interface Pending {
  text: string;
  name?: string;
  format?: string;
}

export interface ImportDroppedListModalProps {
  text: string;
  suggestedName?: string;
  suggestedFormat?: string;
  onClose: () => void;
}

export function ImportDroppedListModal({ text: dropped, suggestedName, suggestedFormat, onClose }: ImportDroppedListModalProps) {
  const navigate = useNavigate();
  const [text, setText] = useState(dropped);
  const [target, setTarget] = useState<'deck' | 'collection'>('deck');
  const [name, setName] = useState(suggestedName || DEFAULT_DECK_NAME);
  const [formats, setFormats] = useState<string[]>([...DEFAULT_FORMATS]);
  const [picked, setPicked] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [unmatched, setUnmatched] = useState<string[]>([]);
  // Once a deck is made, the button opens it: a second press must not make a copy.
  const [deckId, setDeckId] = useState<number | null>(null);

  useEffect(() => {
    let current = true;
    listSupportedGames().then(
      (games) => {
        const active = games.find((g) => g.active);
        if (current && active && active.formats.length > 0) setFormats(active.formats);
      },
      () => {},
    );
    return () => {
      current = false;
    };
  }, []);

  const choice = formatChoice(formats, picked ?? suggestedFormat);
  const openDeck = (id: number) => {
    onClose();
    navigate(`/decks/${id}`);
  };

  const run = async () => {
    if (busy || !text.trim()) return;
    if (target === 'deck' && deckId !== null) {
      openDeck(deckId);
      return;
    }
    setBusy(true);
    try {
      if (target === 'deck') {
        const result = await importDeck(name.trim() || DEFAULT_DECK_NAME, choice.chosen, text);
        toast(deckImportedText(result.imported));
        if (result.unmatched.length === 0) {
          openDeck(result.deck_id);
          return;
        }
        setDeckId(result.deck_id);
        setUnmatched(result.unmatched);
      } else {
        const result = await importCollectionList(text);
        toast(collectionAddedText(result.imported));
        notifyDataChanged('collection');
        if (result.unmatched.length === 0) {
          onClose();
          return;
        }
        // The matched cards are in: only the names to fix stay, so a second press adds nothing twice.
        setText(unmatchedLines(text, result.unmatched));
        setUnmatched(result.unmatched);
      }
    } catch (err) {
      toast(errorText(err), 'error');
    } finally {
      setBusy(false);
    }
  };

  const label =
    target === 'deck' ? (deckId !== null ? 'Open deck' : 'Create deck') : 'Add to collection';
  const segment = (on: boolean) =>
    `flex-1 px-3 py-2 text-sm font-medium transition ${on ? 'bg-prism/15 text-prism' : 'text-surface-muted hover:bg-surface-hover hover:text-surface-text'}`;

  return (
    <Modal open onClose={onClose} title="Import dropped list" wide>
      <div className="flex flex-col gap-4">
        <p className="text-sm text-surface-muted" data-testid="drop-lines">
          {droppedLinesText(countLines(text))}
        </p>
        <div className="flex overflow-hidden rounded-lg border border-surface-border" role="group" aria-label="Destination">
          <button type="button" aria-pressed={target === 'deck'} className={segment(target === 'deck')} onClick={() => setTarget('deck')}>
            New deck
          </button>
          <button
            type="button"
            aria-pressed={target === 'collection'}
            className={`${segment(target === 'collection')} border-l border-surface-border`}
            onClick={() => setTarget('collection')}
          >
            Add to collection
          </button>
        </div>
        {target === 'deck' && (
          <div className="grid grid-cols-[minmax(0,1fr)_12rem] gap-3">
            <label className="flex flex-col gap-1 text-2xs uppercase tracking-wider text-surface-faint">
              Deck name
              <input className="input normal-case tracking-normal" value={name} onChange={(e) => setName(e.target.value)} />
            </label>
            <label className="flex flex-col gap-1 text-2xs uppercase tracking-wider text-surface-faint">
              Format
              <select className="input capitalize" value={choice.chosen} onChange={(e) => setPicked(e.target.value)}>
                {choice.list.map((f) => (
                  <option key={f} value={f}>
                    {f}
                  </option>
                ))}
              </select>
            </label>
          </div>
        )}
        <textarea
          className="input selectable min-h-[200px] resize-y font-mono text-xs leading-relaxed"
          value={text}
          spellCheck={false}
          aria-label="Dropped list"
          onChange={(e) => setText(e.target.value)}
        />
        {unmatched.length > 0 && (
          <div className="rounded-lg border border-amber-400/30 bg-amber-400/5 p-3 text-sm" data-testid="drop-unmatched">
            <div className="text-amber-200">{unmatchedText(unmatched.length)}</div>
            <div className="selectable mt-1 max-h-24 overflow-y-auto text-xs text-surface-muted">{unmatched.join(', ')}</div>
          </div>
        )}
        <div className="flex justify-end gap-2">
          <button type="button" className="btn-ghost" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="btn-primary" disabled={busy || !text.trim()} onClick={run}>
            {busy ? 'Importing…' : label}
          </button>
        </div>
      </div>
    </Modal>
  );
}

export function DropImport() {
  const [over, setOver] = useState(false);
  const [pending, setPending] = useState<Pending | null>(null);
  const internal = useRef(false);
  const depth = useRef(0);

  useEffect(() => {
    const hide = () => {
      depth.current = 0;
      setOver(false);
    };
    const onDragStart = () => {
      internal.current = true;
    };
    const onDragEnd = () => {
      internal.current = false;
      hide();
    };
    const onDragEnter = (e: DragEvent) => {
      if (internal.current || !acceptsDrag(e.dataTransfer?.types)) return;
      e.preventDefault();
      depth.current += 1;
      setOver(true);
    };
    const onDragOver = (e: DragEvent) => {
      if (internal.current || !acceptsDrag(e.dataTransfer?.types)) return;
      e.preventDefault();
    };
    const onDragLeave = () => {
      if (internal.current) return;
      depth.current = Math.max(0, depth.current - 1);
      if (depth.current === 0) setOver(false);
    };
    const onDrop = (e: DragEvent) => {
      hide();
      if (internal.current) return;
      const data = e.dataTransfer;
      if (!data) return;
      const file = data.files && data.files.length > 0 ? data.files[0] : null;
      if (file) {
        e.preventDefault();
        dropFile(file);
        return;
      }
      const text = data.getData('text/plain') || data.getData('text/uri-list') || '';
      if (!text.trim()) return;
      e.preventDefault();
      if (isDeckLink(text)) {
        toast('Fetching deck…', 'info');
        fetchDeckFromUrl(text.trim()).then(
          (deck) => setPending({ text: deck.list, name: deck.name, format: deck.format }),
          (err) => toast(errorText(err), 'error'),
        );
      } else {
        setPending({ text });
      }
    };
    const dropFile = async (file: File) => {
      try {
        const text = await file.text();
        if (isCsvName(file.name)) {
          const result = await importCollectionCsvText(text);
          toast(csvImportedText(result.imported, result.total_rows));
          const unreadable = unreadableRowsText(result);
          if (unreadable) toast(unreadable, 'error');
          notifyDataChanged('collection');
        } else if (!text.trim()) {
          toast('That file was empty.', 'error');
        } else {
          setPending({ text, name: nameFromFile(file.name) });
        }
      } catch (err) {
        toast(errorText(err), 'error');
      }
    };
    document.addEventListener('dragstart', onDragStart);
    document.addEventListener('dragend', onDragEnd);
    document.addEventListener('dragenter', onDragEnter);
    document.addEventListener('dragover', onDragOver);
    document.addEventListener('dragleave', onDragLeave);
    document.addEventListener('drop', onDrop);
    return () => {
      document.removeEventListener('dragstart', onDragStart);
      document.removeEventListener('dragend', onDragEnd);
      document.removeEventListener('dragenter', onDragEnter);
      document.removeEventListener('dragover', onDragOver);
      document.removeEventListener('dragleave', onDragLeave);
      document.removeEventListener('drop', onDrop);
    };
  }, []);

  return (
    <>
      {over && (
        <div className="pointer-events-none fixed inset-0 z-[80] flex items-center justify-center bg-black/45 p-6 backdrop-blur-[2px]" data-testid="drop-overlay">
          <div className="absolute inset-4 rounded-2xl border-2 border-dashed border-prism/70" />
          <div className="panel tq-pop flex flex-col items-center gap-2 px-10 py-8 text-center">
            <div className="text-4xl text-prism">⬇</div>
            <div className="font-display text-xl font-semibold">Drop to import</div>
            <div className="text-sm text-surface-muted">a decklist, an Archidekt or Moxfield deck link, or a .txt / .csv file</div>
          </div>
        </div>
      )}
      {pending && (
        <ImportDroppedListModal
          key={pending.text}
          text={pending.text}
          suggestedName={pending.name}
          suggestedFormat={pending.format}
          onClose={() => setPending(null)}
        />
      )}
    </>
  );
}
