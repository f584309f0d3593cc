// The four games' catalogues, each filled from its loopback fake, and moving
// the interface between the games.

import { startApp } from './harness.mjs';

/**
 * Starts the app with the Scryfall, YGOPRODeck, Pokémon and Lorcast fakes and fills every game's
 * catalogue. The fakes serve the cards' pictures themselves, or with `realPictureHosts` leave the
 * addresses on the services' own hosts (the host must then not fetch them: see `beforeOpen`, which
 * runs before the page first opens). The rest goes to `startApp`.
 */
export async function startAllGamesApp(name, { realPictureHosts = false, beforeOpen = async () => {}, ...options } = {}) {
  const fake = { realPictureHosts };
  const app = await startApp({ name, ...options, fakes: { scryfall: fake, ygoprodeck: fake, pokemon: fake, lorcast: fake } });
  await beforeOpen(app);
  await app.open();
  await app.syncMagic();
  for (const game of ['yugioh', 'pokemon', 'lorcana']) await app.invoke('sync_game', { game });
  return app;
}

/** Makes `game` the active game, in the host and in the page, and shows the interface again. */
export async function switchGame(app, game) {
  await app.invoke('set_active_game', { game });
  await app.page.evaluate((g) => localStorage.setItem('tq_active_game', g), game);
  await app.page.reload();
  await app.page.locator('nav[aria-label=Main]').waitFor();
}
