// One deck: header with its format and standing, a toolbar of views, groups,
// sorts and filters, the boards as sections, and the statistics beside them.
// Quantity changes show at once and are written in the background; every
// other edit goes to the host first and the deck is then read again.

import { useCallback, useEffect, useMemo, useRef, useState, type DragEvent, type MouseEvent } from 'react';
import { useNavigate } from 'react-router';
import { errorText } from '../../host/bridge';
import {
  collectCard,
  deleteDeck,
  duplicateDeck,
  gameChangerNames,
  getDeck,
  listDeckCategories,
  listDeckTags,
  moveDeckCard,
  ownedOracleQuantities,
  replaceDeckCards,
  setDeckCard,
  setDeckCardCategory,
  setDeckCardPrinting,
  setDeckCardTags,
  setSetting,
  updateDeck,
} from '../../host/commands';
import type { Card, DeckCard, DeckDetail, DeckValidation } from '../../host/types';
import { deckEntryMenu, toggledTags } from '../../lib/cardMenus';
import { notifyDataChanged } from '../../lib/dataEvents';
import { commandZoneCheck, hasCommandZone, isCommanderEligible } from '../../lib/commanderRules';
import { deckGroupModes, deckSortModes } from '../../lib/deckGrouping';
import { tcgplayerMassEntryUrl } from '../../lib/externalLinks';
import { formatCount, formatPrice, getCurrency, rememberCurrency, setCurrency } from '../../lib/formatting';
import { boardLabels, gameFormats } from '../../lib/games';
import { CardDetail } from '../../ui/CardDetail';
import { ContextMenu, type MenuItem } from '../../ui/ContextMenu';
import { Badge, ColorDots, EmptyState, ErrorBanner, Modal, openExternal, PageBody, PageHeader, Spinner } from '../../ui/kit';
import { confirmDialog, promptDialog, toast } from '../../ui/toast';
import { AddCardsDialog, ArtPicker } from './DeckDialogs';
import { DeckExportActions } from './DeckExport';
import { DeckTools } from './DeckTools';
import { QuantityWriter, snapshotOf, UndoHistory } from './deckEdits';
import { DeckSection, rowLegality, type DeckView, type RowHandlers, type RowMarks } from './DeckSections';
import { DeckSidebar } from './DeckSidebar';
import { DeckAnalysisDialog } from './DeckAnalysisDialog';
import { DrawOddsDialog } from './DrawOddsDialog';
import { PlaytestTable } from './playtest/PlaytestTable';
import { focusedRows, type DeckFocus } from './sidebar/DeckQuantityChart';
import { deckSalt } from '../../lib/deckAnalysis';

export const VIEW_KEY = 'tq_deck_view';
export const GROUP_KEY = 'tq_deck_group';
export const SORT_KEY = 'tq_deck_sort';

const BOARD_ORDER = ['commander', 'mainboard', 'extra', 'sideboard', 'maybeboard', 'companion', 'token'];
const PRICE_SOURCES = [
  { key: 'usd', label: 'TCGplayer ($)' },
  { key: 'eur', label: 'Cardmarket (€)' },
  { key: 'tix', label: 'MTGO (Tix)' },
];

function stored<T extends string>(key: string, allowed: readonly T[], fallback: T): T {
  const v = localStorage.getItem(key);
  return allowed.includes(v as T) ? (v as T) : fallback;
}

/** The sections to show, in board order. */
export function shownBoards(entries: readonly DeckCard[], game: string, format: string): string[] {
  const present = new Set(entries.map((e) => e.category));
  return BOARD_ORDER.filter(
    (b) =>
      present.has(b) ||
      b === 'mainboard' ||
      b === 'token' ||
      (b === 'commander' && hasCommandZone(format)) ||
      (b === 'extra' && game === 'yugioh'),
  );
}

/**
 * The header's badge: the cards not legal in the format when there are any,
 * else the deck's validation, so a deck that fails on size, copies or colours
 * never reads "Legal".
 */
export function deckStanding(
  entries: readonly DeckCard[],
  validation: DeckValidation | undefined,
  game: string,
  format: string,
): { text: string; tone: 'good' | 'bad'; title?: string } {
  const illegal = entries.filter((r) => {
    const l = rowLegality(r, game, format);
    return l === 'banned' || l === 'not_legal';
  });
  if (illegal.length) return { text: `${illegal.length} not legal`, tone: 'bad', title: illegal.map((r) => r.card.name).join(', ') };
  if (validation && !validation.is_legal) return { text: 'Not legal', tone: 'bad', title: validation.messages.join('\n') || undefined };
  return { text: 'Legal', tone: 'good' };
}

export function moveTargets(game: string): string[] {
  if (game === 'yugioh') return ['mainboard', 'extra', 'sideboard', 'token'];
  if (game === 'mtg') return ['mainboard', 'sideboard', 'maybeboard', 'companion', 'token'];
  return ['mainboard', 'sideboard', 'token'];
}

// One request for the whole interface; a failure is forgotten so that the
// next deck asks again.
let gameChangers: Promise<Set<string>> | undefined;
function loadGameChangers(): Promise<Set<string>> {
  gameChangers ??= gameChangerNames()
    .then((names) => new Set(names.map((n) => n.toLowerCase())))
    .catch(() => {
      gameChangers = undefined;
      return new Set<string>();
    });
  return gameChangers;
}

// Rows added on screen before the host has stored them get ids no stored row has.
let provisionalId = 0;

const sameRow = (a: DeckCard, scryfallId: string, board: string) => a.card.scryfall_id === scryfallId && a.category === board;
const isTyping = (el: Element | null) =>
  el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement || el instanceof HTMLSelectElement || (el instanceof HTMLElement && el.isContentEditable);

export default function DeckEditor({ deckId }: { deckId: number }) {
  const navigate = useNavigate();
  const [detail, setDetail] = useState<DeckDetail | undefined>();
  const [entries, setEntriesState] = useState<DeckCard[]>([]);
  const [owned, setOwned] = useState<Record<string, number>>({});
  const [categories, setCategories] = useState<string[]>([]);
  const [tags, setTags] = useState<string[]>([]);
  const [changers, setChangers] = useState<Set<string>>(new Set());
  const [error, setError] = useState('');
  const [view, setView] = useState<DeckView>(() => stored(VIEW_KEY, ['stacks', 'grid', 'text'], 'stacks'));
  const [group, setGroup] = useState<string>(() => stored(GROUP_KEY, deckGroupModes.map((m) => m.key), 'type'));
  const [sort, setSort] = useState<string>(() => stored(SORT_KEY, deckSortModes.map((m) => m.key), 'mv'));
  const [filter, setFilter] = useState('');
  const [tagFilter, setTagFilter] = useState<string | undefined>();
  const [menu, setMenu] = useState<{ x: number; y: number; items: MenuItem[] } | undefined>();
  const [dragOver, setDragOver] = useState<string | undefined>();
  const [addBoard, setAddBoard] = useState<string | undefined>();
  const [artRow, setArtRow] = useState<DeckCard | undefined>();
  const [detailCard, setDetailCard] = useState<Card | undefined>();
  const [stackSizes, setStackSizes] = useState({ undo: 0, redo: 0 });
  const [focus, setFocus] = useState<DeckFocus | undefined>();
  const [tool, setTool] = useState<'playtest' | 'analyze' | 'odds' | undefined>();

  // The shown rows, readable at once by handlers that run before a re-render
  // (three quick "+" presses must each see the last one's count).
  const entriesRef = useRef<DeckCard[]>([]);
  const setEntries = useCallback((rows: DeckCard[]) => {
    entriesRef.current = rows;
    setEntriesState(rows);
  }, []);
  const history = useRef(new UndoHistory());
  const dragSource = useRef<{ scryfall_id: string; board: string } | undefined>(undefined);
  const syncStacks = () => setStackSizes({ undo: history.current.undo.length, redo: history.current.redo.length });

  const fullReload = useCallback(async () => {
    try {
      const [d, o, c, t] = await Promise.all([
        getDeck(deckId),
        ownedOracleQuantities(),
        listDeckCategories(deckId),
        listDeckTags(deckId),
      ]);
      setDetail(d);
      setEntries(d.entries);
      setOwned(o);
      setCategories(c);
      setTags(t);
      setError('');
      if (d.deck.game === 'mtg') void loadGameChangers().then(setChangers);
    } catch (e) {
      setError(errorText(e));
    }
  }, [deckId, setEntries]);

  const writer = useRef<QuantityWriter | undefined>(undefined);
  writer.current ??= new QuantityWriter(
    (w) => setDeckCard(w),
    async (failure, more) => {
      if (!failure && more) return; // the next batch reloads
      try {
        const d = await getDeck(deckId);
        // Changes made while the deck was read stay on screen until their own batch.
        if (writer.current!.queued() > 0 && !failure) return;
        setDetail(d);
        setEntries(d.entries);
      } catch (e) {
        setError(errorText(e));
      }
      if (failure) setError(errorText(failure));
    },
  );

  const refresh = useMemo(() => ({ flush: () => writer.current!.flush(), reload: fullReload }), [fullReload]);

  useEffect(() => {
    void fullReload();
    const w = writer.current;
    return () => void w?.flush();
  }, [fullReload]);

  const pushUndo = () => {
    history.current.push(snapshotOf(entriesRef.current));
    syncStacks();
  };

  const setQuantity = useCallback(
    (scryfallId: string, board: string, quantity: number, card?: Card) => {
      const rows = entriesRef.current;
      const existing = rows.find((r) => sameRow(r, scryfallId, board));
      if (!existing && (quantity <= 0 || !card)) return;
      pushUndo();
      let next: DeckCard[];
      if (quantity <= 0) next = rows.filter((r) => r !== existing);
      else if (existing) next = rows.map((r) => (r === existing ? { ...r, quantity } : r));
      else next = [...rows, { id: --provisionalId, card: card!, category: board, quantity, custom_category: null, tags: [] }];
      setEntries(next);
      writer.current!.queue({ deck_id: deckId, scryfall_id: scryfallId, category: board, quantity }, existing !== undefined);
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [deckId, setEntries],
  );

  const stepHistory = async (direction: 'undo' | 'redo') => {
    // Pending quantity writes land first, or they would overwrite the undo.
    await writer.current!.flush();
    const step = history.current.step(direction, snapshotOf(entriesRef.current));
    if (!step) return;
    syncStacks();
    try {
      await replaceDeckCards(deckId, step.target);
    } catch (e) {
      step.restore();
      syncStacks();
      toast(errorText(e), 'error');
      return;
    }
    await fullReload();
  };

  const move = async (row: { scryfall_id: string; board: string }, to: string) => {
    if (row.board === to) return;
    await writer.current!.flush();
    pushUndo();
    try {
      await moveDeckCard({ deck_id: deckId, scryfall_id: row.scryfall_id, from_category: row.board, to_category: to });
      await fullReload();
    } catch (e) {
      setError(errorText(e));
    }
  };

  const commanders = () => entriesRef.current.filter((r) => r.category === 'commander').map((r) => r.card);

  /** Runs the command-zone check; false when the card was refused (the toast says why). */
  const admitCommander = (card: Card): boolean => {
    const verdict = commandZoneCheck(card, commanders());
    if (!verdict.ok) {
      toast(verdict.error, 'error');
      return false;
    }
    if (verdict.warning) toast(verdict.warning, 'info');
    return true;
  };

  const setAsCommander = (row: DeckCard) => {
    if (admitCommander(row.card)) void move({ scryfall_id: row.card.scryfall_id, board: row.category }, 'commander');
  };

  // Each of these reloads the deck, which would put a quantity still waiting
  // for its write back on screen: pending writes land first.
  const setCategory = async (row: DeckCard, name: string | null) => {
    await writer.current!.flush();
    try {
      await setDeckCardCategory(deckId, row.card.scryfall_id, row.category, name);
      await fullReload();
    } catch (e) {
      toast(errorText(e), 'error');
    }
  };
  const setRowTags = async (row: DeckCard, next: string[]) => {
    await writer.current!.flush();
    try {
      await setDeckCardTags(deckId, row.card.scryfall_id, row.category, next);
      await fullReload();
    } catch (e) {
      toast(errorText(e), 'error');
    }
  };

  const changePrinting = async (row: DeckCard, printing: Card) => {
    setArtRow(undefined);
    if (printing.scryfall_id === row.card.scryfall_id) return;
    await writer.current!.flush();
    pushUndo();
    try {
      await setDeckCardPrinting({
        deck_id: deckId,
        category: row.category,
        from_scryfall_id: row.card.scryfall_id,
        to_scryfall_id: printing.scryfall_id,
      });
      await fullReload();
    } catch (e) {
      setError(errorText(e));
    }
  };

  const game = detail?.deck.game ?? 'mtg';
  const format = detail?.deck.format ?? '';

  const openMenu = (row: DeckCard, e: MouseEvent) => {
    e.preventDefault();
    const items = deckEntryMenu(
      row,
      {
        moveTargets: moveTargets(game),
        categoryLabel: boardLabels,
        deckCategories: categories,
        deckTags: tags,
        commanderEligible: isCommanderEligible(row.card),
      },
      {
        viewDetails: (r) => setDetailCard(r.card),
        changePrinting: (r) => setArtRow(r),
        setQuantity: (r, n) => setQuantity(r.card.scryfall_id, r.category, n),
        move: (r, b) => void move({ scryfall_id: r.card.scryfall_id, board: r.category }, b),
        setCategory: (r, name) => void setCategory(r, name),
        newCategory: (r) =>
          void promptDialog({ title: 'New category', label: 'Category name (e.g. Ramp, Removal, Win-cons)', placeholder: 'Ramp' }).then(
            (answer) => {
              if (answer?.trim()) void setCategory(r, answer.trim());
            },
          ),
        toggleTag: (r, tag) => void setRowTags(r, toggledTags(r.tags, tag)),
        newTag: (r) =>
          void promptDialog({ title: 'Add tag', label: 'Tag (e.g. removal, ramp, wincon)', placeholder: 'removal' }).then(
            (answer) => {
              if (answer?.trim()) void setRowTags(r, toggledTags(r.tags, answer.trim()));
            },
          ),
        clearTags: (r) => void setRowTags(r, []),
        setAsCommander: (r) => setAsCommander(r),
      },
    );
    setMenu({ x: e.clientX, y: e.clientY, items });
  };

  const handlers: RowHandlers = {
    setQuantity: (row, n) => setQuantity(row.card.scryfall_id, row.category, n),
    openMenu,
    openDetail: (row) => setDetailCard(row.card),
    dragStart: (row, e: DragEvent) => {
      dragSource.current = { scryfall_id: row.card.scryfall_id, board: row.category };
      e.dataTransfer.effectAllowed = 'move';
      e.dataTransfer.setData('text/plain', row.card.scryfall_id);
    },
    dragEnd: () => {
      dragSource.current = undefined;
      setDragOver(undefined);
    },
  };

  const drop = (board: string) => {
    const source = dragSource.current;
    dragSource.current = undefined;
    setDragOver(undefined);
    if (!source) return;
    if (board === 'commander') {
      const row = entriesRef.current.find((r) => sameRow(r, source.scryfall_id, source.board));
      if (row) setAsCommander(row);
    } else {
      void move(source, board);
    }
  };

  const pickCard = (card: Card, board: string, alsoCollect: boolean) => {
    if (board === 'commander' && !admitCommander(card)) return;
    const current = entriesRef.current.find((r) => sameRow(r, card.scryfall_id, board));
    setQuantity(card.scryfall_id, board, (current?.quantity ?? 0) + 1, card);
    if (alsoCollect) {
      void collectCard(card.scryfall_id, 1)
        .then(() => notifyDataChanged('collection'))
        .catch(() => undefined);
    }
  };

  // Undo and redo keys, outside text fields.
  const stepRef = useRef(stepHistory);
  stepRef.current = stepHistory;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey) || isTyping(document.activeElement)) return;
      const key = e.key.toLowerCase();
      if (key === 'z' && !e.shiftKey) {
        e.preventDefault();
        void stepRef.current('undo');
      } else if (key === 'y' || (key === 'z' && e.shiftKey)) {
        e.preventDefault();
        void stepRef.current('redo');
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const stats = detail?.stats;
  const marks: RowMarks = useMemo(
    () => ({
      game,
      format,
      overLimit: new Set(stats?.legality.over_limit ?? []),
      offColor: new Set(stats?.legality.off_color ?? []),
      gameChangers: changers,
      owned,
    }),
    [game, format, stats, changers, owned],
  );

  if (!detail) {
    return (
      <div className="flex h-full flex-col" data-page="deck">
        <PageHeader title="Deck" />
        <PageBody>{error ? <ErrorBanner error={error} /> : <Spinner label="Loading deck…" />}</PageBody>
      </div>
    );
  }

  const deck = detail.deck;
  const standing = deckStanding(entries, stats?.legality, game, deck.format);
  const formatChoices = gameFormats(game);
  if (!formatChoices.some((f) => f.key === deck.format)) formatChoices.unshift({ key: deck.format, label: deck.format });
  const text = filter.trim().toLowerCase();
  const filtering = text !== '' || tagFilter !== undefined || focus !== undefined;
  const inFocus = focus && focusedRows(entries, focus, sort);
  const rowsOf = (board: string) =>
    entries.filter(
      (r) =>
        r.category === board &&
        (!inFocus || inFocus.has(r)) &&
        (tagFilter === undefined || r.tags.some((t) => t.toLowerCase() === tagFilter.toLowerCase())) &&
        (!text || r.card.name.toLowerCase().includes(text) || (r.card.type_line ?? '').toLowerCase().includes(text)),
    );
  const boards = shownBoards(entries, game, deck.format).filter((b) => !filtering || rowsOf(b).length > 0);

  const store = (key: string, value: string) => localStorage.setItem(key, value);
  const changeFormat = async (next: string) => {
    if (next === deck.format) return;
    await writer.current!.flush();
    try {
      await updateDeck({ deck_id: deckId, format: next });
      await fullReload();
    } catch (e) {
      toast(errorText(e), 'error');
    }
  };
  const changePriceSource = async (next: string) => {
    try {
      await setSetting('currency', next);
    } catch (e) {
      toast(errorText(e), 'error');
      return;
    }
    setCurrency(next);
    rememberCurrency(next);
    window.location.reload();
  };
  const duplicate = async () => {
    try {
      const copy = await duplicateDeck(deckId);
      navigate(`/decks/${copy.id}`);
    } catch (e) {
      toast(errorText(e), 'error');
    }
  };
  const remove = async () => {
    const ok = await confirmDialog({
      title: `Delete "${deck.name}"?`,
      body: 'The deck and its card list will be removed. This cannot be undone.',
      confirmLabel: 'Delete deck',
      danger: true,
    });
    if (!ok) return;
    try {
      await writer.current!.flush();
      await deleteDeck(deckId);
      toast('Deck deleted');
      navigate('/decks');
    } catch (e) {
      toast(errorText(e), 'error');
    }
  };
  return (
    // In a narrow window the header and toolbar alone fill the height: there the whole page scrolls.
    <div className="flex h-full flex-col max-md:overflow-y-auto" data-page="deck">
      <PageHeader
        title={<DeckName name={deck.name} deckId={deckId} onSaved={fullReload} />}
        subtitle={
          <span className="flex flex-wrap items-center gap-x-2 gap-y-1">
            <select
              className="input h-7 w-auto py-0 pl-2 pr-1 text-xs"
              title="Change the deck's format"
              aria-label="Format"
              value={deck.format}
              onChange={(e) => void changeFormat(e.target.value)}
            >
              {formatChoices.map((f) => (
                <option key={f.key} value={f.key}>
                  {f.label}
                </option>
              ))}
            </select>
            <span title={standing.title} data-testid="deck-standing">
              <Badge tone={standing.tone}>{standing.text}</Badge>
            </span>
            <span>·</span>
            <ColorDots colors={stats?.color_identity ?? []} />
            <span>·</span>
            <span title="Deck size" data-testid="deck-size">
              {formatCount(stats?.total_cards ?? 0)} cards
            </span>
            <span>·</span>
            <span title="Estimated deck value">Est. {formatPrice(stats?.estimated_value_usd)}</span>
            {game === 'mtg' && stats?.power && (
              <>
                <span>·</span>
                <span title={`Power bracket: ${stats.power.label}`}>
                  Bracket {stats.power.bracket}/5 · {stats.power.label}
                </span>
                <span>·</span>
                <span title="Sum of EDHREC saltiness scores (higher = more salt-inducing cards)">Salt {deckSalt(entries).toFixed(2)}</span>
              </>
            )}
          </span>
        }
        actions={
          <div className="flex max-w-[46rem] flex-wrap justify-end gap-1.5">
            <button type="button" className="btn-ghost" onClick={() => navigate('/decks')}>
              ← Decks
            </button>
            <button type="button" className="btn-ghost" title="Undo (Ctrl+Z)" aria-label="Undo" disabled={stackSizes.undo === 0} onClick={() => void stepHistory('undo')}>
              ↶
            </button>
            <button type="button" className="btn-ghost" title="Redo (Ctrl+Y)" aria-label="Redo" disabled={stackSizes.redo === 0} onClick={() => void stepHistory('redo')}>
              ↷
            </button>
            <button
              type="button"
              className="btn-ghost"
              title="Open this deck in a TCGplayer cart"
              onClick={() => void openExternal(tcgplayerMassEntryUrl(game, entries)).catch(() => undefined)}
            >
              Buy on TCGplayer
            </button>
            <DeckExportActions detail={{ ...detail, entries }} flush={refresh.flush} />
            <button type="button" className="btn-ghost" onClick={() => void duplicate()}>
              Duplicate
            </button>
            <button type="button" className="btn-danger" onClick={() => void remove()}>
              Delete
            </button>
          </div>
        }
      />
      <DeckTools
        detail={detail}
        entries={() => entriesRef.current}
        setQuantity={(card, board, n) => setQuantity(card.scryfall_id, board, n, card)}
        refresh={refresh}
      >
        <button type="button" className="btn-ghost px-2.5 py-1 text-xs" onClick={() => setTool('playtest')}>
          Playtest
        </button>
        <button type="button" className="btn-ghost px-2.5 py-1 text-xs" onClick={() => setTool('analyze')}>
          Analyze
        </button>
        <button type="button" className="btn-ghost px-2.5 py-1 text-xs" onClick={() => setTool('odds')}>
          Draw odds
        </button>
      </DeckTools>
      <div className="flex shrink-0 flex-wrap items-center gap-3 border-b border-surface-border/60 px-8 py-3 text-sm" role="toolbar" aria-label="Deck view">
        <button type="button" className="btn-primary px-3 py-1.5 text-xs" onClick={() => setAddBoard('mainboard')}>
          + Add cards
        </button>
        <label className="flex items-center gap-1.5 text-xs text-surface-muted">
          View as
          <select
            className="input h-7 w-auto py-0 pl-2 pr-1 text-xs"
            value={view}
            onChange={(e) => {
              setView(e.target.value as DeckView);
              store(VIEW_KEY, e.target.value);
            }}
          >
            <option value="stacks">Stacks</option>
            <option value="grid">Grid</option>
            <option value="text">Text</option>
          </select>
        </label>
        {/* In a narrow window the modes wrap inside their frame rather than run past the edge. */}
        <div className="flex min-w-0 max-w-full items-center gap-1.5 text-xs text-surface-muted" role="group" aria-label="Group by">
          <span className="shrink-0 whitespace-nowrap">Group by</span>
          <div className="flex min-w-0 flex-wrap overflow-hidden rounded-md border border-surface-border">
            {deckGroupModes.map((m) => (
              <button
                key={m.key}
                type="button"
                aria-pressed={group === m.key}
                className={`px-2 py-1 ${group === m.key ? 'bg-prism/20 text-prism' : 'hover:bg-surface-hover'}`}
                onClick={() => {
                  setGroup(m.key);
                  store(GROUP_KEY, m.key);
                }}
              >
                {m.label}
              </button>
            ))}
          </div>
        </div>
        <label className="flex items-center gap-1.5 text-xs text-surface-muted">
          Sort by
          <select
            className="input h-7 w-auto py-0 pl-2 pr-1 text-xs"
            value={sort}
            onChange={(e) => {
              setSort(e.target.value);
              store(SORT_KEY, e.target.value);
            }}
          >
            {deckSortModes.map((m) => (
              <option key={m.key} value={m.key}>
                {m.label}
              </option>
            ))}
          </select>
        </label>
        <label className="flex items-center gap-1.5 text-xs text-surface-muted">
          Price source
          <select className="input h-7 w-auto py-0 pl-2 pr-1 text-xs" value={getCurrency()} onChange={(e) => void changePriceSource(e.target.value)}>
            {PRICE_SOURCES.map((p) => (
              <option key={p.key} value={p.key}>
                {p.label}
              </option>
            ))}
          </select>
        </label>
        <div className="flex w-full flex-wrap items-center gap-1.5 text-xs text-surface-muted">
          <input className="input h-7 w-56 py-0 text-xs" placeholder="Filter deck…" value={filter} onChange={(e) => setFilter(e.target.value)} />
          {filter && (
            <button type="button" className="btn-ghost px-2 py-1 text-xs" onClick={() => setFilter('')}>
              Clear
            </button>
          )}
          {focus && (
            <>
              <span className="chip ml-3 border-prism text-prism">Focused: {focus.label}</span>
              <button type="button" className="btn-ghost px-2 py-0.5 text-xs" onClick={() => setFocus(undefined)}>
                Clear focus
              </button>
            </>
          )}
          {tags.length > 0 && (
            <>
              <span className="ml-3">Filter tag:</span>
              {tags.map((t) => {
                const on = tagFilter?.toLowerCase() === t.toLowerCase();
                return (
                  <button key={t} type="button" aria-pressed={on} className={`chip ${on ? 'border-prism text-prism' : ''}`} onClick={() => setTagFilter(on ? undefined : t)}>
                    {t}
                  </button>
                );
              })}
              {tagFilter && (
                <button type="button" className="btn-ghost px-2 py-0.5 text-xs" aria-label="Clear tag filter" onClick={() => setTagFilter(undefined)}>
                  Clear
                </button>
              )}
            </>
          )}
        </div>
      </div>
      <PageBody className="max-md:flex-none max-md:overflow-visible">
        <div className="flex items-start gap-6">
          <div className="min-w-0 flex-1 space-y-4">
            <ErrorBanner error={error} />
            {entries.length === 0 && (
              <EmptyState title="This deck is empty" hint="Use “Add cards” to search your database, then drag cards between sections." icon="▦" />
            )}
            {boards.map((board) => (
              <DeckSection
                key={board}
                board={board}
                rows={rowsOf(board)}
                view={view}
                group={group}
                sort={sort}
                marks={marks}
                handlers={handlers}
                dragOver={dragOver === board}
                onDragOver={setDragOver}
                onDrop={drop}
                onAdd={setAddBoard}
              />
            ))}
          </div>
          {stats && (
            <div className="hidden w-[320px] shrink-0 xl:block">
              <DeckSidebar
                deckId={deckId}
                version={`${deck.updated_at}:${stats.total_cards}`}
                stats={stats}
                game={game}
                rows={entries}
                focus={focus}
                onFocus={(mode, label) => setFocus((f) => (f?.mode === mode && f.label === label ? undefined : { mode, label }))}
              />
            </div>
          )}
        </div>
      </PageBody>
      {menu && <ContextMenu x={menu.x} y={menu.y} items={menu.items} onClose={() => setMenu(undefined)} />}
      {addBoard && <AddCardsDialog board={addBoard} game={game} format={deck.format} onClose={() => setAddBoard(undefined)} onPick={pickCard} />}
      {artRow && <ArtPicker card={artRow.card} onClose={() => setArtRow(undefined)} onChoose={(p) => void changePrinting(artRow, p)} />}
      {tool === 'playtest' && <PlaytestTable deckId={deckId} onClose={() => setTool(undefined)} />}
      {tool === 'analyze' && stats && <DeckAnalysisDialog rows={entries} stats={stats} format={deck.format} onClose={() => setTool(undefined)} />}
      {tool === 'odds' && <DrawOddsDialog rows={entries} onClose={() => setTool(undefined)} />}
      <Modal open={detailCard !== undefined} onClose={() => setDetailCard(undefined)} title={detailCard?.name ?? ''} wide>
        {detailCard && <CardDetail card={detailCard} onClose={() => setDetailCard(undefined)} />}
      </Modal>
    </div>
  );
}

function DeckName(props: { name: string; deckId: number; onSaved: () => Promise<void> }) {
  const [editing, setEditing] = useState(false);
  const [text, setText] = useState(props.name);
  const [saving, setSaving] = useState(false);
  const done = useRef(false);
  const save = async () => {
    if (done.current) return;
    done.current = true;
    const next = text.trim();
    if (!next || next === props.name) {
      setEditing(false);
      return;
    }
    setSaving(true);
    try {
      await updateDeck({ deck_id: props.deckId, name: next });
      await props.onSaved();
      toast('Deck renamed');
    } catch (e) {
      toast(errorText(e), 'error');
      setText(props.name);
    } finally {
      setSaving(false);
      setEditing(false);
    }
  };
  if (!editing) {
    return (
      <button
        type="button"
        title="Rename this deck"
        className="rounded-md text-left hover:text-prism"
        onClick={() => {
          done.current = false;
          setText(props.name);
          setEditing(true);
        }}
      >
        {props.name}
      </button>
    );
  }
  return (
    <input
      className="input h-9 w-96 font-display text-xl"
      aria-label="Deck name"
      maxLength={120}
      autoFocus
      onFocus={(e) => e.target.select()}
      disabled={saving}
      value={text}
      onChange={(e) => setText(e.target.value)}
      onBlur={() => void save()}
      onKeyDown={(e) => {
        if (e.key === 'Enter') void save();
        if (e.key === 'Escape') {
          done.current = true;
          setEditing(false);
        }
      }}
    />
  );
}
