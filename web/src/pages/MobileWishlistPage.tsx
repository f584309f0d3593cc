// The phone layout's wishlist: wanted cards of the active game, those
// furthest under their target price first, each moved into the collection or
// removed with a tap. Targets are set on the desktop wishlist; here they are read.

import { useMemo, useRef, useState } from 'react';
import { Check, Trash2 } from 'lucide-react';
import { errorText } from '../host/bridge';
import { listWishlist, moveWishlistToCollection, removeWishlistItem } from '../host/commands';
import type { Card, WishlistItem } from '../host/types';
import { useDataChanged } from '../lib/dataEvents';
import { formatPrice } from '../lib/formatting';
import { usePageLoad } from '../lib/usePageLoad';
import { CardQuickView } from '../ui/CardQuickView';
import { BottomSheet, LoadFailed, PhoneHeader, VirtualList } from '../ui/mobileKit';
import { confirmDialog, toast } from '../ui/toast';
import { distanceText, orderWishlist, wishDistance, wishPrice } from './mobile/phoneLists';

export const WISH_ROW_HEIGHT = 72;

export default function MobileWishlistPage() {
  const { data: items, error, loading, reload } = usePageLoad(listWishlist);
  const [quick, setQuick] = useState<Card | null>(null);
  const [running, setRunning] = useState<number | null>(null);
  const runningRef = useRef(false);
  const changed = useRef(false);
  useDataChanged('wishlist', reload);

  const ordered = useMemo(() => orderWishlist(items ?? []), [items]);

  // One action at a time; the mark clears even when the host refuses.
  const act = async (item: WishlistItem, work: () => Promise<unknown>) => {
    if (runningRef.current) return;
    runningRef.current = true;
    setRunning(item.id);
    try {
      await work();
      await reload();
    } catch (err) {
      toast(errorText(err), 'error');
    } finally {
      runningRef.current = false;
      setRunning(null);
    }
  };

  const move = (item: WishlistItem) =>
    act(item, async () => {
      await moveWishlistToCollection(item.id);
      toast(`Moved ${item.card.name} to your collection`);
    });

  // A tap on the bin asks first: the target price goes with the item.
  const remove = async (item: WishlistItem) => {
    if (runningRef.current) return;
    const yes = await confirmDialog({
      title: `Remove ${item.card.name}?`,
      body: 'It will be taken off your wishlist, with its target price.',
      confirmLabel: 'Remove',
      danger: true,
    });
    if (yes) await act(item, () => removeWishlistItem(item.id));
  };

  const closeQuick = () => {
    setQuick(null);
    if (changed.current) {
      changed.current = false;
      reload();
    }
  };

  const busy = running !== null;
  const row = (item: WishlistItem) => {
    const price = wishPrice(item);
    const d = wishDistance(item);
    const dist = d === null ? null : distanceText(d);
    const c = item.card;
    return (
      <div className="flex h-full items-center gap-1 border-b border-surface-border/50 pl-4 pr-2" data-testid="phone-wish-row">
        <button type="button" className="flex h-full min-w-0 flex-1 flex-col justify-center text-left" onClick={() => setQuick(c)}>
          <span className="flex w-full items-baseline gap-2">
            <span className="min-w-0 flex-1 truncate text-[15px] font-medium">{c.name}</span>
            <span className="shrink-0 text-sm tabular-nums">{formatPrice(price)}</span>
          </span>
          <span className="mt-0.5 flex w-full items-center gap-1.5 truncate text-xs text-surface-muted">
            {item.foil && <span className="rounded bg-prism/15 px-1.5 text-2xs font-semibold uppercase text-prism">foil</span>}
            <span className="truncate">
              {c.set_code?.toUpperCase()}
              {c.collector_number ? ` · #${c.collector_number}` : ''}
              {' · '}
              {item.target_price != null ? `target ${formatPrice(item.target_price)}` : 'no target'}
            </span>
            {dist && (
              <span className={`ml-auto shrink-0 tabular-nums ${dist.under ? 'font-semibold text-prism' : 'text-surface-faint'}`}>
                {dist.text}
              </span>
            )}
          </span>
        </button>
        <button
          type="button"
          aria-label={`Move ${c.name} to collection`}
          disabled={busy}
          className="flex h-11 w-11 shrink-0 items-center justify-center rounded-full text-emerald-300 active:bg-surface-hover disabled:opacity-40"
          onClick={() => move(item)}
        >
          <Check size={20} />
        </button>
        <button
          type="button"
          aria-label={`Remove ${c.name}`}
          disabled={busy}
          className="flex h-11 w-11 shrink-0 items-center justify-center rounded-full text-surface-muted active:bg-surface-hover disabled:opacity-40"
          onClick={() => remove(item)}
        >
          <Trash2 size={19} />
        </button>
      </div>
    );
  };

  const waiting = <p className="px-4 py-10 text-center text-sm text-surface-muted">Loading…</p>;
  return (
    <div className="flex h-full flex-col" data-page="phone-wishlist">
      <PhoneHeader title="Wishlist" sub={items === null ? (error ? '' : 'Loading…') : 'Closest to target first'} />
      {items !== null && error && (
        <p role="alert" className="mx-4 mb-2 rounded-lg border border-red-500/40 bg-red-500/10 px-3 py-2 text-sm text-red-200">
          {error}
        </p>
      )}
      {items === null && error ? (
        <LoadFailed what="your wishlist" error={error} onRetry={reload} busy={loading} />
      ) : (
        <VirtualList
          className="mt-2 flex-1"
          label="Wishlist"
          items={ordered}
          rowHeight={WISH_ROW_HEIGHT}
          renderRow={row}
          empty={items === null ? waiting : <p className="px-4 py-10 text-center text-sm text-surface-muted">Nothing on your wishlist.</p>}
        />
      )}
      <BottomSheet open={quick !== null} onClose={closeQuick} title={quick?.name} fullHeight>
        {quick && <CardQuickView card={quick} focus onChanged={() => (changed.current = true)} />}
      </BottomSheet>
    </div>
  );
}
