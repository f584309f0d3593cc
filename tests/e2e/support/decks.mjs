// Shared set-up of the deck page tests: the host with the Magic catalogue from
// the Scryfall fake, and decks and collections written through host commands.

import { startApp } from './harness.mjs';

/** Starts the app, fills the Magic catalogue and waits for the main navigation. */
export async function startMagicApp(name) {
  const app = await startApp({ name, fakes: { scryfall: {} } });
  await app.open();
  await app.syncMagic();
  await app.page.reload();
  await app.page.locator('nav[aria-label=Main]').waitFor();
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
