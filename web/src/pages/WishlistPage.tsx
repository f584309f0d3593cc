// The cards the user is hunting for in the active game: current prices, what
// the list would cost, a target price per card with an alert once the price
// reaches it, and moving a bought card into the collection.

import { useCallback, useEffect, useState } from 'react';
import { BellRing, ListPlus, Plus } from 'lucide-react';
import { errorText } from '../host/bridge';
import {
  addWishlistItem,
  importWishlist,
  listWishlist,
  moveWishlistToCollection,
  removeWishlistItem,
  setWishlistTarget,
  wishlistSummary,
} from '../host/commands';
import type { Card, WishlistItem, WishlistSummary } from '../host/types';
import { useDataChanged } from '../lib/dataEvents';
import { currencyAffix, formatAmount, formatCount, formatPrice } from '../lib/formatting';
import { INVALID_PRICE, readPrice } from '../lib/prices';
import { CardSearch } from '../ui/CardSearch';
import { ImportListModal } from '../ui/ImportListModal';
import { EmptyState, ErrorBanner, ManaCost, Modal, PageBody, PageHeader, Panel, Spinner, StatCard } from '../ui/kit';
import { confirmDialog, toast } from '../ui/toast';

const targetText = (target: number | null) => formatAmount(target);

/** What leaving a target field sends: undefined for nothing, null to clear, a number to set; 'invalid' to refuse. */
export function targetChange(typed: string, stored: number | null): number | null | undefined | 'invalid' {
  const read = readPrice(typed);
  if (read.kind === 'invalid') return 'invalid';
  const value = read.kind === 'empty' ? null : read.value;
  return value === stored ? undefined : value;
}

function TargetField(props: { item: WishlistItem; onChanged: () => void }) {
  const { item, onChanged } = props;
  const sign = currencyAffix();
  const [text, setText] = useState(targetText(item.target_price));
  useEffect(() => setText(targetText(item.target_price)), [item.target_price]);

  const commit = () => {
    const change = targetChange(text, item.target_price);
    if (change === undefined) return;
    if (change === 'invalid') {
      toast(INVALID_PRICE, 'error');
      setText(targetText(item.target_price));
      return;
    }
    setWishlistTarget(item.id, change).then(onChanged, (err) => {
      toast(errorText(err), 'error');
      setText(targetText(item.target_price));
    });
  };

  return (
    <label
      className="flex items-center gap-1 rounded-md border border-surface-border bg-surface-panel2 px-2 focus-within:border-prism/60"
      title="Alert when price ≤ target"
    >
      <span className="text-xs text-surface-faint">≤{sign.before}</span>
      <input
        className="w-16 bg-transparent py-1 text-right text-sm tabular-nums outline-none placeholder:text-surface-faint"
        inputMode="decimal"
        placeholder="target"
        aria-label={`Target price for ${item.card.name}`}
        value={text}
        onChange={(e) => setText(e.target.value)}
        onBlur={commit}
        onKeyDown={(e) => {
          if (e.key === 'Enter') e.currentTarget.blur();
        }}
      />
      {sign.after && <span className="text-xs text-surface-faint">{sign.after}</span>}
    </label>
  );
}

function WishlistRow(props: { item: WishlistItem; reload: () => void }) {
  const { item, reload } = props;
  const act = (work: Promise<unknown>) => work.then(reload, (err) => toast(errorText(err), 'error'));
  return (
    <li
      className={`table-row flex flex-wrap items-center justify-end gap-x-4 gap-y-2 px-4 py-2.5 last:border-b-0 ${item.alert ? 'bg-emerald-500/10' : ''}`}
      data-card-image={item.card.image_normal ?? undefined}
      data-card-id={item.card.scryfall_id}
      data-testid="wishlist-row"
    >
      {/* In a narrow window the name keeps the first line and the controls wrap under it. */}
      <div className="flex min-w-0 basis-full items-center gap-2.5 sm:basis-0 sm:grow">
        <span className="w-8 shrink-0 text-right font-mono text-sm text-surface-muted">{item.quantity}×</span>
        <span className="min-w-0 break-words font-medium sm:truncate">{item.card.name}</span>
        <span className="shrink-0 font-mono text-2xs uppercase text-surface-faint">{item.card.set_code}</span>
        {item.foil && <span className="chip py-0 text-2xs">Foil</span>}
        {item.alert && (
          <span className="inline-flex shrink-0 items-center gap-1 whitespace-nowrap text-xs font-medium text-emerald-300" title="At or below your target price">
            <BellRing size={13} /> at target
          </span>
        )}
      </div>
      <ManaCost cost={item.card.mana_cost} />
      <span className="w-20 text-right text-sm tabular-nums">{formatPrice(item.card.usd)}</span>
      <TargetField item={item} onChanged={reload} />
      <button
        type="button"
        className="btn-ghost px-2.5 py-1 text-xs"
        title="Move to collection"
        onClick={() => act(moveWishlistToCollection(item.id))}
      >
        → Owned
      </button>
      <button
        type="button"
        className="rounded-md px-2 py-1 text-surface-faint hover:bg-red-500/10 hover:text-red-300"
        aria-label={`Remove ${item.card.name} from the wishlist`}
        onClick={async () => {
          // The target price goes with the item, so one click does not remove it.
          const yes = await confirmDialog({
            title: `Remove ${item.card.name}?`,
            body: 'It will be taken off your wishlist, with its target price.',
            confirmLabel: 'Remove',
            danger: true,
          });
          if (yes) await act(removeWishlistItem(item.id));
        }}
      >
        ✕
      </button>
    </li>
  );
}

export default function WishlistPage() {
  const [items, setItems] = useState<WishlistItem[]>([]);
  const [summary, setSummary] = useState<WishlistSummary | null>(null);
  const [loading, setLoading] = useState(true);
  const [loaded, setLoaded] = useState(false);
  const [error, setError] = useState('');
  const [adding, setAdding] = useState(false);
  const [importing, setImporting] = useState(false);

  const load = useCallback(async () => {
    try {
      const [list, sum] = await Promise.all([listWishlist(), wishlistSummary()]);
      setItems(list);
      setSummary(sum);
      setLoaded(true);
      setError('');
    } catch (err) {
      setError(errorText(err));
    } finally {
      setLoading(false);
    }
  }, []);

  useEffect(() => {
    load();
  }, [load]);
  useDataChanged('wishlist', load);

  const pick = (card: Card) =>
    addWishlistItem({ scryfall_id: card.scryfall_id, quantity: 1 }).then(
      () => {
        toast(`Added ${card.name} to your wishlist`);
        load();
      },
      (err) => toast(errorText(err), 'error'),
    );

  const alerts = items.filter((i) => i.alert).length;
  // Figures that could not be read show a dash, never a misleading zero.
  const figure = (value: string) => (summary ? value : '—');

  return (
    <div className="flex h-full flex-col" data-page="wishlist">
      <PageHeader
        title="Wishlist"
        subtitle="Cards you're hunting for"
        actions={
          <>
            <button type="button" className="btn-ghost" onClick={() => setImporting(true)}>
              <ListPlus size={16} /> Import list
            </button>
            <button type="button" className="btn-primary" onClick={() => setAdding(true)}>
              <Plus size={16} /> Add card
            </button>
          </>
        }
      />
      <PageBody>
        <div className="flex flex-col gap-5">
          {(summary || (!loading && !loaded)) && (
            <div className="grid grid-cols-1 gap-4 sm:grid-cols-2 xl:grid-cols-4" data-testid="wishlist-stats">
              <StatCard label="Estimated Cost" value={figure(formatPrice(summary?.estimated_cost_usd ?? 0))} accent />
              <StatCard label="Cards" value={figure(formatCount(summary?.total_cards))} />
              <StatCard label="Unique" value={figure(formatCount(summary?.unique_cards))} />
              <StatCard label="At Target" value={figure(formatCount(alerts))} sub="price alerts" />
            </div>
          )}
          <ErrorBanner error={error} />
          <Panel title="Wishlist" flush>
            {loading && items.length === 0 ? (
              <div className="flex justify-center py-12">
                <Spinner label="Loading wishlist…" />
              </div>
            ) : !loaded ? (
              <div className="py-12 text-center text-2xl text-surface-faint" data-testid="wishlist-unavailable">
                —
              </div>
            ) : items.length === 0 ? (
              <EmptyState title="Your wishlist is empty" hint="Add cards you'd like to acquire and track their cost." icon="☆" />
            ) : (
              <ul>
                {items.map((item) => (
                  <WishlistRow key={item.id} item={item} reload={load} />
                ))}
              </ul>
            )}
          </Panel>
        </div>
      </PageBody>
      <Modal open={adding} onClose={() => setAdding(false)} title="Add card to wishlist" wide>
        <CardSearch onPick={pick} />
      </Modal>
      <ImportListModal
        open={importing}
        onClose={() => setImporting(false)}
        title="Import cards to wishlist"
        destination="wishlist"
        onImport={importWishlist}
        onDone={load}
      />
    </div>
  );
}
