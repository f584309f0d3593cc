// The collection as a table: a check box, name, set, editable quantity,
// condition and finish, value and removal per row. Only the rows in view are
// drawn, so tens of thousands of rows scroll as smoothly as ten.

import { memo, useEffect, useRef, useState, type MouseEvent, type ReactNode } from 'react';
import { ChevronDown } from 'lucide-react';
import type { CollectionRow } from '../../host/types';
import { conditionCodes, type ItemPatch } from '../../lib/cardMenus';
import { formatPrice } from '../../lib/formatting';
import { foilLabel } from '../../lib/games';
import { Spinner } from '../../ui/kit';
import { useScrollRest, useVirtualRows } from '../../ui/virtual';
import { quantityFromField, rowValue } from './collection';

export const ROW_HEIGHT = 44;

const COLUMNS = 'grid grid-cols-[2.75rem_minmax(0,1fr)_4.5rem_5.5rem_6rem_3.75rem_6.5rem_2.75rem] items-center';

export interface RowActions {
  toggle(id: number): void;
  edit(item: CollectionRow, patch: ItemPatch): void;
  remove(item: CollectionRow): void;
  open(item: CollectionRow): void;
  menu(e: MouseEvent, item: CollectionRow): void;
}

/**
 * The quantity field keeps what is typed and sends it when the field's value
 * is committed (the native change: a step arrow, Enter, or leaving the field),
 * so typing "12" never sends a 1 on the way.
 */
function QuantityField(props: { item: CollectionRow; onCommit: (quantity: number) => void }) {
  const { item, onCommit } = props;
  const [text, setText] = useState(String(item.quantity));
  const field = useRef<HTMLInputElement>(null);
  const commit = useRef(onCommit);
  commit.current = onCommit;

  useEffect(() => setText(String(item.quantity)), [item.quantity]);

  useEffect(() => {
    const el = field.current;
    if (!el) return;
    const onChange = () => {
      const quantity = quantityFromField(el.value);
      setText(String(quantity));
      if (quantity !== item.quantity) commit.current(quantity);
    };
    el.addEventListener('change', onChange);
    return () => el.removeEventListener('change', onChange);
  }, [item.quantity]);

  return (
    <input
      ref={field}
      type="number"
      min={1}
      className="input h-8 w-16 px-2 py-1 text-right tabular-nums"
      value={text}
      aria-label={`Quantity of ${item.card.name}`}
      onChange={(e) => setText(e.target.value)}
      onKeyDown={(e) => {
        if (e.key === 'Enter') e.currentTarget.blur();
      }}
    />
  );
}

// What a row shows of its quantity and condition before it has its fields:
// the same boxes, the text where the field draws it (a number field keeps
// room for its step arrows; a picker has its arrow).
function FieldText(props: { text: ReactNode; select?: boolean }) {
  return props.select ? (
    <div className="input flex h-8 w-20 items-center px-2 py-1" aria-hidden="true">
      {props.text}
      <ChevronDown size={14} strokeWidth={2.5} className="-mr-1 ml-auto shrink-0" />
    </div>
  ) : (
    <div className="input flex h-8 w-16 items-center justify-end py-1 pl-2 pr-[1.375rem] tabular-nums" aria-hidden="true">
      {props.text}
    </div>
  );
}

const Row = memo(function Row(props: {
  item: CollectionRow;
  index: number;
  selected: boolean;
  game: string;
  actions: RowActions;
  resting: boolean;
}) {
  const { item, index, selected, game, actions, resting } = props;
  // The number field and the picker are most of what a row costs to draw, and
  // a fast scroll brings a dozen new rows a frame: a row drawn while the table
  // scrolls shows them as text, and gets them once the scroll rests.
  const [fields, setFields] = useState(resting);
  useEffect(() => {
    if (resting) setFields(true);
  }, [resting]);
  return (
    <div
      role="row"
      className={`table-row ${COLUMNS} absolute inset-x-0 text-sm ${selected ? 'bg-prism/[0.06]' : ''}`}
      style={{ top: index * ROW_HEIGHT, height: ROW_HEIGHT }}
      data-card-image={item.card.image_normal ?? undefined}
      data-card-id={item.card.scryfall_id}
      data-testid="collection-row"
      onContextMenu={(e) => actions.menu(e, item)}
    >
      <div role="cell" className="flex justify-center">
        <input
          type="checkbox"
          className="h-4 w-4 accent-[#7cf3e3]"
          checked={selected}
          aria-label={`Select ${item.card.name}`}
          onChange={() => actions.toggle(item.id)}
        />
      </div>
      <div role="cell" className="flex min-w-0 items-center gap-2 pr-3">
        <button
          type="button"
          className="truncate text-left font-medium hover:text-prism"
          onClick={() => actions.open(item)}
        >
          {item.card.name}
        </button>
        {item.for_trade && (
          <span className="shrink-0 text-prism" title="Marked for trade">
            ⇄
          </span>
        )}
      </div>
      <div role="cell" className="font-mono text-xs uppercase text-surface-muted">
        {item.card.set_code}
      </div>
      <div role="cell">
        {fields ? (
          <QuantityField item={item} onCommit={(quantity) => actions.edit(item, { quantity })} />
        ) : (
          <FieldText text={item.quantity} />
        )}
      </div>
      <div role="cell">
        {fields ? (
          <select
            className="input h-8 w-20 px-2 py-1"
            value={item.condition}
            aria-label={`Condition of ${item.card.name}`}
            onChange={(e) => actions.edit(item, { condition: e.target.value })}
          >
            {conditionCodes.map((c) => (
              <option key={c}>{c}</option>
            ))}
          </select>
        ) : (
          <FieldText text={item.condition} select />
        )}
      </div>
      <div role="cell" className="flex justify-center">
        <input
          type="checkbox"
          className="h-4 w-4 accent-[#7cf3e3]"
          checked={item.foil}
          aria-label={`${foilLabel(game)}: ${item.card.name}`}
          onChange={(e) => actions.edit(item, { foil: e.target.checked })}
        />
      </div>
      <div role="cell" className="pr-2 text-right tabular-nums">
        {formatPrice(rowValue(item))}
      </div>
      <div role="cell" className="flex justify-center">
        <button
          type="button"
          className="rounded-md px-1.5 py-0.5 text-surface-faint hover:bg-red-500/10 hover:text-red-300"
          title="Remove from collection"
          aria-label={`Remove ${item.card.name}`}
          onClick={() => actions.remove(item)}
        >
          ✕
        </button>
      </div>
    </div>
  );
});

export interface CollectionTableProps {
  items: CollectionRow[];
  selected: ReadonlySet<number>;
  allSelected: boolean;
  onToggleAll: () => void;
  game: string;
  actions: RowActions;
  /** Only the first rows are in; the rest are on their way (and "Select all" waits for them). */
  partial?: boolean;
}

export function CollectionTable({ items, selected, allSelected, onToggleAll, game, actions, partial = false }: CollectionTableProps) {
  const body = useRef<HTMLDivElement>(null);
  const rows = useVirtualRows(body, items.length, ROW_HEIGHT);
  const resting = useScrollRest(body);
  return (
    <div role="table" aria-label="Owned cards" aria-rowcount={items.length + 1} data-testid="collection-table">
      <div
        role="row"
        className={`${COLUMNS} border-b border-surface-border text-2xs font-semibold uppercase tracking-[0.12em] text-surface-faint`}
        style={{ height: 38 }}
      >
        <div role="columnheader" className="flex justify-center">
          <input
            type="checkbox"
            className="h-4 w-4 accent-[#7cf3e3]"
            checked={allSelected}
            aria-label="Select all"
            disabled={partial}
            onChange={onToggleAll}
          />
        </div>
        <div role="columnheader">Card</div>
        <div role="columnheader">Set</div>
        <div role="columnheader">Qty</div>
        <div role="columnheader">Cond.</div>
        <div role="columnheader" className="text-center">
          Foil
        </div>
        <div role="columnheader" className="pr-2 text-right">
          Value
        </div>
        <div role="columnheader" />
      </div>
      {/* Each row keeps its place in a box as tall as the whole list: a scroll then
          moves no drawn row, and the browser paints only the rows that come into view. */}
      <div ref={body} role="rowgroup" className="relative" style={{ height: items.length * ROW_HEIGHT }}>
        {items.slice(rows.start, rows.end).map((item, i) => (
          <Row
            key={item.id}
            item={item}
            index={rows.start + i}
            selected={selected.has(item.id)}
            game={game}
            actions={actions}
            resting={resting}
          />
        ))}
      </div>
      {partial && (
        <div className="flex justify-center py-3" data-testid="collection-more">
          <Spinner label="Loading the rest of the collection…" className="text-xs" />
        </div>
      )}
    </div>
  );
}
