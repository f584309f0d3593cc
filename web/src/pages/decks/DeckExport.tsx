// Ways to take a deck out of the program: a list file written by the host,
// a PNG picture drawn here, the list on the clipboard, a share code, and a
// printable sheet of proxies at real card size.

import { useEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { errorText } from '../../host/bridge';
import { exportDeck, exportDeckCode, saveBinary } from '../../host/commands';
import { saveDialog } from '../../host/plugins';
import type { Card, DeckCard, DeckDetail } from '../../host/types';
import { renderDeckImage } from '../../lib/deckImage';
import { clipboardDeckList } from '../../lib/deckText';
import { usePicture } from '../../ui/CardImage';
import { useEscapeLayer } from '../../ui/layers';
import { Modal } from '../../ui/kit';
import { toast } from '../../ui/toast';

export const MENU_CLOSE_MS = 150;

/** A file name made of the deck's name, without characters file systems refuse. */
export function fileBase(name: string): string {
  return name.replace(/[\\/:*?"<>|]+/g, ' ').trim() || 'deck';
}

const itemClass = 'block w-full px-3 py-1.5 text-left hover:bg-surface-hover';

export function DeckExportActions(props: { detail: DeckDetail; flush: () => Promise<void> }) {
  const { detail, flush } = props;
  const deck = detail.deck;
  const [open, setOpen] = useState(false);
  const [code, setCode] = useState<string | undefined>();
  const [proxies, setProxies] = useState(false);
  const closeTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(closeTimer.current), []);

  const choose = (action: () => Promise<void> | void) => {
    clearTimeout(closeTimer.current);
    setOpen(false);
    void action();
  };

  const exportList = async (form: 'text' | 'arena') => {
    try {
      const path = await saveDialog({
        defaultPath: `${fileBase(deck.name)}${form === 'arena' ? '-arena' : ''}.txt`,
        filters: [{ name: 'Decklist', extensions: ['txt'] }],
      });
      if (!path) return;
      await flush();
      await exportDeck(deck.id, path, form);
      toast('Deck exported');
    } catch (e) {
      toast(`Export failed: ${errorText(e)}`, 'error');
    }
  };

  const exportImage = async () => {
    try {
      const path = await saveDialog({ defaultPath: `${fileBase(deck.name)}.png`, filters: [{ name: 'PNG image', extensions: ['png'] }] });
      if (!path) return;
      toast('Generating deck image…', 'info');
      const data = await renderDeckImage(detail);
      await saveBinary(path, data);
      toast('Deck image saved');
    } catch (e) {
      toast(`Image export failed: ${errorText(e)}`, 'error');
    }
  };

  const copyList = async () => {
    try {
      await navigator.clipboard.writeText(clipboardDeckList(detail.entries));
      toast('Decklist copied — paste into Moxfield/Archidekt');
    } catch (e) {
      toast(`Could not copy the list: ${errorText(e)}`, 'error');
    }
  };

  const share = async () => {
    try {
      await flush();
      setCode(await exportDeckCode(deck.id));
    } catch (e) {
      toast(`Could not make a share code: ${errorText(e)}`, 'error');
    }
  };

  return (
    <>
      <div
        className="relative"
        onBlur={() => {
          clearTimeout(closeTimer.current);
          closeTimer.current = setTimeout(() => setOpen(false), MENU_CLOSE_MS);
        }}
        onFocus={() => clearTimeout(closeTimer.current)}
      >
        <button type="button" className="btn-ghost" aria-expanded={open} aria-haspopup="menu" onClick={() => setOpen((o) => !o)}>
          Export ▾
        </button>
        {open && (
          <div role="menu" className="absolute right-0 z-30 mt-1 w-60 rounded-lg border border-surface-border bg-surface-panel py-1 text-sm shadow-glow">
            <button type="button" role="menuitem" className={itemClass} onClick={() => choose(() => exportList('text'))}>
              Plain text (.txt)
            </button>
            <button type="button" role="menuitem" className={itemClass} onClick={() => choose(() => exportList('arena'))}>
              Arena / Moxfield / Archidekt
            </button>
            <div className="my-1 border-t border-surface-border/60" />
            <button type="button" role="menuitem" className={itemClass} onClick={() => choose(exportImage)}>
              Image
            </button>
            <button type="button" role="menuitem" className={itemClass} onClick={() => choose(copyList)}>
              Copy list
            </button>
            <button type="button" role="menuitem" className={itemClass} onClick={() => choose(() => setProxies(true))}>
              Proxies
            </button>
          </div>
        )}
      </div>
      <button type="button" className="btn-ghost" onClick={() => void share()}>
        Share
      </button>
      {code !== undefined && <ShareDialog code={code} onClose={() => setCode(undefined)} />}
      {proxies && <ProxySheet deckName={deck.name} entries={detail.entries} onClose={() => setProxies(false)} />}
    </>
  );
}

export function ShareDialog(props: { code: string; onClose: () => void }) {
  return (
    <Modal open onClose={props.onClose} title="Share this deck">
      <div className="space-y-3">
        <p className="text-sm text-surface-muted">Copy this code and share it. Anyone can import it via Decks → “Import code”.</p>
        <textarea
          className="input min-h-28 font-mono text-xs"
          readOnly
          aria-label="Deck code"
          value={props.code}
          onFocus={(e) => e.target.select()}
        />
        <div className="flex justify-end">
          <button
            type="button"
            className="btn-primary"
            onClick={() =>
              void navigator.clipboard
                .writeText(props.code)
                .then(() => toast('Code copied'))
                .catch((e) => toast(`Could not copy the code: ${errorText(e)}`, 'error'))
            }
          >
            Copy code
          </button>
        </div>
      </div>
    </Modal>
  );
}

/** One entry per printed copy: every copy of the main deck and commander rows, in row order. */
export function proxyCards(entries: readonly DeckCard[]): DeckCard[] {
  return entries.filter((e) => e.category === 'mainboard' || e.category === 'commander').flatMap((e) => Array(Math.max(0, e.quantity)).fill(e));
}

const PRINT_STYLE = `
@media print {
  @page { margin: 0; }
  body > *:not(.proxy-sheet) { display: none !important; }
  .proxy-sheet { position: absolute !important; inset: 0 auto auto 0 !important; overflow: visible !important; background: #fff !important; }
  .proxy-toolbar { display: none !important; }
  .proxy-card { border: 1px solid #ccc !important; break-inside: avoid; page-break-inside: avoid; }
}`;

function Proxy({ card }: { card: Card }) {
  // The normal picture, else the small one; a bordered name without either.
  const normal = usePicture(card, 'normal');
  const small = usePicture(card, 'small');
  const shown = !normal.failed ? normal.shown : !small.failed ? small.shown : undefined;
  const none = normal.failed && small.failed;
  return (
    <div className="proxy-card overflow-hidden" style={{ width: '2.5in', height: '3.5in' }} data-testid="proxy">
      {none ? (
        <div className="flex h-full w-full items-center justify-center border border-neutral-400 p-3 text-center text-sm font-semibold">{card.name}</div>
      ) : shown ? (
        <img src={shown} alt={card.name} className="h-full w-full object-cover" onError={normal.failed ? small.fail : normal.fail} />
      ) : null}
    </div>
  );
}

export function ProxySheet(props: { deckName: string; entries: readonly DeckCard[]; onClose: () => void }) {
  const cards = proxyCards(props.entries);
  useEscapeLayer(true, props.onClose);
  return createPortal(
    <div className="proxy-sheet fixed inset-0 z-50 overflow-auto bg-white text-black" role="dialog" aria-label="Proxy sheet">
      <style>{PRINT_STYLE}</style>
      <div className="proxy-toolbar sticky top-0 z-10 flex items-center gap-3 border-b border-neutral-200 bg-white/95 px-6 py-3 text-sm shadow-sm">
        <button type="button" className="rounded-md bg-neutral-900 px-3 py-1.5 font-medium text-white hover:bg-neutral-700" onClick={() => window.print()}>
          Print
        </button>
        <button type="button" className="rounded-md border border-neutral-300 px-3 py-1.5 hover:bg-neutral-100" onClick={props.onClose}>
          Close
        </button>
        <span className="font-medium">
          {cards.length} proxies · {props.deckName}
        </span>
        <span className="text-neutral-500">Cards print at actual size (2.5″ × 3.5″).</span>
      </div>
      {cards.length === 0 ? (
        <p className="p-10 text-center text-neutral-600">Nothing to print — add cards to the mainboard first.</p>
      ) : (
        <div className="flex flex-wrap content-start">
          {cards.map((e, i) => (
            <Proxy key={`${e.id}-${i}`} card={e.card} />
          ))}
        </div>
      )}
    </div>,
    document.body,
  );
}
