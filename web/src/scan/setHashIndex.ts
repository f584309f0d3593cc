// The picture-hash index of every printing of one set. Hashes are made once
// per printing, from its small picture, and kept by the host; a second visit
// reads stored hashes only.

import { useEffect, useState } from 'react';
import { assetUrl, inShell } from '../host/bridge';
import { cacheImage, cardHashesGet, cardHashesPut, searchCards } from '../host/commands';
import type { Card, CardHashDto } from '../host/types';
import {
  decodeHashes,
  encodeHashes,
  hashPicture,
  hashRecipe,
  isBlankHash,
  type Hash,
  type HashIndexEntry,
} from './cardHash';

export interface SetHashIndex {
  index: HashIndexEntry[];
  done: number;
  total: number;
  cached: number;
  missing: number;
  ready: boolean;
  error: string | null;
}

export const emptySetHashIndex = (): SetHashIndex => ({
  index: [],
  done: 0,
  total: 0,
  cached: 0,
  missing: 0,
  ready: false,
  error: null,
});

export const SET_PAGE = 200;
export const SET_MAX_PRINTINGS = 20000;
export const HASH_PUT_BATCH = 25;
export const NO_IMAGES_ERROR = 'no card images available for this set — matching will fall back to reading the name';
const PROGRESS_STEP = 5;

export async function readSetPrintings(setCode: string): Promise<Card[]> {
  const cards: Card[] = [];
  for (let offset = 0; ; offset += SET_PAGE) {
    const page = (await searchCards({ set_code: setCode, limit: SET_PAGE, offset })).cards;
    cards.push(...page);
    if (page.length < SET_PAGE || cards.length > SET_MAX_PRINTINGS) return cards;
  }
}

/** Loads a picture without credentials; null when it can't be loaded. */
export function loadPicture(url: string): Promise<HTMLImageElement | null> {
  return new Promise((resolve) => {
    const img = new Image();
    img.crossOrigin = 'anonymous';
    img.onload = () => resolve(img);
    img.onerror = () => resolve(null);
    img.src = url;
  });
}

/** The three hashes of a picture, or null when it can't be read (a tainted or empty picture). */
function readableHashes(img: HTMLImageElement): Hash[] | null {
  try {
    const hashes = hashPicture(img);
    // An unreadable picture hashes to zeros; matching against it would only mislead.
    return hashes.every(isBlankHash) ? null : hashes;
  } catch {
    return null;
  }
}

export interface BuildHooks {
  publish(state: SetHashIndex): void;
  /** True once the build is superseded: it then stops without publishing. */
  stale(): boolean;
  /** Loads and hashes one picture; null when it can't be had. The default draws it on canvases. */
  hashUrl?: (url: string) => Promise<Hash[] | null>;
}

/**
 * The hashes the host keeps for these printings under `recipe`; a failed read counts as none stored. A text that
 * can't be decoded, or holds no whole hash, is left out, so that printing is hashed afresh and overwritten.
 */
export async function readStoredHashes(recipe: string, ids: string[]): Promise<Map<string, Hash[]>> {
  const stored = new Map<string, Hash[]>();
  const rows = await cardHashesGet(recipe, ids).catch(() => [] as CardHashDto[]);
  for (const row of rows) {
    try {
      const hashes = decodeHashes(row.hashes);
      if (hashes.length > 0) stored.set(row.scryfall_id, hashes);
    } catch {
      // hashed again
    }
  }
  return stored;
}

/** Loads and hashes one picture; null when it can't be loaded or read. */
export async function hashUrl(url: string): Promise<Hash[] | null> {
  const img = await loadPicture(url);
  return img ? readableHashes(img) : null;
}

export async function buildSetHashIndex(setCode: string | null | undefined, hooks: BuildHooks): Promise<void> {
  const { publish, stale } = hooks;
  const hashOf = hooks.hashUrl ?? hashUrl;
  if (!setCode) {
    publish(emptySetHashIndex());
    return;
  }
  const shell = inShell();
  const recipe = hashRecipe('small');
  let printings: Card[];
  try {
    printings = await readSetPrintings(setCode);
  } catch (err) {
    if (!stale()) publish({ ...emptySetHashIndex(), ready: true, error: message(err) });
    return;
  }
  if (stale()) return;
  const total = printings.length;
  publish({ ...emptySetHashIndex(), total });

  const stored =
    shell && total > 0
      ? await readStoredHashes(
          recipe,
          printings.map((c) => c.scryfall_id),
        )
      : new Map<string, Hash[]>();
  if (stale()) return;

  const index: HashIndexEntry[] = [];
  let cached = 0;
  let missing = 0;
  let waiting: CardHashDto[] = [];
  let handled = 0;
  const flush = async () => {
    const batch = waiting;
    waiting = [];
    if (!shell || batch.length === 0) return;
    try {
      await cardHashesPut(recipe, batch);
    } catch {
      /* dropped: the next visit hashes them again */
    }
  };
  const progress = (done: number) => publish({ index: [], done, total, cached, missing, ready: false, error: null });

  for (let i = 0; i < total; i++) {
    if (stale()) return;
    const card = printings[i];
    const hashes = stored.get(card.scryfall_id);
    if (hashes) {
      for (const hash of hashes) index.push({ card, hash });
      cached++;
      progress(i + 1);
      continue;
    }
    let url: string | null = null;
    if (shell) {
      try {
        url = assetUrl(await cacheImage(card.scryfall_id, 'small'));
      } catch {
        url = null;
      }
      if (stale()) return;
    }
    let made = null as Hash[] | null;
    const sources = [url, card.image_small].filter((u, k, all): u is string => !!u && all.indexOf(u) === k);
    for (const source of sources) {
      made = await hashOf(source);
      if (stale()) return;
      if (made) break;
    }
    if (!made) {
      missing++;
    } else {
      for (const hash of made) index.push({ card, hash });
      waiting.push({ scryfall_id: card.scryfall_id, hashes: encodeHashes(made) });
    }
    if (waiting.length >= HASH_PUT_BATCH) {
      await flush();
      if (stale()) return;
    }
    handled++;
    if (handled % PROGRESS_STEP === 0 || i === total - 1) progress(i + 1);
  }
  await flush();
  if (stale()) return;
  publish({
    index,
    done: total,
    total,
    cached,
    missing,
    ready: true,
    error: index.length === 0 ? NO_IMAGES_ERROR : null,
  });
}

function message(err: unknown): string {
  if (err instanceof Error) return err.message;
  return typeof err === 'string' ? err : String(err);
}

export function useSetHashIndex(setCode: string | null | undefined): SetHashIndex {
  const [state, setState] = useState<SetHashIndex>(emptySetHashIndex);
  useEffect(() => {
    let gone = false;
    void buildSetHashIndex(setCode, { publish: setState, stale: () => gone });
    return () => {
      gone = true;
    };
  }, [setCode]);
  return state;
}
