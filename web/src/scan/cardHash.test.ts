import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  HASH_BITS,
  bestHashMatch,
  decodeHashes,
  encodeHashes,
  hashConfidence,
  hashDistance,
  hashFromPixels,
  hashRecipe,
  isHashMatchAccepted,
  nearestHashDistance,
  nearestHashDistances,
  type HashIndexEntry,
} from './cardHash';
import { hashTable, preferHashKernel, type HashKernelKind } from './hashKernel';
import { testCard } from './testCards';

/** RGBA pixels of a w×h picture whose colour is f(x, y). */
function picture(w: number, h: number, f: (x: number, y: number) => [number, number, number]): Uint8ClampedArray {
  const out = new Uint8ClampedArray(w * h * 4);
  for (let y = 0; y < h; y++)
    for (let x = 0; x < w; x++) {
      out.set([...f(x, y), 255], (y * w + x) * 4);
    }
  return out;
}
const flat = (w: number, h: number) => picture(w, h, () => [90, 120, 30]);
const grey = (v: number): [number, number, number] => [v, v, v];
const setBits = (bits: Uint8Array) => [...bits.keys()].filter((i) => bits[i]);
const range = (from: number, to: number) => Array.from({ length: to - from }, (_, i) => from + i);

function bitsAt(...positions: number[]): Uint8Array {
  const h = new Uint8Array(HASH_BITS);
  for (const p of positions) h[p] = 1;
  return h;
}

describe('hash bits', () => {
  it('a flat picture hashes to zeros, and three such hashes encode to 192 × "A"', () => {
    const hash = hashFromPixels(flat(17, 16), flat(9, 8));
    expect(setBits(hash)).toEqual([]);
    expect(encodeHashes([hash, hash, hash])).toBe('A'.repeat(192));
  });

  it.each([
    ['brightness rising to the right', picture(17, 16, (x) => grey(x * 12)), flat(9, 8), range(0, 256)],
    // Blue follows half of red, so yellow against blue stays at 0 across the red ramp (and the reverse).
    ['red rising against green', flat(17, 16), picture(9, 8, (x) => [40 + x * 20, 100, 70 + x * 10]), range(256, 320)],
    ['yellow rising against blue', flat(17, 16), picture(9, 8, (x) => [100 + x * 10, 100 + x * 10, 200 - x * 20]), range(320, 384)],
  ])('ramps set exactly their block: %s', (_, grid, colour, expected) => {
    expect(setBits(hashFromPixels(grid, colour))).toEqual(expected);
  });

  it('a missing drawing surface leaves the bits of that step at zero', () => {
    expect(setBits(hashFromPixels(null, null))).toEqual([]);
    expect(setBits(hashFromPixels(picture(17, 16, (x) => grey(x * 12)), null))).toEqual(range(0, 256));
  });

  it('one dip in a ramp clears exactly one bit', () => {
    const dipped = picture(17, 16, (x, y) => grey(x === 6 && y === 3 ? 0 : 20 + x * 12));
    expect(setBits(hashFromPixels(dipped, flat(9, 8)))).toEqual(range(0, 256).filter((b) => b !== 3 * 16 + 5));
  });
});

describe('stored form', () => {
  it.each([
    [0, 'AQAA'],
    [7, 'gAAA'],
    [8, 'AAEA'],
  ])('bit %i packs least significant bit first: %s…', (bit, start) => {
    const text = encodeHashes([bitsAt(bit)]);
    expect(text).toHaveLength(64);
    expect(text.startsWith(start)).toBe(true);
    expect(text.slice(4)).toBe('A'.repeat(60));
  });

  it('all brightness bits set encode to 40 slashes, "//8A" and 20 × "A" per hash', () => {
    const one = '/'.repeat(40) + '//8A' + 'A'.repeat(20);
    expect(encodeHashes([bitsAt(...range(0, 256))])).toBe(one);
    expect(encodeHashes([bitsAt(...range(0, 256)), bitsAt(...range(0, 256)), bitsAt(...range(0, 256))])).toBe(
      one.repeat(3),
    );
  });

  it('refuses a hash of the wrong length', () => {
    expect(() => encodeHashes([new Uint8Array(383)])).toThrow('hash must be 384 bits, got 383');
  });

  it('decodes whole 48-byte groups and ignores the rest', () => {
    const a = bitsAt(0, 100, 383);
    const b = bitsAt(...range(256, 384));
    const decoded = decodeHashes(encodeHashes([a, b, a]));
    expect(decoded.map((h) => setBits(h))).toEqual([setBits(a), setBits(b), setBits(a)]);
    expect(decodeHashes(btoa('\u0001'.repeat(100)))).toHaveLength(2);
    expect(decodeHashes('')).toEqual([]);
  });

  it('a malformed text fails with the decoder’s error', () => {
    expect(() => decodeHashes('not base64!')).toThrow();
  });

  it('names its recipe from its constants', () => {
    expect(hashRecipe('small')).toBe('dhash16c8/0,0.03,0.06/small');
  });
});

describe.each<HashKernelKind>(['wasm', 'js'])('bestHashMatch, %s kernel', (kind) => {
  beforeAll(() => preferHashKernel(kind));
  afterAll(() => preferHashKernel('wasm'));

  it('runs on the kernel asked for', () => {
    expect(hashTable(1).kind).toBe(kind);
  });

  const probe = new Uint8Array(HASH_BITS);
  /** An index entry at `distance` from the zero probe. */
  const at = (distance: number, id: string, oracle = `o-${id}`): HashIndexEntry => ({
    card: testCard(id, oracle),
    hash: bitsAt(...range(0, distance)),
  });

  it('an empty index gives no match', () => {
    expect(bestHashMatch(probe, [])).toBeNull();
    expect(isHashMatchAccepted(null)).toBe(false);
  });

  it.each([
    ['a lone printing, close', [at(10, 'a'), at(40, 'a'), at(60, 'a')], 'a', 10, 21, null, false],
    ['a lone printing at the limit', [at(132, 'a')], 'a', 132, 21, null, false],
    ['a lone printing past the limit', [at(133, 'a')], 'a', 133, 21, 'distance', false],
    ['distance 132, margin exactly 21', [at(132, 'a'), at(153, 'b')], 'a', 132, 21, null, false],
    ['distance 133 whatever the margin', [at(133, 'a'), at(300, 'b')], 'a', 133, 167, 'distance', false],
    ['another card at the same distance', [at(50, 'a'), at(50, 'b')], 'a', 50, 0, 'margin', false],
    ['another card 20 away', [at(50, 'b'), at(30, 'a')], 'a', 30, 20, 'margin', false],
    ['a sibling 20 away is flagged', [at(30, 'a', 'x'), at(50, 'a2', 'x')], 'a', 30, 21, null, true],
    ['a sibling 21 away is not', [at(30, 'a', 'x'), at(51, 'a2', 'x')], 'a', 30, 21, null, false],
    ['equal siblings: the earlier wins, flagged', [at(40, 's1', 'x'), at(40, 's2', 'x'), at(90, 'z')], 's1', 40, 50, null, true],
    ['the oracle id falls back to the printing id', [at(40, 'p', ''), at(45, 'q', '')], 'p', 40, 5, 'margin', false],
  ])('%s', (_, index, id, distance, margin, rejected, ambiguous) => {
    const match = bestHashMatch(probe, index)!;
    expect(match).toMatchObject({ distance, margin, rejected, printingAmbiguous: ambiguous });
    expect(match.card.scryfall_id).toBe(id);
    expect(isHashMatchAccepted(match)).toBe(rejected === null);
  });

  it('agrees with the plain bit count', () => {
    const a = bitsAt(1, 5, 77, 200, 301, 383);
    const b = bitsAt(5, 78, 200, 333);
    expect(hashDistance(a, b)).toBe(6);
    expect(bestHashMatch(a, [{ card: testCard('b'), hash: b }])!.distance).toBe(6);
  });

  it.each([
    ['no bound: the exact nearest distance', undefined, 30],
    ['a bound above it: the exact distance', 31, 30],
    ['a bound equal to it: the bound', 30, 30],
    ['a bound below it: the bound', 12, 12],
  ])('nearest distance with %s', (_, below, expected) => {
    const index = [at(200, 'far'), at(45, 'b'), at(30, 'a'), at(30, 'a2'), at(384, 'z')];
    expect(nearestHashDistance(probe, index, below)).toBe(expected);
  });

  it('the nearest distance agrees with the full match on scattered hashes', () => {
    let seed = 11;
    const rand = () => ((seed = (seed * 1103515245 + 12345) >>> 0) >>> 8) / 16777216;
    const random = () => Uint8Array.from({ length: HASH_BITS }, () => (rand() < 0.5 ? 1 : 0));
    const index = Array.from({ length: 300 }, (_, i) => ({ card: testCard(`p${i}`), hash: random() }));
    for (let k = 0; k < 20; k++) {
      const q = random();
      // A probe near one entry, as a held card is.
      for (let i = 0; i < k * 8; i++) q[i] = index[k].hash[i];
      expect(nearestHashDistance(q, index)).toBe(bestHashMatch(q, index)!.distance);
    }
  });

  it('agrees with a plain per-entry count on a large mixed index', () => {
    let seed = 5;
    const rand = () => ((seed = (seed * 1103515245 + 12345) >>> 0) >>> 8) / 16777216;
    const random = () => Uint8Array.from({ length: HASH_BITS }, () => (rand() < 0.5 ? 1 : 0));
    const near = (h: Uint8Array, flips: number) => {
      const q = Uint8Array.from(h);
      for (let i = 0; i < flips; i++) q[(rand() * HASH_BITS) | 0] ^= 1;
      return q;
    };
    // Reprints share an oracle id, some printings repeat a hash exactly, and a few cards have no oracle id.
    const index: HashIndexEntry[] = [];
    for (let p = 0; p < 700; p++) {
      const card = testCard(`p${p}`, p % 50 === 0 ? '' : `o${p % 9 === 0 ? p - 1 : p}`);
      const own = random();
      for (let k = 0; k < 3; k++) index.push({ card, hash: k === 2 && p % 4 === 0 ? own : near(own, 25) });
    }
    index.push({ card: testCard('dup'), hash: index[300].hash });

    /** The match as a plain reading of the rules: every entry, every printing, no packing. */
    const reference = (q: Uint8Array) => {
      const least = new Map<string, number>();
      let best = 0;
      index.forEach((e, i) => {
        const d = hashDistance(q, e.hash);
        least.set(e.card.scryfall_id, Math.min(least.get(e.card.scryfall_id) ?? Infinity, d));
        if (d < hashDistance(q, index[best].hash)) best = i;
      });
      const card = index[best].card;
      const d0 = hashDistance(q, index[best].hash);
      const ident = (c: { oracle_id: string | null; scryfall_id: string }) => c.oracle_id || c.scryfall_id;
      let sibling = Infinity;
      let other = Infinity;
      for (const [id, d] of least) {
        if (id === card.scryfall_id) continue;
        const c = index.find((e) => e.card.scryfall_id === id)!.card;
        if (ident(c) === ident(card)) sibling = Math.min(sibling, d);
        else other = Math.min(other, d);
      }
      const margin = other === Infinity ? 21 : other - d0;
      return {
        id: card.scryfall_id,
        distance: d0,
        margin,
        rejected: d0 > 132 ? 'distance' : margin < 21 ? 'margin' : null,
        printingAmbiguous: sibling - d0 < 21,
      };
    };
    const queries: Uint8Array[] = [];
    const nearest: number[] = [];
    for (let k = 0; k < 40; k++) {
      const q = k % 5 === 0 ? random() : near(index[(k * 53) % index.length].hash, [0, 3, 12, 40, 90][k % 5]);
      const m = bestHashMatch(q, index)!;
      const want = reference(q);
      expect({ ...m, card: undefined, id: m.card.scryfall_id }).toEqual({ ...want, card: undefined });
      for (const below of [1, want.distance, want.distance + 1, 200, 385])
        expect(nearestHashDistance(q, index, below)).toBe(Math.min(below, want.distance));
      queries.push(q);
      nearest.push(want.distance);
    }
    // All at once, as a frame asks: more hashes than one pass over the index takes.
    for (const below of [20, 60.5, 385])
      expect(nearestHashDistances(queries, index, below)).toEqual(nearest.map((d) => (d < below ? d : below)));
  });

  it.each([
    [0, 100],
    [100, 74],
    [132, 66],
    [384, 0],
  ])('distance %i gives confidence %i', (distance, confidence) => {
    expect(hashConfidence(distance)).toBe(confidence);
  });
});
