// Play between two real hosts on 127.0.0.1: two data folders, two
// `corvalunde --headless`, two browser pages. One hosts a room over the local
// network, the other joins it by its code; they move a card, chat, leave, and
// record the game, which then shows on the match history page. Also the play
// page's own log, the life counter and the record dialog.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { containing, startApp, waitUntil } from './support/harness.mjs';

// Both hosts listen and find "their network address" on loopback only.
const LAN = { CORVALUNDE_LAN_LISTEN_ADDRESS: '127.0.0.1', CORVALUNDE_LAN_PROBE_ADDRESS: '127.0.0.1' };

let avery; // hosts the room
let blake; // joins it
let averyDeck;
// Each window's toasts as they appeared: one lasts 3.2 s, and on a crowded machine it can come and go before the test
// looks.
let toasts;

async function ready(app) {
  await app.open();
  await app.syncMagic();
  await app.page.reload();
  await app.page.locator('nav[aria-label=Main]').waitFor({ timeout: 60000 });
}

before(async () => {
  [avery, blake] = await Promise.all([
    startApp({ name: 'play-avery', fakes: { scryfall: {} }, env: LAN }),
    startApp({ name: 'play-blake', fakes: { scryfall: {} }, env: LAN }),
  ]);
  await Promise.all([ready(avery), ready(blake)]);
  toasts = new Map([
    [avery, await avery.recordTexts('[data-tone]')],
    [blake, await blake.recordTexts('[data-tone]')],
  ]);
  averyDeck = await avery.invoke('create_deck', { deck: { name: 'Lotus Storm', format: 'vintage' } });
  await blake.invoke('create_deck', { deck: { name: 'Snake Tribal', format: 'commander' } });
});

after(async () => {
  for (const app of [avery, blake]) {
    if (!app) continue;
    assert.deepEqual(app.pageErrors.map(String), []);
    await app.stop();
  }
});

// Screenshots with the pointer parked, so no hover preview covers the page.
async function shot(app, name) {
  await app.page.mouse.move(1, 899);
  await app.screenshot(name, { phone: true });
}

const toast = (app, text) => toasts.get(app).take(containing(text));
const layer = (app) => app.page.getByRole('dialog', { name: 'Remote play' });
const badge = (app, text) => layer(app).getByTestId('session-status').getByText(text, { exact: true });

async function openRemote(app, name, deckName) {
  await app.page.getByRole('link', { name: 'Play' }).click();
  await app.page.getByRole('heading', { name: 'Play', exact: true }).waitFor();
  await app.page.getByRole('button', { name: 'Remote play' }).click();
  const l = layer(app);
  await l.getByRole('textbox', { name: 'Your name' }).fill(name);
  await l.getByRole('option', { name: deckName }).waitFor({ state: 'attached' });
  await l.getByRole('combobox', { name: 'Your deck' }).selectOption({ label: deckName });
  // The internet is the first choice; this game is played on the local network.
  assert.equal(await l.getByRole('radio', { name: 'Internet' }).getAttribute('aria-checked'), 'true');
  await l.getByRole('radio', { name: 'Same network' }).click();
  assert.equal(await l.getByRole('radio', { name: 'Same network' }).getAttribute('aria-checked'), 'true');
}

test('two hosts play a short game over the local network and record it', async () => {
  await openRemote(avery, 'Avery', 'Lotus Storm');
  await shot(avery, 'remote-play-lobby');
  await layer(avery).getByRole('button', { name: 'Host game' }).click();
  const codeBox = layer(avery).getByTestId('room-code');
  await codeBox.waitFor();
  const code = (await codeBox.textContent()).trim();
  assert.match(code, /^[A-Z0-9]{5}-[A-Z0-9]{5}$/);
  await toast(avery, `Hosting — share code ${code}`);
  await layer(avery).getByText(/sudo ufw allow \d+\/tcp/).waitFor();
  await shot(avery, 'remote-play-hosting');

  await openRemote(blake, 'Blake', 'Snake Tribal');
  await layer(blake).getByRole('textbox', { name: 'Room code' }).fill(code.toLowerCase());
  await layer(blake).getByRole('button', { name: 'Join game' }).click();
  await badge(avery, 'Connected').waitFor();
  await badge(blake, 'Connected').waitFor();
  await layer(blake).getByText('Avery', { exact: true }).first().waitFor();
  await layer(avery).getByText('Snake Tribal').first().waitFor();

  // Avery lays a card face up and one face down; Blake sees the first, and only a back for the second.
  const addCard = async (name, faceDown) => {
    await layer(avery).getByRole('button', { name: '+ Add card' }).click();
    const dialog = avery.page.getByRole('dialog', { name: 'Add a card' });
    await dialog.getByRole('checkbox').setChecked(faceDown);
    await dialog.getByRole('textbox', { name: 'Search cards' }).fill(name);
    await dialog.getByRole('button', { name: new RegExp(`^${name}`) }).first().click();
    await dialog.getByRole('button', { name: 'Close dialog' }).click();
  };
  await addCard('Black Lotus', false);
  await addCard('Time Walk', true);
  const opponent = layer(blake).getByRole('region', { name: "Opponent's board" });
  await opponent.getByTitle('Black Lotus', { exact: true }).waitFor();
  await opponent.getByTitle('Face-down card').first().waitFor();
  assert.equal(await opponent.getByText('Time Walk').count(), 0);

  // Avery taps the Lotus and drags it to the graveyard.
  const lotus = layer(avery).locator('[data-testid=own-card]', { has: avery.page.getByAltText('Black Lotus') });
  await lotus.click();
  await opponent.getByTitle('Black Lotus (tapped)').waitFor();
  await shot(avery, 'remote-play-board');
  const graveyard = layer(avery).locator('[data-zone=graveyard]');
  await graveyard.scrollIntoViewIfNeeded();
  await lotus.dragTo(graveyard);
  await layer(avery).getByText('Graveyard (1)').waitFor();
  await waitUntil(async () => /GY\s*1(?!\d)/.test(await opponent.textContent()), { what: 'the graveyard count on the peer' });
  assert.equal(await opponent.getByTitle('Black Lotus', { exact: true }).count(), 0);

  // Chat both ways.
  const chat = layer(avery).getByRole('textbox', { name: 'Chat message' });
  await chat.fill('Good luck, have fun');
  await chat.press('Enter');
  await layer(blake).getByRole('log').getByText('Good luck, have fun').waitFor();
  await layer(blake).getByRole('button', { name: 'Good game' }).click();
  await layer(avery).getByRole('log').getByText('Good game').waitFor();
  await shot(blake, 'remote-play-guest');

  // Blake leaves: Blake records a loss; Avery's board stays through the drop, then Avery records a win.
  await layer(blake).getByTestId('session-status').getByRole('button', { name: 'Leave' }).click();
  const blakePrompt = blake.page.getByRole('dialog', { name: 'Record this game?' });
  await blakePrompt.getByText(/^You played Avery \(Lotus Storm\)/).waitFor();
  await shot(blake, 'remote-play-record');
  await blakePrompt.getByRole('button', { name: 'Lost' }).click();
  await toast(blake, 'Match recorded');

  await badge(avery, 'Disconnected').waitFor();
  await layer(avery).getByRole('log').getByText('Peer left: left the session').waitFor();
  assert.equal(await layer(avery).getByText('Graveyard (1)').count(), 1, 'the board keeps its cards while disconnected');
  await shot(avery, 'remote-play-disconnected');
  await layer(avery).getByRole('button', { name: 'End session' }).click();
  const averyPrompt = avery.page.getByRole('dialog', { name: 'Record this game?' });
  await averyPrompt.getByText('The connection dropped at least once — this will be noted on the match.').waitFor();
  await averyPrompt.getByRole('button', { name: 'Won' }).click();
  await toast(avery, 'Match recorded');

  // The overlay's own Leave closes it; the match history shows the game.
  await layer(blake).getByRole('button', { name: 'Leave', exact: true }).last().click();
  await blake.page.getByRole('alertdialog', { name: 'Leave remote play?' }).getByRole('button', { name: 'Leave' }).click();
  await layer(blake).waitFor({ state: 'detached' });
  await blake.page.getByRole('link', { name: 'Matches' }).click();
  const entry = blake.page.getByTestId('match').first();
  await entry.waitFor();
  const text = await entry.textContent();
  assert.match(text, /loss/i);
  assert.match(text, /Snake Tribal/);
  assert.match(text, /vs Lotus Storm/);
  assert.match(text, /remote/);
  const [match] = await blake.invoke('list_matches');
  assert.equal(match.opponent, 'Avery');
  assert.equal(match.remote, true);
  await shot(blake, 'matches');

  const [averyMatch] = await avery.invoke('list_matches');
  assert.deepEqual(
    [averyMatch.result, averyMatch.deck_id, averyMatch.opponent, averyMatch.opponent_archetype, averyMatch.connection_issues],
    ['win', averyDeck.id, 'Blake', 'Snake Tribal', true],
  );
});

test('the play log: log a game, see the record and the best deck, keep score in the life counter', async () => {
  const page = avery.page;
  await page.getByRole('button', { name: 'Leave', exact: true }).last().click();
  await page.getByRole('alertdialog', { name: 'Leave remote play?' }).getByRole('button', { name: 'Leave' }).click();
  await layer(avery).waitFor({ state: 'detached' });
  // The remote game just recorded counts in the play log too.
  await page.getByText('Deck records').waitFor();

  for (const [result, opponents] of [
    ['win', 'Sam, Jordan'],
    ['win', ''],
    ['loss', 'Alex'],
  ]) {
    await page.getByRole('button', { name: 'Log game' }).click();
    const dialog = page.getByRole('dialog', { name: 'Log a game' });
    await dialog.locator('select').nth(1).selectOption(result);
    await dialog.getByPlaceholder('e.g. Alex, Sam, Jordan').fill(opponents);
    await dialog.getByRole('button', { name: 'Log game' }).click();
    await dialog.waitFor({ state: 'detached' });
  }
  await page.getByRole('img', { name: /^Win rate 75%, 95% confidence range \d+–\d+%, from 4 matches$/ }).first().waitFor();
  await page.getByText('vs Sam, Jordan').waitFor();
  await shot(avery, 'play');

  await page.getByRole('button', { name: 'Life counter' }).click();
  const life = page.getByRole('dialog', { name: 'Life counter' });
  await life.getByRole('checkbox', { name: 'Commander damage' }).check();
  await life.getByRole('button', { name: 'Player 2: lose one life' }).click();
  for (let i = 0; i < 3; i += 1) await life.getByRole('button', { name: 'More damage to Player 1 from Player 3' }).click();
  await life.getByRole('button', { name: 'Less damage to Player 4 from Player 1' }).click();
  assert.deepEqual(await life.getByTestId('life').allTextContents(), ['37', '39', '40', '40']);
  await shot(avery, 'life-counter');
  await page.keyboard.press('Escape');

  await page.getByRole('link', { name: 'Matches' }).click();
  await page.getByTestId('match').first().waitFor();
  await page.getByRole('button', { name: 'Record match' }).click();
  const dialog = page.getByRole('dialog', { name: 'Record a match' });
  await dialog.getByPlaceholder('e.g. Izzet Murktide').fill('Mono Red');
  await dialog.getByRole('button', { name: 'More details' }).click();
  await shot(avery, 'record-match');
  await dialog.getByRole('button', { name: 'Record match' }).click();
  await dialog.waitFor({ state: 'detached' });
  // The remote game, the three logged ones and this one: the play log and
  // the match records are one list.
  await page.getByText('Recent matches (5)').waitFor();
  assert.equal((await avery.invoke('list_matches')).length, 5);
  await shot(avery, 'matches-two');
});
