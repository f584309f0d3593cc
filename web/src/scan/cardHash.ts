// Perceptual picture hash of a card: 256 brightness gradient bits on a 16×16
// grid plus two 8×8 colour-opponent blocks, stored as padded Base64 under a
// recipe text that names how the hashes were made. The bit rules work on raw
// RGBA pixels, so they run without a canvas; only `hashRegion` draws.

import type { Card } from '../host/types';
import { HASH_WORDS, hashTable, type HashTable } from './hashKernel';

export const HASH_GRID = 16;
export const HASH_COLOUR_ROWS = 8;
export const HASH_BITS = HASH_GRID * HASH_GRID + 2 * HASH_COLOUR_ROWS * HASH_COLOUR_ROWS;
export const HASH_MAX_DISTANCE = 132;
export const HASH_MIN_MARGIN = 21;
export const HASH_INSETS: readonly number[] = [0, 0.03, 0.06];
const HASH_BYTES = HASH_BITS / 8;

/** 384 elements, each 0 or 1. */
export type Hash = Uint8Array;

export interface HashIndexEntry {
  card: Card;
  hash: Hash;
}

export interface HashMatch {
  card: Card;
  distance: number;
  margin: number;
  rejected: 'distance' | 'margin' | null;
  printingAmbiguous: boolean;
}

export function hashRecipe(size: string): string {
  return `dhash${HASH_GRID}c${HASH_COLOUR_ROWS}/${HASH_INSETS.join(',')}/${size}`;
}

export const brightness = (r: number, g: number, b: number) => 0.3 * r + 0.59 * g + 0.11 * b;

/**
 * The hash of a region already drawn at 17×16 (`grid`) and 9×8 (`colour`),
 * both RGBA. A missing colour drawing leaves the colour blocks at zero.
 */
export function hashFromPixels(grid: ArrayLike<number> | null, colour: ArrayLike<number> | null): Hash {
  const bits = new Uint8Array(HASH_BITS);
  if (!grid) return bits;
  const w = HASH_GRID + 1;
  for (let r = 0; r < HASH_GRID; r++) {
    for (let c = 0; c < HASH_GRID; c++) {
      const a = (r * w + c) * 4;
      const b = a + 4;
      if (brightness(grid[a], grid[a + 1], grid[a + 2]) < brightness(grid[b], grid[b + 1], grid[b + 2]))
        bits[r * HASH_GRID + c] = 1;
    }
  }
  if (!colour) return bits;
  const cw = HASH_COLOUR_ROWS + 1;
  const n = cw * HASH_COLOUR_ROWS;
  const rg = new Float64Array(n);
  const yb = new Float64Array(n);
  for (let i = 0; i < n; i++) {
    const R = colour[i * 4];
    const G = colour[i * 4 + 1];
    const B = colour[i * 4 + 2];
    const l = brightness(R, G, B) + 12;
    rg[i] = (255 * (R - G)) / l;
    yb[i] = (255 * ((R + G) / 2 - B)) / l;
  }
  const rgBase = HASH_GRID * HASH_GRID;
  const ybBase = rgBase + HASH_COLOUR_ROWS * HASH_COLOUR_ROWS;
  for (let r = 0; r < HASH_COLOUR_ROWS; r++) {
    for (let c = 0; c < HASH_COLOUR_ROWS; c++) {
      const p = r * cw + c;
      const bit = r * HASH_COLOUR_ROWS + c;
      if (rg[p] < rg[p + 1]) bits[rgBase + bit] = 1;
      if (yb[p] < yb[p + 1]) bits[ybBase + bit] = 1;
    }
  }
  return bits;
}

/** A 2D context meant for read-back, or null where none can be had. */
export function scratchContext(width: number, height: number): CanvasRenderingContext2D | null {
  if (typeof document === 'undefined') return null;
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  return canvas.getContext('2d', { willReadFrequently: true });
}

// Drawing surfaces whose pixels are only read back, kept by size: a frame
// draws two dozen of them, and making a canvas costs more than drawing on it.
const readbackContexts = new Map<string, CanvasRenderingContext2D | null>();
const READBACK_SIZES = 8;

/** A cleared drawing surface of this size with the default state, to draw on and read back at once. */
function readbackContext(width: number, height: number): CanvasRenderingContext2D | null {
  const key = `${width}x${height}`;
  let ctx = readbackContexts.get(key);
  if (ctx === undefined) {
    ctx = scratchContext(width, height);
    if (readbackContexts.size >= READBACK_SIZES) readbackContexts.delete(readbackContexts.keys().next().value!);
    readbackContexts.set(key, ctx);
  }
  ctx?.clearRect(0, 0, width, height);
  return ctx;
}

/** The RGBA pixels of the source's region drawn at ow × oh. */
export function drawnImage(source: CanvasImageSource, x: number, y: number, w: number, h: number, ow: number, oh: number) {
  const ctx = readbackContext(ow, oh);
  if (!ctx) return null;
  ctx.drawImage(source, x, y, w, h, 0, 0, ow, oh);
  return ctx.getImageData(0, 0, ow, oh);
}

const drawnPixels = (source: CanvasImageSource, x: number, y: number, w: number, h: number, ow: number, oh: number) =>
  drawnImage(source, x, y, w, h, ow, oh)?.data ?? null;

export function hashRegion(source: CanvasImageSource, x: number, y: number, w: number, h: number): Hash {
  const grid = drawnPixels(source, x, y, w, h, HASH_GRID + 1, HASH_GRID);
  const colour = grid ? drawnPixels(source, x, y, w, h, HASH_COLOUR_ROWS + 1, HASH_COLOUR_ROWS) : null;
  return hashFromPixels(grid, colour);
}

export function hashPicture(image: HTMLImageElement): Hash[] {
  const W = image.naturalWidth;
  const H = image.naturalHeight;
  return HASH_INSETS.map((f) => hashRegion(image, W * f, H * f, W * (1 - 2 * f), H * (1 - 2 * f)));
}

/** True when every bit is 0: what an unreadable picture hashes to. */
export function isBlankHash(hash: Hash): boolean {
  for (let i = 0; i < hash.length; i++) if (hash[i]) return false;
  return true;
}

export function encodeHashes(hashes: readonly ArrayLike<number>[]): string {
  const bytes = new Uint8Array(hashes.length * HASH_BYTES);
  hashes.forEach((hash, k) => {
    if (hash.length !== HASH_BITS) throw new Error(`hash must be ${HASH_BITS} bits, got ${hash.length}`);
    for (let i = 0; i < HASH_BITS; i++) if (hash[i]) bytes[k * HASH_BYTES + (i >> 3)] |= 1 << (i & 7);
  });
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

export function decodeHashes(text: string): Hash[] {
  const raw = atob(text);
  const out: Hash[] = [];
  for (let k = 0; (k + 1) * HASH_BYTES <= raw.length; k++) {
    const hash = new Uint8Array(HASH_BITS);
    for (let i = 0; i < HASH_BITS; i++) hash[i] = (raw.charCodeAt(k * HASH_BYTES + (i >> 3)) >> (i & 7)) & 1;
    out.push(hash);
  }
  return out;
}

export function hashDistance(a: ArrayLike<number>, b: ArrayLike<number>): number {
  let d = 0;
  const n = Math.max(a.length, b.length);
  for (let i = 0; i < n; i++) if (a[i] !== b[i]) d++;
  return d;
}

// Matching packs the index once into a table of 32-bit words (twelve per
// hash) with a printing number per entry; the table's kernel counts the
// differing bits.
function packInto(hash: Hash, words: Uint32Array, at: number) {
  const n = Math.min(hash.length, HASH_BITS);
  for (let i = 0; i < n; i += 32) {
    // Without a branch per bit (random bits defeat prediction): -x >>> 31 is 1 for a byte of 1 to 255, 0 for 0.
    let word = 0;
    for (let b = 0, end = Math.min(32, n - i); b < end; b++) word |= (-hash[i + b] >>> 31) << b;
    words[at + (i >> 5)] |= word;
  }
}

function packProbe(hash: Hash): Uint32Array {
  const probe = new Uint32Array(HASH_WORDS);
  packInto(hash, probe, 0);
  return probe;
}

interface PackedIndex {
  length: number;
  table: HashTable;
  printing: Int32Array;
  /** The first entry's card of each printing, in order of first appearance. */
  cards: Card[];
  /** Per printing, the number of its card's identity in `identities`. */
  identity: Int32Array;
  identities: Map<string, number>;
}

const identityOf = (c: Card) => c.oracle_id || c.scryfall_id;

const packedIndexes = new WeakMap<readonly HashIndexEntry[], PackedIndex>();

function packIndex(index: readonly HashIndexEntry[]): PackedIndex {
  const known = packedIndexes.get(index);
  if (known && known.length === index.length) return known;
  const table = hashTable(index.length);
  const printing = new Int32Array(index.length);
  const numbers = new Map<string, number>();
  const cards: Card[] = [];
  index.forEach((entry, i) => {
    packInto(entry.hash, table.words, i * HASH_WORDS);
    let p = numbers.get(entry.card.scryfall_id);
    if (p === undefined) {
      p = cards.length;
      numbers.set(entry.card.scryfall_id, p);
      cards.push(entry.card);
    }
    printing[i] = p;
  });
  const identities = new Map<string, number>();
  const identity = Int32Array.from(cards, (c) => {
    const key = identityOf(c);
    let n = identities.get(key);
    if (n === undefined) identities.set(key, (n = identities.size));
    return n;
  });
  const packedIndex = { length: index.length, table, printing, cards, identity, identities };
  packedIndexes.set(index, packedIndex);
  return packedIndex;
}

export function bestHashMatch(hash: Hash, index: readonly HashIndexEntry[]): HashMatch | null {
  if (index.length === 0) return null;
  const { table, printing, cards, identity, identities } = packIndex(index);
  const distances = table.distances(packProbe(hash));
  // Per printing: the smallest distance of its entries.
  const least = new Int32Array(cards.length).fill(HASH_BITS + 1);
  let best = 0;
  let bestDistance = HASH_BITS + 1;
  for (let i = 0; i < index.length; i++) {
    const d = distances[i];
    const p = printing[i];
    if (d < least[p]) least[p] = d;
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  const card = index[best].card;
  const bestPrinting = printing[best];
  // The identity is the best entry's own card's, even where it differs from its printing's first card.
  const bestIdentity = identities.get(identityOf(card)) ?? -1;
  let sibling = Infinity;
  let other = Infinity;
  for (let p = 0; p < cards.length; p++) {
    if (p === bestPrinting) continue;
    if (identity[p] === bestIdentity) sibling = Math.min(sibling, least[p]);
    else other = Math.min(other, least[p]);
  }
  const margin = other === Infinity ? HASH_MIN_MARGIN : other - bestDistance;
  const rejected = bestDistance > HASH_MAX_DISTANCE ? 'distance' : margin < HASH_MIN_MARGIN ? 'margin' : null;
  return {
    card,
    distance: bestDistance,
    margin,
    rejected,
    printingAmbiguous: sibling !== Infinity && sibling - bestDistance < HASH_MIN_MARGIN,
  };
}

/**
 * For each hash, the smallest distance to any entry when it is below `below`;
 * otherwise `below`. One pass over the index serves all the hashes, and an
 * entry is given up as soon as its running count reaches a hash's bound so far,
 * so with a close bound it reads a word or two of each entry.
 */
export function nearestHashDistances(hashes: readonly Hash[], index: readonly HashIndexEntry[], below = HASH_BITS + 1): number[] {
  // Distances are whole numbers up to HASH_BITS, so "below 30.5" is "below 31".
  const bound = Math.min(Math.ceil(below), HASH_BITS + 1);
  if (index.length === 0 || hashes.length === 0 || !(bound > 0)) return hashes.map(() => below);
  const probes = new Uint32Array(hashes.length * HASH_WORDS);
  hashes.forEach((hash, k) => packInto(hash, probes, k * HASH_WORDS));
  const found = packIndex(index).table.nearest(probes, bound);
  return Array.from(found, (d) => (d < bound ? d : below));
}

export function nearestHashDistance(hash: Hash, index: readonly HashIndexEntry[], below = HASH_BITS + 1): number {
  return nearestHashDistances([hash], index, below)[0];
}

export function isHashMatchAccepted(match: HashMatch | null | undefined): match is HashMatch {
  return match != null && match.rejected === null;
}

/** The confidence of a picture match, 0–100, from its distance. */
export const hashConfidence = (distance: number) => Math.round(100 - (distance / HASH_BITS) * 100);
