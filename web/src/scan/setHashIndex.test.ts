// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { installFakeHost, type FakeHost } from '../test/fakeHost';
import type { Card, CardHashDto } from '../host/types';
import { HASH_BITS, decodeHashes, encodeHashes, type Hash } from './cardHash';
import { NO_IMAGES_ERROR, buildSetHashIndex, type SetHashIndex } from './setHashIndex';
import { testCard } from './testCards';

const RECIPE = 'dhash16c8/0,0.03,0.06/small';
const printings = (n: number): Card[] =>
  Array.from({ length: n }, (_, i) => ({ ...testCard(`p${i}`), image_small: `https://img.test/p${i}.jpg` }));

/** Three distinct hashes made from the picture's address. */
function hashesOf(url: string): Hash[] {
  const seed = [...url].reduce((s, c) => (s * 31 + c.charCodeAt(0)) >>> 0, 7);
  return [0, 1, 2].map((k) => Uint8Array.from({ length: HASH_BITS }, (_, i) => ((seed >> ((i + k) % 29)) & 1) as 0 | 1));
}

let host: FakeHost;
afterEach(() => host?.remove());

function setHost(cards: Card[], stored: CardHashDto[] = [], extra: Record<string, (a: Record<string, unknown>) => unknown> = {}) {
  host = installFakeHost({
    search_cards: (args) => {
      const q = args.query as { set_code: string; limit: number; offset: number };
      return { cards: cards.slice(q.offset, q.offset + q.limit), total: cards.length, total_capped: false };
    },
    card_hashes_get: () => stored,
    cache_image: (args) => `/cache/small/${args.scryfallId as string}.jpg`,
    card_hashes_put: (args) => (args.entries as unknown[]).length,
    ...extra,
  });
}

async function build(setCode: string | null, hashUrl: (url: string) => Promise<Hash[] | null> = async (url) => hashesOf(url)) {
  const states: SetHashIndex[] = [];
  await buildSetHashIndex(setCode, { publish: (s) => states.push(s), stale: () => false, hashUrl });
  return states;
}
const calls = (cmd: string) => host.calls.filter((c) => c.cmd === cmd);

describe('set hash index', () => {
  it('hashes 60 unstored printings and stores them in batches of 25, 25 and 10, each 144 bytes', async () => {
    setHost(printings(60));
    const states = await build('tst');
    const last = states.at(-1)!;
    expect(last).toMatchObject({ done: 60, total: 60, cached: 0, missing: 0, ready: true, error: null });
    expect(last.index).toHaveLength(180);
    const puts = calls('card_hashes_put');
    expect(puts.map((c) => (c.args.entries as CardHashDto[]).length)).toEqual([25, 25, 10]);
    expect(puts.every((c) => c.args.recipe === RECIPE)).toBe(true);
    for (const e of puts.flatMap((c) => c.args.entries as CardHashDto[])) expect(atob(e.hashes)).toHaveLength(144);
    // Pictures come from the host's cache through asset addresses.
    expect(calls('cache_image')[0].args).toEqual({ scryfallId: 'p0', size: 'small' });
    expect(last.index[0].hash).toEqual(hashesOf('/asset/%2Fcache%2Fsmall%2Fp0.jpg')[0]);
    // Progress: the total first, then every 5th printing; the index only on the last state.
    expect(states[0]).toMatchObject({ total: 60, done: 0, ready: false });
    expect(states.slice(1, 4).map((s) => s.done)).toEqual([5, 10, 15]);
    expect(states.slice(0, -1).every((s) => s.index.length === 0)).toBe(true);
  });

  it('reads the set 200 at a time: 250 printings take two pages', async () => {
    setHost(printings(250), printings(250).map((c) => ({ scryfall_id: c.scryfall_id, hashes: encodeHashes(hashesOf(c.scryfall_id)) })));
    const last = (await build('tst')).at(-1)!;
    expect(calls('search_cards').map((c) => (c.args.query as { offset: number }).offset)).toEqual([0, 200]);
    expect(calls('card_hashes_get')).toHaveLength(1);
    expect(last).toMatchObject({ cached: 250, total: 250, ready: true });
    expect(calls('cache_image')).toEqual([]);
    expect(calls('card_hashes_put')).toEqual([]);
  });

  it('re-hashes a printing whose stored text is unreadable or holds no hash, and overwrites it', async () => {
    const cards = printings(3);
    setHost(cards, [
      { scryfall_id: 'p0', hashes: encodeHashes(hashesOf('p0')) },
      { scryfall_id: 'p1', hashes: 'not base64!' },
      { scryfall_id: 'p2', hashes: btoa('short') },
    ]);
    const last = (await build('tst')).at(-1)!;
    expect(last).toMatchObject({ cached: 1, missing: 0, ready: true, error: null });
    expect(last.index).toHaveLength(9);
    const stored = calls('card_hashes_put').flatMap((c) => c.args.entries as CardHashDto[]);
    expect(stored.map((e) => e.scryfall_id)).toEqual(['p1', 'p2']);
    expect(decodeHashes(stored[0].hashes)).toHaveLength(3);
  });

  it('falls back to the card’s own address, and counts printings without a readable picture as missing', async () => {
    const cards = printings(3);
    cards[2].image_small = null;
    setHost(cards, [], { cache_image: () => { throw 'no picture'; } });
    // The first picture loads; the second can't be read (blank); the third has no address.
    const last = (await build('tst', async (url) => (url.endsWith('p0.jpg') ? hashesOf(url) : null))).at(-1)!;
    expect(last).toMatchObject({ missing: 2, ready: true });
    expect(last.index.map((e) => e.card.scryfall_id)).toEqual(['p0', 'p0', 'p0']);
    expect(calls('card_hashes_put').flatMap((c) => c.args.entries as CardHashDto[]).map((e) => e.scryfall_id)).toEqual(['p0']);
  });

  it('a set without pictures ends ready with the empty-index message; a failed read ends with its text', async () => {
    setHost(printings(2));
    expect((await build('tst', async () => null)).at(-1)).toMatchObject({ ready: true, error: NO_IMAGES_ERROR, missing: 2 });
    setHost([], [], { search_cards: () => { throw 'database error: gone'; } });
    expect(await build('tst')).toEqual([
      { index: [], done: 0, total: 0, cached: 0, missing: 0, ready: true, error: 'database error: gone' },
    ]);
  });

  it('without a set: the empty state, not ready, no error, no host call', async () => {
    setHost(printings(2));
    expect(await build(null)).toEqual([{ index: [], done: 0, total: 0, cached: 0, missing: 0, ready: false, error: null }]);
    expect(host.calls).toEqual([]);
  });

  it('a superseded build publishes nothing more', async () => {
    setHost(printings(10));
    const states: SetHashIndex[] = [];
    let stale = false;
    await buildSetHashIndex('tst', {
      publish: (s) => states.push(s),
      stale: () => stale,
      hashUrl: async (url) => {
        stale = url.includes('p3');
        return hashesOf(url);
      },
    });
    expect(states.map((s) => s.done)).toEqual([0]);
    expect(calls('card_hashes_put')).toEqual([]);
  });
});
