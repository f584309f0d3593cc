// What the remote-play panel remembers between visits, and how it tells that
// a session has ended so the game can be recorded.

import type { NetplayStatus } from '../host/types';

export type ConnectionMode = 'lan' | 'internet';
export type PlayFormat = 'commander' | 'brawl' | 'standard';

export const PLAY_FORMATS: readonly { key: PlayFormat; label: string; life: number }[] = [
  { key: 'commander', label: 'Commander (40)', life: 40 },
  { key: 'brawl', label: 'Brawl (30)', life: 30 },
  { key: 'standard', label: 'Standard (20)', life: 20 },
];

export const startingLife = (format: string) => PLAY_FORMATS.find((f) => f.key === format)?.life ?? 40;

export const KEYS = {
  player: 'tq_player_name',
  deck: 'tq_netplay_deck',
  mode: 'tq_netplay_mode',
  format: 'tq_play_format',
} as const;

function read(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function store(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // Only the next visit's default is lost.
  }
}

export function storedPlayerName(): string {
  return read(KEYS.player) ?? 'Player';
}

/** The remembered deck: a finite id above 0, else none. */
export function storedDeckId(): number | null {
  const raw = read(KEYS.deck);
  if (raw === null || raw.trim() === '') return null;
  const n = Number(raw);
  return Number.isFinite(n) && n > 0 ? n : null;
}

export function storedMode(): ConnectionMode {
  return read(KEYS.mode) === 'lan' ? 'lan' : 'internet';
}

export function storedFormat(): PlayFormat {
  const raw = read(KEYS.format);
  return PLAY_FORMATS.some((f) => f.key === raw) ? (raw as PlayFormat) : 'commander';
}

/** The session is active while it waits, connects or plays. */
export const isActive = (status: NetplayStatus['status']) =>
  status === 'listening' || status === 'connecting' || status === 'connected';

export interface SessionWatch {
  start: number | null;
  issues: boolean;
  peerName: string | null;
  peerDeck: string | null;
}

export const NO_SESSION: SessionWatch = { start: null, issues: false, peerName: null, peerDeck: null };

/** What is known of a session that has just ended. */
export interface EndedSession {
  opponent: string | null;
  opponentDeck: string | null;
  minutes: number;
  connectionIssues: boolean;
}

/**
 * Follows one status snapshot. A session starts counting when it first
 * connects, a drop marks it as troubled, and a return to idle ends it.
 */
export function watchSession(
  watch: SessionWatch,
  status: Pick<NetplayStatus, 'status' | 'peer_name' | 'peer_deck_name'>,
  now: number,
): { watch: SessionWatch; ended: EndedSession | null } {
  if (status.status === 'connected') {
    return {
      watch: {
        start: watch.start ?? now,
        issues: watch.issues,
        peerName: status.peer_name ?? watch.peerName,
        peerDeck: status.peer_deck_name ?? watch.peerDeck,
      },
      ended: null,
    };
  }
  if (watch.start === null) return { watch, ended: null };
  if (status.status === 'disconnected') return { watch: watch.issues ? watch : { ...watch, issues: true }, ended: null };
  if (status.status === 'idle') {
    return {
      watch: NO_SESSION,
      ended: {
        opponent: watch.peerName,
        opponentDeck: watch.peerDeck,
        minutes: Math.max(0, Math.round((now - watch.start) / 60000)),
        connectionIssues: watch.issues,
      },
    };
  }
  return { watch, ended: null };
}

/** The port of an "address:port" text, if it has one. */
export function portOf(address: string | null | undefined): string | null {
  const m = /:(\d{1,5})$/.exec(address ?? '');
  return m ? m[1] : null;
}
