// Deck helpers shared by the deck page tests: the host with the Magic catalogue
// from the Scryfall fake, toasts, the host's rows of a deck, and decks and
// collections written straight through host commands.

import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { containing, recordTexts, sharedData, startApp } from './harness.mjs';

// Each page's record of its toasts.
const toastRecords = new WeakMap();

/** Starts the app, fills the Magic catalogue and waits for the main navigation. */
export async function startMagicApp(name) {
  const app = await startApp({ name, fakes: { scryfall: {} } });
  await app.open();
  await app.syncMagic();
  await app.page.reload();
  await app.page.locator('nav[aria-label=Main]').waitFor();
  toastRecords.set(app.page, recordTexts(app.page, '[data-tone]'));
  return app;
}

/** The English printing of a card by its exact name. */
export async function printingOf(app, name) {
  const { cards } = await app.invoke('search_cards', { query: { text: name, limit: 50 } });
  const card = cards.find((c) => c.name === name);
  if (!card) throw new Error(`no printing of “${name}” in the catalogue`);
  return card;
}

/** Creates a deck from [name, quantity, board?] rows and returns its id. */
export async function createDeckWith(app, { name, format, rows }) {
  const deck = await app.invoke('create_deck', { deck: { name, format } });
  for (const [cardName, quantity, board = 'mainboard'] of rows) {
    const card = await printingOf(app, cardName);
    await app.invoke('set_deck_card', { entry: { deck_id: deck.id, scryfall_id: card.scryfall_id, category: board, quantity } });
  }
  return deck.id;
}

/** Adds copies of cards to the collection: [[name, quantity], …]. */
export async function collect(app, cards) {
  for (const [name, quantity] of cards) {
    await app.invoke('collect_card', { scryfallId: (await printingOf(app, name)).scryfall_id, quantity });
  }
}

/**
 * Waits for a toast holding `text` on `page`, read from the page's record of its toasts (kept from the
 * first wait on): a toast lasts a few seconds and, on a crowded machine, can come and go between two looks.
 */
export async function waitForToast(page, text) {
  if (!toastRecords.has(page)) toastRecords.set(page, recordTexts(page, '[data-tone]'));
  const toasts = await toastRecords.get(page);
  return toasts.take(containing(text));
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
