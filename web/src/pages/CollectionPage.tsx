// The cards the user owns in the active game: value and profit, edits one by
// one or in bulk, imports and exports, adding by search or by set and number,
// sealed products, and the cards the decks still lack.

import { useCallback, useEffect, useMemo, useRef, useState, type MouseEvent } from 'react';
import { Camera, Download, ListPlus, Plus, Upload, Zap } from 'lucide-react';
import { errorText } from '../host/bridge';
import {
  addCollectionItem,
  bulkMoveToWishlist,
  bulkRemoveCollection,
  bulkUpdateCollection,
  collectionPnl,
  collectionSummary,
  exportCollectionCsv,
  getActiveGame,
  getCard,
  importCollectionCsv,
  importCollectionList,
  listDecks,
  missingCards,
  setCollectionTrade,
} from '../host/commands';
import { openDialog, saveDialog } from '../host/plugins';
import type {
  BulkCollectionEdit,
  Card,
  CollectionPnl,
  CollectionRow,
  CollectionSummary,
  CsvImportResult,
  Deck,
  MissingCard,
} from '../host/types';
import { collectionItemMenu, conditionCodes } from '../lib/cardMenus';
import { unreadableRowsText } from '../lib/csvImport';
import { useDataChanged } from '../lib/dataEvents';
import { formatCount, formatPrice } from '../lib/formatting';
import { CollectionScanDialog } from '../scan/CollectionScanPanel';
import { CardDetail } from '../ui/CardDetail';
import { CardImage } from '../ui/CardImage';
import { CardSearch } from '../ui/CardSearch';
import { ContextMenu } from '../ui/ContextMenu';
import { ImportListModal } from '../ui/ImportListModal';
import { Badge, EmptyState, ErrorBanner, Modal, PageBody, PageHeader, Panel, Spinner, StatCard } from '../ui/kit';
import { confirmDialog, promptDialog, toast } from '../ui/toast';
import { CardStack, chunk } from './collection/CardStack';
import { CollectionTable, type RowActions } from './collection/CollectionTable';
import { pnlView, toggledAll, toggledId } from './collection/collection';
import { useCollectionRows } from './collection/collectionRows';
import { failedToast as failed, itemActions } from './collection/itemActions';
import { InsightsPanel } from './collection/InsightsPanel';
import { QuickAddDialog } from './collection/QuickAddDialog';
import { SealedPanel } from './collection/SealedPanel';
import { SetCompletionPanel } from './collection/SetCompletionPanel';
import { TradeBinderPanel } from './collection/TradeBinderPanel';

export const LOAD_PAUSE_MS = 200;
const CSV_FILTERS = [{ name: 'CSV', extensions: ['csv'] }];
const STACK_SIZE = 8;
const STACKS_PER_STEP = 40;

type PanelKey = 'insights' | 'sets' | 'sealed' | 'trade';

const PANEL_TOGGLES: { key: PanelKey; show: string; hide: string }[] = [
  { key: 'insights', show: 'Insights', hide: 'Hide insights' },
  { key: 'sets', show: 'Sets', hide: 'Hide sets' },
  { key: 'sealed', show: 'Sealed', hide: 'Hide sealed' },
  { key: 'trade', show: 'Trade', hide: 'Hide trade' },
];

interface Totals {
  summary: CollectionSummary;
  missing: MissingCard[];
  pnl: CollectionPnl;
}

function StackView(props: { items: CollectionRow[]; onMenu: (e: MouseEvent, item: CollectionRow) => void; onOpen: (item: CollectionRow) => void }) {
  const groups = useMemo(() => chunk(props.items, STACK_SIZE), [props.items]);
  const [shown, setShown] = useState(STACKS_PER_STEP);
  const sentinel = useRef<HTMLDivElement>(null);
  const more = shown < groups.length;

  // Long collections draw their stacks a screenful at a time as the page nears their end.
  useEffect(() => {
    const el = sentinel.current;
    if (!el || !more) return;
    if (typeof IntersectionObserver === 'undefined') {
      setShown(groups.length);
      return;
    }
    const watch = new IntersectionObserver((entries) => {
      if (entries.some((e) => e.isIntersecting)) setShown((n) => n + STACKS_PER_STEP);
    }, { rootMargin: '800px' });
    watch.observe(el);
    return () => watch.disconnect();
  }, [more, groups.length]);

  return (
    <div className="p-4">
      <div className="grid grid-cols-4 gap-x-4 gap-y-6 lg:grid-cols-5 xl:grid-cols-6 2xl:grid-cols-8 min-[1900px]:grid-cols-10" data-testid="collection-stacks">
        {groups.slice(0, shown).map((group) => (
          <CardStack key={group[0].id}>
            {group.map((item) => (
              <div
                key={item.id}
                className="relative cursor-pointer"
                onContextMenu={(e) => props.onMenu(e, item)}
                onClick={() => props.onOpen(item)}
                data-card-image={item.card.image_normal ?? undefined}
                data-card-id={item.card.scryfall_id}
              >
                <CardImage card={item.card} size="normal" preview={false} />
                <div className="absolute right-1.5 top-1.5 flex gap-1">
                  {item.foil && <span className="rounded bg-black/70 px-1.5 py-0.5 text-2xs font-bold text-amber-300">F</span>}
                  <span className="rounded bg-black/70 px-1.5 py-0.5 text-2xs font-bold text-white">{item.quantity}×</span>
                </div>
              </div>
            ))}
          </CardStack>
        ))}
      </div>
      {more && <div ref={sentinel} className="h-4" />}
    </div>
  );
}

export default function CollectionPage() {
  const list = useCollectionRows();
  const { load: loadRows, complete } = list;
  const [totals, setTotals] = useState<Totals | null>(null);
  const [filter, setFilter] = useState('');
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState('');
  const [selection, setSelection] = useState<number[]>([]);
  const [view, setView] = useState<'table' | 'stacks'>('table');
  const [panels, setPanels] = useState<Record<PanelKey, boolean>>({ insights: false, sets: false, sealed: false, trade: false });
  const [game, setGame] = useState('mtg');
  const [decks, setDecks] = useState<Deck[]>([]);
  const [detail, setDetail] = useState<Card | null>(null);
  const [menu, setMenu] = useState<{ x: number; y: number; item: CollectionRow } | null>(null);
  const [dialog, setDialog] = useState<'add' | 'quick' | 'scan' | 'list' | null>(null);
  const [importing, setImporting] = useState(false);
  const [report, setReport] = useState<CsvImportResult | null>(null);
  const filterRef = useRef(filter);
  filterRef.current = filter;

  // The rows come first (a page of them at once), the totals beside them; each shows when it arrives.
  const load = useCallback(async () => {
    const text = filterRef.current;
    try {
      const latest = await loadRows(text === '' ? null : text, (isLatest) =>
        Promise.all([collectionSummary(), missingCards(), collectionPnl()]).then(([summary, missing, pnl]) => {
          if (isLatest()) setTotals({ summary, missing, pnl });
        }),
      );
      if (!latest) return;
      setError('');
    } catch (err) {
      setError(errorText(err));
    }
    setLoading(false);
  }, [loadRows]);

  useEffect(() => {
    getActiveGame().then(setGame, () => {});
    listDecks().then(setDecks, () => {});
  }, []);
  useDataChanged('collection', load);

  useEffect(() => {
    const timer = setTimeout(load, LOAD_PAUSE_MS);
    return () => clearTimeout(timer);
  }, [filter, load]);

  const items = useMemo(() => list.rows ?? [], [list.rows]);
  // Rows no longer listed leave the selection, so a bulk action never reaches hidden rows. Only a
  // whole list tells which rows those are: until it is in, the bulk actions wait.
  useEffect(() => {
    if (!complete) return;
    const listed = new Set(items.map((i) => i.id));
    setSelection((s) => (s.every((id) => listed.has(id)) ? s : s.filter((id) => listed.has(id))));
  }, [items, complete]);
  const selectedSet = useMemo(() => new Set(selection), [selection]);
  const allSelected = complete && items.length > 0 && items.every((i) => selectedSet.has(i.id));
  // The whole card (rules text, legalities) is asked for when one is opened; the list holds less.
  const openDetail = useCallback((item: CollectionRow) => {
    getCard(item.card.scryfall_id).then(setDetail, failed);
  }, []);

  const actions = useMemo(
    () =>
      itemActions(game, load, (item) => ({
        title: item.purchase_price != null ? 'Edit purchase price' : 'Set purchase price',
        label: `What did you pay per copy of ${item.card.name}?`,
        placeholder: 'e.g. 3.50',
        initial: item.purchase_price != null ? String(item.purchase_price) : '',
      })),
    [game, load],
  );
  const { patch, remove: askRemove } = actions;

  const openMenu = useCallback((e: MouseEvent, item: CollectionRow) => {
    e.preventDefault();
    setMenu({ x: e.clientX, y: e.clientY, item });
  }, []);
  const closeMenu = useCallback(() => setMenu(null), []);

  const rowActions = useMemo<RowActions>(
    () => ({
      toggle: (id) => setSelection((s) => toggledId(s, id)),
      edit: (item, changes) => patch(item.id, changes),
      remove: askRemove,
      open: openDetail,
      menu: openMenu,
    }),
    [patch, askRemove, openMenu, openDetail],
  );

  const menuItems = menu
    ? collectionItemMenu(menu.item, decks, game, {
        ...actions,
        viewDetails: openDetail,
        remove: () => askRemove(menu.item),
      })
    : [];

  // Bulk actions: the selected ids in the order they were picked; a failure keeps the selection.
  const bulk = async (work: (ids: number[]) => Promise<unknown>, done?: (n: number) => string) => {
    const ids = [...selection];
    if (ids.length === 0 || !complete) return;
    try {
      await work(ids);
      setSelection([]);
      await load();
      if (done) toast(done(ids.length));
    } catch (err) {
      setError(errorText(err));
    }
  };
  const bulkEdit = (edit: Omit<BulkCollectionEdit, 'ids'>) => bulk((ids) => bulkUpdateCollection({ ids, ...edit }));
  const bulkLocation = async () => {
    const n = selection.length;
    if (n === 0 || !complete) return;
    const answer = await promptDialog({
      title: 'Set storage location',
      label: `Applies to ${n} selected card(s)`,
      placeholder: 'e.g. Binder A, Box 3…',
    });
    if (answer === undefined) return;
    bulk((ids) => bulkUpdateCollection({ ids, location: answer }), () => 'Location updated');
  };
  const bulkDelete = async () => {
    const n = selection.length;
    if (n === 0 || !complete) return;
    const yes = await confirmDialog({
      title: `Remove ${n} item(s)?`,
      body: 'They will be deleted from your collection. This cannot be undone.',
      confirmLabel: 'Remove',
      danger: true,
    });
    if (yes) bulk(bulkRemoveCollection, (k) => `Removed ${k} item(s)`);
  };

  const exportCsv = async () => {
    try {
      const path = await saveDialog({ defaultPath: 'corvalunde-collection.csv', filters: CSV_FILTERS });
      if (!path) return;
      await exportCollectionCsv(path);
      toast('Collection exported');
    } catch (err) {
      failed(err);
    }
  };

  const importCsv = async () => {
    let path: string | null;
    try {
      path = await openDialog({ multiple: false, filters: CSV_FILTERS });
    } catch (err) {
      failed(err);
      return;
    }
    if (!path) return;
    setImporting(true);
    setError('');
    try {
      setReport(await importCollectionCsv(path));
      load();
    } catch (err) {
      setError(errorText(err));
    } finally {
      setImporting(false);
    }
  };

  const addPicked = (card: Card) =>
    addCollectionItem({ scryfall_id: card.scryfall_id, quantity: 1, purchase_price: card.usd }).then(() => {
      toast(`Added ${card.name}`);
      load();
    }, failed);

  const closeDialog = useCallback(() => setDialog(null), []);
  const closeDetail = useCallback(() => setDetail(null), []);
  const pnl = totals && totals.pnl.tracked_cards > 0 ? pnlView(totals.pnl) : null;
  // Never loaded: the figures are unknown, not zero.
  const unknown = !totals && !loading;
  const money = (v: number | undefined) => (totals ? formatPrice(v ?? 0) : '—');
  const count = (v: number | undefined) => (totals ? formatCount(v) : '—');
  const action = 'btn-ghost px-2.5 py-1.5 text-xs';
  const unreadable = report && unreadableRowsText(report);

  return (
    <div className="flex h-full flex-col" data-page="collection">
      <PageHeader
        title="Collection"
        subtitle="Track owned cards, condition, value and storage"
        actions={
          <>
            <div className="mr-1 flex overflow-hidden rounded-lg border border-surface-border" role="group" aria-label="Panels">
              {PANEL_TOGGLES.map((t) => (
                <button
                  key={t.key}
                  type="button"
                  aria-pressed={panels[t.key]}
                  className={`border-r border-surface-border px-2.5 py-1.5 text-xs font-medium last:border-r-0 ${
                    panels[t.key] ? 'bg-prism/15 text-prism' : 'text-surface-muted hover:bg-surface-hover hover:text-surface-text'
                  }`}
                  onClick={() => setPanels((p) => ({ ...p, [t.key]: !p[t.key] }))}
                >
                  {panels[t.key] ? t.hide : t.show}
                </button>
              ))}
            </div>
            <button type="button" className={action} disabled={importing} onClick={importCsv}>
              <Upload size={14} /> {importing ? 'Importing…' : 'Import CSV'}
            </button>
            <button type="button" className={action} onClick={() => setDialog('list')}>
              <ListPlus size={14} /> Import list
            </button>
            <button type="button" className={action} onClick={exportCsv}>
              <Download size={14} /> Export CSV
            </button>
            <button type="button" className={action} onClick={() => setDialog('quick')}>
              <Zap size={14} /> Quick add
            </button>
            <button type="button" className={action} title="Experimental Card Scan — check every result" onClick={() => setDialog('scan')}>
              <Camera size={14} /> Scan
            </button>
            <button type="button" className="btn-primary px-3 py-1.5 text-xs" onClick={() => setDialog('add')}>
              <Plus size={14} /> Add card
            </button>
          </>
        }
      />
      {/* Scrolled by the compositor: a scroll then repaints only the rows that come into view. */}
      <PageBody className="[will-change:scroll-position]">
        <div className="flex flex-col gap-5">
          {(totals || unknown) && (
            <div className="grid grid-cols-1 gap-4 sm:grid-cols-2 xl:grid-cols-4" data-testid="collection-stats">
              <StatCard label="Estimated Value" value={money(totals?.summary.estimated_value_usd)} accent />
              <StatCard label="Total Cards" value={count(totals?.summary.total_cards)} />
              <StatCard label="Unique Cards" value={count(totals?.summary.unique_cards)} />
              <StatCard label="Total Spent" value={money(totals?.summary.total_spent_usd)} sub="from purchase prices" />
            </div>
          )}
          {pnl && totals && (
            <Panel className="flex flex-wrap items-center gap-x-8 gap-y-2 py-4">
              <div className="text-xs font-semibold uppercase tracking-[0.12em] text-surface-muted">Profit / Loss</div>
              <div className={`font-display text-xl font-semibold tabular-nums ${pnl.up ? 'text-emerald-300' : 'text-red-300'}`} data-testid="pnl-gain">
                {pnl.gain}
              </div>
              <div className="text-sm text-surface-muted">
                Cost basis: <span className="tabular-nums text-surface-text">{formatPrice(totals.pnl.cost_basis)}</span>
              </div>
              <div className="text-sm text-surface-muted">
                Current value: <span className="tabular-nums text-surface-text">{formatPrice(totals.pnl.market_value)}</span>
              </div>
              <div className="ml-auto text-xs text-surface-faint">{pnl.tracked}</div>
            </Panel>
          )}
          {panels.insights && <InsightsPanel />}
          {panels.sets && <SetCompletionPanel />}
          {panels.sealed && <SealedPanel />}
          {panels.trade && <TradeBinderPanel />}
          <ErrorBanner error={error} />

          <div className="grid items-start gap-5 xl:grid-cols-[minmax(0,1fr)_320px]">
            <Panel
              title="Owned Cards"
              flush
              action={
                <>
                  <div className="flex overflow-hidden rounded-md border border-surface-border" role="group" aria-label="View">
                    {(['table', 'stacks'] as const).map((v) => (
                      <button
                        key={v}
                        type="button"
                        aria-pressed={view === v}
                        className={`px-2.5 py-1 text-xs capitalize ${view === v ? 'bg-surface-hover text-surface-text' : 'text-surface-muted hover:text-surface-text'}`}
                        onClick={() => setView(v)}
                      >
                        {v}
                      </button>
                    ))}
                  </div>
                  <input
                    className="input h-8 w-36 py-1 text-xs sm:w-56"
                    placeholder="Filter by name…"
                    value={filter}
                    aria-label="Filter by name"
                    onChange={(e) => setFilter(e.target.value)}
                  />
                </>
              }
            >
              {loading && items.length === 0 ? (
                <div className="flex justify-center py-14">
                  <Spinner label="Loading collection…" />
                </div>
              ) : !list.rows ? (
                <div className="py-14 text-center text-2xl text-surface-faint" data-testid="collection-unavailable">
                  —
                </div>
              ) : items.length === 0 ? (
                <EmptyState title="No cards in your collection" hint="Add cards you own to start tracking value." icon="▣" />
              ) : view === 'stacks' ? (
                <StackView items={items} onMenu={openMenu} onOpen={openDetail} />
              ) : (
                <>
                  {selection.length > 0 && (
                    <div
                      className="flex flex-wrap items-center gap-1.5 border-b border-surface-border/60 bg-prism/[0.05] px-4 py-2.5 text-xs"
                      data-testid="bulk-bar"
                    >
                      <span className="mr-1 font-semibold text-prism">{selection.length} selected</span>
                      <fieldset className="contents" disabled={!complete}>
                        <select
                          className="input h-7 w-auto py-0 pl-2 pr-1 text-xs"
                          value=""
                          aria-label="Set condition"
                          onChange={(e) => bulkEdit({ condition: e.target.value })}
                        >
                          <option value="" disabled>
                            Set condition…
                          </option>
                          {conditionCodes.map((c) => (
                            <option key={c} value={c}>
                              {c}
                            </option>
                          ))}
                        </select>
                        <button type="button" className="btn-ghost px-1.5 py-1 text-xs" onClick={() => bulkEdit({ foil: true })}>
                          Mark foil
                        </button>
                        <button type="button" className="btn-ghost px-1.5 py-1 text-xs" onClick={() => bulkEdit({ foil: false })}>
                          Mark non-foil
                        </button>
                        <button type="button" className="btn-ghost px-1.5 py-1 text-xs" onClick={bulkLocation}>
                          Set location…
                        </button>
                        <button type="button" className="btn-ghost px-1.5 py-1 text-xs" onClick={() => bulkEdit({ quantity_delta: 1 })}>
                          +1 qty
                        </button>
                        <button type="button" className="btn-ghost px-1.5 py-1 text-xs" onClick={() => bulkEdit({ quantity_delta: -1 })}>
                          −1 qty
                        </button>
                        <button type="button" className="btn-ghost px-1.5 py-1 text-xs" onClick={() => bulk((ids) => setCollectionTrade(ids, true))}>
                          For trade
                        </button>
                        <button type="button" className="btn-ghost px-1.5 py-1 text-xs" onClick={() => bulk((ids) => setCollectionTrade(ids, false))}>
                          Untrade
                        </button>
                        <button
                          type="button"
                          className="btn-ghost px-1.5 py-1 text-xs"
                          onClick={() => bulk(bulkMoveToWishlist, (n) => `Moved ${n} item(s) to wishlist`)}
                        >
                          → Wishlist
                        </button>
                        <button type="button" className="btn-danger ml-auto px-2 py-1 text-xs" onClick={bulkDelete}>
                          Delete
                        </button>
                      </fieldset>
                    </div>
                  )}
                  <CollectionTable
                    items={items}
                    selected={selectedSet}
                    allSelected={allSelected}
                    onToggleAll={() => complete && setSelection((s) => toggledAll(s, items.map((i) => i.id)))}
                    game={game}
                    actions={rowActions}
                    partial={!complete}
                  />
                </>
              )}
            </Panel>

            <Panel
              title="Missing From Decks"
              action={totals && <Badge tone={totals.missing.length > 0 ? 'warn' : 'default'}>{totals.missing.length}</Badge>}
            >
              {!totals ? (
                <div className="py-4 text-center text-surface-faint">{loading ? <Spinner /> : '—'}</div>
              ) : totals.missing.length === 0 ? (
                <p className="text-sm text-surface-muted">You own every card in your decks. 🎉</p>
              ) : (
                <ul className="flex max-h-[32rem] flex-col gap-1.5 overflow-y-auto text-sm">
                  {totals.missing.map((m) => (
                    <li key={m.name} className="flex items-center justify-between gap-3">
                      <span className="truncate">{m.name}</span>
                      <Badge tone="warn">
                        {m.missing} of {m.needed}
                      </Badge>
                    </li>
                  ))}
                </ul>
              )}
            </Panel>
          </div>
        </div>
      </PageBody>

      {menu && <ContextMenu x={menu.x} y={menu.y} items={menuItems} onClose={closeMenu} />}
      <Modal open={detail !== null} onClose={closeDetail} title={detail?.name ?? ''} wide>
        {detail && <CardDetail card={detail} onClose={closeDetail} />}
      </Modal>
      <Modal open={dialog === 'add'} onClose={closeDialog} title="Add card to collection" wide>
        <CardSearch onPick={addPicked} />
        <p className="mt-3 text-xs text-surface-muted">Cards are added as 1× NM non-foil — edit condition, foil and quantity in the table.</p>
      </Modal>
      <QuickAddDialog open={dialog === 'quick'} onClose={closeDialog} game={game} onAdded={load} />
      <CollectionScanDialog open={dialog === 'scan'} onClose={closeDialog} onAdded={load} />
      <ImportListModal
        open={dialog === 'list'}
        onClose={closeDialog}
        title="Import cards to collection"
        destination="collection"
        onImport={importCollectionList}
        onDone={load}
      />
      <Modal open={report !== null} onClose={() => setReport(null)} title="CSV import complete">
        {report && (
          <div className="flex flex-col gap-4" data-testid="csv-report">
            <div className="grid grid-cols-3 gap-3">
              <StatCard label="Imported" value={formatCount(report.imported)} accent />
              <StatCard label="Rows read" value={formatCount(report.total_rows)} />
              <StatCard label="Unmatched" value={formatCount(report.unmatched.length)} />
            </div>
            {unreadable && (
              <p
                className="selectable rounded-md border border-red-500/40 bg-red-500/10 p-2 text-sm text-red-200"
                data-testid="csv-unreadable"
              >
                {unreadable} The other rows were read:{' '}
                {report.unreadable_rows === 1
                  ? 'fix that line and import it on its own.'
                  : 'fix those lines and import them on their own.'}
              </p>
            )}
            {report.unmatched.length > 0 && (
              <div className="text-sm">
                <p className="text-surface-muted">Could not match these names to your card database:</p>
                <p className="selectable mt-1.5 max-h-32 overflow-y-auto rounded-md border border-surface-border bg-surface-panel2/60 p-2 text-xs text-amber-200">
                  {report.unmatched.join(', ')}
                </p>
                <p className="mt-2 text-xs text-surface-faint">
                  Unmatched cards are usually name spelling differences or cards not present in a synced set. Re-sync or check
                  the names.
                </p>
              </div>
            )}
            <div className="flex justify-end">
              <button type="button" className="btn-primary" onClick={() => setReport(null)}>
                Done
              </button>
            </div>
          </div>
        )}
      </Modal>
    </div>
  );
}
