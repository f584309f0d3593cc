// The phone life counter's table: two to four seats around one phone, each
// with a life total and the commander damage taken from every other seat.
// Pure values: each step returns a new list. Unlike the desktop counter,
// commander damage here is only tallied and never touches life.

import { COMMANDER_DAMAGE_LIMIT } from './lifeCounter';

export interface Seat {
  id: number;
  life: number;
  /** Damage taken from each other seat's commander, by that seat's id; absent means 0. */
  cmd: Record<number, number>;
}

export const SEAT_COUNTS = [2, 3, 4] as const;
export const START_LIVES = [20, 30, 40] as const;

export const clampSeats = (n: number) => Math.min(4, Math.max(2, Math.round(n)));

export function newTable(seats: number, startLife: number): Seat[] {
  return Array.from({ length: clampSeats(seats) }, (_, id) => ({ id, life: startLife, cmd: {} }));
}

/** Fewer seats keep the first ones (forgetting damage from those who left); more seats join fresh. */
export function resizeTable(players: Seat[], seats: number, startLife: number): Seat[] {
  const n = clampSeats(seats);
  if (n === players.length) return players;
  if (n < players.length) {
    return players.slice(0, n).map((p) => ({
      ...p,
      cmd: Object.fromEntries(Object.entries(p.cmd).filter(([from]) => Number(from) < n)),
    }));
  }
  const added = Array.from({ length: n - players.length }, (_, k) => ({ id: players.length + k, life: startLife, cmd: {} }));
  return [...players, ...added];
}

export const resetTable = (players: Seat[], startLife: number): Seat[] => players.map((p) => ({ ...p, life: startLife, cmd: {} }));

export function stepLife(players: Seat[], id: number, delta: number): Seat[] {
  return players.map((p) => (p.id === id ? { ...p, life: p.life + delta } : p));
}

export function stepCommander(players: Seat[], victim: number, source: number, delta: number): Seat[] {
  return players.map((p) => {
    if (p.id !== victim) return p;
    const next = Math.max(0, (p.cmd[source] ?? 0) + delta);
    return { ...p, cmd: { ...p.cmd, [source]: next } };
  });
}

export const worstSource = (p: Seat): number => Math.max(0, ...Object.values(p.cmd));

export const isSeatOut = (p: Seat): boolean => p.life <= 0 || worstSource(p) >= COMMANDER_DAMAGE_LIMIT;

/** Which seats sit on the near side of the phone and which, turned, on the far side. */
export function seatRows(count: number): { top: number[]; bottom: number[] } {
  if (count <= 2) return { top: [1], bottom: [0] };
  if (count === 3) return { top: [2], bottom: [0, 1] };
  return { top: [2, 3], bottom: [0, 1] };
}
