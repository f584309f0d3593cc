// The two sheets of a deck on the phone: one adds cards (by search or from
// the deck's suggestions), one edits a single row (quantity, section, printing).
// Each write is one host call; the deck page reloads after it.

import { useEffect, useRef, useState } from 'react';
import { ChevronDown, ChevronRight, Minus, Plus } from 'lucide-react';
import { errorText } from '../../host/bridge';
import { deckSuggestions, getPrintings, searchCards } from '../../host/commands';
import type { Card, DeckCard } from '../../host/types';
import { formatPrice } from '../../lib/formatting';
import { deckBoards } from '../../lib/games';
import { BottomSheet, CardThumb } from '../../ui/mobileKit';
import { boardLabel, boardOf, clampQuantity, MAX_ROW_QUANTITY } from './phoneDecks';

export const SEARCH_DELAY_MS = 250;
const RESULT_LIMIT = 40;

const cx = (...parts: (string | false | null | undefined)[]) => parts.filter(Boolean).join(' ');
const setLine = (card: Card) => `${(card.set_code ?? '').toUpperCase()} · #${card.collector_number ?? ''}`;
const note = 'px-4 py-10 text-center text-sm text-surface-muted';

interface SuggestionGroup {
  role: string;
  cards: Card[];
}

function suggestedCards(answer: unknown): Card[] {
  const groups = (answer as { groups?: SuggestionGroup[] } | null)?.groups;
  return Array.isArray(groups) ? groups.flatMap((g) => (Array.isArray(g.cards) ? g.cards : [])) : [];
}

export interface AddSheetProps {
  deckId: number;
  /** The board the sheet adds to, or null while it is closed. */
  board: string | null;
  onClose: () => void;
  /** Adds one copy; resolves once the deck has been read again. */
  onAdd: (card: Card, board: string) => Promise<void>;
}

export function AddSheet({ deckId, board, onClose, onAdd }: AddSheetProps) {
  const [tab, setTab] = useState<'search' | 'suggestions'>('search');
  const [text, setText] = useState('');
  const [results, setResults] = useState<Card[] | null>(null);
  const [searchError, setSearchError] = useState('');
  const [suggestions, setSuggestions] = useState<Card[] | null>(null);
  const [suggestError, setSuggestError] = useState('');
  const [adding, setAdding] = useState<string | null>(null);
  const asked = useRef(0);
  const open = board !== null;

  useEffect(() => {
    if (!open) {
      setTab('search');
      setText('');
      setResults(null);
      setSearchError('');
      setSuggestions(null);
      setSuggestError('');
    }
  }, [open]);

  useEffect(() => {
    const query = text.trim();
    const ticket = ++asked.current;
    if (query.length < 2) {
      setResults(null);
      setSearchError('');
      return;
    }
    const timer = setTimeout(() => {
      searchCards({ text: query, limit: RESULT_LIMIT })
        .then((answer) => {
          if (ticket !== asked.current) return;
          setResults(answer.cards);
          setSearchError('');
        })
        .catch((err) => {
          if (ticket !== asked.current) return;
          setResults([]);
          setSearchError(errorText(err));
        });
    }, SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [text]);

  // Suggestions are read once, the first time their tab shows.
  useEffect(() => {
    if (!open || tab !== 'suggestions' || suggestions !== null) return;
    let current = true;
    deckSuggestions(deckId, RESULT_LIMIT)
      .then((answer) => current && setSuggestions(suggestedCards(answer)))
      .catch((err) => {
        if (!current) return;
        setSuggestions([]);
        setSuggestError(errorText(err));
      });
    return () => {
      current = false;
    };
  }, [open, tab, suggestions, deckId]);

  const add = async (card: Card) => {
    if (board === null || adding) return;
    setAdding(card.scryfall_id);
    try {
      await onAdd(card, board);
    } finally {
      setAdding(null);
    }
  };

  const list = (cards: Card[]) => (
    <ul aria-label={tab === 'search' ? 'Search results' : 'Suggestions'}>
      {cards.map((card) => (
        <li key={card.scryfall_id} className="flex min-h-16 items-center gap-3 border-b border-surface-border/50 px-4 py-1.5" data-testid="phone-add-row">
          <CardThumb card={card} className="w-10" />
          <span className="min-w-0 flex-1">
            <span className="block truncate text-[15px] font-medium">{card.name}</span>
            <span className="block truncate text-xs text-surface-muted">{setLine(card)}</span>
          </span>
          <button
            type="button"
            aria-label={`Add ${card.name}`}
            disabled={adding === card.scryfall_id}
            className="flex h-11 w-11 shrink-0 items-center justify-center rounded-full bg-prism/15 text-prism active:bg-prism/30 disabled:opacity-40"
            onClick={() => void add(card)}
          >
            <Plus size={20} />
          </button>
        </li>
      ))}
    </ul>
  );

  let body;
  if (tab === 'search') {
    if (results === null) body = <p className={note}>Type a card name.</p>;
    else if (searchError) body = <p role="alert" className={cx(note, 'text-red-300')}>{searchError}</p>;
    else if (results.length === 0) body = <p className={note}>No cards matched.</p>;
    else body = list(results);
  } else if (suggestions === null) {
    body = <p className={note}>Loading…</p>;
  } else if (suggestError) {
    body = <p role="alert" className={cx(note, 'text-red-300')}>{suggestError}</p>;
  } else if (suggestions.length === 0) {
    body = <p className={note}>No suggestions for this deck yet — add a few cards first.</p>;
  } else {
    body = list(suggestions);
  }

  const tabButton = (key: 'search' | 'suggestions', label: string) => (
    <button
      type="button"
      role="tab"
      aria-selected={tab === key}
      className={cx('min-h-11 flex-1 border-b-2 text-sm font-medium', tab === key ? 'border-prism text-prism' : 'border-transparent text-surface-muted')}
      onClick={() => setTab(key)}
    >
      {label}
    </button>
  );

  return (
    <BottomSheet open={open} onClose={onClose} title={board === 'commander' ? 'Add to command zone' : 'Add to deck'} fullHeight>
      <div role="tablist" className="flex shrink-0 px-4">
        {tabButton('search', 'Search')}
        {tabButton('suggestions', 'Suggestions')}
      </div>
      {tab === 'search' && (
        <div className="shrink-0 px-4 pb-2 pt-3">
          <input
            type="search"
            aria-label="Card name"
            placeholder="Card name"
            autoComplete="off"
            className="input min-h-11 w-full text-base"
            value={text}
            onChange={(e) => setText(e.target.value)}
          />
        </div>
      )}
      <div className="min-h-0 flex-1 overflow-y-auto overscroll-contain pb-10">{body}</div>
    </BottomSheet>
  );
}

export interface EditSheetProps {
  row: DeckCard | null;
  game: string;
  onClose: () => void;
  /** Each resolves true once the host took the change and the deck was read again. */
  setQuantity: (row: DeckCard, quantity: number) => Promise<boolean>;
  move: (row: DeckCard, board: string) => Promise<boolean>;
  swapPrinting: (row: DeckCard, printing: Card) => Promise<boolean>;
}

export function EditSheet({ row, game, onClose, setQuantity, move, swapPrinting }: EditSheetProps) {
  const [quantity, setQty] = useState(row?.quantity ?? 0);
  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);
  const [printingsOpen, setPrintingsOpen] = useState(false);
  const [printings, setPrintings] = useState<Card[] | null>(null);
  const oracle = row?.card.oracle_id;

  useEffect(() => setQty(row?.quantity ?? 0), [row?.quantity, row?.card.scryfall_id]);
  useEffect(() => {
    setPrintingsOpen(false);
    setPrintings(null);
  }, [oracle]);

  // One call at a time: every button waits for the last write to end.
  const run = async (work: () => Promise<boolean>) => {
    if (busyRef.current) return false;
    busyRef.current = true;
    setBusy(true);
    try {
      return await work();
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  };

  const step = (by: number) => {
    if (!row) return;
    const next = clampQuantity(quantity + by);
    if (next === quantity) return;
    void run(async () => {
      setQty(next);
      const ok = await setQuantity(row, next);
      if (!ok) setQty(row.quantity);
      else if (next === 0) onClose();
      return ok;
    });
  };

  const togglePrintings = () => {
    if (!row) return;
    setPrintingsOpen((o) => !o);
    if (printings !== null) return;
    getPrintings(row.card.oracle_id)
      .then(setPrintings)
      .catch(() => setPrintings([]));
  };

  const board = row ? boardOf(row) : '';
  const others = (printings ?? []).filter((p) => p.scryfall_id !== row?.card.scryfall_id);
  const label = 'mb-2 text-xs font-semibold uppercase tracking-wide text-surface-muted';

  return (
    <BottomSheet open={row !== null} onClose={onClose} title={row?.card.name}>
      {row && (
        <div className="space-y-6 px-4 pb-4" data-testid="phone-edit-sheet">
          <section>
            <h3 className={label}>Quantity</h3>
            <div className="flex items-center justify-center gap-6">
              <button
                type="button"
                aria-label="One fewer"
                disabled={busy || quantity <= 0}
                className="flex h-12 w-12 items-center justify-center rounded-full border border-surface-border bg-surface-panel2 disabled:opacity-40"
                onClick={() => step(-1)}
              >
                <Minus size={20} />
              </button>
              <span className="w-12 text-center font-display text-3xl font-semibold tabular-nums" data-testid="phone-edit-quantity">
                {quantity}
              </span>
              <button
                type="button"
                aria-label="One more"
                disabled={busy || quantity >= MAX_ROW_QUANTITY}
                className="flex h-12 w-12 items-center justify-center rounded-full border border-surface-border bg-surface-panel2 disabled:opacity-40"
                onClick={() => step(1)}
              >
                <Plus size={20} />
              </button>
            </div>
          </section>

          <section>
            <h3 className={label}>Section</h3>
            <div className="flex flex-wrap gap-2" role="group" aria-label="Section">
              {deckBoards(game).map((b) => {
                const current = b === board;
                return (
                  <button
                    key={b}
                    type="button"
                    aria-pressed={current}
                    disabled={busy || current}
                    className={cx(
                      'inline-flex min-h-11 items-center rounded-full border px-4 text-sm',
                      current ? 'border-prism/60 bg-prism/15 text-prism' : 'border-surface-border bg-surface-panel2 text-surface-muted disabled:opacity-50',
                    )}
                    onClick={() =>
                      void run(async () => {
                        const ok = await move(row, b);
                        if (ok) onClose();
                        return ok;
                      })
                    }
                  >
                    {boardLabel(b)}
                  </button>
                );
              })}
            </div>
          </section>

          <section>
            <h3 className={label}>Printing</h3>
            <button
              type="button"
              aria-expanded={printingsOpen}
              disabled={busy}
              className="flex min-h-11 w-full items-center gap-2 rounded-lg border border-surface-border bg-surface-panel2 px-3 text-left text-sm"
              onClick={togglePrintings}
            >
              <span className="flex-1">{setLine(row.card)}</span>
              {printingsOpen ? <ChevronDown size={18} /> : <ChevronRight size={18} />}
            </button>
            {printingsOpen &&
              (printings === null ? (
                <p className="py-4 text-center text-sm text-surface-muted">Loading…</p>
              ) : others.length === 0 ? (
                <p className="py-4 text-center text-sm text-surface-muted">No other printings.</p>
              ) : (
                <ul className="mt-2" aria-label="Printings">
                  {printings.map((p) => {
                    const current = p.scryfall_id === row.card.scryfall_id;
                    return (
                      <li key={p.scryfall_id}>
                        <button
                          type="button"
                          disabled={busy || current}
                          aria-current={current || undefined}
                          className={cx('flex min-h-14 w-full items-center gap-3 border-b border-surface-border/50 py-1.5 text-left', current && 'opacity-45')}
                          onClick={() => void run(() => swapPrinting(row, p))}
                        >
                          <CardThumb card={p} className="w-9" />
                          <span className="min-w-0 flex-1">
                            <span className="block truncate text-sm">{p.set_name || (p.set_code ?? '').toUpperCase()}</span>
                            <span className="block text-xs text-surface-muted">#{p.collector_number}</span>
                          </span>
                          <span className="shrink-0 text-sm tabular-nums">{p.usd != null ? formatPrice(p.usd) : '—'}</span>
                        </button>
                      </li>
                    );
                  })}
                </ul>
              ))}
          </section>

          <button
            type="button"
            disabled={busy}
            className="min-h-11 w-full rounded-lg border border-red-500/40 text-sm font-medium text-red-300 active:bg-red-500/10 disabled:opacity-50"
            onClick={() =>
              void run(async () => {
                const ok = await setQuantity(row, 0);
                if (ok) onClose();
                return ok;
              })
            }
          >
            Remove from deck
          </button>
        </div>
      )}
    </BottomSheet>
  );
}
