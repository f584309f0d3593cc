// The phone's life counter: the phone lies on the table between two to four
// players, each tile facing its own seat (the far row is turned half a turn).
// It tracks life and commander damage, keeps the screen awake, and remembers
// the table size and starting life.

import { useEffect, useState, type MouseEvent } from 'react';
import { Minus, Plus, RotateCcw, Swords } from 'lucide-react';
import { COMMANDER_DAMAGE_LIMIT, LIFE_TABLE_KEY, readStoredTable } from '../play/lifeCounter';
import {
  isSeatOut,
  newTable,
  resetTable,
  resizeTable,
  SEAT_COUNTS,
  seatRows,
  START_LIVES,
  stepCommander,
  stepLife,
  worstSource,
  type Seat,
} from '../play/phoneLife';

export const LIFE_STEP = 5;

// No seat is red: red is how a tile says its player is out.
const SEAT_COLORS = ['#3a86e0', '#3ac06a', '#c9a227', '#9b59b6'];

function readTable() {
  try {
    return readStoredTable(window.localStorage.getItem(LIFE_TABLE_KEY));
  } catch {
    return readStoredTable(null);
  }
}

function storeTable(seats: number, startLife: number) {
  try {
    window.localStorage.setItem(LIFE_TABLE_KEY, JSON.stringify({ seats, startLife }));
  } catch {
    // The table is set up again next time.
  }
}

/** Holds a screen wake lock while mounted; a refusal is ignored. */
function useWakeLock() {
  useEffect(() => {
    const api = (navigator as Navigator & { wakeLock?: { request(type: 'screen'): Promise<{ release(): Promise<void> }> } })
      .wakeLock;
    if (!api) return;
    let lock: { release(): Promise<void> } | null = null;
    let gone = false;
    api.request('screen').then(
      (l) => {
        if (gone) l.release().catch(() => {});
        else lock = l;
      },
      () => {},
    );
    return () => {
      gone = true;
      lock?.release().catch(() => {});
    };
  }, []);
}

const pill = (on: boolean) =>
  `min-h-11 min-w-11 rounded-lg px-2 text-sm font-semibold tabular-nums ${on ? 'bg-prism text-[#0b0e14]' : 'text-surface-muted'}`;

export default function LifeCounterPage() {
  const [startLife, setStartLife] = useState(() => readTable().startLife);
  const [players, setPlayers] = useState<Seat[]>(() => {
    const t = readTable();
    return newTable(t.seats, t.startLife);
  });
  const [editing, setEditing] = useState<number | null>(null);
  const [armed, setArmed] = useState(false);
  useWakeLock();

  const setCount = (n: number) => {
    if (n === players.length) return;
    const next = resizeTable(players, n, startLife);
    setPlayers(next);
    if (editing !== null && editing >= next.length) setEditing(null);
    storeTable(next.length, startLife);
  };
  const setStart = (life: number) => {
    setStartLife(life);
    setPlayers((ps) => resetTable(ps, life));
    storeTable(players.length, life);
  };
  const pressReset = () => {
    if (!armed) {
      setArmed(true);
      return;
    }
    setPlayers((ps) => resetTable(ps, startLife));
    setArmed(false);
  };

  const rows = seatRows(players.length);
  const tile = (id: number, turned: boolean) => {
    const p = players.find((s) => s.id === id);
    if (!p) return null;
    return (
      <LifeTile
        key={id}
        seat={p}
        players={players}
        turned={turned}
        compact={players.length > 2}
        editing={editing === id}
        onEdit={(on) => setEditing(on ? id : null)}
        onChange={setPlayers}
      />
    );
  };

  return (
    <div className="flex h-full flex-col" data-page="phone-life">
      <div className="flex min-h-[52px] shrink-0 items-center gap-1 pl-14 pr-2 pt-2">
        <div role="group" aria-label="Players" className="flex rounded-xl border border-surface-border bg-surface-panel2 p-0.5">
          {SEAT_COUNTS.map((n) => (
            <button key={n} type="button" aria-pressed={players.length === n} aria-label={`${n} players`} className={pill(players.length === n)} onClick={() => setCount(n)}>
              {n}P
            </button>
          ))}
        </div>
        <div role="group" aria-label="Starting life" className="flex rounded-xl border border-surface-border bg-surface-panel2 p-0.5">
          {START_LIVES.map((n) => (
            <button key={n} type="button" aria-pressed={startLife === n} aria-label={`Start at ${n}`} className={pill(startLife === n)} onClick={() => setStart(n)}>
              {n}
            </button>
          ))}
        </div>
        <button
          type="button"
          aria-label={armed ? 'Confirm reset' : 'Reset life totals'}
          className={`ml-auto flex min-h-11 min-w-11 items-center justify-center gap-1 rounded-lg px-2 text-sm font-semibold ${
            armed ? 'bg-red-500/20 text-red-300' : 'text-surface-muted'
          }`}
          onClick={pressReset}
          onBlur={() => setArmed(false)}
        >
          {armed ? 'Sure?' : <RotateCcw size={19} />}
        </button>
      </div>
      <div className="grid min-h-0 flex-1 grid-rows-2 gap-2 p-2">
        <div className="grid min-h-0 gap-2" style={{ gridTemplateColumns: `repeat(${rows.top.length}, minmax(0, 1fr))` }}>
          {rows.top.map((id) => tile(id, true))}
        </div>
        <div className="grid min-h-0 gap-2" style={{ gridTemplateColumns: `repeat(${rows.bottom.length}, minmax(0, 1fr))` }}>
          {rows.bottom.map((id) => tile(id, false))}
        </div>
      </div>
    </div>
  );
}

function LifeTile(props: {
  seat: Seat;
  players: Seat[];
  turned: boolean;
  compact: boolean;
  editing: boolean;
  onEdit: (on: boolean) => void;
  onChange: (next: Seat[]) => void;
}) {
  const { seat, players, turned, compact, editing, onEdit, onChange } = props;
  const n = seat.id + 1;
  const color = SEAT_COLORS[seat.id];
  const out = isSeatOut(seat);
  const worst = worstSource(seat);
  const others = players.filter((p) => p.id !== seat.id);
  const life = (d: number) => onChange(stepLife(players, seat.id, d));
  // A double tap on the total gives one life: its first tap took one, so it gives that back too.
  const tapTotal = (e: MouseEvent) => {
    if (e.detail <= 1) life(-1);
  };
  const corner = 'absolute flex h-11 min-w-11 items-center justify-center rounded-lg px-2 text-sm font-semibold text-white/80 active:bg-black/20';
  return (
    <section
      aria-label={`Player ${n}`}
      data-out={out || undefined}
      data-testid="life-tile"
      className={`relative flex min-h-0 select-none flex-col overflow-hidden rounded-2xl border ${turned ? 'rotate-180' : ''}`}
      style={{
        borderColor: out ? '#ef4444' : `${color}88`,
        background: out
          ? 'linear-gradient(160deg, rgba(127,29,29,0.85), rgba(69,10,10,0.9))'
          : `linear-gradient(160deg, ${color}55, ${color}22)`,
        touchAction: 'manipulation',
      }}
    >
      {editing ? (
        <div className="flex min-h-0 flex-1 flex-col p-2">
          <div className="flex items-center justify-between">
            <span className="px-2 text-xs font-semibold uppercase tracking-[0.12em] text-white/75">Commander damage · P{n}</span>
            <button type="button" className="min-h-11 rounded-lg px-3 text-sm font-semibold text-white active:bg-black/20" onClick={() => onEdit(false)}>
              Life
            </button>
          </div>
          <ul className="flex min-h-0 flex-1 flex-col justify-center gap-1 overflow-y-auto">
            {others.map((o) => {
              const dmg = seat.cmd[o.id] ?? 0;
              return (
                <li key={o.id} className="flex items-center justify-center gap-2">
                  <span className="w-8 text-sm font-semibold" style={{ color: SEAT_COLORS[o.id] }}>
                    P{o.id + 1}
                  </span>
                  <button
                    type="button"
                    aria-label={`Less commander damage to player ${n} from player ${o.id + 1}`}
                    className="flex h-11 w-11 items-center justify-center rounded-lg bg-black/25 text-white"
                    onClick={() => onChange(stepCommander(players, seat.id, o.id, -1))}
                  >
                    <Minus size={18} />
                  </button>
                  <span
                    data-testid="cmd-damage"
                    className={`w-10 text-center font-display text-2xl font-semibold tabular-nums ${dmg >= COMMANDER_DAMAGE_LIMIT ? 'text-red-300' : 'text-white'}`}
                  >
                    {dmg}
                  </span>
                  <button
                    type="button"
                    aria-label={`More commander damage to player ${n} from player ${o.id + 1}`}
                    className="flex h-11 w-11 items-center justify-center rounded-lg bg-black/25 text-white"
                    onClick={() => onChange(stepCommander(players, seat.id, o.id, 1))}
                  >
                    <Plus size={18} />
                  </button>
                </li>
              );
            })}
          </ul>
        </div>
      ) : (
        <>
          <button type="button" aria-label={`Player ${n} lose ${LIFE_STEP} life`} className={`${corner} left-1 top-1`} onClick={() => life(-LIFE_STEP)}>
            -{LIFE_STEP}
          </button>
          <button type="button" aria-label={`Player ${n} gain ${LIFE_STEP} life`} className={`${corner} right-1 top-1`} onClick={() => life(LIFE_STEP)}>
            +{LIFE_STEP}
          </button>
          <div className="flex min-h-0 flex-1 items-center justify-between px-1">
            <button
              type="button"
              aria-label={`Player ${n} lose one life`}
              className="flex h-full min-h-11 w-16 shrink-0 items-center justify-center text-white/85 active:bg-black/15"
              onClick={() => life(-1)}
            >
              <Minus size={compact ? 26 : 32} />
            </button>
            <button
              type="button"
              aria-label={`Player ${n}, ${seat.life} life`}
              className="flex min-w-0 flex-1 flex-col items-center justify-center"
              onClick={tapTotal}
              onDoubleClick={() => life(2)}
            >
              <span className={`font-display font-semibold leading-none tabular-nums text-white ${compact ? 'text-6xl' : 'text-8xl'}`} data-testid="life-total">
                {seat.life}
              </span>
              <span className="mt-1 text-sm font-semibold text-white/70">
                P{n}
                {out && ' · out'}
              </span>
            </button>
            <button
              type="button"
              aria-label={`Player ${n} gain one life`}
              className="flex h-full min-h-11 w-16 shrink-0 items-center justify-center text-white/85 active:bg-black/15"
              onClick={() => life(1)}
            >
              <Plus size={compact ? 26 : 32} />
            </button>
          </div>
          {others.length > 0 && (
            <button
              type="button"
              aria-label={`Commander damage to player ${n}, worst single source ${worst}`}
              className={`${corner} bottom-1 right-1 gap-1 ${worst >= COMMANDER_DAMAGE_LIMIT ? 'bg-red-500/40 text-white' : ''}`}
              onClick={() => onEdit(true)}
            >
              <Swords size={17} />
              {worst > 0 && <span className="tabular-nums">{worst}</span>}
            </button>
          )}
        </>
      )}
    </section>
  );
}
