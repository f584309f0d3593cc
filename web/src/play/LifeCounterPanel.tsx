// Score for a game played in person at one computer: two to six players, life
// totals and, for Commander, the damage each took from every other commander.
// Nothing is stored; closing the dialog ends the game.

import { useState } from 'react';
import { Minus, Plus } from 'lucide-react';
import {
  COMMANDER_DAMAGE_LIMIT,
  DEFAULT_START_LIFE,
  isOut,
  renamePlayer,
  setupPlayers,
  stepCommanderDamage,
  stepLife,
  type LifePlayer,
} from './lifeCounter';

export const PLAYER_COLORS = ['#e0503a', '#3a86e0', '#3ac06a', '#c9a227', '#9b59b6', '#e07b3a'];
const OUT_EDGE = '#7f1d1d';
const COUNTS = [2, 3, 4, 5, 6];
const START_LIVES = [20, 30, 40];

function Choice(props: { label: string; values: number[]; current: number; onPick: (n: number) => void }) {
  return (
    <div className="flex items-center gap-2">
      <span className="text-xs font-semibold uppercase tracking-[0.1em] text-surface-muted">{props.label}</span>
      <div className="flex rounded-lg border border-surface-border bg-surface-panel2 p-0.5" role="group" aria-label={props.label}>
        {props.values.map((v) => (
          <button
            key={v}
            type="button"
            aria-pressed={props.current === v}
            onClick={() => props.onPick(v)}
            className={`min-w-9 rounded-md px-2 py-1 text-sm tabular-nums ${
              props.current === v ? 'bg-prism/20 font-semibold text-prism' : 'text-surface-muted hover:text-surface-text'
            }`}
          >
            {v}
          </button>
        ))}
      </div>
    </div>
  );
}

function PlayerPanel(props: {
  players: LifePlayer[];
  index: number;
  showDamage: boolean;
  onChange: (next: LifePlayer[]) => void;
}) {
  const { players, index, showDamage, onChange } = props;
  const p = players[index];
  const color = PLAYER_COLORS[index % PLAYER_COLORS.length];
  const out = isOut(p);
  const life = (d: number) => onChange(stepLife(players, index, d));
  return (
    <section
      className="panel border-2 p-4"
      style={{ borderColor: out ? OUT_EDGE : `${color}99` }}
      aria-label={p.name}
      data-out={out || undefined}
    >
      <input
        className="w-full bg-transparent font-display text-base font-semibold outline-none"
        style={{ color }}
        aria-label={`Name of player ${index + 1}`}
        value={p.name}
        onChange={(e) => onChange(renamePlayer(players, index, e.target.value))}
      />
      <div className="mt-2 flex items-center justify-between gap-2">
        <button type="button" className="btn-ghost h-11 w-11 p-0" aria-label={`${p.name}: lose one life`} onClick={() => life(-1)}>
          <Minus size={18} />
        </button>
        <div
          className={`font-display text-5xl font-semibold tabular-nums ${out ? 'text-red-400 line-through' : ''}`}
          data-testid="life"
        >
          {p.life}
        </div>
        <button type="button" className="btn-ghost h-11 w-11 p-0" aria-label={`${p.name}: gain one life`} onClick={() => life(1)}>
          <Plus size={18} />
        </button>
      </div>
      <div className="mt-2 flex justify-center gap-2">
        <button type="button" className="chip hover:text-surface-text" onClick={() => life(-5)}>
          -5
        </button>
        <button type="button" className="chip hover:text-surface-text" onClick={() => life(5)}>
          +5
        </button>
      </div>
      {showDamage && players.length > 1 && (
        <div className="mt-3 border-t border-surface-border/60 pt-2.5">
          <div className="mb-1.5 text-2xs font-semibold uppercase tracking-[0.1em] text-surface-muted">Cmdr dmg from</div>
          <ul className="flex flex-col gap-1">
            {players.map((other, k) => {
              if (k === index) return null;
              const dmg = p.cmdDmg[k];
              const otherColor = PLAYER_COLORS[k % PLAYER_COLORS.length];
              return (
                <li key={k} className="flex flex-wrap items-center gap-x-2 gap-y-0.5 text-sm">
                  {/* In a narrow panel the name takes its own line rather than shrinking to a letter. */}
                  <span className="min-w-0 basis-full truncate sm:flex-1 sm:basis-auto" style={{ color: otherColor }}>
                    {other.name}
                  </span>
                  <button
                    type="button"
                    aria-label={`Less damage to ${p.name} from ${other.name}`}
                    className="ml-auto rounded border border-surface-border px-1.5 hover:bg-surface-hover"
                    onClick={() => onChange(stepCommanderDamage(players, index, k, -1))}
                  >
                    −
                  </button>
                  <span
                    className={`w-7 text-center tabular-nums ${dmg >= COMMANDER_DAMAGE_LIMIT ? 'font-bold text-red-400' : ''}`}
                    data-testid="cmd-dmg"
                  >
                    {dmg}
                  </span>
                  <button
                    type="button"
                    aria-label={`More damage to ${p.name} from ${other.name}`}
                    className="rounded border border-surface-border px-1.5 hover:bg-surface-hover"
                    onClick={() => onChange(stepCommanderDamage(players, index, k, 1))}
                  >
                    +
                  </button>
                </li>
              );
            })}
          </ul>
        </div>
      )}
    </section>
  );
}

export function LifeCounterPanel() {
  const [startLife, setStartLife] = useState(DEFAULT_START_LIFE);
  const [players, setPlayers] = useState(() => setupPlayers(4, DEFAULT_START_LIFE));
  const [showDamage, setShowDamage] = useState(false);
  return (
    <div className="flex flex-col gap-4">
      <div className="flex flex-wrap items-center gap-5">
        <Choice label="Players" values={COUNTS} current={players.length} onPick={(n) => setPlayers(setupPlayers(n, startLife))} />
        <Choice
          label="Start"
          values={START_LIVES}
          current={startLife}
          onPick={(n) => {
            setStartLife(n);
            setPlayers(setupPlayers(players.length, n));
          }}
        />
        <label className="flex items-center gap-2 text-sm">
          <input type="checkbox" checked={showDamage} onChange={(e) => setShowDamage(e.target.checked)} />
          Commander damage
        </label>
        <button type="button" className="btn-ghost ml-auto py-1.5" onClick={() => setPlayers(setupPlayers(players.length, startLife))}>
          ↺ Reset
        </button>
      </div>
      <div className="grid grid-cols-2 gap-4">
        {players.map((_, i) => (
          <PlayerPanel key={i} players={players} index={i} showDamage={showDamage} onChange={setPlayers} />
        ))}
      </div>
    </div>
  );
}
