// The small search-and-pick box wherever one card is chosen. It searches the
// active game's catalogue as the user types and lists up to 40 matches.

import { useEffect, useRef, useState } from 'react';
import { Search } from 'lucide-react';
import { errorText } from '../host/bridge';
import { searchCards } from '../host/commands';
import type { Card, CardSearchQuery } from '../host/types';
import { formatPrice } from '../lib/formatting';
import { ManaCost, Spinner } from './kit';

export const SEARCH_PAUSE_MS = 220;
export const SEARCH_LIMIT = 40;

export interface CardSearchProps {
  onPick: (card: Card) => void;
  placeholder?: string;
  autoFocus?: boolean;
  format?: string | null;
  pauseMs?: number;
}

export function CardSearch({
  onPick,
  placeholder = 'Search cards by name, type or text…',
  autoFocus = true,
  format,
  pauseMs = SEARCH_PAUSE_MS,
}: CardSearchProps) {
  const [text, setText] = useState('');
  const [matches, setMatches] = useState<Card[]>([]);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState('');
  // Each request takes a number; only the latest one's answer is shown.
  const latest = useRef(0);

  useEffect(() => {
    const ticket = ++latest.current;
    const trimmed = text.trim();
    if (trimmed.length < 2) {
      setMatches([]);
      setLoading(false);
      return;
    }
    setLoading(true);
    const timer = setTimeout(() => {
      const query: CardSearchQuery = { text: trimmed, limit: SEARCH_LIMIT };
      if (format) query.format = format;
      searchCards(query).then(
        (result) => {
          if (ticket !== latest.current) return;
          setMatches(result.cards);
          setError('');
          setLoading(false);
        },
        (err) => {
          if (ticket !== latest.current) return;
          setError(errorText(err));
          setLoading(false);
        },
      );
    }, pauseMs);
    return () => clearTimeout(timer);
  }, [text, format, pauseMs]);

  const showNone = text.trim().length >= 2 && !loading && matches.length === 0 && !error;

  return (
    <div className="flex flex-col gap-2">
      <div className="relative">
        <Search size={15} className="pointer-events-none absolute left-3 top-1/2 -translate-y-1/2 text-surface-faint" />
        <input
          className="input pl-9"
          value={text}
          placeholder={placeholder}
          autoFocus={autoFocus}
          onChange={(e) => setText(e.target.value)}
          aria-label="Search cards"
        />
      </div>
      {loading && <Spinner label="Searching…" className="px-1 text-xs" />}
      {error && <div className="px-1 text-xs text-red-300">{error}</div>}
      {matches.length > 0 && (
        <ul className="max-h-[18rem] overflow-y-auto rounded-lg border border-surface-border bg-surface-panel2/50">
          {matches.map((card) => (
            <li key={card.scryfall_id}>
              <button
                type="button"
                className="table-row flex w-full items-center gap-3 px-3 py-2 text-left text-sm"
                data-card-image={card.image_normal || card.image_small || undefined}
                data-card-id={card.scryfall_id}
                onClick={() => onPick(card)}
              >
                <span className="min-w-0 flex-1 truncate font-medium">{card.name}</span>
                <span className="text-2xs uppercase tracking-wider text-surface-faint">{card.set_code}</span>
                <ManaCost cost={card.mana_cost} />
                <span className="w-16 text-right text-xs tabular-nums text-surface-muted">{formatPrice(card.usd)}</span>
              </button>
            </li>
          ))}
        </ul>
      )}
      {showNone && <div className="px-1 text-xs text-surface-muted">No cards found.</div>}
    </div>
  );
}
