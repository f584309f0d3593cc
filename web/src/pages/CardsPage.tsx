// The card catalogue: the host's search language plus colour, rarity, format
// and set filters and a sort, 60 results a page as pictures or a table, saved
// searches, a syntax help and a random card. Any result opens its detail.

import { memo, useCallback, useEffect, useRef, useState } from 'react';
import { useSearchParams } from 'react-router';
import { flushSync } from 'react-dom';
import { Dices, HelpCircle, Search } from 'lucide-react';
import { errorText } from '../host/bridge';
import { getActiveGame, listRarities, listSets, randomCard, searchCards } from '../host/commands';
import type { Card, CardSet } from '../host/types';
import { formatPrice, rarityColors } from '../lib/formatting';
import { gameColorHex, gameColors, gameFormats, gameTraits } from '../lib/games';
import { CardDetail } from '../ui/CardDetail';
import { CardImage } from '../ui/CardImage';
import { EmptyState, ErrorBanner, ManaCost, Modal, PageBody, PageHeader, Panel, Spinner } from '../ui/kit';
import {
  MANA_BUTTONS,
  matchCountText,
  PAGE_SIZE,
  pager,
  readSavedSearches,
  SAVED_KEY,
  searchQuery,
  SORTS,
  SYNTAX_HELP,
  toggledColor,
  VIEW_KEY,
  withSavedSearch,
  type SavedSearch,
} from './cards/catalogue';

export const SEARCH_PAUSE_MS = 200;

const PLACEHOLDER = 'Search — try  t:instant cmc<=3 c:wu  or  !"Sol Ring"  (press / anywhere)';

function readStorage(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function writeStorage(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // Only the preference is lost.
  }
}

const capitalise = (s: string) => (s ? s.charAt(0).toUpperCase() + s.slice(1) : s);

interface Results {
  cards: Card[];
  total: number;
  capped: boolean;
  offset: number;
}

const NO_RESULTS: Results = { cards: [], total: 0, capped: false, offset: 0 };

const GridCell = memo(function GridCell(props: { card: Card; onOpen: (card: Card) => void }) {
  return (
    <button
      type="button"
      title={props.card.name}
      className="card-lift group block w-full text-left"
      onClick={() => props.onOpen(props.card)}
    >
      <CardImage card={props.card} size="normal" className="group-hover:border-prism/60" />
      {/* Two lines for the name, and the price under it when the column is too narrow for both: cut to
          one line beside the price, most names lost their second word. */}
      <span className="mt-1.5 flex flex-wrap items-start justify-between gap-x-2 px-0.5 text-xs">
        <span className="line-clamp-2 min-w-0 flex-1 basis-16 text-surface-muted [overflow-wrap:anywhere] group-hover:text-surface-text">{props.card.name}</span>
        <span className="shrink-0 tabular-nums text-surface-faint">{formatPrice(props.card.usd)}</span>
      </span>
    </button>
  );
});

const TableRow = memo(function TableRow(props: { card: Card; onOpen: (card: Card) => void }) {
  const { card } = props;
  return (
    <tr
      className="table-row cursor-pointer"
      data-card-image={card.image_normal ?? undefined}
      data-card-id={card.scryfall_id}
      onClick={() => props.onOpen(card)}
    >
      <td className="py-2 pl-4 pr-3 font-medium">{card.name}</td>
      <td className="px-3 py-2">
        <ManaCost cost={card.mana_cost} />
      </td>
      <td className="max-w-[22rem] truncate px-3 py-2 text-surface-muted">{card.type_line}</td>
      <td className="px-3 py-2 font-mono text-xs uppercase text-surface-muted">{card.set_code}</td>
      <td className={`px-3 py-2 text-xs capitalize ${rarityColors[card.rarity ?? ''] ?? 'text-surface-muted'}`}>
        {(card.rarity ?? '').replace(/_/g, ' ')}
      </td>
      <td className="py-2 pl-3 pr-4 text-right tabular-nums">{formatPrice(card.usd)}</td>
    </tr>
  );
});

function ColorFilter(props: { game: string; selected: string[]; onToggle: (color: string) => void }) {
  const { game, selected, onToggle } = props;
  if (game === 'mtg') {
    return (
      <div className="flex items-center gap-2" role="group" aria-label="Colors">
        <span className="text-2xs font-semibold uppercase tracking-[0.12em] text-surface-faint">Colors</span>
        {MANA_BUTTONS.map((b) => {
          const on = selected.includes(b.color);
          return (
            <button
              key={b.color}
              type="button"
              aria-pressed={on}
              aria-label={b.color}
              onClick={() => onToggle(b.color)}
              className={`h-7 w-7 rounded-full text-xs font-bold transition ${
                on ? 'scale-110 ring-2 ring-prism ring-offset-2 ring-offset-surface-panel' : 'opacity-45 hover:opacity-80'
              }`}
              style={{ background: b.fill, color: b.ink }}
            >
              {b.color}
            </button>
          );
        })}
      </div>
    );
  }
  return (
    <div className="flex flex-wrap items-center gap-1.5" role="group" aria-label={gameTraits(game).colorLabel}>
      <span className="text-2xs font-semibold uppercase tracking-[0.12em] text-surface-faint">
        {gameTraits(game).colorLabel}
      </span>
      {gameColors(game).map((c) => {
        const on = selected.includes(c);
        return (
          <button
            key={c}
            type="button"
            aria-pressed={on}
            onClick={() => onToggle(c)}
            className={`chip transition ${on ? 'border-prism/60 text-surface-text' : 'hover:text-surface-text'}`}
          >
            <span className="h-2.5 w-2.5 rounded-full" style={{ background: gameColorHex(game, c) }} />
            {c}
          </button>
        );
      })}
    </div>
  );
}

export default function CardsPage() {
  const [params] = useSearchParams();
  const qParam = params.get('q');
  const [text, setText] = useState(qParam ?? '');
  const [colors, setColors] = useState<string[]>([]);
  const [rarity, setRarity] = useState('');
  const [setCode, setSetCode] = useState('');
  const [format, setFormat] = useState('');
  const [sort, setSort] = useState('name');
  const [sets, setSets] = useState<CardSet[]>([]);
  const [rarities, setRarities] = useState<string[]>([]);
  const [game, setGame] = useState('mtg');
  const [results, setResults] = useState<Results>(NO_RESULTS);
  const [answered, setAnswered] = useState(false);
  // The first search is already on its way (after the typing pause), so the page opens on its spinner.
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState('');
  const [open, setOpen] = useState<Card | null>(null);
  const [helpOpen, setHelpOpen] = useState(false);
  const [view, setView] = useState<'grid' | 'list'>(() => (readStorage(VIEW_KEY) === 'list' ? 'list' : 'grid'));
  const [saved, setSaved] = useState<SavedSearch[]>(() => readSavedSearches(readStorage(SAVED_KEY)));
  const latest = useRef(0);

  useEffect(() => {
    if (qParam !== null) setText(qParam);
  }, [qParam]);

  useEffect(() => {
    listSets().then(setSets, () => {});
    listRarities().then(setRarities, () => {});
    getActiveGame().then(setGame, () => {});
  }, []);

  const filters = { text, colors, rarity, setCode, format, sort };
  const filtersRef = useRef(filters);
  filtersRef.current = filters;

  const runSearch = useCallback((offset: number) => {
    const ticket = ++latest.current;
    setLoading(true);
    searchCards(searchQuery(filtersRef.current, offset)).then(
      (r) => {
        if (ticket !== latest.current) return;
        // Drawn in the task the answer arrives in, not behind the picture
        // answers and frames of the page before it.
        flushSync(() => {
          setResults({ cards: r.cards, total: r.total, capped: r.total_capped, offset });
          setAnswered(true);
          setError('');
          setLoading(false);
        });
      },
      (err) => {
        if (ticket !== latest.current) return;
        setError(errorText(err));
        setLoading(false);
      },
    );
  }, []);

  const colorKey = colors.join(',');
  useEffect(() => {
    const timer = setTimeout(() => runSearch(0), SEARCH_PAUSE_MS);
    return () => clearTimeout(timer);
  }, [text, colorKey, rarity, setCode, format, sort, runSearch]);

  const openCard = useCallback((card: Card) => setOpen(card), []);
  const closeCard = useCallback(() => setOpen(null), []);

  const openRandom = () =>
    randomCard().then(
      (card) => setOpen(card),
      (err) => setError(errorText(err)),
    );

  const saveSearch = () => {
    const next = withSavedSearch(saved, text);
    if (!next) return;
    setSaved(next);
    writeStorage(SAVED_KEY, JSON.stringify(next));
  };
  const forgetSearch = (entry: SavedSearch) => {
    const next = saved.filter((s) => s.text !== entry.text);
    setSaved(next);
    writeStorage(SAVED_KEY, JSON.stringify(next));
  };
  const switchView = () => {
    const next = view === 'list' ? 'grid' : 'list';
    setView(next);
    writeStorage(VIEW_KEY, next);
  };

  const body = useRef<HTMLDivElement>(null);
  const turnPage = (offset: number) => {
    runSearch(offset);
    body.current?.closest('[data-scroll-body]')?.scrollTo?.({ top: 0 });
  };

  const page = pager(results.offset, results.total, results.capped, results.cards.length);

  return (
    <div className="flex h-full flex-col" data-page="cards">
      <PageHeader
        title="Cards"
        subtitle={answered ? matchCountText(results.total, results.capped) : 'Searching the catalogue…'}
        actions={
          <button type="button" className="btn-ghost" title="Open a random card" onClick={openRandom}>
            <Dices size={16} /> Random
          </button>
        }
      />
      <PageBody>
        <div ref={body} className="flex flex-col gap-4">
          <Panel>
            <div className="flex items-center gap-2">
              <div className="relative flex-1">
                <Search size={16} className="pointer-events-none absolute left-3 top-1/2 -translate-y-1/2 text-surface-faint" />
                <input
                  id="global-card-search"
                  className="input h-10 pl-9"
                  value={text}
                  placeholder={PLACEHOLDER}
                  aria-label="Search cards"
                  autoComplete="off"
                  spellCheck={false}
                  onChange={(e) => setText(e.target.value)}
                />
              </div>
              <button
                type="button"
                className={`flex h-10 w-10 items-center justify-center rounded-full border transition ${
                  helpOpen ? 'border-prism/60 text-prism' : 'border-surface-border text-surface-muted hover:text-surface-text'
                }`}
                title="Search syntax help"
                aria-label="Search syntax help"
                aria-expanded={helpOpen}
                onClick={() => setHelpOpen((o) => !o)}
              >
                <HelpCircle size={17} />
              </button>
            </div>
            <div className="mt-3 flex flex-wrap items-center gap-x-4 gap-y-2.5">
              <ColorFilter game={game} selected={colors} onToggle={(c) => setColors((s) => toggledColor(s, c))} />
              {/* Kept to the panel's width: a game's longest rarity would widen its select past the edge. */}
              <div className="flex min-w-0 max-w-full flex-1 flex-wrap items-center justify-end gap-2">
                <select className="input w-auto min-w-0 max-w-full grow py-1.5 sm:grow-0" value={rarity} onChange={(e) => setRarity(e.target.value)} aria-label="Rarity">
                  <option value="">All rarities</option>
                  {rarities.map((r) => (
                    <option key={r} value={r}>
                      {capitalise(r.replace(/_/g, ' '))}
                    </option>
                  ))}
                </select>
                <select
                  className="input w-auto min-w-0 max-w-full grow py-1.5 sm:grow-0"
                  value={format}
                  title="Filter to cards legal in a format"
                  aria-label="Format"
                  onChange={(e) => setFormat(e.target.value)}
                >
                  <option value="">All formats</option>
                  {gameFormats(game).map((f) => (
                    <option key={f.key} value={f.key}>
                      Legal: {f.label}
                    </option>
                  ))}
                </select>
                <select className="input w-44 min-w-0 max-w-full grow py-1.5 sm:grow-0" value={setCode} onChange={(e) => setSetCode(e.target.value)} aria-label="Set">
                  <option value="">All sets</option>
                  {sets.map((s) => (
                    <option key={s.code} value={s.code}>
                      {s.name} ({s.code.toUpperCase()})
                    </option>
                  ))}
                </select>
                <select className="input w-auto min-w-0 max-w-full grow py-1.5 sm:grow-0" value={sort} title="Sort" aria-label="Sort" onChange={(e) => setSort(e.target.value)}>
                  {SORTS.map((s) => (
                    <option key={s.key} value={s.key}>
                      {s.label}
                    </option>
                  ))}
                </select>
                <button type="button" className="btn-ghost py-1.5" title="Toggle grid / list view" onClick={switchView}>
                  {view === 'list' ? '▦ Grid' : '☰ List'}
                </button>
                <button type="button" className="btn-ghost py-1.5" title="Save this search" onClick={saveSearch}>
                  ★ Save
                </button>
              </div>
            </div>
            {saved.length > 0 && (
              <div className="mt-3 flex flex-wrap items-center gap-1.5 border-t border-surface-border/60 pt-3" data-testid="saved-searches">
                <span className="mr-1 text-2xs font-semibold uppercase tracking-[0.12em] text-surface-faint">Saved:</span>
                {saved.map((s) => (
                  <span key={s.text} className="chip gap-0 p-0">
                    <button type="button" className="py-0.5 pl-2 pr-1.5 hover:text-surface-text" title={s.text} onClick={() => setText(s.text)}>
                      {s.name}
                    </button>
                    <button
                      type="button"
                      className="border-l border-surface-border px-1.5 py-0.5 hover:text-red-300"
                      aria-label={`Forget ${s.name}`}
                      onClick={() => forgetSearch(s)}
                    >
                      <span aria-hidden="true">✕</span>
                    </button>
                  </span>
                ))}
              </div>
            )}
          </Panel>

          {helpOpen && (
            <Panel title="Search syntax" className="tq-pop">
              <dl className="grid grid-cols-2 gap-x-10 gap-y-1.5 text-sm">
                {SYNTAX_HELP.map(([example, meaning]) => (
                  <div key={example} className="flex items-baseline gap-3">
                    <dt className="w-40 shrink-0 font-mono text-xs text-prism">{example}</dt>
                    <dd className="text-surface-muted">{meaning}</dd>
                  </div>
                ))}
              </dl>
              <p className="mt-4 text-xs text-surface-faint">
                Combine terms with spaces (all must match). The dropdown filters below apply on top of your query.
              </p>
            </Panel>
          )}

          <ErrorBanner error={error} />

          {loading && results.cards.length === 0 ? (
            <div className="flex justify-center py-16">
              <Spinner label="Searching cards…" />
            </div>
          ) : !loading && results.cards.length === 0 ? (
            answered && <EmptyState title="No cards found" hint="Try a different name or clear your filters." icon="◈" />
          ) : view === 'grid' ? (
            <div
              className={`grid grid-cols-3 gap-4 transition-opacity sm:grid-cols-4 md:grid-cols-5 lg:grid-cols-6 xl:grid-cols-7 2xl:grid-cols-8 ${
                loading ? 'opacity-60' : ''
              }`}
              data-testid="card-grid"
            >
              {results.cards.map((card) => (
                <GridCell key={card.scryfall_id} card={card} onOpen={openCard} />
              ))}
            </div>
          ) : (
            <Panel flush className={`transition-opacity ${loading ? 'opacity-60' : ''}`}>
              <table className="w-full text-sm" data-testid="card-table">
                <thead>
                  <tr className="border-b border-surface-border text-left text-2xs uppercase tracking-[0.12em] text-surface-faint">
                    <th className="py-2.5 pl-4 pr-3 font-semibold">Name</th>
                    <th className="px-3 py-2.5 font-semibold">Cost</th>
                    <th className="px-3 py-2.5 font-semibold">Type</th>
                    <th className="px-3 py-2.5 font-semibold">Set</th>
                    <th className="px-3 py-2.5 font-semibold">Rarity</th>
                    <th className="py-2.5 pl-3 pr-4 text-right font-semibold">Price</th>
                  </tr>
                </thead>
                <tbody>
                  {results.cards.map((card) => (
                    <TableRow key={card.scryfall_id} card={card} onOpen={openCard} />
                  ))}
                </tbody>
              </table>
            </Panel>
          )}

          {page.shown && results.cards.length > 0 && (
            <nav className="flex items-center justify-center gap-3 pb-2" aria-label="Pages">
              <button
                type="button"
                className="btn-ghost py-1.5"
                disabled={results.offset === 0}
                onClick={() => turnPage(Math.max(0, results.offset - PAGE_SIZE))}
              >
                ← Prev
              </button>
              <span className="min-w-24 text-center text-sm tabular-nums text-surface-muted" data-testid="pager-label">
                {page.label}
              </span>
              <button
                type="button"
                className="btn-ghost py-1.5"
                disabled={!page.hasNext}
                onClick={() => turnPage(results.offset + PAGE_SIZE)}
              >
                Next →
              </button>
            </nav>
          )}
        </div>
      </PageBody>
      <Modal open={open !== null} onClose={closeCard} title={open?.name ?? ''} wide>
        {open && <CardDetail card={open} onClose={closeCard} />}
      </Modal>
    </div>
  );
}

