// The phone layout's collection: the whole collection of the active game as a
// fast list or a grid of pictures, searched, filtered and sorted on the
// device. A tap opens the card sheet; a long press opens the item's menu.

import { memo, useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { LayoutGrid, List, Search, Settings, SlidersHorizontal } from 'lucide-react';
import { errorText } from '../host/bridge';
import { getCard, listDecks } from '../host/commands';
import type { Card, CollectionRow, Deck } from '../host/types';
import { collectionItemMenu } from '../lib/cardMenus';
import { useDataChanged } from '../lib/dataEvents';
import { tcgplayerSearchUrl } from '../lib/externalLinks';
import { formatCount, formatPrice } from '../lib/formatting';
import { storedActiveGame } from '../lib/games';
import { CardQuickView } from '../ui/CardQuickView';
import { openExternal } from '../ui/kit';
import {
  BottomSheet,
  CardThumb,
  FilterChip,
  LoadFailed,
  PhoneHeader,
  SegmentedControl,
  SheetMenu,
  useLongPress,
  VirtualList,
} from '../ui/mobileKit';
import {
  COLLECTION_SORTS,
  filterCount,
  NO_FILTERS,
  RARITIES,
  shownCollection,
  type CollectionFilters,
} from './mobile/phoneLists';
import { useCollectionRows } from './collection/collectionRows';
import { failedToast, itemActions } from './collection/itemActions';

export const VIEW_KEY = 'tq_m_collection_view';
export const ROW_HEIGHT = 68;
const GRID_COLUMNS = 3;
const GRID_GAP = 8;
const GRID_PADDING = 16;

type View = 'table' | 'stacks';

function storedView(): View {
  try {
    const v = window.localStorage.getItem(VIEW_KEY);
    return !v || v === 'table' ? 'table' : 'stacks';
  } catch {
    return 'table';
  }
}

/** Tap and long press of one shown item, the same in the table and in the grid. */
function usePress(item: CollectionRow, onOpen: (item: CollectionRow) => void, onMenu: (item: CollectionRow) => void) {
  const press = useLongPress(() => onMenu(item));
  return { ...press, onClick: () => onOpen(item) };
}

interface RowProps {
  item: CollectionRow;
  onOpen: (item: CollectionRow) => void;
  onMenu: (item: CollectionRow) => void;
}

const TableRow = memo(function TableRow({ item, onOpen, onMenu }: RowProps) {
  const press = usePress(item, onOpen, onMenu);
  const c = item.card;
  return (
    <button
      type="button"
      {...press}
      data-testid="phone-collection-row"
      className="flex h-full w-full flex-col justify-center border-b border-surface-border/50 px-4 text-left"
    >
      <span className="flex w-full items-baseline gap-3">
        <span className="min-w-0 flex-1 truncate text-[15px] font-medium" data-testid="row-name">
          {c.name}
        </span>
        <span className="shrink-0 text-sm tabular-nums">{formatPrice(c.usd)}</span>
      </span>
      <span className="mt-0.5 block truncate text-xs text-surface-muted">
        {c.set_code?.toUpperCase()}
        {c.collector_number ? ` · #${c.collector_number}` : ''}
        {` · qty ${item.quantity}`}
        {item.foil && <span className="text-prism"> · foil</span>}
      </span>
    </button>
  );
});

const GridCell = memo(function GridCell({ item, onOpen, onMenu }: RowProps) {
  const press = usePress(item, onOpen, onMenu);
  const c = item.card;
  return (
    <button type="button" {...press} aria-label={c.name} data-testid="phone-collection-cell" className="relative block w-full">
      <CardThumb card={c} size={c.image_normal ? 'normal' : 'small'} alt={c.name} className="w-full rounded-lg" />
      {item.quantity > 1 && (
        <span className="absolute right-1.5 top-1.5 rounded-full bg-black/75 px-2 py-0.5 text-xs font-semibold tabular-nums text-white">
          ×{item.quantity}
        </span>
      )}
      {item.foil && <span title="Foil" className="bg-holo absolute bottom-2 right-2 h-3 w-3 rounded-full ring-2 ring-black/50" />}
    </button>
  );
});

/** The width of the page, followed on resize (the grid's rows are as tall as its pictures). */
function useWindowWidth() {
  const [width, setWidth] = useState(() => window.innerWidth);
  useEffect(() => {
    const on = () => setWidth(window.innerWidth);
    window.addEventListener('resize', on);
    return () => window.removeEventListener('resize', on);
  }, []);
  return width;
}

export default function MobileCollectionPage(props: { onOpenSettings?: () => void }) {
  // The first rows show at once; search, filters and sort count every row once all are in.
  const { rows: items, complete, load } = useCollectionRows();
  const [error, setError] = useState('');
  const [loading, setLoading] = useState(true);
  const reload = useCallback(async () => {
    setLoading(true);
    try {
      if (!(await load(null))) return;
      setError('');
    } catch (err) {
      setError(errorText(err));
    }
    setLoading(false);
  }, [load]);
  useEffect(() => {
    reload();
  }, [reload]);
  const [filters, setFilters] = useState<CollectionFilters>(NO_FILTERS);
  const [view, setView] = useState<View>(storedView);
  const [quick, setQuick] = useState<Card | null>(null);
  const [menuItem, setMenuItem] = useState<CollectionRow | null>(null);
  const [decks, setDecks] = useState<Deck[]>([]);
  const [sheet, setSheet] = useState(false);
  const [game] = useState(storedActiveGame);
  const width = useWindowWidth();
  // A copy added from the card sheet shows once the sheet closes.
  const changed = useRef(false);

  useEffect(() => {
    listDecks().then(setDecks, () => {});
  }, []);
  useDataChanged('collection', reload);

  const shown = useMemo(() => (items ? shownCollection(items, filters) : []), [items, filters]);
  const count = filterCount(filters);

  const chooseView = (key: string) => {
    const next: View = key === 'stacks' ? 'stacks' : 'table';
    setView(next);
    try {
      window.localStorage.setItem(VIEW_KEY, next);
    } catch {
      // The choice lasts for this visit only.
    }
  };

  // The sheet shows the whole card (legalities, rules text); the list holds less of it.
  const openCard = useCallback((item: CollectionRow) => {
    getCard(item.card.scryfall_id).then(setQuick, failedToast);
  }, []);
  const openMenu = useCallback((item: CollectionRow) => setMenuItem(item), []);
  const closeQuick = () => {
    setQuick(null);
    if (changed.current) {
      changed.current = false;
      reload();
    }
  };

  const actions = useMemo(
    () =>
      itemActions(game, reload, (item) => ({
        title: 'Purchase price',
        label: `What did you pay for ${item.card.name}?`,
        placeholder: '0.00',
        initial: item.purchase_price != null ? String(item.purchase_price) : '',
      })),
    [game, reload],
  );
  const menuEntries = menuItem
    ? collectionItemMenu(menuItem, decks, game, {
        ...actions,
        viewDetails: openCard,
        remove: () => actions.remove(menuItem),
        buy: (item) => openExternal(tcgplayerSearchUrl({ name: item.card.name, game })).catch(() => {}),
      })
    : [];

  const cell = Math.floor((width - 2 * GRID_PADDING - (GRID_COLUMNS - 1) * GRID_GAP) / GRID_COLUMNS);
  const gridRowHeight = Math.round(cell * 1.4) + GRID_GAP;
  const gridRows = useMemo(() => {
    const rows: CollectionRow[][] = [];
    for (let i = 0; i < shown.length; i += GRID_COLUMNS) rows.push(shown.slice(i, i + GRID_COLUMNS));
    return rows;
  }, [shown]);

  let body;
  if (items === null && error) body = <LoadFailed what="your collection" error={error} onRetry={reload} busy={loading} />;
  else if (items === null) body = <p className="px-4 py-10 text-center text-sm text-surface-muted">Loading…</p>;
  else if (items.length === 0) body = <p className="px-4 py-10 text-center text-sm text-surface-muted">Nothing in your collection yet.</p>;
  else if (shown.length === 0) body = <p className="px-4 py-10 text-center text-sm text-surface-muted">No cards match those filters.</p>;
  else if (view === 'table')
    body = (
      <VirtualList
        className="flex-1"
        label="Collection"
        items={shown}
        rowHeight={ROW_HEIGHT}
        renderRow={(item) => <TableRow item={item} onOpen={openCard} onMenu={openMenu} />}
      />
    );
  else
    body = (
      <VirtualList
        className="flex-1"
        label="Collection"
        items={gridRows}
        rowHeight={gridRowHeight}
        renderRow={(row) => (
          <div className="grid gap-2 px-4" style={{ gridTemplateColumns: `repeat(${GRID_COLUMNS}, minmax(0, 1fr))` }}>
            {row.map((item) => (
              <GridCell key={item.id} item={item} onOpen={openCard} onMenu={openMenu} />
            ))}
          </div>
        )}
      />
    );

  return (
    <div className="flex h-full flex-col" data-page="phone-collection">
      <PhoneHeader
        title="Collection"
        actions={
          <button
            type="button"
            aria-label="Settings"
            className="flex h-11 w-11 items-center justify-center rounded-full text-surface-muted active:bg-surface-hover"
            onClick={props.onOpenSettings}
          >
            <Settings size={21} />
          </button>
        }
      />
      <div className="flex shrink-0 gap-2 px-4 pt-2">
        <label className="relative min-w-0 flex-1">
          <Search size={17} className="pointer-events-none absolute left-3 top-1/2 -translate-y-1/2 text-surface-muted" />
          <input
            type="search"
            className="input min-h-11 w-full pl-10 text-base"
            placeholder="Search your collection"
            aria-label="Search your collection"
            value={filters.search}
            onChange={(e) => setFilters((f) => ({ ...f, search: e.target.value }))}
          />
        </label>
        <button
          type="button"
          aria-label={count > 0 ? `Filters, ${count} set` : 'Filters'}
          className={`flex min-h-11 min-w-11 items-center justify-center gap-1.5 rounded-lg border px-3 ${
            count > 0 ? 'border-prism/60 bg-prism/15 text-prism' : 'border-surface-border bg-surface-panel2 text-surface-muted'
          }`}
          onClick={() => setSheet(true)}
        >
          <SlidersHorizontal size={18} />
          {count > 0 && <span className="text-sm font-semibold tabular-nums">{count}</span>}
        </button>
      </div>
      <div className="flex shrink-0 items-center justify-between gap-3 px-4 py-2">
        <span className="text-sm text-surface-muted" data-testid="phone-collection-count">
          {items === null || !complete ? (error ? '' : 'Loading…') : `${formatCount(shown.length)} of ${formatCount(items.length)}`}
        </span>
        <SegmentedControl
          label="Collection view"
          value={view}
          onChange={chooseView}
          options={[
            { key: 'table', label: 'Table', icon: <List size={18} /> },
            { key: 'stacks', label: 'Stacks', icon: <LayoutGrid size={18} /> },
          ]}
        />
      </div>
      {items !== null && error && (
        <p role="alert" className="mx-4 mb-2 rounded-lg border border-red-500/40 bg-red-500/10 px-3 py-2 text-sm text-red-200">
          {error}
        </p>
      )}
      <div className="flex min-h-0 flex-1 flex-col">{body}</div>

      <BottomSheet
        open={sheet}
        onClose={() => setSheet(false)}
        title="Filters"
        footer={
          <button
            type="button"
            className="btn-ghost min-h-12 w-full"
            onClick={() => setFilters((f) => ({ ...NO_FILTERS, search: f.search }))}
          >
            Reset
          </button>
        }
      >
        <div className="space-y-5 px-4 pb-2 pt-1">
          <ChipSection title="Rarity">
            <FilterChip active={filters.rarity === null} onClick={() => setFilters((f) => ({ ...f, rarity: null }))}>
              Any
            </FilterChip>
            {RARITIES.map((r) => (
              <FilterChip key={r} active={filters.rarity === r} onClick={() => setFilters((f) => ({ ...f, rarity: r }))}>
                <span className="capitalize">{r}</span>
              </FilterChip>
            ))}
          </ChipSection>
          <ChipSection title="Finish">
            <FilterChip active={!filters.foilOnly} onClick={() => setFilters((f) => ({ ...f, foilOnly: false }))}>
              Any
            </FilterChip>
            <FilterChip active={filters.foilOnly} onClick={() => setFilters((f) => ({ ...f, foilOnly: true }))}>
              Foil only
            </FilterChip>
          </ChipSection>
          <ChipSection title="Sort">
            {COLLECTION_SORTS.map((s) => (
              <FilterChip key={s.key} active={filters.sort === s.key} onClick={() => setFilters((f) => ({ ...f, sort: s.key }))}>
                {s.label}
              </FilterChip>
            ))}
          </ChipSection>
        </div>
      </BottomSheet>

      <SheetMenu open={menuItem !== null} onClose={() => setMenuItem(null)} items={menuEntries} title={menuItem?.card.name} />

      <BottomSheet open={quick !== null} onClose={closeQuick} title={quick?.name} fullHeight>
        {quick && <CardQuickView card={quick} focus onChanged={() => (changed.current = true)} />}
      </BottomSheet>
    </div>
  );
}

function ChipSection(props: { title: string; children: ReactNode }) {
  return (
    <section>
      <h3 className="mb-2 text-2xs font-semibold uppercase tracking-[0.12em] text-surface-muted">{props.title}</h3>
      <div className="flex flex-wrap gap-2">{props.children}</div>
    </section>
  );
}
