// Life totals and commander damage for a game kept at one computer or one
// phone. Pure values: each step returns a new player list.

export const COMMANDER_DAMAGE_LIMIT = 21;
export const DEFAULT_START_LIFE = 40;

export interface LifePlayer {
  name: string;
  life: number;
  /** Damage taken from each player's commander, by that player's position. */
  cmdDmg: number[];
}

export function setupPlayers(count: number, startLife: number): LifePlayer[] {
  return Array.from({ length: count }, (_, i) => ({
    name: `Player ${i + 1}`,
    life: startLife,
    cmdDmg: Array.from({ length: count }, () => 0),
  }));
}

export function isOut(player: Pick<LifePlayer, 'life' | 'cmdDmg'>): boolean {
  return player.life <= 0 || player.cmdDmg.some((d) => d >= COMMANDER_DAMAGE_LIMIT);
}

const replace = (players: LifePlayer[], index: number, next: LifePlayer) =>
  players.map((p, i) => (i === index ? next : p));

export function stepLife(players: LifePlayer[], index: number, delta: number): LifePlayer[] {
  const p = players[index];
  return p ? replace(players, index, { ...p, life: p.life + delta }) : players;
}

export function renamePlayer(players: LifePlayer[], index: number, name: string): LifePlayer[] {
  const p = players[index];
  return p ? replace(players, index, { ...p, name }) : players;
}

/**
 * Changes the damage `victim` took from `source`'s commander by `delta`, never
 * below 0, and the victim's life by the same amount the other way. A step
 * that cannot change the damage (taking away at 0) changes nothing at all.
 */
export function stepCommanderDamage(players: LifePlayer[], victim: number, source: number, delta: number): LifePlayer[] {
  const p = players[victim];
  if (!p || source < 0 || source >= p.cmdDmg.length) return players;
  const before = p.cmdDmg[source];
  const after = Math.max(0, before + delta);
  const change = after - before;
  if (change === 0) return players;
  const cmdDmg = p.cmdDmg.map((d, i) => (i === source ? after : d));
  return replace(players, victim, { ...p, life: p.life - change, cmdDmg });
}

export interface StoredTable {
  seats: number;
  startLife: number;
}

export const LIFE_TABLE_KEY = 'cv.life';
export const DEFAULT_TABLE: StoredTable = { seats: 4, startLife: DEFAULT_START_LIFE };

/**
 * Reads the phone counter's remembered table. It counts only when it parses
 * and names 2, 3 or 4 seats; a starting life that is not a whole number from
 * 1 to 999 falls back to 40, so a damaged value can't start a game at 0,
 * a fraction or a text.
 */
export function readStoredTable(raw: string | null | undefined): StoredTable {
  if (!raw) return DEFAULT_TABLE;
  let value: unknown;
  try {
    value = JSON.parse(raw);
  } catch {
    return DEFAULT_TABLE;
  }
  if (!value || typeof value !== 'object') return DEFAULT_TABLE;
  const { seats, startLife } = value as Record<string, unknown>;
  if (seats !== 2 && seats !== 3 && seats !== 4) return DEFAULT_TABLE;
  const validLife = typeof startLife === 'number' && Number.isInteger(startLife) && startLife >= 1 && startLife <= 999;
  return { seats, startLife: validLife ? startLife : DEFAULT_START_LIFE };
}
