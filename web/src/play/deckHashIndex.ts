// The picture-hash index of the deck chosen for remote play: several printings
// of each card, every hash pointing at the deck's own card record, so that
// whichever printing is held up, the card lands on the board as the deck has it.

import { useEffect, useState } from 'react';
import { assetUrl, errorText, inShell } from '../host/bridge';
import { cacheImage, cardHashesPut, deckPrintingVariants, getDeck } from '../host/commands';
import type { Card, CardHashDto } from '../host/types';
import { encodeHashes, hashRecipe, type Hash, type HashIndexEntry } from '../scan/cardHash';
import { hashUrl, readStoredHashes } from '../scan/setHashIndex';

export interface DeckHashIndex {
  index: HashIndexEntry[];
  done: number;
  total: number;
  missing: string[];
  printings: number;
  cached: number;
  ready: boolean;
  error: string | null;
}

export const emptyDeckHashIndex = (): DeckHashIndex => ({
  index: [],
  done: 0,
  total: 0,
  missing: [],
  printings: 0,
  cached: 0,
  ready: false,
  error: null,
});

export const NO_OFFLINE_IMAGES = 'no card images available offline';

export interface DeckIndexHooks {
  publish(state: DeckHashIndex): void;
  /** True once the run belongs to an earlier deck or the panel has gone. */
  stale(): boolean;
  /** Loads and hashes one picture; null when it can't be had. */
  hashUrl?: (url: string) => Promise<Hash[] | null>;
}

/** One card per oracle card (by printing id when the oracle id is empty), pictures only. */
export function distinctDeckCards(cards: readonly Card[]): Card[] {
  const seen = new Set<string>();
  const kept: Card[] = [];
  for (const card of cards) {
    if (!card.scryfall_id) continue;
    const key = card.oracle_id ? `o:${card.oracle_id}` : `p:${card.scryfall_id}`;
    if (seen.has(key)) continue;
    seen.add(key);
    kept.push(card);
  }
  return kept;
}

export async function buildDeckHashIndex(deckId: number | null, hooks: DeckIndexHooks): Promise<void> {
  const { publish, stale } = hooks;
  const hashOf = hooks.hashUrl ?? hashUrl;
  if (deckId === null) {
    publish(emptyDeckHashIndex());
    return;
  }
  try {
    const deck = await getDeck(deckId);
    if (stale()) return;
    const cards = distinctDeckCards(deck.entries.map((e) => e.card));
    const total = cards.length;
    publish({ ...emptyDeckHashIndex(), total });

    const variants = await deckPrintingVariants(deckId).catch(() => []);
    if (stale()) return;
    const byOracle = new Map<string, string[]>();
    for (const v of variants) {
      const list = byOracle.get(v.oracle_id);
      if (list) list.push(v.scryfall_id);
      else byOracle.set(v.oracle_id, [v.scryfall_id]);
    }
    const printingsOf = cards.map((c) => {
      const group = c.oracle_id ? byOracle.get(c.oracle_id) : undefined;
      return group && group.length > 0 ? group : [c.scryfall_id];
    });

    const recipe = hashRecipe('small');
    const all = printingsOf.flat();
    const stored = all.length > 0 ? await readStoredHashes(recipe, all) : new Map<string, Hash[]>();
    if (stale()) return;

    const index: HashIndexEntry[] = [];
    const missing: string[] = [];
    let printings = 0;
    let cached = 0;
    const shell = inShell();
    for (let i = 0; i < total; i++) {
      const card = cards[i];
      const fresh: CardHashDto[] = [];
      let usable = 0;
      let fromStore = 0;
      for (const id of printingsOf[i]) {
        const known = stored.get(id);
        if (known) {
          for (const hash of known) index.push({ card, hash });
          usable++;
          fromStore++;
          continue;
        }
        let url: string | null = null;
        if (shell) url = await cacheImage(id, 'small').then(assetUrl, () => null);
        if (stale()) return;
        if (!url && id === card.scryfall_id) url = card.image_small;
        if (!url) continue;
        const hashes = await hashOf(url);
        if (stale()) return;
        if (!hashes) continue;
        for (const hash of hashes) index.push({ card, hash });
        fresh.push({ scryfall_id: id, hashes: encodeHashes(hashes) });
        usable++;
      }
      if (fresh.length > 0) {
        await cardHashesPut(recipe, fresh).catch(() => 0);
        if (stale()) return;
      }
      if (usable === 0) missing.push(card.name);
      printings += usable;
      cached += fromStore;
      publish({ index: [], done: i + 1, total, missing: [...missing], printings, cached, ready: false, error: null });
    }
    publish({
      index,
      done: total,
      total,
      missing,
      printings,
      cached,
      ready: true,
      error: index.length === 0 ? NO_OFFLINE_IMAGES : null,
    });
  } catch (err) {
    if (!stale()) publish({ ...emptyDeckHashIndex(), ready: true, error: errorText(err) });
  }
}

export function useDeckHashIndex(deckId: number | null): DeckHashIndex {
  const [state, setState] = useState<DeckHashIndex>(emptyDeckHashIndex);
  useEffect(() => {
    let gone = false;
    void buildDeckHashIndex(deckId, { publish: setState, stale: () => gone });
    return () => {
      gone = true;
    };
  }, [deckId]);
  return state;
}

/** The line under the deck choice that says what recognition will work against. */
export function deckIndexLine(
  deckId: number | null,
  s: DeckHashIndex,
): { text: string; note?: string; missingTitle?: string } | null {
  if (deckId === null)
    return {
      text: 'No deck selected — picture matching is off, so cards are recognized by reading their names instead. Pick a deck above to turn it on.',
      note: '(The deck list only shows decks for the game selected in the sidebar.)',
    };
  if (!s.ready) {
    if (s.total === 0) return null;
    let text = `preparing card recognition… ${s.done}/${s.total}`;
    if (s.printings > 0) text += ` · ${s.printings} printings`;
    if (s.cached > 0) text += ` · ${s.cached} from cache`;
    else if (s.printings > 0) text += ' · first time for this deck, so each printing is hashed once';
    return { text };
  }
  if (s.error) return { text: `picture matching unavailable (${s.error}) — falling back to reading card names` };
  if (s.index.length === 0) return null;
  let text = `recognizing against ${s.total - s.missing.length} of ${s.total} cards in this deck`;
  if (s.printings > s.total) text += ` (${s.printings} printings, so the copy you own is recognized whichever version it is)`;
  if (s.cached > 0) text += ` — ${s.cached} cached${s.cached === s.printings ? ', so no images needed re-hashing' : ''}`;
  if (s.missing.length === 0) return { text };
  return {
    text: `${text} — ${s.missing.length} have no image cached and won't be recognized (hover to list)`,
    missingTitle: s.missing.join('\n'),
  };
}
