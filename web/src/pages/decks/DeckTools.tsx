// The deck editor's tool buttons and the dialogs they open: versions, primer,
// combos, suggestions and the two optimisers.

import { useState, type ReactNode } from 'react';
import type { Card, DeckCard, DeckDetail } from '../../host/types';
import { CombosDialog, SuggestionsDialog } from './DeckCombos';
import { optimizeBasics, OptimizePrintingsDialog } from './DeckOptimizers';
import { PrimerDialog } from './DeckPrimer';
import { DeckVersionsDialog, type DeckRefresh } from './DeckVersions';

type Open = 'versions' | 'primer' | 'combos' | 'suggest' | 'printings' | undefined;

export function DeckTools(props: {
  detail: DeckDetail;
  /** The rows on screen, including edits not yet written. */
  entries: () => readonly DeckCard[];
  setQuantity: (card: Card, board: string, quantity: number) => void;
  refresh: DeckRefresh;
  /** The editor's own tools, shown first in the same row. */
  children?: ReactNode;
}) {
  const { detail, refresh } = props;
  const deck = detail.deck;
  const magic = deck.game === 'mtg';
  const [open, setOpen] = useState<Open>();
  const close = () => setOpen(undefined);
  const button = (label: string, action: () => void, title?: string) => (
    <button type="button" className="btn-ghost px-2.5 py-1 text-xs" title={title} onClick={action}>
      {label}
    </button>
  );
  return (
    <div className="flex shrink-0 flex-wrap items-center gap-1.5 border-b border-surface-border/60 px-8 py-2" role="toolbar" aria-label="Deck tools">
      {props.children}
      {button('Versions', () => setOpen('versions'), 'Saved snapshots of this deck')}
      {button(deck.description?.trim() ? 'Primer •' : 'Primer', () => setOpen('primer'), 'How this deck plays')}
      {magic && button('Combos', () => setOpen('combos'), 'Combos in this deck and one card away')}
      {button('Suggest', () => setOpen('suggest'), 'Popular cards that fit this deck')}
      {button('Optimize printings', () => setOpen('printings'))}
      {magic && button('Optimize basics', () => void optimizeBasics(deck.id, refresh))}
      {open === 'versions' && <DeckVersionsDialog deckId={deck.id} refresh={refresh} onClose={close} />}
      {open === 'primer' && <PrimerDialog deckId={deck.id} description={deck.description} reload={refresh.reload} onClose={close} />}
      {open === 'combos' && <CombosDialog deckId={deck.id} onClose={close} />}
      {open === 'suggest' && (
        <SuggestionsDialog
          deckId={deck.id}
          mainQuantity={(id) => props.entries().find((e) => e.category === 'mainboard' && e.card.scryfall_id === id)?.quantity ?? 0}
          setQuantity={(card, n) => props.setQuantity(card, 'mainboard', n)}
          onClose={close}
        />
      )}
      {open === 'printings' && <OptimizePrintingsDialog deckId={deck.id} refresh={refresh} onClose={close} />}
    </div>
  );
}
