// How the deck editor draws its boards: one titled section per board, each a
// drop target, showing its rows as stacks, a grid or a text list, and the
// command zone's commanders large.

import { useRef, type DragEvent, type MouseEvent, type ReactNode } from 'react';
import { Palette, Zap } from 'lucide-react';
import type { DeckCard } from '../../host/types';
import { groupDeckEntries, type DeckGroup } from '../../lib/deckGrouping';
import { formatPrice, legalityFor } from '../../lib/formatting';
import { boardLabels } from '../../lib/games';
import { CardImage } from '../../ui/CardImage';
import { ManaCost } from '../../ui/kit';
import { CardStack, chunk } from '../collection/CardStack';

export const STACK_SIZE = 8;
export type DeckView = 'stacks' | 'grid' | 'text';

/** What a card row shows beyond the card itself; computed once per deck load. */
export interface RowMarks {
  game: string;
  format: string;
  overLimit: ReadonlySet<string>;
  offColor: ReadonlySet<string>;
  gameChangers: ReadonlySet<string>;
  owned: Readonly<Record<string, number>>;
}

export interface RowHandlers {
  setQuantity(row: DeckCard, quantity: number): void;
  openMenu(row: DeckCard, e: MouseEvent): void;
  openDetail(row: DeckCard): void;
  dragStart(row: DeckCard, e: DragEvent): void;
  dragEnd(): void;
}

export const boardLabel = (board: string) => boardLabels[board] ?? board;
export const sumQuantities = (rows: readonly DeckCard[]) => rows.reduce((n, r) => n + r.quantity, 0);
const cx = (...parts: (string | false | null | undefined)[]) => parts.filter(Boolean).join(' ');

type Legality = 'banned' | 'restricted' | 'not_legal' | undefined;

/**
 * A row's card legality in its deck's format, read as the deck's validation
 * reads it, so that a card's mark and the Legality panel never disagree. For
 * Lorcana that is the Core rotation by set (main-deck cards of sets 1 to 8),
 * not the card data's own entries; every other game reads the card's legalities.
 */
export function rowLegality(row: DeckCard, game: string, format: string): Legality {
  if (game === 'lorcana') {
    const rotated = format.toLowerCase() === 'core' && row.category === 'mainboard' && /^[1-8]$/.test(row.card.set_code ?? '');
    return rotated ? 'not_legal' : undefined;
  }
  const value = legalityFor(row.card.legalities, format);
  return value === 'banned' || value === 'restricted' || value === 'not_legal' ? value : undefined;
}

function ringOf(row: DeckCard, marks: RowMarks): string {
  const legality = rowLegality(row, marks.game, marks.format);
  if (legality === 'banned' || legality === 'not_legal') return 'ring-2 ring-red-500';
  if (legality === 'restricted') return 'ring-2 ring-yellow-400';
  if (marks.overLimit.has(row.card.name) || marks.offColor.has(row.card.name)) return 'ring-2 ring-amber-500';
  if (marks.gameChangers.has(row.card.name.toLowerCase())) return 'ring-2 ring-yellow-300/80 shadow-[0_0_14px_rgba(250,204,21,0.45)]';
  return '';
}

function dragProps(row: DeckCard, handlers: RowHandlers) {
  return {
    draggable: true,
    onDragStart: (e: DragEvent) => handlers.dragStart(row, e),
    onDragEnd: () => handlers.dragEnd(),
    onContextMenu: (e: MouseEvent) => handlers.openMenu(row, e),
  };
}

/**
 * One card as a picture with its marks. Nothing lies on the card's name: in a
 * stack, where only the top band of each card shows, the quantity hangs in the
 * gutter left of the card and the marks go at the right just under a picture's
 * name band, clear of its cost, with the next card moved down to show them (a
 * text tile's name wraps around them); in the grid both go in a line under the card.
 */
export function DeckCardTile(props: { row: DeckCard; marks: RowMarks; handlers: RowHandlers; stacked?: boolean }) {
  const { row, marks, handlers, stacked } = props;
  const name = row.card.name;
  const legality = rowLegality(row, marks.game, marks.format);
  const owned = marks.owned[row.card.oracle_id] ?? 0;
  const fmt = marks.format;
  const quantity = (
    <span
      className={cx(
        'rounded-md px-1 py-0.5 text-2xs font-semibold leading-none tabular-nums',
        stacked ? 'absolute right-full top-1 mr-1 bg-surface-panel2 text-surface-text' : 'text-surface-muted',
      )}
      data-testid="deck-card-quantity"
    >
      {row.quantity}×
    </span>
  );
  const gameChanger = marks.gameChangers.has(name.toLowerCase());
  const marked = !!legality || marks.overLimit.has(name) || marks.offColor.has(name) || gameChanger || owned > 0;
  const markList = (
    <>
      {legality && (
        <span
          className={cx('rounded px-1 py-0.5 text-white', legality === 'restricted' ? 'bg-yellow-500' : 'bg-red-600')}
          title={
            legality === 'banned'
              ? `Banned in ${fmt}`
              : legality === 'restricted'
                ? `Restricted in ${fmt}`
                : `Not legal in ${fmt}`
          }
        >
          {legality === 'restricted' ? '!1' : '✕'}
        </span>
      )}
      {marks.overLimit.has(name) && (
        <span className="rounded bg-amber-500 px-1 py-0.5 text-black" title={`Too many copies of ${name} for ${fmt}`}>
          ×{row.quantity}
        </span>
      )}
      {marks.offColor.has(name) && (
        <span className="rounded bg-amber-500 p-0.5 text-black" title={`${name} is outside your commander's colour identity`}>
          <Palette size={11} />
        </span>
      )}
      {gameChanger && (
        <span
          className="rounded bg-yellow-300 p-0.5 text-black"
          title={`${name} is a game changer — a high-impact card that raises this deck's power bracket`}
        >
          <Zap size={11} />
        </span>
      )}
      {owned > 0 &&
        (owned >= row.quantity ? (
          <span className="rounded bg-emerald-600 px-1 py-0.5 text-white" title={`In collection (${owned} owned)`}>
            ✓
          </span>
        ) : (
          <span className="rounded bg-sky-700 px-1 py-0.5 text-white" title={`You own ${owned} of ${row.quantity}`}>
            {owned}/{row.quantity}
          </span>
        ))}
    </>
  );
  return (
    <div
      className="group relative select-none"
      title={`${name} — right-click for options`}
      data-card-image={row.card.image_normal ?? undefined}
      data-card-id={row.card.scryfall_id}
      data-testid="deck-card"
      data-name={name}
      data-board={row.category}
      data-marked={(stacked && marked) || undefined}
      {...dragProps(row, handlers)}
    >
      <div className="relative">
        <div className={cx('overflow-hidden rounded-[4.5%] bg-surface-panel2', ringOf(row, marks))}>
          <CardImage card={row.card} size="normal" className="aspect-[63/88] w-full" corner={stacked && marked ? markList : undefined} />
        </div>
        {stacked && quantity}
        <div className="absolute inset-x-0 bottom-1.5 flex justify-center gap-1.5 opacity-0 transition group-hover:opacity-100">
          <button
            type="button"
            className="h-7 w-7 rounded-full bg-black/80 text-sm font-bold text-white hover:bg-black"
            title="Remove one"
            aria-label={`Remove one ${name}`}
            onClick={() => handlers.setQuantity(row, row.quantity - 1)}
          >
            –
          </button>
          <button
            type="button"
            className="h-7 w-7 rounded-full bg-black/80 text-sm font-bold text-white hover:bg-black"
            title="Add one"
            aria-label={`Add one ${name}`}
            onClick={() => handlers.setQuantity(row, row.quantity + 1)}
          >
            +
          </button>
        </div>
      </div>
      {!stacked && (
        <div className="mt-1 flex min-h-5 items-center gap-1 text-2xs font-bold leading-none">
          {quantity}
          <span className="ml-auto flex items-center gap-0.5">{markList}</span>
        </div>
      )}
    </div>
  );
}

function DeckTextRow(props: { row: DeckCard; marks: RowMarks; handlers: RowHandlers }) {
  const { row, marks, handlers } = props;
  const name = row.card.name;
  return (
    <li
      className="flex items-center gap-2 rounded-md px-2 py-1 text-sm hover:bg-surface-hover"
      data-card-image={row.card.image_normal ?? undefined}
      data-card-id={row.card.scryfall_id}
      data-testid="deck-row"
      data-name={name}
      data-board={row.category}
      {...dragProps(row, handlers)}
    >
      <span className="w-6 text-right tabular-nums text-surface-muted">{row.quantity}</span>
      <span className="text-surface-muted">×</span>
      <button type="button" className="truncate text-left hover:text-prism" onClick={() => handlers.openDetail(row)}>
        {name}
      </button>
      {marks.gameChangers.has(name.toLowerCase()) && <Zap size={12} className="shrink-0 text-yellow-300" />}
      {marks.overLimit.has(name) && (
        <span className="text-2xs font-bold text-amber-400" title={`Too many copies for ${marks.format}`}>
          ×{row.quantity}
        </span>
      )}
      {marks.offColor.has(name) && <Palette size={12} className="shrink-0 text-amber-400" />}
      {row.tags.map((t) => (
        <span key={t} className="chip py-0 text-2xs">
          {t}
        </span>
      ))}
      <span className="ml-auto shrink-0 pl-2">
        <ManaCost cost={row.card.mana_cost} />
      </span>
      {row.card.usd != null && <span className="w-16 shrink-0 text-right text-xs tabular-nums text-surface-muted">{formatPrice(row.card.usd)}</span>}
    </li>
  );
}

function CommanderCard(props: { row: DeckCard; handlers: RowHandlers }) {
  const { row, handlers } = props;
  const card = row.card;
  return (
    // The text goes under the picture once beside it would leave the name a few letters a line.
    <div className="flex flex-wrap gap-4" data-testid="commander" data-name={card.name} {...dragProps(row, handlers)}>
      <button
        type="button"
        className="w-44 shrink-0 overflow-hidden rounded-[4.5%]"
        data-card-image={card.image_normal ?? undefined}
        data-card-id={card.scryfall_id}
        onClick={() => handlers.openDetail(row)}
        aria-label={`Details of ${card.name}`}
      >
        <CardImage card={card} size="normal" className="aspect-[63/88] w-full" />
      </button>
      <div className="min-w-0 flex-1 basis-52 space-y-1.5">
        <div className="flex flex-wrap items-center gap-x-2 gap-y-1">
          <h3 className="min-w-0 break-words font-display text-lg font-semibold">{card.name}</h3>
          <ManaCost cost={card.mana_cost} />
        </div>
        <p className="text-sm text-surface-muted">{card.type_line}</p>
        <p className="line-clamp-6 whitespace-pre-line text-sm">{card.oracle_text}</p>
        <div className="flex items-center gap-3 pt-1">
          {card.usd != null && <span className="text-sm tabular-nums">{formatPrice(card.usd)}</span>}
          <button type="button" className="btn-ghost px-2 py-1 text-xs" onClick={() => handlers.openDetail(row)}>
            Details
          </button>
        </div>
      </div>
    </div>
  );
}

function GroupHeading(props: { group: DeckGroup }) {
  if (!props.group.label) return null;
  return (
    <h4 className="mb-2 text-xs font-semibold text-surface-muted">
      {props.group.label} <span className="opacity-70">({sumQuantities(props.group.entries)})</span>
    </h4>
  );
}

export interface SectionProps {
  board: string;
  rows: DeckCard[];
  view: DeckView;
  group: string;
  sort: string;
  marks: RowMarks;
  handlers: RowHandlers;
  dragOver: boolean;
  onDragOver(board: string | undefined): void;
  onDrop(board: string): void;
  onAdd(board: string): void;
}

export function DeckSection(props: SectionProps) {
  const { board, rows, view, marks, handlers } = props;
  const ref = useRef<HTMLElement>(null);
  const groups = groupDeckEntries(rows, props.group, props.sort);
  let body: ReactNode;
  if (rows.length === 0) {
    body = (
      <p className="py-6 text-center text-sm text-surface-muted">
        {board === 'commander'
          ? 'Drag a legendary creature here, or right-click a card → “Set as commander”.'
          : 'Drop cards here, or use “+ Add”.'}
      </p>
    );
  } else if (board === 'commander') {
    body = (
      <div className="flex flex-wrap gap-6">
        {rows.map((row) => (
          <CommanderCard key={row.id} row={row} handlers={handlers} />
        ))}
      </div>
    );
  } else if (view === 'stacks') {
    const stacks =
      props.group === 'none'
        ? chunk(groups[0].entries, STACK_SIZE).map((entries) => ({ label: '', entries }))
        : groups;
    body = (
      <div className="flex flex-wrap items-start gap-4">
        {stacks.map((g, i) => (
          <div key={`${g.label}-${i}`} className="w-[11.5rem] shrink-0" data-testid="deck-group" data-label={g.label}>
            <GroupHeading group={g} />
            <CardStack className="ml-7">
              {g.entries.map((row) => (
                <DeckCardTile key={row.id} row={row} marks={marks} handlers={handlers} stacked />
              ))}
            </CardStack>
          </div>
        ))}
      </div>
    );
  } else {
    body = (
      <div className="space-y-4">
        {groups.map((g) => (
          <div key={g.label} data-testid="deck-group" data-label={g.label}>
            <GroupHeading group={g} />
            {view === 'grid' ? (
              <div className="grid grid-cols-[repeat(auto-fill,minmax(140px,1fr))] gap-3">
                {g.entries.map((row) => (
                  <DeckCardTile key={row.id} row={row} marks={marks} handlers={handlers} />
                ))}
              </div>
            ) : (
              <ul className="columns-2 gap-6">
                {g.entries.map((row) => (
                  <DeckTextRow key={row.id} row={row} marks={marks} handlers={handlers} />
                ))}
              </ul>
            )}
          </div>
        ))}
      </div>
    );
  }
  return (
    <section
      ref={ref}
      className={cx('panel p-4 transition', props.dragOver && 'outline outline-2 outline-prism')}
      aria-label={boardLabel(board)}
      data-board={board}
      data-testid="deck-section"
      onDragOver={(e) => {
        e.preventDefault();
        e.dataTransfer.dropEffect = 'move';
        props.onDragOver(board);
      }}
      onDragLeave={(e) => {
        // Moving onto one of the section's own children is not leaving it.
        if (ref.current && e.relatedTarget instanceof Node && ref.current.contains(e.relatedTarget)) return;
        props.onDragOver(undefined);
      }}
      onDrop={(e) => {
        e.preventDefault();
        props.onDrop(board);
      }}
    >
      <div className="mb-3 flex items-center justify-between">
        <h3 className="font-display text-sm font-semibold">
          {boardLabel(board)} <span className="font-normal text-surface-muted">({sumQuantities(rows)})</span>
        </h3>
        <button type="button" className="btn-ghost px-2 py-1 text-xs" onClick={() => props.onAdd(board)}>
          + Add
        </button>
      </div>
      {body}
    </section>
  );
}
