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
   * The least distance below `bound` (an integer from 1 to 385), else `bound`.
   * An entry is given up once its running count reaches the bound.
   */
  nearest(probe: Uint32Array, bound: number): number;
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
    nearest(probe, bound) {
      for (let at = 0, end = count * HASH_WORDS; at < end; at += HASH_WORDS) {
        let d = 0;
        for (let w = 0; w < HASH_WORDS && d < bound; w++) d += popcount(words[at + w] ^ probe[w]);
        if (d < bound) bound = d;
      }
      return bound;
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
const I64_LOAD = 0x29;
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

// Both functions take (probe, base, count, …) as byte addresses and an entry
// count. Locals 4–9 hold the probe's six 64-bit words, local 10 the end address.
const PROBE = 0;
const BASE = 1;
const COUNT = 2;
const Q = 4;
const END_AT = 10;
const prologue = [
  ...[0, 1, 2, 3, 4, 5].flatMap((k) => [GET, PROBE, I64_LOAD, 3, 8 * k, SET, Q + k]),
  ...[GET, BASE, GET, COUNT, I32_CONST, ...leb(HASH_BYTES), I32_MUL, I32_ADD, SET, END_AT],
];
/** Pushes popcount(entry word k ^ probe word k). */
const wordDistance = (k: number) => [GET, BASE, I64_LOAD, 3, 8 * k, GET, Q + k, I64_XOR, I64_POPCNT];
const nextEntry = [GET, BASE, I32_CONST, ...leb(HASH_BYTES), I32_ADD, SET, BASE];
const exitAtEnd = (depth: number) => [GET, BASE, GET, END_AT, I32_GE_U, BR_IF, depth];

// distances(probe, base, count, out): stores each entry's distance as a u16 at out, out + 2, …
const OUT = 3;
const distancesBody = [
  ...[2, 6, I64, 1, I32],
  ...prologue,
  ...[BLOCK, VOID, LOOP, VOID, ...exitAtEnd(1), GET, OUT],
  ...[0, 1, 2, 3, 4, 5].flatMap((k) => [...wordDistance(k), ...(k ? [I64_ADD] : [])]),
  ...[I32_WRAP_I64, I32_STORE16, 1, 0],
  ...nextEntry,
  ...[GET, OUT, I32_CONST, 2, I32_ADD, SET, OUT],
  ...[BR, 0, END, END, END],
];

// nearest(probe, base, count, bound) → the least distance below bound, else bound.
const BOUND_IN = 3;
const D = 11;
const BOUND = 12;
const nearestBody = [
  ...[3, 6, I64, 1, I32, 2, I64],
  ...prologue,
  ...[GET, BOUND_IN, I64_EXTEND_I32_U, SET, BOUND],
  ...[BLOCK, VOID, LOOP, VOID, ...exitAtEnd(1), BLOCK, VOID],
  ...[0, 1, 2, 3, 4, 5].flatMap((k) => [
    ...(k ? [GET, D] : []),
    ...wordDistance(k),
    ...(k ? [I64_ADD] : []),
    ...[TEE, D, GET, BOUND, I64_GE_U, BR_IF, 0],
  ]),
  ...[GET, D, SET, BOUND, END],
  ...nextEntry,
  ...[BR, 0, END, END, GET, BOUND, I32_WRAP_I64, END],
];

const FOUR_I32 = [4, I32, I32, I32, I32];
const MODULE = new Uint8Array([
  ...[0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00],
  ...section(1, [
    [0x60, ...FOUR_I32, 0],
    [0x60, ...FOUR_I32, 1, I32],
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
  nearest(probe: number, base: number, count: number, bound: number): number;
}

let compiled: WebAssembly.Module | null | undefined;

function wasmTable(count: number): HashTable | null {
  if (compiled === undefined) {
    try {
      compiled = new WebAssembly.Module(MODULE);
    } catch {
      compiled = null;
    }
  }
  if (!compiled) return null;
  // The probe at 0, the hashes from 64, then the distances.
  const base = 64;
  const outAt = base + count * HASH_BYTES;
  try {
    const memory = new WebAssembly.Memory({ initial: Math.max(1, Math.ceil((outAt + count * 2) / 65536)) });
    const kernel = new WebAssembly.Instance(compiled, { m: { mem: memory } }).exports as unknown as KernelExports;
    const probeWords = new Uint32Array(memory.buffer, 0, HASH_WORDS);
    const out = new Uint16Array(memory.buffer, outAt, count);
    return {
      kind: 'wasm',
      count,
      words: new Uint32Array(memory.buffer, base, count * HASH_WORDS),
      distances(probe) {
        probeWords.set(probe);
        kernel.distances(0, base, count, outAt);
        return out;
      },
      nearest(probe, bound) {
        probeWords.set(probe);
        return kernel.nearest(0, base, count, bound);
      },
    };
  } catch {
    return null;
  }
}
