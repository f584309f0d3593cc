// How likely a target turns up in the first cards drawn: the hypergeometric
// tail, summed in log space so that a 100-card deck never overflows.

import type { DeckCard } from '../host/types';

const LANCZOS = [
  0.99999999999980993, 676.5203681218851, -1259.1392167224028, 771.32342877765313, -176.61502916214059,
  12.507343278686905, -0.13857109526572012, 9.9843695780195716e-6, 1.5056327351493116e-7,
];

export function lnGamma(x: number): number {
  if (x < 0.5) return Math.log(Math.PI / Math.abs(Math.sin(Math.PI * x))) - lnGamma(1 - x);
  const z = x - 1;
  let a = LANCZOS[0];
  const t = z + 7.5;
  for (let i = 1; i < 9; i++) a += LANCZOS[i] / (z + i);
  return 0.5 * Math.log(2 * Math.PI) + (z + 0.5) * Math.log(t) - t + Math.log(a);
}

function lnChoose(a: number, b: number): number {
  if (b < 0 || b > a) return -Infinity;
  return lnGamma(a + 1) - lnGamma(b + 1) - lnGamma(a - b + 1);
}

/** P(at least k targets among n cards drawn from N cards that hold K targets). */
export function atLeastProbability(N: number, K: number, n: number, k: number): number {
  if (N <= 0 || n <= 0 || K <= 0) return 0;
  const targets = Math.min(K, N);
  const drawn = Math.min(n, N);
  const whole = lnChoose(N, drawn);
  let sum = 0;
  for (let j = Math.max(0, k); j <= Math.min(targets, drawn); j++) {
    if (drawn - j > N - targets) continue;
    sum += Math.exp(lnChoose(targets, j) + lnChoose(N - targets, drawn - j) - whole);
  }
  return Math.min(1, Math.max(0, sum));
}

/** A typed count: its whole part, and 1 for anything below 1 or not a number. */
export function wholeAtLeastOne(text: string): number {
  const n = Math.trunc(Number(text));
  return Number.isFinite(n) && n >= 1 ? n : 1;
}

export const formatOdds = (p: number) => `${(p * 100).toFixed(1)}%`;

export interface DrawTargets {
  mainSize: number;
  lands: number;
  categories: { name: string; count: number }[];
  cards: { id: number; name: string; quantity: number }[];
}

/** What the calculator can aim at: the main deck's lands, its custom categories and its cards. */
export function drawTargets(rows: readonly DeckCard[]): DrawTargets {
  const main = rows.filter((r) => r.category === 'mainboard');
  const categories = new Map<string, number>();
  for (const r of main) {
    const name = r.custom_category?.trim();
    if (name) categories.set(name, (categories.get(name) ?? 0) + r.quantity);
  }
  return {
    mainSize: main.reduce((sum, r) => sum + r.quantity, 0),
    // Capital "Land" only: the whole word as printed on the type line.
    lands: main.filter((r) => /\bLand\b/.test(r.card.type_line ?? '')).reduce((sum, r) => sum + r.quantity, 0),
    categories: [...categories].map(([name, count]) => ({ name, count })),
    cards: main
      .map((r) => ({ id: r.id, name: r.card.name, quantity: r.quantity }))
      .sort((a, b) => a.name.localeCompare(b.name)),
  };
}
