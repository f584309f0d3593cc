// The deck header's standing badge against the deck's validation, for decks of
// every game: a deck that fails on size, copies, colours or inks never reads
// "Legal" in the header while the Legality panel says "Not legal".

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createDeckWith } from './support/decks.mjs';
import { startAllGamesApp, switchGame } from './support/games.mjs';

let app;
let page;

before(async () => {
  app = await startAllGamesApp('deck-standing');
  page = app.page;
});

after(async () => {
  assert.deepEqual(app.pageErrors.map(String), []);
  await app.stop();
});

const DECKS = [
  {
    name: 'Kaheera off colour',
    game: 'mtg',
    format: 'commander',
    rows: [
      ['Kaheera, the Orphanguard', 1, 'commander'],
      ['Llanowar Elves', 1],
      ['Tithe Taker', 1],
      ['Thallid', 1],
      ['Boseiju, Who Endures', 1],
      ['Forest', 5],
      ['Dark Ritual', 1],
      ['Counterspell', 1],
    ],
    header: 'Not legal',
    shot: 'deck-standing-commander',
  },
  { name: 'Empty commander', game: 'mtg', format: 'commander', rows: [], header: 'Not legal' },
  {
    name: 'Short duel deck',
    game: 'yugioh',
    format: 'advanced',
    rows: [
      ['Blue-Eyes White Dragon', 3],
      ['Dark Magician', 3],
      ['Red-Eyes Black Dragon', 3],
      ['Aleister the Invoker', 3],
      ['Artifact Lancea', 3],
      ['Barrier Statue of the Abyss', 3],
      ['Barrier Statue of the Drought', 3],
      ['Gaia the Dragon Champion', 2],
    ],
    header: 'Not legal',
    shot: 'deck-standing-yugioh',
  },
  { name: 'Empty trainer deck', game: 'pokemon', format: 'standard', rows: [], header: 'Not legal' },
  {
    name: 'Three inks',
    game: 'lorcana',
    format: 'infinity',
    rows: [
      ['Koda - Talkative Cub', 4],
      ['Wreck-It Ralph - Demolition Dude', 4],
      ['King Candy - Sovereign of Sugar', 4],
    ],
    header: 'Not legal',
  },
  { name: 'Kitchen table', game: 'yugioh', format: 'casual', rows: [['Dark Magician', 1]], header: 'Legal' },
];

test('the header badge follows the validation for decks of every game', async () => {
  let game = 'mtg';
  for (const deck of DECKS) {
    if (deck.game !== game) await switchGame(app, (game = deck.game));
    const deckId = await createDeckWith(app, deck);
    const { stats } = await app.invoke('get_deck', { deckId });
    assert.equal(stats.legality.is_legal, deck.header === 'Legal', `${deck.name}: ${stats.legality.messages.join(' ')}`);

    await page.goto(`${app.origin}/decks/${deckId}`);
    await page.getByRole('button', { name: deck.name, exact: true }).waitFor();
    const panel = page.getByTestId('deck-legality');
    await panel.getByText(deck.header === 'Legal' ? 'Legal' : 'Not legal', { exact: true }).waitFor();
    // The badge right after the format select of the header.
    const badge = page.getByRole('combobox', { name: 'Format' }).locator('xpath=following-sibling::span[1]');
    assert.equal((await badge.innerText()).trim(), deck.header, deck.name);
    if (deck.header !== 'Legal') {
      assert.equal(await badge.getAttribute('title'), stats.legality.messages.join('\n'), `${deck.name}: the badge names the findings`);
    }
    if (deck.shot) await app.screenshot(deck.shot, { phone: true });
  }
});
