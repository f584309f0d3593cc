// The pod's camera mesh: who sits where, whom this seat connects to, and how
// much video each camera sends.

import type { NetplayStatus } from '../host/types';

type SeatEntry = NetplayStatus['seats'][number];

/** This seat first, then the others in the snapshot's order. */
export function seatedList(own: number, others: readonly SeatEntry[]): number[] {
  return [own, ...others.map((s) => s.seat)];
}

/** The other seats, once each, in ascending order. */
export function peerSeats(own: number, others: readonly SeatEntry[]): number[] {
  return [...new Set(others.map((s) => s.seat))].filter((s) => s !== own).sort((a, b) => a - b);
}

export interface VideoQuality {
  width: number;
  height: number;
  frameRate: number;
}

/** Less video per stream the more streams a camera feeds. */
export function podVideoQuality(seated: number): VideoQuality {
  const peers = Math.max(0, seated - 1);
  if (peers <= 1) return { width: 1280, height: 720, frameRate: 24 };
  if (peers === 2) return { width: 960, height: 540, frameRate: 20 };
  return { width: 640, height: 360, frameRate: 15 };
}

/** Between two seats the lower one makes the offers. */
export const offersTo = (own: number, peer: number) => own < peer;

/** A table-signal payload: the sender's seat and its message text. */
export function readTableSignal(payload: unknown): { from: number; text: string } | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const { from, payload: text } = payload as { from?: unknown; payload?: unknown };
  if (typeof from !== 'number' || !Number.isInteger(from) || typeof text !== 'string') return null;
  return { from, text };
}
