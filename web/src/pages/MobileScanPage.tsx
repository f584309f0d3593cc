// The phone layout's "Scan" tab: find a card by typing its name, or hold cards
// up to the camera and add them to the collection.

import { useEffect, useRef, useState } from 'react';
import { ArrowLeft, Camera, Search } from 'lucide-react';
import { errorText } from '../host/bridge';
import { searchCards } from '../host/commands';
import type { Card, Deck } from '../host/types';
import { formatPrice } from '../lib/formatting';
import { CardQuickView } from '../ui/CardQuickView';
import { BottomSheet, CardThumb, PHONE_SEARCH_ID } from '../ui/mobileKit';
import { ExperimentalBadge, ExperimentalNotice } from '../scan/Experimental';
import { ScanSession } from '../scan/ScanSession';

export const SCAN_SEARCH_DELAY_MS = 250;
const MIN_SEARCH = 2;
const SEARCH_LIMIT = 40;

export default function MobileScanPage() {
  const [text, setText] = useState('');
  const [results, setResults] = useState<Card[] | null>(null);
  const [searching, setSearching] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [picked, setPicked] = useState<Card | null>(null);
  const [scanning, setScanning] = useState(false);
  const [added, setAdded] = useState<number | null>(null);
  const [decks, setDecks] = useState<Deck[] | null>(null);
  const generation = useRef(0);

  useEffect(() => {
    const mine = ++generation.current;
    const query = text.trim();
    if (query.length < MIN_SEARCH) {
      setResults(null);
      setSearching(false);
      return;
    }
    const timer = setTimeout(() => {
      setSearching(true);
      searchCards({ text: query, limit: SEARCH_LIMIT }).then(
        (answer) => {
          if (mine !== generation.current) return;
          setResults(answer.cards);
          setError(null);
          setSearching(false);
        },
        (err) => {
          if (mine !== generation.current) return;
          setResults([]);
          setError(errorText(err));
          setSearching(false);
        },
      );
    }, SCAN_SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [text]);

  if (picked) {
    return (
      <div className="flex h-full flex-col">
        <button
          type="button"
          className="ml-14 mt-2 flex min-h-11 items-center gap-2 self-start px-2 text-sm"
          aria-label="Back to search"
          onClick={() => setPicked(null)}
        >
          <ArrowLeft size={17} /> Back
        </button>
        <CardQuickView card={picked} onOpenDecks={setDecks} />
        <BottomSheet open={decks !== null} onClose={() => setDecks(null)} title={`Fits ${decks?.length ?? 0} ${decks?.length === 1 ? 'deck' : 'decks'}`}>
          <ul>
            {decks?.map((d) => (
              <li key={d.id} className="flex min-h-12 items-center gap-3 border-b border-surface-border/50 px-4">
                <span className="min-w-0 flex-1 truncate font-medium">{d.name}</span>
                <span className="shrink-0 text-sm capitalize text-surface-muted">{d.format}</span>
              </li>
            ))}
          </ul>
        </BottomSheet>
      </div>
    );
  }

  if (scanning) {
    return (
      <ScanSession
        onClose={() => setScanning(false)}
        onDone={(count) => {
          setScanning(false);
          setAdded(count);
        }}
      />
    );
  }

  const query = text.trim();
  return (
    <div className="flex h-full flex-col overflow-y-auto px-4 pb-6 pt-2">
      <div className="flex min-h-11 items-center gap-2 pl-12">
        <h1 className="font-display text-2xl font-semibold">Scan</h1>
        <ExperimentalBadge />
      </div>
      <div className="mt-3">
        <ExperimentalNotice />
      </div>
      <label className="relative mt-4 block">
        <Search size={16} className="pointer-events-none absolute left-3 top-1/2 -translate-y-1/2 text-surface-muted" />
        <input
          id={PHONE_SEARCH_ID}
          className="input w-full pl-9"
          placeholder="Card name"
          aria-label="Card name"
          value={text}
          onChange={(e) => setText(e.target.value)}
        />
      </label>
      <div className="mt-4">
        {query.length < MIN_SEARCH || results === null ? (
          <div className="mt-8 flex flex-col items-center gap-3 text-center">
            {added !== null && (
              <p role="status" className="text-sm text-emerald-300">
                Added {added} card{added === 1 ? '' : 's'} to your collection.
              </p>
            )}
            <button
              type="button"
              className="btn-primary px-6 py-3"
              onClick={() => {
                setAdded(null);
                setScanning(true);
              }}
            >
              <Camera size={18} /> Scan cards
            </button>
            <p className="text-xs text-surface-muted">or type a name above</p>
          </div>
        ) : error ? (
          <div role="alert" className="text-sm">
            <p className="font-medium text-red-300">Search failed.</p>
            <p className="text-surface-muted">{error}</p>
          </div>
        ) : results.length === 0 ? (
          <p className="text-sm text-surface-muted">{searching ? 'Searching…' : 'No cards matched.'}</p>
        ) : (
          <ul className="divide-y divide-surface-border/50">
            {results.map((card) => (
              <li key={card.scryfall_id}>
                <button type="button" className="flex w-full items-center gap-3 py-2.5 text-left" onClick={() => setPicked(card)}>
                  <CardThumb card={card} className="w-10" />
                  <span className="min-w-0 flex-1">
                    <span className="block truncate text-sm font-medium">{card.name}</span>
                    <span className="block text-xs text-surface-muted">
                      {card.set_code?.toUpperCase()}
                      {card.collector_number ? ` · #${card.collector_number}` : ''}
                      {card.rarity ? ` · ${card.rarity}` : ''}
                    </span>
                  </span>
                  <span className="text-sm tabular-nums">{formatPrice(card.usd)}</span>
                </button>
              </li>
            ))}
          </ul>
        )}
      </div>
    </div>
  );
}
