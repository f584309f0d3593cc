// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { installFakeHost, type FakeHost } from '../test/fakeHost';
import type { Card, CardHashDto, PrintingVariant } from '../host/types';
import { HASH_BITS, encodeHashes, type Hash } from '../scan/cardHash';
import { testCard } from '../scan/testCards';
import { NO_OFFLINE_IMAGES, buildDeckHashIndex, deckIndexLine, emptyDeckHashIndex, type DeckHashIndex } from './deckHashIndex';

const RECIPE = 'dhash16c8/0,0.03,0.06/small';

/** Three distinct hashes made from the picture's address. */
function hashesOf(url: string): Hash[] {
  const seed = [...url].reduce((s, c) => (s * 31 + c.charCodeAt(0)) >>> 0, 7);
  return [0, 1, 2].map((k) => Uint8Array.from({ length: HASH_BITS }, (_, i) => ((seed >> ((i + k) % 29)) & 1) as 0 | 1));
}

const card = (id: string, oracle: string, extra: Partial<Card> = {}): Card => ({
  ...testCard(id, oracle, `Card ${id}`),
  image_small: `https://img.test/${id}.jpg`,
  ...extra,
});
const entries = (cards: Card[]) => ({ deck: { id: 7 }, entries: cards.map((c, i) => ({ id: i, card: c, category: 'main', quantity: 1 })) });

let host: FakeHost;
afterEach(() => host?.remove());

function setHost(cards: Card[], variants: PrintingVariant[] | null, stored: CardHashDto[] = []) {
  host = installFakeHost({
    get_deck: () => entries(cards),
    deck_printing_variants: () => {
      if (!variants) throw 'variants unavailable';
      return variants;
    },
    card_hashes_get: () => stored,
    cache_image: (args) => `/cache/small/${args.scryfallId as string}.jpg`,
    card_hashes_put: (args) => (args.entries as unknown[]).length,
  });
}
const calls = (cmd: string) => host.calls.filter((c) => c.cmd === cmd);

async function build(deckId: number | null, hashUrl: (url: string) => Promise<Hash[] | null> = async (u) => hashesOf(u)) {
  const states: DeckHashIndex[] = [];
  await buildDeckHashIndex(deckId, { publish: (s) => states.push(s), stale: () => false, hashUrl });
  return states;
}

describe('deck hash index', () => {
  it('60 entries of 40 distinct cards give 40 cards; every printing points at the deck card', async () => {
    const distinct = Array.from({ length: 40 }, (_, i) => card(`d${i}`, `o${i}`));
    // Twenty more rows: other printings of the first twenty cards.
    const deck = [...distinct, ...distinct.slice(0, 20).map((c, i) => card(`x${i}`, c.oracle_id))];
    setHost(deck, [
      { oracle_id: 'o0', scryfall_id: 'd0' },
      { oracle_id: 'o0', scryfall_id: 'alt0' },
      { oracle_id: 'o1', scryfall_id: 'alt1' },
    ]);
    const states = await build(7);
    const last = states.at(-1)!;
    expect(last).toMatchObject({ total: 40, done: 40, printings: 41, cached: 0, missing: [], ready: true, error: null });
    expect(states[0]).toMatchObject({ total: 40, done: 0, ready: false });
    // The second printing of card 0 is hashed but counts as card 0 itself.
    const alt = hashesOf('/asset/%2Fcache%2Fsmall%2Falt0.jpg')[0];
    expect(last.index.find((e) => e.hash.every((b, i) => b === alt[i]))?.card.scryfall_id).toBe('d0');
    // Card 1's only variant replaces its own printing.
    expect(calls('cache_image').map((c) => c.args.scryfallId).slice(0, 4)).toEqual(['d0', 'alt0', 'alt1', 'd2']);
    // One store per card that had new hashes, under the recipe.
    const puts = calls('card_hashes_put');
    expect(puts).toHaveLength(40);
    expect(puts[0].args).toMatchObject({ recipe: RECIPE });
    expect((puts[0].args.entries as CardHashDto[]).map((e) => e.scryfall_id)).toEqual(['d0', 'alt0']);
    expect(calls('card_hashes_get')[0].args.ids).toHaveLength(41);
  });

  it('stored hashes are used without pictures; a broken stored text is hashed again', async () => {
    const deck = [card('a', 'oa'), card('b', 'ob')];
    setHost(deck, null, [
      { scryfall_id: 'a', hashes: encodeHashes(hashesOf('stored-a')) },
      { scryfall_id: 'b', hashes: '!!not base64' },
    ]);
    const last = (await build(7)).at(-1)!;
    expect(last).toMatchObject({ total: 2, printings: 2, cached: 1, ready: true, error: null });
    expect(last.index).toHaveLength(6);
    expect(calls('cache_image').map((c) => c.args.scryfallId)).toEqual(['b']);
    expect(deckIndexLine(7, last)!.text).toBe(
      'recognizing against 2 of 2 cards in this deck — 1 cached',
    );
  });

  it('a deck without usable pictures ends with the offline error; the card picture is a fallback for its own printing only', async () => {
    const deck = [card('a', 'oa'), card('b', '', { image_small: null }), card('c', 'oc')];
    setHost(deck, [{ oracle_id: 'oa', scryfall_id: 'a2' }]);
    host.on('cache_image', () => {
      throw 'offline';
    });
    const tried: string[] = [];
    const last = (
      await build(7, async (url) => {
        tried.push(url);
        return null;
      })
    ).at(-1)!;
    // Card a's own printing is not in its variant list, so only card c's picture address is tried.
    expect(tried).toEqual(['https://img.test/c.jpg']);
    expect(last).toMatchObject({ total: 3, done: 3, missing: ['Card a', 'Card b', 'Card c'], ready: true, error: NO_OFFLINE_IMAGES });
    expect(calls('card_hashes_put')).toHaveLength(0);
    expect(deckIndexLine(7, last)!.text).toBe(
      'picture matching unavailable (no card images available offline) — falling back to reading card names',
    );
  });

  it('a failing deck read ends the run with its message; no deck gives the empty state', async () => {
    host = installFakeHost({
      get_deck: () => {
        throw 'Deck not found';
      },
    });
    expect((await build(7)).at(-1)).toEqual({ ...emptyDeckHashIndex(), ready: true, error: 'Deck not found' });
    expect(await build(null)).toEqual([emptyDeckHashIndex()]);
  });

  it('a run overtaken by another deck stops without publishing', async () => {
    setHost([card('a', 'oa'), card('b', 'ob')], []);
    const states: DeckHashIndex[] = [];
    let stale = false;
    await buildDeckHashIndex(7, {
      publish: (s) => states.push(s),
      stale: () => stale,
      hashUrl: async (u) => {
        stale = true;
        return hashesOf(u);
      },
    });
    expect(states.map((s) => s.ready)).toEqual([false]);
    expect(calls('card_hashes_put')).toHaveLength(0);
  });
});

describe('deck line', () => {
  const state = (s: Partial<DeckHashIndex>): DeckHashIndex => ({ ...emptyDeckHashIndex(), ...s });
  const hashes = (n: number) => Array.from({ length: n }, () => ({ card: testCard('a'), hash: new Uint8Array(HASH_BITS) }));
  it.each([
    [7, state({ total: 40, done: 3 }), 'preparing card recognition… 3/40'],
    [7, state({ total: 40, done: 3, printings: 9 }), 'preparing card recognition… 3/40 · 9 printings · first time for this deck, so each printing is hashed once'],
    [7, state({ total: 40, done: 3, printings: 9, cached: 4 }), 'preparing card recognition… 3/40 · 9 printings · 4 from cache'],
    [
      7,
      state({ ready: true, total: 40, printings: 120, cached: 120, index: hashes(3) }),
      'recognizing against 40 of 40 cards in this deck (120 printings, so the copy you own is recognized whichever version it is) — 120 cached, so no images needed re-hashing',
    ],
    [
      7,
      state({ ready: true, total: 3, printings: 2, missing: ['X'], index: hashes(3) }),
      "recognizing against 2 of 3 cards in this deck — 1 have no image cached and won't be recognized (hover to list)",
    ],
    [7, state({}), null],
  ])('%#', (deckId, s, text) => expect(deckIndexLine(deckId, s)?.text ?? null).toBe(text));

  it('without a deck it explains that names are read instead; missing names are listed one per line', () => {
    expect(deckIndexLine(null, emptyDeckHashIndex())).toEqual({
      text: 'No deck selected — picture matching is off, so cards are recognized by reading their names instead. Pick a deck above to turn it on.',
      note: '(The deck list only shows decks for the game selected in the sidebar.)',
    });
    expect(deckIndexLine(7, state({ ready: true, total: 3, printings: 1, missing: ['X', 'Y'], index: hashes(3) }))?.missingTitle).toBe('X\nY');
  });
});
