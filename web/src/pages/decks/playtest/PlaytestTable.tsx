// A solitaire table over the whole window: the deck dealt into a shuffled
// library and an opening hand, played alone turn by turn. Only the deck is
// read from the host; everything else lives in this component.

import { useCallback, useEffect, useRef, useState, type DragEvent, type MouseEvent, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { errorText } from '../../../host/bridge';
import { getDeck } from '../../../host/commands';
import type { DeckDetail } from '../../../host/types';
import {
  addCounters,
  emptyBoard,
  moveCard,
  toggleFaceDown,
  toggleTapped,
  untapAll,
  type BoardCard,
  type BoardZones,
  type Zone,
} from '../../../play/boardState';
import { hasCommandZone } from '../../../lib/commanderRules';
import { CardImage } from '../../../ui/CardImage';
import { ContextMenu, type MenuItem } from '../../../ui/ContextMenu';
import { useEscapeLayer, useScrollLock } from '../../../ui/layers';
import { Modal } from '../../../ui/kit';
import { toast } from '../../../ui/toast';
import { dealGame, drawCard, fieldPanelOf, mulligan, searchLibrary, shuffleLibrary, startingLife, type FieldPanel } from './playtestModel';

type DropTarget = Zone | FieldPanel;
type CardSize = 'large' | 'medium' | 'small';

const WIDTH: Record<CardSize, string> = { large: 'w-[112px]', medium: 'w-[92px]', small: 'w-[58px]' };
const cx = (...parts: (string | false | undefined)[]) => parts.filter(Boolean).join(' ');
const zoneOfTarget = (t: DropTarget): Zone => (t === 'noncreature' || t === 'lands' ? 'battlefield' : t);

function TableCard(props: {
  card: BoardCard;
  zone: Zone;
  size: CardSize;
  onClick: () => void;
  onMenu: (e: MouseEvent) => void;
  onDragStart: () => void;
}) {
  const { card, size } = props;
  return (
    <div className={cx('relative shrink-0', WIDTH[size], card.tapped && 'mx-4')}>
      <div
        role="button"
        tabIndex={0}
        draggable
        data-testid="playtest-card"
        data-name={card.name}
        data-uid={card.uid}
        data-tapped={card.tapped || undefined}
        title={card.name}
        className={cx('cursor-pointer select-none transition-transform duration-150', card.tapped && 'rotate-90')}
        onClick={props.onClick}
        onKeyDown={(e) => {
          if (e.key === 'Enter') props.onClick();
        }}
        onContextMenu={props.onMenu}
        onDragStart={(e: DragEvent) => {
          e.dataTransfer.effectAllowed = 'move';
          e.dataTransfer.setData('text/plain', card.uid);
          props.onDragStart();
        }}
      >
        {card.faceDown ? (
          <div className="flex aspect-[5/7] items-center justify-center rounded-[4.5%] border border-indigo-300/30 bg-[radial-gradient(circle_at_50%_40%,#4338ca,#1e1b4b_70%)] text-xl text-indigo-200/80">
            ✦
          </div>
        ) : (
          <CardImage card={card.card} size={size === 'small' ? 'small' : 'normal'} preview={false} />
        )}
      </div>
      {card.counters !== 0 && (
        <span className="pointer-events-none absolute -right-1.5 -top-1.5 rounded-full bg-prism px-1.5 text-2xs font-bold text-white shadow">
          {card.counters > 0 ? `+${card.counters}` : card.counters}
        </span>
      )}
    </div>
  );
}

function ZonePanel(props: {
  title: string;
  empty: string;
  target: DropTarget;
  over: boolean;
  onOver: (t: DropTarget | undefined) => void;
  onDrop: (t: DropTarget) => void;
  className?: string;
  small?: boolean;
  tall?: boolean;
  extra?: ReactNode;
  children: ReactNode[];
}) {
  return (
    <section
      aria-label={props.title}
      data-zone={props.target}
      className={cx(
        'rounded-xl border p-3 transition-colors',
        props.over ? 'border-prism/80 bg-prism/10 ring-2 ring-prism/40' : 'border-surface-border/70 bg-surface-panel2/40',
        props.className,
      )}
      onDragOver={(e) => {
        e.preventDefault();
        e.dataTransfer.dropEffect = 'move';
        if (!props.over) props.onOver(props.target);
      }}
      onDragLeave={(e) => {
        if (!e.currentTarget.contains(e.relatedTarget as Node | null)) props.onOver(undefined);
      }}
      onDrop={(e) => {
        e.preventDefault();
        props.onDrop(props.target);
      }}
    >
      <div className="mb-2 flex items-center gap-2 text-2xs font-semibold uppercase tracking-[0.12em] text-surface-muted">
        {props.title}
        {props.extra}
      </div>
      {props.children.length > 0 ? (
        <div className="flex flex-wrap items-center gap-2">{props.children}</div>
      ) : (
        <div className={cx('flex items-center justify-center text-center text-sm text-surface-faint', props.small ? 'min-h-[56px]' : props.tall ? 'min-h-[140px]' : 'min-h-[72px]')}>
          {props.empty}
        </div>
      )}
    </section>
  );
}

interface Menu {
  x: number;
  y: number;
  card: BoardCard;
  zone: Zone;
}

export function PlaytestTable(props: { deckId: number; onClose: () => void; random?: () => number }) {
  const random = props.random ?? Math.random;
  const [detail, setDetail] = useState<DeckDetail | undefined>();
  const [board, setBoard] = useState<BoardZones>(emptyBoard);
  const [life, setLife] = useState(20);
  const [lifeText, setLifeText] = useState('20');
  const [turn, setTurn] = useState(1);
  const [mulligans, setMulligans] = useState(0);
  const [menu, setMenu] = useState<Menu | undefined>();
  const [over, setOver] = useState<DropTarget | undefined>();
  const [libraryOpen, setLibraryOpen] = useState(false);
  const [search, setSearch] = useState('');
  const drag = useRef<{ uid: string; zone: Zone } | undefined>(undefined);
  // Ids keep counting across new games, so a card is never mistaken for one of the last game.
  const uidCounter = useRef(0);
  const nextUid = useCallback(() => `c${++uidCounter.current}`, []);

  useEscapeLayer(!menu && !libraryOpen, props.onClose);
  useScrollLock(true);

  const changeLife = (value: number) => {
    setLife(value);
    setLifeText(String(value));
  };

  const newGame = useCallback(
    (d: DeckDetail) => {
      setBoard(dealGame(d.entries, nextUid, random));
      const start = startingLife(d.deck.format);
      setLife(start);
      setLifeText(String(start));
      setTurn(1);
      setMulligans(0);
    },
    [nextUid, random],
  );

  useEffect(() => {
    let current = true;
    getDeck(props.deckId)
      .then((d) => {
        if (!current) return;
        setDetail(d);
        newGame(d);
      })
      .catch((e) => {
        if (current) toast(errorText(e), 'error');
      });
    return () => {
      current = false;
    };
  }, [props.deckId, newGame]);

  const draw = () => {
    const next = drawCard(board);
    if (!next) toast('Library is empty.', 'info');
    else setBoard(next);
  };
  const shuffle = () => {
    setBoard(shuffleLibrary(board, random));
    toast('Library shuffled.');
  };
  const move = (card: BoardCard, from: Zone, to: Zone, toFront = false) => setBoard((b) => moveCard(b, card.uid, from, to, toFront));

  const dropOn = (target: DropTarget) => {
    const source = drag.current;
    drag.current = undefined;
    setOver(undefined);
    if (source) setBoard((b) => moveCard(b, source.uid, source.zone, zoneOfTarget(target)));
  };

  const clickCard = (card: BoardCard, zone: Zone) => {
    if (zone === 'hand') move(card, 'hand', 'battlefield');
    else if (zone === 'battlefield') setBoard((b) => toggleTapped(b, card.uid));
  };

  const menuItems = ({ card, zone }: Menu): MenuItem[] => {
    const to = (label: string, target: Zone, toFront = false): MenuItem => ({ label, onClick: () => move(card, zone, target, toFront) });
    const toCommand = to('Move to command', 'command');
    if (zone === 'hand') {
      return [
        to('Play', 'battlefield'),
        to('Discard', 'graveyard'),
        to('Exile', 'exile'),
        to('Put on top of library', 'library', true),
        to('Put on bottom', 'library'),
        toCommand,
      ];
    }
    if (zone === 'battlefield') {
      return [
        { label: 'Tap / untap', onClick: () => setBoard((b) => toggleTapped(b, card.uid)) },
        { label: 'Turn face down / up', onClick: () => setBoard((b) => toggleFaceDown(b, card.uid)) },
        { label: '+1 counter', onClick: () => setBoard((b) => addCounters(b, card.uid, 1)) },
        { label: '−1 counter', onClick: () => setBoard((b) => addCounters(b, card.uid, -1)) },
        { separator: true },
        to('To hand', 'hand'),
        to('Destroy (graveyard)', 'graveyard'),
        to('Exile', 'exile'),
        toCommand,
      ];
    }
    const rest = [to('To hand', 'hand'), to('To battlefield', 'battlefield'), to('To top of library', 'library', true)];
    return zone === 'command' ? rest : [...rest, toCommand];
  };

  const cardsOf = (cards: readonly BoardCard[], zone: Zone, size: CardSize) =>
    cards.map((c) => (
      <TableCard
        key={c.uid}
        card={c}
        zone={zone}
        size={size}
        onClick={() => clickCard(c, zone)}
        onMenu={(e) => {
          e.preventDefault();
          setMenu({ x: e.clientX, y: e.clientY, card: c, zone });
        }}
        onDragStart={() => {
          drag.current = { uid: c.uid, zone };
        }}
      />
    ));

  const panel = (title: string, empty: string, target: DropTarget, cards: ReactNode[], extra: Partial<Parameters<typeof ZonePanel>[0]> = {}) => (
    <ZonePanel title={title} empty={empty} target={target} over={over === target} onOver={setOver} onDrop={dropOn} {...extra}>
      {cards}
    </ZonePanel>
  );

  const field = (which: FieldPanel) => board.battlefield.filter((c) => fieldPanelOf(c) === which);
  const showCommand = hasCommandZone(detail?.deck.format) || board.command.length > 0;
  const lifeButton = 'btn-ghost h-8 w-8 justify-center px-0 text-base';

  return createPortal(
    <div className="fixed inset-0 z-[35] flex flex-col bg-surface-bg" role="dialog" aria-modal="true" aria-label="Playtest" data-testid="playtest">
      <header className="flex shrink-0 flex-wrap items-center gap-2 border-b border-surface-border/70 bg-surface-panel px-5 py-2.5">
        <h2 className="mr-1 font-display text-base font-semibold">{detail?.deck.name ?? 'Playtest'}</h2>
        <span className="chip" data-testid="playtest-turn">
          Turn {turn}
        </span>
        {mulligans > 0 && <span className="chip border-amber-400/60 text-amber-300">Mull ×{mulligans}</span>}
        <div className="ml-3 flex items-center gap-1">
          <button type="button" className={lifeButton} aria-label="Decrease life" onClick={() => changeLife(life - 1)}>
            −
          </button>
          <input
            className="input h-8 w-16 text-center font-display text-base font-semibold tabular-nums"
            aria-label="Life total"
            inputMode="numeric"
            value={lifeText}
            onFocus={(e) => e.target.select()}
            onChange={(e) => {
              setLifeText(e.target.value);
              if (/^\s*[-+]?\d+\s*$/.test(e.target.value)) setLife(Number.parseInt(e.target.value, 10));
            }}
            onBlur={() => setLifeText(String(life))}
          />
          <button type="button" className={lifeButton} aria-label="Increase life" onClick={() => changeLife(life + 1)}>
            +
          </button>
        </div>
        <div className="ml-auto flex flex-wrap items-center gap-1.5">
          <button type="button" className="btn-primary px-3 py-1.5 text-xs" onClick={draw}>
            Draw
          </button>
          <button
            type="button"
            className="btn-ghost text-xs"
            onClick={() => {
              const untapped = untapAll(board);
              const next = drawCard(untapped);
              setTurn((t) => t + 1);
              if (next) setBoard(next);
              else {
                setBoard(untapped);
                toast('Library is empty.', 'info');
              }
            }}
          >
            Next turn
          </button>
          <button type="button" className="btn-ghost text-xs" onClick={() => setBoard(untapAll(board))}>
            ↻ Untap all
          </button>
          <button
            type="button"
            className="btn-ghost text-xs"
            onClick={() => {
              setBoard(mulligan(board, random));
              setMulligans((m) => m + 1);
            }}
          >
            Mulligan
          </button>
          <button type="button" className="btn-ghost text-xs" onClick={shuffle}>
            Shuffle
          </button>
          <button type="button" className="btn-ghost text-xs" disabled={!detail} onClick={() => detail && newGame(detail)}>
            New game
          </button>
          <button type="button" className="btn-ghost text-xs" onClick={props.onClose}>
            Close
          </button>
        </div>
      </header>
      <div className="min-h-0 flex-1 space-y-3 overflow-y-auto px-5 py-4">
        {showCommand &&
          panel('Command zone', 'Your commander goes here — right-click a card → Move to command', 'command', cardsOf(board.command, 'command', 'medium'))}
        {panel('Enchantments & Artifacts', 'Noncreature artifacts & enchantments collect here', 'noncreature', cardsOf(field('noncreature'), 'battlefield', 'medium'))}
        {panel(
          'Battlefield',
          'Play creatures & other permanents here (click a card in hand, or drag)',
          'battlefield',
          cardsOf(field('battlefield'), 'battlefield', 'large'),
          { tall: true },
        )}
        {panel('Lands', 'Lands land here — click one to tap it for mana', 'lands', cardsOf(field('lands'), 'battlefield', 'medium'))}
        <div className="grid grid-cols-2 gap-3">
          {panel(`Graveyard (${board.graveyard.length})`, '—', 'graveyard', cardsOf(board.graveyard, 'graveyard', 'small'), { small: true })}
          {panel(`Exile (${board.exile.length})`, '—', 'exile', cardsOf(board.exile, 'exile', 'small'), { small: true })}
        </div>
      </div>
      <div className="shrink-0 border-t border-surface-border/70 bg-surface-panel/80 px-5 py-3">
        {panel(`Hand (${board.hand.length})`, 'Empty hand — Draw or start a New game.', 'hand', cardsOf(board.hand, 'hand', 'medium'), {
          small: true,
          className: 'max-h-[210px] overflow-y-auto',
          extra: (
            <button
              type="button"
              className="chip ml-auto normal-case tracking-normal hover:border-prism hover:text-prism"
              onClick={() => {
                setSearch('');
                setLibraryOpen(true);
              }}
            >
              Library: {board.library.length}
            </button>
          ),
        })}
      </div>
      {menu && <ContextMenu x={menu.x} y={menu.y} items={menuItems(menu)} onClose={() => setMenu(undefined)} />}
      <LibraryDialog
        open={libraryOpen}
        library={board.library}
        search={search}
        onSearch={setSearch}
        onClose={() => setLibraryOpen(false)}
        onDrawTop={draw}
        onMill={() => {
          const top = board.library[0];
          if (top) move(top, 'library', 'graveyard');
        }}
        onShuffle={() => {
          shuffle();
          setSearch('');
        }}
        onTake={(c) => move(c, 'library', 'hand')}
      />
    </div>,
    document.body,
  );
}

function LibraryDialog(props: {
  open: boolean;
  library: readonly BoardCard[];
  search: string;
  onSearch: (text: string) => void;
  onClose: () => void;
  onDrawTop: () => void;
  onMill: () => void;
  onShuffle: () => void;
  onTake: (card: BoardCard) => void;
}) {
  const shown = searchLibrary(props.library, props.search);
  return (
    <Modal open={props.open} onClose={props.onClose} title="Library" wide>
      <div className="flex flex-wrap items-center gap-2">
        <input
          className="input h-8 min-w-0 flex-1"
          placeholder="Search library…"
          aria-label="Search library"
          autoFocus
          value={props.search}
          onChange={(e) => props.onSearch(e.target.value)}
        />
        <button type="button" className="btn-ghost text-xs" onClick={props.onDrawTop}>
          Draw top
        </button>
        <button type="button" className="btn-ghost text-xs" onClick={props.onMill}>
          Mill 1
        </button>
        <button type="button" className="btn-ghost text-xs" onClick={props.onShuffle}>
          Shuffle
        </button>
      </div>
      <p className="mt-2 text-xs text-surface-muted">Searching doesn’t shuffle — hit Shuffle when you’re done. Click a card to draw it to hand.</p>
      {shown.length > 0 ? (
        <div className="mt-3 grid grid-cols-[repeat(auto-fill,minmax(92px,1fr))] gap-2">
          {shown.map((c) => (
            <button key={c.uid} type="button" title={`Draw ${c.name} to hand`} className="rounded-[4.5%] hover:ring-2 hover:ring-prism" onClick={() => props.onTake(c)}>
              <CardImage card={c.card} size="small" preview={false} />
            </button>
          ))}
        </div>
      ) : (
        <p className="mt-6 text-center text-sm text-surface-muted">{props.library.length === 0 ? 'Library is empty.' : 'No matches.'}</p>
      )}
    </Modal>
  );
}
