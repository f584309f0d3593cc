// Sealed products kept as investments: what was paid, what the market says,
// the gain on the items with both prices, the catalogue sync and the add dialog.

import { useCallback, useEffect, useRef, useState } from 'react';
import { Package, Plus, RefreshCw } from 'lucide-react';
import { errorText } from '../../host/bridge';
import {
  addSealedItem,
  deleteSealedItem,
  getActiveGame,
  listSealedItems,
  searchSealedProducts,
  syncSealedProducts,
} from '../../host/commands';
import { onHostEvent } from '../../host/plugins';
import type { SealedItem, SealedProduct, SyncProgress } from '../../host/types';
import { formatPrice } from '../../lib/formatting';
import { Modal, Panel, StatCard } from '../../ui/kit';
import { confirmDialog, toast } from '../../ui/toast';
import { sealedDelta, sealedTotals, signedMoney } from './collection';

export const PRODUCT_SEARCH_PAUSE_MS = 200;

const money = (v: number | null) => (v == null ? '—' : formatPrice(v));

interface AddSealedDialogProps {
  open: boolean;
  onClose: () => void;
  onAdded: () => void;
  pauseMs?: number;
}

export function AddSealedDialog({ open, onClose, onAdded, pauseMs = PRODUCT_SEARCH_PAUSE_MS }: AddSealedDialogProps) {
  const [search, setSearch] = useState('');
  const [results, setResults] = useState<SealedProduct[]>([]);
  const [picked, setPicked] = useState<SealedProduct | null>(null);
  const [name, setName] = useState('');
  const [quantity, setQuantity] = useState('1');
  const [paid, setPaid] = useState('');
  const [acquired, setAcquired] = useState('');
  const [notes, setNotes] = useState('');
  const latest = useRef(0);

  useEffect(() => {
    if (open) return;
    setSearch('');
    setResults([]);
    setPicked(null);
    setName('');
    setQuantity('1');
    setPaid('');
    setAcquired('');
    setNotes('');
  }, [open]);

  useEffect(() => {
    const ticket = ++latest.current;
    const text = search.trim();
    if (text.length < 2) {
      setResults([]);
      return;
    }
    const timer = setTimeout(() => {
      searchSealedProducts(text, 25).then(
        (list) => ticket === latest.current && setResults(list),
        () => {},
      );
    }, pauseMs);
    return () => clearTimeout(timer);
  }, [search, pauseMs]);

  const pick = (p: SealedProduct) => {
    setPicked(p);
    setName(p.name);
    if (p.market_price != null && paid === '') setPaid(String(p.market_price));
    setResults([]);
    setSearch(p.name);
  };

  const trimmed = name.trim();
  const add = () => {
    if (!trimmed) return;
    const qty = Math.floor(Number(quantity));
    addSealedItem({
      product_id: picked?.product_id ?? null,
      name: trimmed,
      set_name: picked?.group_name ?? null,
      quantity: qty >= 1 ? qty : 1,
      purchase_price: paid.trim() === '' ? null : Number(paid),
      acquired_at: acquired || null,
      notes: notes.trim() || null,
    }).then(
      () => {
        toast(`Added ${trimmed}`);
        onClose();
        onAdded();
      },
      (err) => toast(errorText(err), 'error'),
    );
  };

  const label = 'flex flex-col gap-1 text-2xs uppercase tracking-wider text-surface-faint';
  return (
    <Modal open={open} onClose={onClose} title="Add sealed product" wide>
      <div className="flex flex-col gap-4">
        <div className="flex flex-col gap-1">
          <label className={label}>
            Search the catalog
            <input
              className="input normal-case tracking-normal"
              autoFocus
              placeholder="e.g. booster box, elite trainer box…"
              value={search}
              onChange={(e) => {
                setSearch(e.target.value);
                setPicked(null);
              }}
            />
          </label>
          <p className="text-xs text-surface-muted">
            No results? Sync the catalog first (button on the Sealed panel), or just type a name below to track it manually.
          </p>
        </div>
        {results.length > 0 && (
          <ul className="max-h-[13rem] overflow-y-auto rounded-lg border border-surface-border bg-surface-panel2/50" data-testid="sealed-results">
            {results.map((p) => (
              <li key={p.product_id}>
                <button type="button" className="table-row flex w-full items-center gap-3 px-3 py-2 text-left text-sm" onClick={() => pick(p)}>
                  <span className="min-w-0 flex-1">
                    <span className="block truncate font-medium">{p.name}</span>
                    <span className="block truncate text-xs text-surface-muted">{p.group_name}</span>
                  </span>
                  <span className="tabular-nums text-surface-muted">{money(p.market_price)}</span>
                </button>
              </li>
            ))}
          </ul>
        )}
        <div className="grid grid-cols-[minmax(0,1fr)_5rem] gap-3">
          <label className={label}>
            Name
            <input className="input normal-case tracking-normal" value={name} onChange={(e) => setName(e.target.value)} />
          </label>
          <label className={label}>
            Qty
            <input className="input" type="number" min={1} value={quantity} onChange={(e) => setQuantity(e.target.value)} />
          </label>
        </div>
        <div className="grid grid-cols-3 gap-3">
          <label className={label}>
            Paid (each)
            <input
              className="input"
              type="number"
              step="0.01"
              min={0}
              placeholder="optional"
              value={paid}
              onChange={(e) => setPaid(e.target.value)}
            />
          </label>
          <label className={label}>
            Acquired
            <input className="input" type="date" value={acquired} onChange={(e) => setAcquired(e.target.value)} />
          </label>
          <label className={label}>
            Notes
            <input className="input normal-case tracking-normal" value={notes} onChange={(e) => setNotes(e.target.value)} />
          </label>
        </div>
        <div className="flex justify-end gap-2">
          <button type="button" className="btn-ghost" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="btn-primary" disabled={!trimmed} onClick={add}>
            Add
          </button>
        </div>
      </div>
    </Modal>
  );
}

export function SealedPanel() {
  const [items, setItems] = useState<SealedItem[] | null>(null);
  const [failed, setFailed] = useState(false);
  const [game, setGame] = useState('mtg');
  const [syncing, setSyncing] = useState(false);
  const [progress, setProgress] = useState<SyncProgress | null>(null);
  const [adding, setAdding] = useState(false);

  const load = useCallback(() => {
    listSealedItems().then(
      (list) => {
        setItems(list);
        setFailed(false);
      },
      (err) => {
        setFailed(true);
        toast(errorText(err), 'error');
      },
    );
  }, []);

  useEffect(() => {
    getActiveGame().then(setGame, () => {});
    load();
    let unlisten: (() => void) | undefined;
    let live = true;
    onHostEvent('sync://progress', (e) => setProgress(e.payload)).then(
      (stop) => (live ? (unlisten = stop) : stop()),
      () => {},
    );
    return () => {
      live = false;
      unlisten?.();
    };
  }, [load]);

  const sync = async () => {
    setSyncing(true);
    setProgress(null);
    try {
      const result = await syncSealedProducts(game);
      toast(`Synced ${result.products} sealed products`);
    } catch (err) {
      toast(errorText(err), 'error');
    } finally {
      setSyncing(false);
    }
  };

  const remove = async (item: SealedItem) => {
    const yes = await confirmDialog({ title: 'Remove sealed item?', body: item.name, confirmLabel: 'Remove', danger: true });
    if (!yes) return;
    deleteSealedItem(item.id).then(load, (err) => toast(errorText(err), 'error'));
  };

  const totals = sealedTotals(items ?? []);
  const known = items !== null;
  const syncLabel = syncing
    ? progress?.phase === 'import'
      ? `Syncing… ${progress.message}`
      : 'Syncing…'
    : 'Sync catalog';

  return (
    <Panel
      title="Sealed products"
      flush
      action={
        <>
          <button type="button" className="btn-ghost px-2.5 py-1 text-xs" disabled={syncing} onClick={sync}>
            <RefreshCw size={13} className={syncing ? 'animate-spin' : ''} /> {syncLabel}
          </button>
          <button type="button" className="btn-ghost px-2.5 py-1 text-xs" onClick={() => setAdding(true)}>
            <Plus size={13} /> Add sealed
          </button>
        </>
      }
    >
      <div className="grid grid-cols-3 gap-3 p-4" data-testid="sealed-stats">
        <StatCard label="Market value" value={known ? formatPrice(totals.market) : '—'} accent icon={<Package size={15} />} />
        <StatCard label="Cost basis" value={known ? formatPrice(totals.cost) : '—'} />
        <StatCard
          label="Gain / loss"
          value={known ? <span className={totals.gain >= 0 ? 'text-emerald-300' : 'text-red-300'}>{totals.gainText}</span> : '—'}
          sub={known ? totals.gainSub : undefined}
        />
      </div>
      {failed && items === null ? (
        <div className="px-5 pb-5 text-center text-surface-faint">—</div>
      ) : items !== null && items.length === 0 ? (
        <p className="px-5 pb-5 text-sm text-surface-muted">
          No sealed products tracked yet. Sync the catalog, then “Add sealed” to track booster boxes, ETBs and more as
          investments.
        </p>
      ) : items !== null ? (
        <table className="w-full text-sm">
          <thead>
            <tr className="border-y border-surface-border/60 text-left text-2xs uppercase tracking-[0.12em] text-surface-faint">
              <th className="py-2 pl-5 pr-3 font-semibold">Product</th>
              <th className="px-3 py-2 text-right font-semibold">Qty</th>
              <th className="px-3 py-2 text-right font-semibold">Paid</th>
              <th className="px-3 py-2 text-right font-semibold">Market</th>
              <th className="px-3 py-2 text-right font-semibold">Value</th>
              <th className="px-3 py-2 text-right font-semibold">Δ</th>
              <th className="w-10 py-2 pr-4" />
            </tr>
          </thead>
          <tbody>
            {items.map((item) => {
              const delta = sealedDelta(item);
              return (
                <tr key={item.id} className="table-row last:border-b-0">
                  <td className="py-2 pl-5 pr-3">
                    <div className="font-medium">{item.name}</div>
                    {item.set_name && <div className="text-xs text-surface-muted">{item.set_name}</div>}
                  </td>
                  <td className="px-3 py-2 text-right tabular-nums">{item.quantity}</td>
                  <td className="px-3 py-2 text-right tabular-nums">{money(item.purchase_price)}</td>
                  <td className="px-3 py-2 text-right tabular-nums">{money(item.market_price)}</td>
                  <td className="px-3 py-2 text-right tabular-nums">{formatPrice((item.market_price ?? 0) * item.quantity)}</td>
                  <td
                    className={`px-3 py-2 text-right tabular-nums ${
                      delta === null ? 'text-surface-faint' : delta >= 0 ? 'text-emerald-300' : 'text-red-300'
                    }`}
                  >
                    {delta === null ? '—' : signedMoney(delta)}
                  </td>
                  <td className="py-2 pr-4 text-right">
                    <button
                      type="button"
                      title="Remove"
                      aria-label="Remove sealed item"
                      className="rounded-md px-1.5 py-0.5 text-surface-faint hover:bg-red-500/10 hover:text-red-300"
                      onClick={() => remove(item)}
                    >
                      ✕
                    </button>
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      ) : null}
      <AddSealedDialog open={adding} onClose={() => setAdding(false)} onAdded={load} />
    </Panel>
  );
}
