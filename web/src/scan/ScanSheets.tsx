// The scanning screen's two sheets: which set is being scanned, and which
// printing a scanned card is.

import { useEffect, useState, type ReactNode } from 'react';
import { Check, X } from 'lucide-react';
import { errorText } from '../host/bridge';
import { getPrintings, listSets } from '../host/commands';
import type { Card, CardSet } from '../host/types';
import { CardImage } from '../ui/CardImage';

export function BottomSheet(props: { open: boolean; title: ReactNode; onClose: () => void; children: ReactNode }) {
  if (!props.open) return null;
  return (
    <div className="fixed inset-0 z-50 flex flex-col justify-end bg-black/60" onMouseDown={props.onClose}>
      <div
        role="dialog"
        aria-modal="true"
        aria-label={typeof props.title === 'string' ? props.title : undefined}
        className="tq-pop flex h-[92%] flex-col rounded-t-2xl border-t border-surface-border bg-surface-panel"
        onMouseDown={(e) => e.stopPropagation()}
      >
        <div className="flex items-center justify-between gap-3 border-b border-surface-border/70 px-4 py-3">
          <h2 className="font-display text-base font-semibold">{props.title}</h2>
          <button type="button" className="rounded-md p-1.5 text-surface-muted" aria-label="Close" onClick={props.onClose}>
            <X size={18} />
          </button>
        </div>
        <div className="min-h-0 flex-1 overflow-y-auto">{props.children}</div>
      </div>
    </div>
  );
}

const rowClass =
  'flex w-full items-center gap-3 border-b border-surface-border/50 px-4 py-3 text-left hover:bg-surface-hover';

export function SetPicker(props: {
  open: boolean;
  current: string | null;
  onPick: (code: string | null) => void;
  onClose: () => void;
}) {
  const [sets, setSets] = useState<CardSet[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [filter, setFilter] = useState('');
  const { open } = props;
  useEffect(() => {
    if (!open || sets) return;
    let gone = false;
    listSets().then(
      (list) => {
        if (gone) return;
        setSets(list);
        setError(null);
      },
      (err) => !gone && setError(errorText(err)),
    );
    return () => {
      gone = true;
    };
  }, [open, sets]);
  const needle = filter.trim().toLowerCase();
  const shown = (sets ?? []).filter(
    (s) => !needle || s.name.toLowerCase().includes(needle) || s.code.toLowerCase().includes(needle),
  );
  const pick = (code: string | null) => {
    props.onPick(code);
    props.onClose();
  };
  const mark = (on: boolean) => (on ? <Check size={16} className="ml-auto shrink-0 text-emerald-400" aria-label="chosen" /> : null);
  return (
    <BottomSheet open={open} title="Which set are you scanning?" onClose={props.onClose}>
      <div className="p-3">
        <input
          className="input w-full"
          placeholder="Set name or code"
          aria-label="Set name or code"
          value={filter}
          onChange={(e) => setFilter(e.target.value)}
        />
      </div>
      <button type="button" className={rowClass} onClick={() => pick(null)}>
        <span>
          <span className="block font-medium">Any set</span>
          <span className="block text-xs text-surface-muted">
            Reads the card's name instead of its picture — much less accurate
          </span>
        </span>
        {mark(props.current === null)}
      </button>
      {error && <p className="px-4 py-3 text-sm text-red-300">Could not load sets. {error}</p>}
      {!sets && !error && <p className="px-4 py-3 text-sm text-surface-muted">Loading sets…</p>}
      {sets && shown.length === 0 && <p className="px-4 py-3 text-sm text-surface-muted">No sets matched.</p>}
      {shown.map((s) => (
        <button key={s.code} type="button" className={rowClass} onClick={() => pick(s.code)}>
          <span>
            <span className="block font-medium">{s.name}</span>
            <span className="block text-xs text-surface-muted">
              {s.code.toUpperCase()}
              {s.card_count ? ` · ${s.card_count} printings` : ''}
              {s.released_at ? ` · ${s.released_at.slice(0, 4)}` : ''}
            </span>
          </span>
          {mark(props.current === s.code)}
        </button>
      ))}
    </BottomSheet>
  );
}

export function PrintingPicker(props: { card: Card | null; onPick: (card: Card) => void; onClose: () => void }) {
  const [printings, setPrintings] = useState<Card[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const oracle = props.card?.oracle_id;
  useEffect(() => {
    setPrintings(null);
    setError(null);
    if (!oracle) return;
    let gone = false;
    getPrintings(oracle).then(
      (list) => !gone && setPrintings(list),
      (err) => !gone && setError(errorText(err)),
    );
    return () => {
      gone = true;
    };
  }, [oracle]);
  const card = props.card;
  return (
    <BottomSheet open={!!card} title={`Which printing of ${card?.name ?? ''}?`} onClose={props.onClose}>
      <p className="px-4 py-3 text-xs leading-relaxed text-surface-muted">
        The scanner matches the card's picture, so reprints that share artwork can come back as the wrong version.
      </p>
      {error && <p className="px-4 py-3 text-sm text-red-300">Could not load printings. {error}</p>}
      {!printings && !error && <p className="px-4 py-3 text-sm text-surface-muted">Loading printings…</p>}
      {printings && printings.length === 0 && <p className="px-4 py-3 text-sm text-surface-muted">No other printings found.</p>}
      {printings?.map((p) => (
        <button
          key={p.scryfall_id}
          type="button"
          className={rowClass}
          onClick={() => {
            props.onPick(p);
            props.onClose();
          }}
        >
          <CardImage card={p} size="small" className="w-10 shrink-0 rounded" preview={false} />
          <span className="min-w-0">
            <span className="block truncate font-medium">{p.set_name ?? p.set_code?.toUpperCase()}</span>
            <span className="block text-xs text-surface-muted">
              {p.set_code?.toUpperCase()}
              {p.collector_number ? ` · #${p.collector_number}` : ''}
              {p.rarity ? ` · ${p.rarity}` : ''}
            </span>
          </span>
          {card && p.scryfall_id === card.scryfall_id && (
            <Check size={16} className="ml-auto shrink-0 text-emerald-400" aria-label="current printing" />
          )}
        </button>
      ))}
    </BottomSheet>
  );
}
