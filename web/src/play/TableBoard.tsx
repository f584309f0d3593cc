// The play surface of a remote session: the opponent's public board above,
// the player's own cards below. Every change of the own board or life sends a
// fresh public snapshot to the host, which checks it and forwards it. No game
// rule is enforced; each player moves their own cards.

import { useCallback, useEffect, useRef, useState, type DragEvent, type MouseEvent, type ReactNode } from 'react';
import { Minus, Plus } from 'lucide-react';
import { netplayChat, netplaySendBoard } from '../host/commands';
import { onHostEvent } from '../host/plugins';
import type { Card, PublicBoard, PublicCard } from '../host/types';
import { cardRecord } from '../lib/cardRecord';
import { CardImage } from '../ui/CardImage';
import { CardSearch } from '../ui/CardSearch';
import { ContextMenu, type MenuItem } from '../ui/ContextMenu';
import { Modal } from '../ui/kit';
import { confirmDialog, toast } from '../ui/toast';
import {
  addCounters,
  addToBattlefield,
  emptyBoard,
  moveCard,
  newBoardCard,
  removeCard,
  toggleFaceDown,
  toggleTapped,
  toPublicBoard,
  untapAll,
  zoneOf,
  type BoardCard,
  type BoardZones,
  type Zone,
} from './boardState';

/** The zones this view offers, in order. Hand and library stay off the table. */
export const TABLE_ZONES = [
  { zone: 'battlefield', label: 'Battlefield' },
  { zone: 'graveyard', label: 'Graveyard' },
  { zone: 'exile', label: 'Exile' },
  { zone: 'command', label: 'Command' },
] as const satisfies readonly { zone: Zone; label: string }[];

type TableZone = (typeof TABLE_ZONES)[number]['zone'];

/** A card recognised by the camera; a new `nonce` means a new sighting. */
export interface RecognisedCard {
  card: Card;
  tapped: boolean;
  nonce: number;
}

export interface TableBoardProps {
  startLife: number;
  commander: boolean;
  peerName: string | null;
  peerBoard: PublicBoard | null;
  recognised?: RecognisedCard | null;
  onSnapshot?: (board: PublicBoard) => void;
}

/** A uniform whole number from 1 to `sides`. */
export function rollDie(sides: number): number {
  const limit = Math.floor(0x100000000 / sides) * sides;
  const buf = new Uint32Array(1);
  for (;;) {
    crypto.getRandomValues(buf);
    if (buf[0] < limit) return (buf[0] % sides) + 1;
  }
}

export function diceText(sides: number, n: number): string {
  return sides === 2 ? `flipped ${n === 1 ? 'heads' : 'tails'}` : `rolled a d${sides}: ${n}`;
}

/** The whole number at the start of a typed life total ("12abc" → 12), or null. */
export function parseLife(text: string): number | null {
  const n = Number.parseInt(text, 10);
  return Number.isNaN(n) ? null : n;
}

const cx = (...parts: (string | false | null | undefined)[]) => parts.filter(Boolean).join(' ');

function CardBack(props: { className?: string; title?: string }) {
  return (
    <div
      title={props.title}
      className={cx(
        'flex aspect-[5/7] items-center justify-center rounded-[4.5%] border border-indigo-300/30 bg-[radial-gradient(circle_at_50%_40%,#4338ca,#1e1b4b_70%)] shadow-inner',
        props.className,
      )}
    >
      <span className="font-display text-lg text-indigo-200/70">✦</span>
    </div>
  );
}

function CounterBadge(props: { counters: number }) {
  if (!props.counters) return null;
  return (
    <span className="absolute right-1 top-1 z-10 min-w-6 rounded-full border border-black/40 bg-amber-300 px-1.5 text-center text-xs font-bold leading-5 text-black shadow">
      {props.counters > 0 ? `+${props.counters}` : props.counters}
    </span>
  );
}

/**
 * Turns a card a quarter turn when tapped; the slot widens so neighbours don't
 * overlap. `overlay` (counters, buttons) stays upright over the slot.
 */
function TapSlot(props: { tapped: boolean; small?: boolean; children: ReactNode; overlay?: ReactNode }) {
  const w = props.small ? 'w-[72px]' : 'w-[104px]';
  const tappedW = props.small ? 'w-[101px]' : 'w-[146px]';
  return (
    <div className={cx('group relative flex shrink-0 items-center justify-center transition-[width]', props.tapped ? tappedW : w)}>
      <div className={cx(w, 'transition-transform duration-150', props.tapped && 'rotate-90')}>{props.children}</div>
      {props.overlay}
    </div>
  );
}

function OpponentCard(props: { card: PublicCard; small?: boolean }) {
  const { card } = props;
  const title = `${card.name}${card.tapped ? ' (tapped)' : ''}`;
  return (
    <TapSlot tapped={!!card.tapped} small={props.small} overlay={<CounterBadge counters={card.counters ?? 0} />}>
      <div className="relative" title={title} data-testid="opponent-card">
        {card.face_down || !card.id ? (
          <CardBack title="Face-down card" />
        ) : (
          <CardImage card={cardRecord({ scryfall_id: card.id, name: card.name })} bare size="normal" />
        )}
      </div>
    </TapSlot>
  );
}

function OpponentPanel(props: { name: string | null; board: PublicBoard | null }) {
  const b = props.board;
  return (
    <section className="panel p-4" aria-label="Opponent's board">
      <div className="mb-3 flex items-center gap-4">
        <h3 className="font-display text-base font-semibold">{props.name || 'Opponent'}</h3>
        <span className="rounded-lg border border-surface-border bg-surface-panel2 px-2.5 py-0.5 font-display text-lg font-semibold tabular-nums" title="Opponent's life">
          {b ? b.life : '—'}
        </span>
        <span className="text-xs text-surface-muted">
          GY <span className="font-semibold text-surface-text tabular-nums">{b?.graveyard.length ?? 0}</span>
        </span>
        <span className="text-xs text-surface-muted">
          Exile <span className="font-semibold text-surface-text tabular-nums">{b?.exile.length ?? 0}</span>
        </span>
        {b && (b.hand_count > 0 || b.library_count > 0) && (
          <span className="text-xs text-surface-faint">
            Hand {b.hand_count} · Library {b.library_count}
          </span>
        )}
      </div>
      {b && b.command.length > 0 && (
        <div className="mb-3">
          <div className="mb-1.5 text-2xs font-semibold uppercase tracking-[0.12em] text-surface-muted">Command</div>
          <div className="flex flex-wrap items-center gap-2">
            {b.command.map((c, i) => (
              <OpponentCard key={i} card={c} small />
            ))}
          </div>
        </div>
      )}
      {b && b.battlefield.length > 0 ? (
        <div className="flex min-h-[150px] flex-wrap items-center gap-2">
          {b.battlefield.map((c, i) => (
            <OpponentCard key={i} card={c} />
          ))}
        </div>
      ) : (
        <div className="flex min-h-[150px] items-center justify-center rounded-lg border border-dashed border-surface-border text-sm text-surface-faint">
          No cards yet
        </div>
      )}
    </section>
  );
}

interface OwnCardProps {
  card: BoardCard;
  zone: TableZone;
  small?: boolean;
  onTap: (uid: string) => void;
  onCounter: (uid: string, step: number) => void;
  onMenu: (e: MouseEvent, card: BoardCard, zone: TableZone) => void;
}

function OwnCard({ card, zone, small, onTap, onCounter, onMenu }: OwnCardProps) {
  const onField = zone === 'battlefield';
  const onDragStart = (e: DragEvent) => {
    e.dataTransfer.setData('text/plain', card.uid);
    e.dataTransfer.effectAllowed = 'move';
  };
  const controls = onField && (
    <div className="absolute inset-x-0 bottom-1.5 z-10 hidden justify-center gap-1 group-hover:flex">
      <button
        type="button"
        aria-label="Remove a counter"
        title="Remove a counter"
        className="rounded-md border border-black/40 bg-surface-panel/90 p-1 shadow hover:bg-surface-hover"
        onClick={(e) => {
          e.stopPropagation();
          onCounter(card.uid, -1);
        }}
      >
        <Minus size={12} />
      </button>
      <button
        type="button"
        aria-label="Add a counter"
        title="Add a counter"
        className="rounded-md border border-black/40 bg-surface-panel/90 p-1 shadow hover:bg-surface-hover"
        onClick={(e) => {
          e.stopPropagation();
          onCounter(card.uid, 1);
        }}
      >
        <Plus size={12} />
      </button>
    </div>
  );
  return (
    <TapSlot
      tapped={card.tapped}
      small={small}
      overlay={
        <>
          <CounterBadge counters={card.counters} />
          {controls}
        </>
      }
    >
      <div
        className={cx('relative', onField && 'cursor-pointer')}
        title={`${card.name} — right-click for options`}
        draggable
        data-testid="own-card"
        data-uid={card.uid}
        onDragStart={onDragStart}
        onClick={onField ? () => onTap(card.uid) : undefined}
        onContextMenu={(e) => onMenu(e, card, zone)}
      >
        {card.faceDown ? <CardBack /> : <CardImage card={card.card} size="normal" />}
      </div>
    </TapSlot>
  );
}

interface DropZoneProps {
  zone: TableZone;
  title: string;
  empty: string;
  cards: readonly BoardCard[];
  small?: boolean;
  onDropCard: (uid: string, zone: TableZone) => void;
  cardProps: Omit<OwnCardProps, 'card' | 'zone' | 'small'>;
  className?: string;
}

function DropZone({ zone, title, empty, cards, small, onDropCard, cardProps, className }: DropZoneProps) {
  const [over, setOver] = useState(false);
  return (
    <div
      data-zone={zone}
      aria-label={title}
      className={cx(
        'rounded-xl border p-3 transition-colors',
        over ? 'border-prism/70 bg-prism/10' : 'border-surface-border/70 bg-surface-panel2/40',
        className,
      )}
      onDragOver={(e) => {
        e.preventDefault();
        e.dataTransfer.dropEffect = 'move';
        if (!over) setOver(true);
      }}
      onDragLeave={() => setOver(false)}
      onDrop={(e) => {
        e.preventDefault();
        setOver(false);
        const uid = e.dataTransfer.getData('text/plain');
        if (uid) onDropCard(uid, zone);
      }}
    >
      <div className="mb-2 text-2xs font-semibold uppercase tracking-[0.12em] text-surface-muted">{title}</div>
      {cards.length > 0 ? (
        <div className="flex flex-wrap items-center gap-2">
          {cards.map((c) => (
            <OwnCard key={c.uid} card={c} zone={zone} small={small} {...cardProps} />
          ))}
        </div>
      ) : (
        <div className={cx('flex items-center justify-center text-center text-sm text-surface-faint', small ? 'min-h-[72px]' : 'min-h-[146px]')}>
          {empty}
        </div>
      )}
    </div>
  );
}

export function TableBoard({ startLife, commander, peerName, peerBoard, recognised, onSnapshot }: TableBoardProps) {
  const [board, setBoard] = useState<BoardZones>(emptyBoard);
  const [life, setLife] = useState(startLife);
  const [lifeText, setLifeText] = useState(String(startLife));
  const [editingLife, setEditingLife] = useState(false);
  const [adding, setAdding] = useState(false);
  const [faceDown, setFaceDown] = useState(false);
  const [menu, setMenu] = useState<{ x: number; y: number; items: MenuItem[] } | null>(null);
  const nextUid = useRef(0);
  const lastNonce = useRef<number | null>(null);
  const snapshotRef = useRef<PublicBoard>(toPublicBoard(emptyBoard, startLife));
  const onSnapshotRef = useRef(onSnapshot);
  onSnapshotRef.current = onSnapshot;

  // Each new board or life total goes to the host and to the panel, once on first show too.
  useEffect(() => {
    const snapshot = toPublicBoard(board, life);
    snapshotRef.current = snapshot;
    netplaySendBoard(snapshot).catch(() => {});
    onSnapshotRef.current?.(snapshot);
  }, [board, life]);

  // A peer that (re)joins gets the board as it stands at that moment.
  useEffect(() => {
    let wasConnected = false;
    let unlisten: (() => void) | undefined;
    let live = true;
    onHostEvent('netplay://status', (e) => {
      const connected = e.payload.status === 'connected';
      if (connected && !wasConnected) netplaySendBoard(snapshotRef.current).catch(() => {});
      wasConnected = connected;
    }).then(
      (off) => {
        if (live) unlisten = off;
        else off();
      },
      () => {},
    );
    return () => {
      live = false;
      unlisten?.();
    };
  }, []);

  const place = useCallback((card: Card, options: { tapped?: boolean; faceDown?: boolean }) => {
    const uid = `c${nextUid.current++}`;
    setBoard((b) => addToBattlefield(b, newBoardCard(uid, card, options)));
  }, []);

  useEffect(() => {
    if (!recognised || recognised.nonce === lastNonce.current) return;
    lastNonce.current = recognised.nonce;
    place(recognised.card, { tapped: recognised.tapped });
    toast(`${recognised.card.name}${recognised.tapped ? ' (tapped)' : ''} → battlefield`);
  }, [recognised, place]);

  const pick = (card: Card) => {
    place(card, { faceDown });
    toast(faceDown ? 'Face-down card → battlefield' : `${card.name} → battlefield`);
  };

  const setLifeTo = (n: number) => {
    setLife(n);
    setLifeText(String(n));
  };

  const roll = (sides: number) => {
    const text = diceText(sides, rollDie(sides));
    netplayChat(`🎲 ${text}`).catch(() => {});
    toast(text, 'info');
  };

  const clear = async () => {
    const yes = await confirmDialog({
      title: 'Clear the board?',
      body: "This removes every card from your side and resets your life. Your opponent's board is untouched.",
      confirmLabel: 'Clear board',
      danger: true,
    });
    if (!yes) return;
    setBoard(emptyBoard);
    setLifeTo(startLife);
  };

  const dropCard = (uid: string, to: TableZone) =>
    setBoard((b) => {
      const from = zoneOf(b, uid);
      return from ? moveCard(b, uid, from, to) : b;
    });

  const closeMenu = useCallback(() => setMenu(null), []);

  const openMenu = (e: MouseEvent, card: BoardCard, zone: TableZone) => {
    e.preventDefault();
    e.stopPropagation();
    const items: MenuItem[] = [];
    if (zone === 'battlefield') {
      items.push(
        { label: 'Tap / untap', onClick: () => setBoard((b) => toggleTapped(b, card.uid)) },
        { label: 'Turn face down / up', onClick: () => setBoard((b) => toggleFaceDown(b, card.uid)) },
        { label: '+1 counter', onClick: () => setBoard((b) => addCounters(b, card.uid, 1)) },
        { label: '−1 counter', onClick: () => setBoard((b) => addCounters(b, card.uid, -1)) },
        { separator: true },
      );
    }
    for (const { zone: target, label } of TABLE_ZONES) {
      if (target === zone) continue;
      items.push({ label: `Move to ${label.toLowerCase()}`, onClick: () => setBoard((b) => moveCard(b, card.uid, zone, target)) });
    }
    items.push({ separator: true }, { label: 'Remove from board', danger: true, onClick: () => setBoard((b) => removeCard(b, card.uid, zone)) });
    setMenu({ x: e.clientX, y: e.clientY, items });
  };

  const cardProps = {
    onTap: (uid: string) => setBoard((b) => toggleTapped(b, uid)),
    onCounter: (uid: string, step: number) => setBoard((b) => addCounters(b, uid, step)),
    onMenu: openMenu,
  };

  const showCommand = commander || board.command.length > 0;

  return (
    <div className="flex flex-col gap-4">
      <OpponentPanel name={peerName} board={peerBoard} />

      <section className="panel p-4" aria-label="Your board">
        <div className="mb-3 flex flex-wrap items-center gap-2">
          <h3 className="mr-2 font-display text-base font-semibold">You</h3>
          <div className="flex items-center rounded-lg border border-surface-border bg-surface-panel2">
            <button type="button" aria-label="Decrease life" className="px-2.5 py-1.5 text-surface-muted hover:text-surface-text" onClick={() => setLifeTo(life - 1)}>
              <Minus size={14} />
            </button>
            <input
              aria-label="Your life total"
              inputMode="numeric"
              className="w-14 bg-transparent text-center font-display text-lg font-semibold tabular-nums outline-none"
              value={editingLife ? lifeText : String(life)}
              onFocus={(e) => {
                setEditingLife(true);
                setLifeText(String(life));
                e.currentTarget.select();
              }}
              onChange={(e) => {
                setLifeText(e.target.value);
                const n = parseLife(e.target.value);
                if (n !== null) setLife(n);
              }}
              onBlur={() => {
                setEditingLife(false);
                setLifeText(String(life));
              }}
            />
            <button type="button" aria-label="Increase life" className="px-2.5 py-1.5 text-surface-muted hover:text-surface-text" onClick={() => setLifeTo(life + 1)}>
              <Plus size={14} />
            </button>
          </div>
          <button type="button" className="btn-primary py-1.5" onClick={() => setAdding(true)}>
            + Add card
          </button>
          <button type="button" className="btn-ghost py-1.5" onClick={() => setBoard((b) => untapAll(b))}>
            ↻ Untap all
          </button>
          <div className="flex items-center gap-1">
            <button type="button" className="btn-ghost px-2.5 py-1.5" onClick={() => roll(6)}>
              d6
            </button>
            <button type="button" className="btn-ghost px-2.5 py-1.5" onClick={() => roll(20)}>
              d20
            </button>
            <button type="button" className="btn-ghost px-2.5 py-1.5" onClick={() => roll(2)}>
              Coin
            </button>
          </div>
          <button type="button" className="btn-danger ml-auto py-1.5" onClick={clear}>
            Clear board
          </button>
        </div>

        <div className="flex flex-col gap-3">
          {showCommand && (
            <DropZone
              zone="command"
              title="Command"
              empty="Drag your commander here (or right-click a card → Move to command)"
              cards={board.command}
              small
              onDropCard={dropCard}
              cardProps={cardProps}
            />
          )}
          <DropZone
            zone="battlefield"
            title="Battlefield"
            empty="Point your camera at a card, or use “Add card”"
            cards={board.battlefield}
            onDropCard={dropCard}
            cardProps={cardProps}
          />
          <div className="grid grid-cols-2 gap-3">
            <DropZone
              zone="graveyard"
              title={`Graveyard (${board.graveyard.length})`}
              empty="—"
              cards={board.graveyard}
              small
              onDropCard={dropCard}
              cardProps={cardProps}
            />
            <DropZone
              zone="exile"
              title={`Exile (${board.exile.length})`}
              empty="—"
              cards={board.exile}
              small
              onDropCard={dropCard}
              cardProps={cardProps}
            />
          </div>
        </div>
      </section>

      <Modal open={adding} onClose={() => setAdding(false)} title="Add a card" wide>
        <label className="mb-3 flex items-center gap-2 text-sm">
          <input type="checkbox" checked={faceDown} onChange={(e) => setFaceDown(e.target.checked)} />
          <span className="font-medium">Play face-down</span>
          <span className="text-surface-muted">— your opponent never learns what it is</span>
        </label>
        <CardSearch onPick={pick} />
        <p className="mt-3 text-xs text-surface-muted">
          {faceDown
            ? 'It goes down face-down. Only you can see what it is until you flip it.'
            : 'Pick a card to place it on your battlefield.'}
        </p>
      </Modal>

      {menu && <ContextMenu x={menu.x} y={menu.y} items={menu.items} onClose={closeMenu} />}
    </div>
  );
}
