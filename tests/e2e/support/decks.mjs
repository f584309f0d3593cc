// Deck helpers shared by the deck page tests: toasts, the host's rows of a
// deck, and decks built straight through the host from the Scryfall sample.

import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { sharedData, waitUntil } from './harness.mjs';

/** Waits for a toast holding `text` on `page`. */
export function waitForToast(page, text) {
  return waitUntil(async () => (await page.locator('[data-tone]').allTextContents()).some((t) => t.includes(text)), {
    what: `toast “${text}”`,
  });
}

/** The host's rows of a deck as "board name ×n", sorted. */
export async function hostRows(app, deckId) {
  const deck = await app.invoke('get_deck', { deckId });
  return deck.entries.map((e) => `${e.category} ${e.card.name} ×${e.quantity}`).sort();
}

let sample;
/** The printings of `name` in the Scryfall sample the fake serves. */
export async function samplePrintings(name) {
  sample ??= JSON.parse(await readFile(path.join(sharedData, 'scryfall/default_cards_sample.json'), 'utf8'));
  return sample.filter((c) => c.name === name);
}

/**
 * Makes a deck through the host: `rows` are [name, quantity, board?, pick?], where `pick` chooses the
 * printing among the sample's (the first by default). Answers the deck's id.
 */
export async function buildDeck(app, { name, format = 'commander', rows }) {
  const deck = await app.invoke('create_deck', { deck: { name, format } });
  for (const [card, quantity, category = 'mainboard', pick = (p) => p[0]] of rows) {
    const printing = pick(await samplePrintings(card));
    if (!printing) throw new Error(`${card} is not in the sample`);
    await app.invoke('set_deck_card', { entry: { deck_id: deck.id, scryfall_id: printing.id, category, quantity } });
  }
  return deck.id;
}
