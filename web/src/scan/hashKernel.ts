// Hamming distances from one packed 384-bit hash to every hash of an index.
// A frame compares a dozen hashes against up to 90,000 entries, and counting
// bits in JavaScript costs ten times what the processor's own bit count does,
// so the counting runs in a small WebAssembly module assembled below (the
// interface's content security policy allows WebAssembly). Where it cannot be
// instantiated the same loops run in JavaScript with the same answers.

/** 32-bit words per packed hash. */
export const HASH_WORDS = 12;
const HASH_BYTES = HASH_WORDS * 4;

export interface HashTable {
  readonly kind: HashKernelKind;
  readonly count: number;
  /** `count` hashes of HASH_WORDS words each, filled by the caller. */
  readonly words: Uint32Array;
  /** The distance of every entry to `probe`; the array is reused by the next call. */
  distances(probe: Uint32Array): Uint16Array;
  /**
   * For each probe (HASH_WORDS words each, one after another): the least
   * distance below `bound` (an integer from 1 to 385), else `bound`. An entry
   * is given up once its running count reaches the probe's bound so far.
   */
  nearest(probes: Uint32Array, bound: number): Int32Array;
}

export type HashKernelKind = 'wasm' | 'js';
let preferred: HashKernelKind = 'wasm';

/** Which kernel new tables use; tables already made keep theirs. */
export function preferHashKernel(kind: HashKernelKind) {
  preferred = kind;
}

export function hashTable(count: number): HashTable {
  return (preferred === 'wasm' && wasmTable(count)) || jsTable(count);
}

// ---------------------------------------------------------------- JavaScript

function popcount(v: number): number {
  v -= (v >>> 1) & 0x55555555;
  v = (v & 0x33333333) + ((v >>> 2) & 0x33333333);
  return (((v + (v >>> 4)) & 0x0f0f0f0f) * 0x01010101) >>> 24;
}

function jsTable(count: number): HashTable {
  const words = new Uint32Array(count * HASH_WORDS);
  const out = new Uint16Array(count);
  return {
    kind: 'js',
    count,
    words,
    distances(probe) {
      for (let i = 0, at = 0; i < count; i++, at += HASH_WORDS) {
        let d = 0;
        for (let w = 0; w < HASH_WORDS; w++) d += popcount(words[at + w] ^ probe[w]);
        out[i] = d;
      }
      return out;
    },
    nearest(probes, bound) {
      const found = new Int32Array(probes.length / HASH_WORDS);
      for (let k = 0; k < found.length; k++) {
        const q = k * HASH_WORDS;
        let least = bound;
        for (let at = 0, end = count * HASH_WORDS; at < end; at += HASH_WORDS) {
          let d = 0;
          for (let w = 0; w < HASH_WORDS && d < least; w++) d += popcount(words[at + w] ^ probes[q + w]);
          if (d < least) least = d;
        }
        found[k] = least;
      }
      return found;
    },
  };
}

// ---------------------------------------------------------------- WebAssembly

// Opcodes of the instructions used below.
const I32 = 0x7f;
const I64 = 0x7e;
const BLOCK = 0x02;
const LOOP = 0x03;
const VOID = 0x40;
const END = 0x0b;
const BR = 0x0c;
const BR_IF = 0x0d;
const GET = 0x20;
const SET = 0x21;
const TEE = 0x22;
const I32_LOAD = 0x28;
const I64_LOAD = 0x29;
const I32_STORE = 0x36;
const I32_STORE16 = 0x3b;
const I32_CONST = 0x41;
const I32_GE_U = 0x4f;
const I64_GE_U = 0x5a;
const I32_ADD = 0x6a;
const I32_MUL = 0x6c;
const I64_POPCNT = 0x7b;
const I64_ADD = 0x7c;
const I64_XOR = 0x85;
const I32_WRAP_I64 = 0xa7;
const I64_EXTEND_I32_U = 0xad;

function leb(n: number): number[] {
  const out: number[] = [];
  do {
    let b = n & 0x7f;
    n >>>= 7;
    if (n) b |= 0x80;
    out.push(b);
  } while (n);
  return out;
}

const sized = (bytes: number[]) => [...leb(bytes.length), ...bytes];
const section = (id: number, items: number[][]) => [id, ...sized([...leb(items.length), ...items.flat()])];
const name = (text: string) => sized([...text].map((c) => c.charCodeAt(0)));

// distances(probe, base, count, out): stores each entry's distance as a u16 at out, out + 2, …; all
// arguments are byte addresses but the entry count. Locals 4–9 hold the probe's six 64-bit words, local 10
// the end of the entries.
const PROBE = 0;
const BASE = 1;
const COUNT = 2;
const OUT = 3;
const Q = 4;
const END_AT = 10;
const distancesBody = [
  ...[2, 6, I64, 1, I32],
  ...[0, 1, 2, 3, 4, 5].flatMap((k) => [GET, PROBE, I64_LOAD, 3, 8 * k, SET, Q + k]),
  ...[GET, BASE, GET, COUNT, I32_CONST, ...leb(HASH_BYTES), I32_MUL, I32_ADD, SET, END_AT],
  ...[BLOCK, VOID, LOOP, VOID, GET, BASE, GET, END_AT, I32_GE_U, BR_IF, 1, GET, OUT],
  ...[0, 1, 2, 3, 4, 5].flatMap((k) => [
    ...[GET, BASE, I64_LOAD, 3, 8 * k, GET, Q + k, I64_XOR, I64_POPCNT],
    ...(k ? [I64_ADD] : []),
  ]),
  ...[I32_WRAP_I64, I32_STORE16, 1, 0],
  ...[GET, BASE, I32_CONST, ...leb(HASH_BYTES), I32_ADD, SET, BASE],
  ...[GET, OUT, I32_CONST, 2, I32_ADD, SET, OUT],
  ...[BR, 0, END, END, END],
];

// nearest(probes, k, base, count, bounds): for each of the k probes at probes, probes + 48, …, lowers the
// u32 bound at bounds, bounds + 4, … to each entry's distance below it. One pass over the entries serves
// every probe, so the index is read from memory once.
const N_PROBES = 0;
const N_K = 1;
const N_BASE = 2;
const N_COUNT = 3;
const N_BOUNDS = 4;
const N_END = 5;
const N_PROBE = 6;
const N_BOUND_AT = 7;
const N_BOUNDS_END = 8;
const N_D = 9;
const N_BOUND = 10;
const nearestBody = [
  ...[2, 4, I32, 2, I64],
  ...[GET, N_BASE, GET, N_COUNT, I32_CONST, ...leb(HASH_BYTES), I32_MUL, I32_ADD, SET, N_END],
  ...[GET, N_BOUNDS, GET, N_K, I32_CONST, 4, I32_MUL, I32_ADD, SET, N_BOUNDS_END],
  ...[BLOCK, VOID, LOOP, VOID, GET, N_BASE, GET, N_END, I32_GE_U, BR_IF, 1],
  ...[GET, N_PROBES, SET, N_PROBE, GET, N_BOUNDS, SET, N_BOUND_AT],
  ...[BLOCK, VOID, LOOP, VOID, GET, N_BOUND_AT, GET, N_BOUNDS_END, I32_GE_U, BR_IF, 1],
  ...[GET, N_BOUND_AT, I32_LOAD, 2, 0, I64_EXTEND_I32_U, SET, N_BOUND, BLOCK, VOID],
  ...[0, 1, 2, 3, 4, 5].flatMap((k) => [
    ...(k ? [GET, N_D] : []),
    ...[GET, N_BASE, I64_LOAD, 3, 8 * k, GET, N_PROBE, I64_LOAD, 3, 8 * k, I64_XOR, I64_POPCNT],
    ...(k ? [I64_ADD] : []),
    ...[TEE, N_D, GET, N_BOUND, I64_GE_U, BR_IF, 0],
  ]),
  ...[GET, N_BOUND_AT, GET, N_D, I32_WRAP_I64, I32_STORE, 2, 0, END],
  ...[GET, N_PROBE, I32_CONST, ...leb(HASH_BYTES), I32_ADD, SET, N_PROBE],
  ...[GET, N_BOUND_AT, I32_CONST, 4, I32_ADD, SET, N_BOUND_AT, BR, 0, END, END],
  ...[GET, N_BASE, I32_CONST, ...leb(HASH_BYTES), I32_ADD, SET, N_BASE],
  ...[BR, 0, END, END, END],
];

const FOUR_I32 = [4, I32, I32, I32, I32];
const MODULE = new Uint8Array([
  ...[0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00],
  ...section(1, [
    [0x60, ...FOUR_I32, 0],
    [0x60, 5, I32, I32, I32, I32, I32, 0],
  ]),
  ...section(2, [[...name('m'), ...name('mem'), 0x02, 0x00, 0x01]]),
  ...section(3, [[0], [1]]),
  ...section(7, [
    [...name('distances'), 0x00, 0],
    [...name('nearest'), 0x00, 1],
  ]),
  ...section(10, [sized(distancesBody), sized(nearestBody)]),
]);

interface KernelExports {
  distances(probe: number, base: number, count: number, out: number): void;
  nearest(probes: number, k: number, base: number, count: number, bounds: number): void;
}

let compiled: WebAssembly.Module | null | undefined;
/** Probes per pass over the index. */
const BATCH = 16;

function wasmTable(count: number): HashTable | null {
  if (compiled === undefined) {
    try {
      compiled = new WebAssembly.Module(MODULE);
    } catch {
      compiled = null;
    }
  }
  if (!compiled) return null;
  // Probes and their bounds first, then the hashes, then the distances.
  const boundsAt = BATCH * HASH_BYTES;
  const base = boundsAt + BATCH * 4;
  const outAt = base + count * HASH_BYTES;
  try {
    const memory = new WebAssembly.Memory({ initial: Math.max(1, Math.ceil((outAt + count * 2) / 65536)) });
    const kernel = new WebAssembly.Instance(compiled, { m: { mem: memory } }).exports as unknown as KernelExports;
    const probeWords = new Uint32Array(memory.buffer, 0, BATCH * HASH_WORDS);
    const bounds = new Uint32Array(memory.buffer, boundsAt, BATCH);
    const out = new Uint16Array(memory.buffer, outAt, count);
    return {
      kind: 'wasm',
      count,
      words: new Uint32Array(memory.buffer, base, count * HASH_WORDS),
      distances(probe) {
        probeWords.set(probe.subarray(0, HASH_WORDS));
        kernel.distances(0, base, count, outAt);
        return out;
      },
      nearest(probes, bound) {
        const found = new Int32Array(probes.length / HASH_WORDS);
        for (let k = 0; k < found.length; k += BATCH) {
          const n = Math.min(BATCH, found.length - k);
          probeWords.set(probes.subarray(k * HASH_WORDS, (k + n) * HASH_WORDS));
          bounds.fill(bound, 0, n);
          kernel.nearest(0, n, base, count, boundsAt);
          found.set(bounds.subarray(0, n), k);
        }
        return found;
      },
    };
  } catch {
    return null;
  }
}
