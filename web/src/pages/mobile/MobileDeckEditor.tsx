// One deck on the phone: sections and groups that fold away, three views of
// the rows, a long-press menu per card, and sheets to add cards and to edit a
// row. Every change is one host call followed by a fresh read of the deck.

import { useCallback, useEffect, useMemo, useState, type ReactNode } from 'react';
import { ChevronDown, ChevronLeft, ChevronRight, LayoutGrid, Layers, List, Plus, ShoppingCart, SlidersHorizontal, X } from 'lucide-react';
import { errorText } from '../../host/bridge';
import {
  deleteDeck,
  getDeck,
  incrementDeckCard,
  moveDeckCard,
  setDeckCard,
  setDeckCardCategory,
  setDeckCardPrinting,
  setDeckCardTags,
} from '../../host/commands';
import type { Card, DeckCard, DeckDetail } from '../../host/types';
import { deckEntryMenu } from '../../lib/cardMenus';
import { commandZoneCheck, isCommanderEligible } from '../../lib/commanderRules';
import { deckGroupModes, deckSortModes, groupDeckEntries, sortDeckEntries } from '../../lib/deckGrouping';
import { tcgplayerMassEntryUrl, tcgplayerSearchUrl } from '../../lib/externalLinks';
import { formatPrice } from '../../lib/formatting';
import { boardLabels, deckBoards } from '../../lib/games';
import { CardQuickView } from '../../ui/CardQuickView';
import { openExternal } from '../../ui/kit';
import { BottomSheet, CardThumb, FilterChip, LoadFailed, SegmentedControl, SheetMenu, useLongPress } from '../../ui/mobileKit';
import { confirmDialog, promptDialog, toast } from '../../ui/toast';
import { AddSheet, EditSheet } from './PhoneDeckSheets';
import {
  boardOf,
  DECK_GROUP_KEY,
  DECK_SORT_KEY,
  DECK_VIEW_KEY,
  deckLabels,
  deckSummary,
  PHONE_DECK_VIEWS,
  phoneDeckLayout,
  quantityDelta,
  rowValue,
  stackColumns,
  storeChoice,
  storedChoice,
  summedQuantity,
  type PhoneDeckView,
} from './phoneDecks';

const cx = (...parts: (string | false | null | undefined)[]) => parts.filter(Boolean).join(' ');
const GROUP_KEYS = deckGroupModes.map((m) => m.key);
const SORT_KEYS = deckSortModes.map((m) => m.key);
const VIEW_OPTIONS = [
  { key: 'text', label: 'Text', icon: <List size={18} /> },
  { key: 'grid', label: 'Grid', icon: <LayoutGrid size={18} /> },
  { key: 'stacks', label: 'Stacks', icon: <Layers size={18} /> },
];

interface RowKey {
  scryfall_id: string;
  category: string;
}
const keyOf = (row: DeckCard): RowKey => ({ scryfall_id: row.card.scryfall_id, category: row.category });
const isRow = (row: DeckCard, key: RowKey) => row.card.scryfall_id === key.scryfall_id && row.category === key.category;

/** What a row does when touched: a tap, a long press (or right-click), and its edit button. */
interface RowActions {
  open: (row: DeckCard) => void;
  menu: (row: DeckCard) => void;
  edit: (row: DeckCard) => void;
}

function Pressable(props: { onTap: () => void; onHold: () => void; label?: string; className?: string; children: ReactNode; testId?: string }) {
  const press = useLongPress(props.onHold);
  return (
    <button type="button" {...press} onClick={props.onTap} aria-label={props.label} className={props.className} data-testid={props.testId}>
      {props.children}
    </button>
  );
}

function QuantityBadge({ n }: { n: number }) {
  if (n <= 1) return null;
  return (
    <span className="absolute right-1 top-1 rounded-full bg-black/75 px-1.5 text-[11px] font-semibold tabular-nums text-white" aria-hidden="true">
      {n}
    </span>
  );
}

function TextRows({ rows, on }: { rows: DeckCard[]; on: RowActions }) {
  return (
    <ul>
      {rows.map((row) => (
        <li key={row.id} className="flex min-h-12 items-center gap-2 border-b border-surface-border/40 pl-3 pr-4" data-testid="phone-deck-line">
          <button
            type="button"
            aria-label={`Edit ${row.card.name}`}
            className="h-10 min-w-11 shrink-0 rounded-lg bg-surface-panel2 px-2 text-sm font-semibold tabular-nums text-prism active:bg-surface-hover"
            onClick={() => on.edit(row)}
          >
            {row.quantity}×
          </button>
          <Pressable onTap={() => on.open(row)} onHold={() => on.menu(row)} className="flex min-h-11 min-w-0 flex-1 items-center gap-3 text-left">
            <span className="min-w-0 flex-1 truncate text-[15px]" data-testid="deck-row-name">
              {row.card.name}
            </span>
            <span className="shrink-0 text-sm tabular-nums text-surface-muted">{formatPrice(rowValue(row))}</span>
          </Pressable>
        </li>
      ))}
    </ul>
  );
}

function GridRows({ rows, on, columns = 5, onTap }: { rows: DeckCard[]; on: RowActions; columns?: number; onTap?: (row: DeckCard) => void }) {
  return (
    <div className={cx('grid gap-1.5 px-3 py-2', columns === 2 ? 'grid-cols-2' : 'grid-cols-5')}>
      {rows.map((row) => (
        <Pressable
          key={row.id}
          onTap={() => (onTap ?? on.open)(row)}
          onHold={() => on.menu(row)}
          label={`${row.card.name}, ${row.quantity} in deck`}
          className="relative block"
          testId="phone-deck-picture"
        >
          <CardThumb card={row.card} className="w-full" />
          <QuantityBadge n={row.quantity} />
        </Pressable>
      ))}
    </div>
  );
}

// The part of each card left showing above the next one in a stack.
const CLOSED_STRIP_PX = 34;
const OPEN_STRIP_PX = 58;

function Stack({ rows, on }: { rows: DeckCard[]; on: RowActions }) {
  const [open, setOpen] = useState(false);
  if (rows.length === 0) return <div />;
  const strip = open ? OPEN_STRIP_PX : CLOSED_STRIP_PX;
  const cards = rows.map((row, i) => {
    const picture = (
      <>
        <CardThumb card={row.card} className="w-full shadow-panel" />
        <QuantityBadge n={row.quantity} />
      </>
    );
    // A card's height is 140 % of its width, and a percentage margin is a share of the width.
    const style = i === 0 ? undefined : { marginTop: `calc(-140% + ${strip}px)` };
    return open ? (
      <div key={row.id} className="relative" style={style}>
        <Pressable onTap={() => on.open(row)} onHold={() => on.menu(row)} label={`${row.card.name}, ${row.quantity} in deck`} className="relative block w-full" testId="phone-deck-picture">
          {picture}
        </Pressable>
      </div>
    ) : (
      <div key={row.id} className="relative" style={style}>
        {picture}
      </div>
    );
  });
  if (!open) {
    return (
      <button type="button" className="block w-full text-left" aria-label={`Open the stack of ${rows.length} cards`} onClick={() => setOpen(true)} data-testid="phone-deck-stack">
        {cards}
      </button>
    );
  }
  return (
    // The button floats over the top card so that both columns keep their tops level.
    <div className="relative" data-testid="phone-deck-stack-open">
      <button
        type="button"
        className="absolute right-1 top-1 z-10 inline-flex min-h-11 items-center gap-1 rounded-full border border-white/15 bg-black/70 px-3 text-sm font-medium text-white shadow-panel backdrop-blur-sm"
        onClick={() => setOpen(false)}
      >
        <X size={16} aria-hidden="true" />
        Close
      </button>
      {cards}
    </div>
  );
}

function RowsView({ rows, view, on }: { rows: DeckCard[]; view: PhoneDeckView; on: RowActions }) {
  if (view === 'grid') return <GridRows rows={rows} on={on} />;
  if (view === 'stacks') {
    const [left, right] = stackColumns(rows);
    return (
      <div className="grid grid-cols-2 items-start gap-3 px-3 py-2">
        <Stack rows={left} on={on} />
        <Stack rows={right} on={on} />
      </div>
    );
  }
  return <TextRows rows={rows} on={on} />;
}

function ChipGroup(props: { label: string; modes: readonly { key: string; label: string }[]; value: string; onPick: (key: string) => void }) {
  return (
    <div role="group" aria-label={props.label}>
      <h3 className="mb-2 text-xs font-semibold uppercase tracking-wide text-surface-muted">{props.label}</h3>
      <div className="flex flex-wrap gap-2">
        {props.modes.map((m) => (
          <FilterChip key={m.key} active={props.value === m.key} onClick={() => props.onPick(m.key)}>
            {m.label}
          </FilterChip>
        ))}
      </div>
    </div>
  );
}

function FoldHeader(props: { label: string; quantity: number; open: boolean; onToggle: () => void; accent?: boolean; sticky?: boolean }) {
  return (
    <button
      type="button"
      aria-expanded={props.open}
      className={cx(
        'flex min-h-11 w-full items-center gap-2 border-b border-surface-border/60 bg-surface-bg/95 px-3 text-left backdrop-blur',
        props.sticky && 'sticky top-0 z-10',
      )}
      onClick={props.onToggle}
      data-testid="phone-deck-fold"
    >
      {props.open ? <ChevronDown size={17} className="shrink-0 text-surface-muted" /> : <ChevronRight size={17} className="shrink-0 text-surface-muted" />}
      <span className={cx('min-w-0 flex-1 truncate text-sm font-semibold', props.accent ? 'text-prism' : 'text-surface-text')}>{props.label}</span>
      <span className="shrink-0 text-sm tabular-nums text-surface-muted">{props.quantity}</span>
    </button>
  );
}

export function MobileDeckEditor({ deckId, onBack }: { deckId: number; onBack: () => void }) {
  const [detail, setDetail] = useState<DeckDetail | null>(null);
  const [loadError, setLoadError] = useState('');
  const [view, setView] = useState<PhoneDeckView>(() => storedChoice(DECK_VIEW_KEY, PHONE_DECK_VIEWS, 'text'));
  const [group, setGroup] = useState<string>(() => storedChoice(DECK_GROUP_KEY, GROUP_KEYS, 'type'));
  const [sort, setSort] = useState<string>(() => storedChoice(DECK_SORT_KEY, SORT_KEYS, 'mv'));
  const [folded, setFolded] = useState<ReadonlySet<string>>(new Set());
  const [quick, setQuick] = useState<Card | null>(null);
  const [editKey, setEditKey] = useState<RowKey | null>(null);
  const [addBoard, setAddBoard] = useState<string | null>(null);
  const [menuRow, setMenuRow] = useState<DeckCard | null>(null);
  const [grouping, setGrouping] = useState(false);

  const reload = useCallback(async () => {
    try {
      setDetail(await getDeck(deckId));
      setLoadError('');
    } catch (err) {
      setLoadError(errorText(err));
    }
  }, [deckId]);
  useEffect(() => {
    void reload();
  }, [reload]);

  const entries = useMemo(() => detail?.entries ?? [], [detail]);
  const game = detail?.deck.game || 'mtg';
  const format = detail?.deck.format ?? '';
  const layout = useMemo(() => phoneDeckLayout(entries, detail?.deck.game, format), [entries, detail?.deck.game, format]);
  const groups = useMemo(() => groupDeckEntries(layout.main, group, sort), [layout.main, group, sort]);
  const labels = useMemo(() => deckLabels(entries), [entries]);
  const editRow = editKey ? (entries.find((e) => isRow(e, editKey)) ?? null) : null;

  const fold = (key: string) =>
    setFolded((was) => {
      const next = new Set(was);
      if (!next.delete(key)) next.add(key);
      return next;
    });

  /** One host call, then the deck read again; false (with the host's text in a toast) when it failed. */
  const write = async (work: () => Promise<unknown>): Promise<boolean> => {
    try {
      await work();
    } catch (err) {
      toast(errorText(err), 'error');
      return false;
    }
    await reload();
    return true;
  };

  // The same check as the desktop editor makes before a card joins the command zone.
  const admitCommander = (card: Card): boolean => {
    const zone = entries.filter((e) => boardOf(e) === 'commander').map((e) => e.card);
    const verdict = commandZoneCheck(card, zone);
    if (!verdict.ok) {
      toast(verdict.error, 'error');
      return false;
    }
    if (verdict.warning) toast(verdict.warning, 'info');
    return true;
  };

  const setQuantity = (row: DeckCard, quantity: number) =>
    write(() => setDeckCard({ deck_id: deckId, scryfall_id: row.card.scryfall_id, category: row.category, quantity }));

  const stepQuantity = (row: DeckCard, wanted: number) => {
    const delta = quantityDelta(row.quantity, wanted);
    if (delta !== null) void write(() => incrementDeckCard(deckId, row.card.scryfall_id, row.category, delta));
  };

  const move = async (row: DeckCard, board: string): Promise<boolean> => {
    if (boardOf(row) === board) return true;
    if (board === 'commander' && !admitCommander(row.card)) return false;
    return write(() =>
      moveDeckCard({ deck_id: deckId, scryfall_id: row.card.scryfall_id, from_category: row.category, to_category: board }),
    );
  };

  const swapPrinting = async (row: DeckCard, printing: Card) => {
    const ok = await write(() =>
      setDeckCardPrinting({ deck_id: deckId, category: row.category, from_scryfall_id: row.card.scryfall_id, to_scryfall_id: printing.scryfall_id }),
    );
    if (ok) setEditKey({ scryfall_id: printing.scryfall_id, category: row.category });
    return ok;
  };

  const addCard = async (card: Card, board: string) => {
    if (board === 'commander' && !admitCommander(card)) return;
    try {
      await incrementDeckCard(deckId, card.scryfall_id, board, 1);
    } catch (err) {
      toast(errorText(err), 'error');
      return;
    }
    toast(`Added ${card.name}`);
    await reload();
  };

  const setCategory = (row: DeckCard, name: string | null) =>
    void write(() => setDeckCardCategory(deckId, row.card.scryfall_id, row.category, name));
  const setTags = (row: DeckCard, tags: string[]) => void write(() => setDeckCardTags(deckId, row.card.scryfall_id, row.category, tags));
  const ask = (title: string) => promptDialog({ title, label: 'Name' }).then((answer) => answer?.trim() || null);

  const menuItems = (row: DeckCard) =>
    deckEntryMenu(
      // The menu compares boards by their key; the writes below use the row as stored.
      { ...row, category: boardOf(row) },
      {
        moveTargets: deckBoards(detail?.deck.game || null).filter((b) => b !== 'commander'),
        categoryLabel: boardLabels,
        deckCategories: labels.categories,
        deckTags: labels.tags,
        commanderEligible: layout.commandZone && isCommanderEligible(row.card),
      },
      {
        viewDetails: () => setQuick(row.card),
        changePrinting: () => setEditKey(keyOf(row)),
        setQuantity: (_, n) => stepQuantity(row, n),
        move: (_, board) => void move(row, board),
        setCategory: (_, name) => setCategory(row, name),
        newCategory: () => void ask('New category').then((name) => name && setCategory(row, name)),
        toggleTag: (_, tag) =>
          setTags(row, row.tags.some((t) => t.toLowerCase() === tag.toLowerCase()) ? row.tags.filter((t) => t.toLowerCase() !== tag.toLowerCase()) : [...row.tags, tag]),
        newTag: () => void ask('New tag').then((tag) => tag && setTags(row, [...row.tags, tag])),
        clearTags: () => setTags(row, []),
        setAsCommander: () => void move(row, 'commander'),
        buy: () => void openExternal(tcgplayerSearchUrl({ name: row.card.name, game })),
      },
    );

  const removeDeck = async () => {
    if (!detail) return;
    const n = detail.stats.total_cards;
    const yes = await confirmDialog({
      title: `Delete ${detail.deck.name}?`,
      body: `${n} ${n === 1 ? 'card' : 'cards'} will be removed from this deck. Your collection is not affected.`,
      confirmLabel: 'Delete deck',
      danger: true,
    });
    if (!yes) return;
    try {
      await deleteDeck(deckId);
    } catch (err) {
      toast(errorText(err), 'error');
      return;
    }
    onBack();
  };

  const on: RowActions = { open: (row) => setQuick(row.card), menu: setMenuRow, edit: (row) => setEditKey(keyOf(row)) };
  const pick = (key: string, set: (v: string) => void) => (value: string) => {
    set(value);
    storeChoice(key, value);
  };
  const setViewKey = (v: string) => setView(PHONE_DECK_VIEWS.find((k) => k === v) ?? 'text');
  const groupLabel = deckGroupModes.find((m) => m.key === group)?.label ?? 'Type';

  const commandZone = layout.commandZone && (
    <section className="mx-3 mt-3 rounded-xl border border-surface-border bg-surface-panel/70" aria-label="Command zone">
      <div className="flex items-center gap-2 pl-3 pr-1">
        <h2 className="flex-1 text-sm font-semibold text-prism">Command zone</h2>
        <button type="button" className="min-h-11 px-3 text-sm font-medium text-prism" onClick={() => setAddBoard('commander')}>
          + Add
        </button>
      </div>
      {layout.commanders.length === 0 ? (
        <p className="px-3 pb-3 text-sm text-surface-muted">No commander set.</p>
      ) : view === 'text' ? (
        <ul className="pb-1">
          {layout.commanders.map((row) => (
            <li key={row.id}>
              <Pressable onTap={() => on.edit(row)} onHold={() => on.menu(row)} className="flex min-h-11 w-full items-center gap-2 px-3 text-left" testId="phone-commander">
                <span className="min-w-0 flex-1 truncate text-[15px] font-medium">{row.card.name}</span>
                <span className="shrink-0 text-sm text-surface-muted">edit</span>
              </Pressable>
            </li>
          ))}
        </ul>
      ) : (
        <GridRows rows={layout.commanders} on={on} columns={view === 'stacks' ? 2 : 5} onTap={on.edit} />
      )}
    </section>
  );

  let body: ReactNode;
  if (!detail) {
    body = loadError ? (
      <LoadFailed what="this deck" error={loadError} onRetry={() => void reload()} />
    ) : (
      <p className="px-4 py-10 text-center text-sm text-surface-muted">Loading…</p>
    );
  } else {
    const mainKey = 'section:mainboard';
    body = (
      <>
        <div className="flex items-center gap-2 px-3 pb-1 pt-2">
          <button type="button" className="btn-ghost min-h-11 flex-1 justify-start" onClick={() => setGrouping(true)}>
            <SlidersHorizontal size={16} /> {groupLabel}
          </button>
          <SegmentedControl label="Deck view" value={view} options={VIEW_OPTIONS} onChange={pick(DECK_VIEW_KEY, setViewKey)} />
        </div>
        {commandZone}
        <section className="mt-3" aria-label="Main deck">
          <FoldHeader label="Main deck" quantity={summedQuantity(layout.main)} open={!folded.has(mainKey)} onToggle={() => fold(mainKey)} accent />
          {!folded.has(mainKey) &&
            (layout.main.length === 0 ? (
              <p className="px-4 py-6 text-center text-sm text-surface-muted">No cards in the main deck yet. Tap + to add some.</p>
            ) : groups.length === 1 ? (
              <RowsView rows={groups[0].entries} view={view} on={on} />
            ) : (
              groups.map((g) => {
                const key = `group:${g.label}`;
                return (
                  <div key={key} role="group" aria-label={g.label || 'Cards'}>
                    <FoldHeader label={g.label || 'Cards'} quantity={summedQuantity(g.entries)} open={!folded.has(key)} onToggle={() => fold(key)} sticky />
                    {!folded.has(key) && <RowsView rows={g.entries} view={view} on={on} />}
                  </div>
                );
              })
            ))}
        </section>
        {layout.others.map((s) => {
          const key = `section:${s.board}`;
          return (
            <section key={key} className="mt-3" aria-label={s.label}>
              <FoldHeader label={s.label} quantity={s.quantity} open={!folded.has(key)} onToggle={() => fold(key)} accent />
              {!folded.has(key) && <RowsView rows={sortDeckEntries(s.entries, sort)} view={view} on={on} />}
            </section>
          );
        })}
        <div className="px-4 pb-28 pt-8">
          <button type="button" className="min-h-11 w-full rounded-lg border border-red-500/40 text-sm font-medium text-red-300 active:bg-red-500/10" onClick={() => void removeDeck()}>
            Delete deck
          </button>
        </div>
      </>
    );
  }

  return (
    <div className="relative flex h-full flex-col" data-page="phone-deck">
      <header className="flex min-h-[52px] shrink-0 items-center gap-1 pl-14 pr-2 pt-2">
        <button type="button" aria-label="Back to decks" className="flex h-11 w-9 shrink-0 items-center justify-center rounded-full text-surface-muted active:bg-surface-hover" onClick={onBack}>
          <ChevronLeft size={24} />
        </button>
        <div className="min-w-0 flex-1">
          <h1 className="truncate font-display text-xl font-semibold leading-tight">{detail?.deck.name ?? 'Loading…'}</h1>
          {detail && (
            <p className="text-xs leading-snug text-surface-muted" data-testid="phone-deck-summary">
              {deckSummary(detail, layout.others)}
            </p>
          )}
        </div>
        {entries.length > 0 && (
          <button
            type="button"
            aria-label="Buy this deck on TCGplayer"
            className="flex h-11 w-11 shrink-0 items-center justify-center rounded-full text-surface-muted active:bg-surface-hover"
            onClick={() => void openExternal(tcgplayerMassEntryUrl(game, entries))}
          >
            <ShoppingCart size={20} />
          </button>
        )}
      </header>
      <div className="min-h-0 flex-1 overflow-y-auto overscroll-contain">{body}</div>
      {detail && (
        <button
          type="button"
          aria-label="Add cards"
          className="absolute bottom-4 right-4 z-20 flex h-14 w-14 items-center justify-center rounded-full bg-prism text-[#0b0e14] shadow-panel active:scale-95"
          onClick={() => setAddBoard('mainboard')}
        >
          <Plus size={26} />
        </button>
      )}

      <BottomSheet open={grouping} onClose={() => setGrouping(false)} title="Group and sort">
        <div className="space-y-5 px-4 pb-4">
          <ChipGroup label="Group by" modes={deckGroupModes} value={group} onPick={pick(DECK_GROUP_KEY, setGroup)} />
          <ChipGroup label="Sort by" modes={deckSortModes} value={sort} onPick={pick(DECK_SORT_KEY, setSort)} />
        </div>
      </BottomSheet>

      <SheetMenu open={menuRow !== null} onClose={() => setMenuRow(null)} title={menuRow?.card.name} items={menuRow ? menuItems(menuRow) : []} />

      <BottomSheet open={quick !== null} onClose={() => setQuick(null)} title={quick?.name} fullHeight>
        {quick && <CardQuickView card={quick} focus />}
      </BottomSheet>

      <AddSheet deckId={deckId} board={addBoard} onClose={() => setAddBoard(null)} onAdd={addCard} />
      <EditSheet row={editRow} game={game} onClose={() => setEditKey(null)} setQuantity={setQuantity} move={move} swapPrinting={swapPrinting} />
    </div>
  );
}
