// Play over the internet between two real hosts, through our relay on
// 127.0.0.1: one opens a room, the other joins it by its code, each sees the
// other's board, and the table camera links the two pages with Chromium's fake
// camera (a .y4m file made here). The STUN and TURN addresses point at
// loopback, where nothing answers: the pages reach each other directly. The
// camera shows a card of the host's chosen deck, which is recognised by its
// picture and laid on the host's battlefield.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtemp, readFile, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { DESKTOP, PHONE, containing, outputDir, repoRoot, sharedData, startApp, waitUntil } from './support/harness.mjs';
import { renderPictures, y4m } from './support/cardPictures.mjs';

const relayBinary = process.env.CORVALUNDE_RELAY_BINARY || path.join(repoRoot, 'build/tools/relay/corvalunde-relay');
const STUN = 'stun:127.0.0.1:19302';

let relay; // { process, base }
let avery; // hosts the room
let blake; // joins it
let deck; // Avery's deck: five cards with pictures of their own
let held; // the one of them both cameras show
// Each window's toasts as they appeared: one lasts 3.2 s, and on a crowded machine it can come and go before the test
// looks.
let toasts;

async function startRelay() {
  const child = spawn(relayBinary, ['--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const line = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve(out.split('\n')[0]);
    });
    child.on('exit', (code) => reject(new Error(`the relay ended with ${code}: ${out}`)));
  });
  const url = line.slice(line.indexOf('ws://'));
  return { process: child, base: url.replace(/\/relay$/, '') };
}

async function ready(app) {
  await app.open();
  await app.syncMagic();
  await app.page.reload();
  await app.page.locator('nav[aria-label=Main]').waitFor({ timeout: 60000 });
  // Every peer connection the page makes, with the ICE servers it was given.
  await app.page.evaluate(() => {
    const Original = window.RTCPeerConnection;
    window.__iceConfigs = [];
    window.RTCPeerConnection = function (config) {
      window.__iceConfigs.push(JSON.parse(JSON.stringify(config?.iceServers ?? null)));
      return new Original(config);
    };
    window.RTCPeerConnection.prototype = Original.prototype;
  });
}

/** Five cards of the sample with plain names of their own, each printed once in it. */
async function pickDeck() {
  const cards = JSON.parse(await readFile(path.join(sharedData, 'scryfall/default_cards_sample.json'), 'utf8'));
  const names = new Map();
  for (const c of cards) names.set(c.name, (names.get(c.name) ?? 0) + 1);
  return cards
    .filter((c) => c.image_uris?.small && c.layout === 'normal' && c.lang === 'en' && names.get(c.name) === 1)
    .filter((c) => /^[A-Z][a-z]+ [A-Z][a-z]+$/.test(c.name) && c.name !== 'Black Lotus')
    .slice(0, 5)
    .map((c) => ({ id: c.id, name: c.name }));
}

before(async () => {
  relay = await startRelay();
  deck = await pickDeck();
  assert.equal(deck.length, 5);
  held = deck[2];
  const rendered = await renderPictures(deck, held);
  const pictures = new Map(Object.entries(rendered.pictures).map(([id, b64]) => [id, Buffer.from(b64, 'base64')]));
  const picture = (p) => {
    const id = /([0-9a-f-]{36})\.\w+$/.exec(p)?.[1];
    return id ? pictures.get(id) ?? null : null;
  };
  const dir = await mkdtemp(path.join(tmpdir(), 'corvalunde-e2e-camera-'));
  const video = path.join(dir, 'table.y4m');
  await writeFile(video, y4m(rendered.frame, 640, 480));
  const env = { CORVALUNDE_RELAY_URL: relay.base, CORVALUNDE_STUN_URL: STUN };
  const browserArgs = [
    '--use-fake-device-for-media-stream',
    '--use-fake-ui-for-media-stream',
    `--use-file-for-fake-video-capture=${video}`,
    '--allow-loopback-in-peer-connection',
  ];
  [avery, blake] = await Promise.all([
    startApp({ name: 'relay-avery', fakes: { scryfall: { picture } }, env, browserArgs }),
    startApp({ name: 'relay-blake', fakes: { scryfall: { picture } }, env, browserArgs }),
  ]);
  await Promise.all([ready(avery), ready(blake)]);
  toasts = new Map([
    [avery, await avery.recordTexts('[data-tone]')],
    [blake, await blake.recordTexts('[data-tone]')],
  ]);
  const created = await avery.invoke('create_deck', { deck: { name: 'Camera Deck', format: 'standard' } });
  for (const c of deck)
    await avery.invoke('increment_deck_card', { deckId: created.id, scryfallId: c.id, category: 'main', delta: 2 });
  // Blake has a TURN server of its own (on loopback, where nothing answers).
  for (const [key, value] of [
    ['turn_url', ' turn:127.0.0.1:3478 '],
    ['turn_username', 'blake'],
    ['turn_credential', 'not-a-secret'],
  ])
    await blake.invoke('set_setting', { key, value });
});

after(async () => {
  for (const app of [avery, blake]) {
    if (!app) continue;
    assert.deepEqual(app.pageErrors.map(String), []);
    await app.stop();
  }
  relay?.process.kill('SIGTERM');
});

async function shot(app, name) {
  await app.page.mouse.move(1, 899);
  await app.screenshot(name, { phone: true });
}

const toast = (app, text) => toasts.get(app).take(containing(text));
const layer = (app) => app.page.getByRole('dialog', { name: 'Remote play' });
const badge = (app, text) => layer(app).getByTestId('session-status').getByText(text, { exact: true });

async function openRemote(app, name) {
  await app.page.getByRole('link', { name: 'Play' }).click();
  await app.page.getByRole('heading', { name: 'Play', exact: true }).waitFor();
  await app.page.getByRole('button', { name: 'Remote play' }).click();
  const l = layer(app);
  await l.getByRole('textbox', { name: 'Your name' }).fill(name);
  await l.getByRole('radio', { name: 'Internet' }).click();
  await l.getByRole('radio', { name: 'Two players' }).waitFor();
}

/** Whether the video element shows a picture that moves. */
async function playing(app, testId) {
  const video = layer(app).getByTestId(testId);
  const first = await video.evaluate((v) => ({ w: v.videoWidth, t: v.currentTime, ready: v.readyState }));
  if (!first.w || first.ready < 2) return false;
  await new Promise((r) => setTimeout(r, 400));
  return (await video.evaluate((v) => v.currentTime)) > first.t;
}

test('two hosts meet through the relay, see each other’s board and open the camera link; a held card lands on the board', async () => {
  await openRemote(avery, 'Avery');
  // The deck's pictures are hashed for recognition while the lobby is open.
  await layer(avery).getByRole('combobox', { name: 'Your deck' }).selectOption({ label: 'Camera Deck' });
  await layer(avery).getByText(/^recognizing against 5 of 5 cards in this deck/).waitFor({ timeout: 30000 });
  await shot(avery, 'relay-lobby');
  await layer(avery).getByRole('button', { name: 'Host game' }).click();
  const codeBox = layer(avery).getByTestId('room-code');
  await codeBox.waitFor();
  const code = (await codeBox.textContent()).trim();
  assert.match(code, /^[A-Z2-9]{6}$/);
  await toast(avery, `Hosting — share code ${code}`);
  await shot(avery, 'relay-hosting');

  await openRemote(blake, 'Blake');
  await layer(blake).getByRole('textbox', { name: 'Room code' }).fill(` ${code.toLowerCase()} `);
  await layer(blake).getByRole('button', { name: 'Join game' }).click();
  await badge(avery, 'Connected').waitFor();
  await badge(blake, 'Connected').waitFor();
  await layer(blake).getByText('RELAY', { exact: true }).waitFor();

  // Avery lays a card; Blake sees it on the opponent's board.
  await layer(avery).getByRole('button', { name: '+ Add card' }).click();
  const dialog = avery.page.getByRole('dialog', { name: 'Add a card' });
  await dialog.getByRole('textbox', { name: 'Search cards' }).fill('Black Lotus');
  await dialog.getByRole('button', { name: /^Black Lotus/ }).first().click();
  await dialog.getByRole('button', { name: 'Close dialog' }).click();
  await layer(blake).getByRole('region', { name: "Opponent's board" }).getByTitle('Black Lotus', { exact: true }).waitFor();

  // The guest starts its camera first: it asks the host for an offer, and sees nothing until the host's camera runs.
  // Blake has no deck and reads nothing from his camera.
  const camera = (app) => layer(app).getByRole('region', { name: 'Table camera' });
  const recognition = (app) => layer(app).getByRole('region', { name: 'Card recognition' });
  await recognition(blake).getByRole('checkbox', { name: 'Auto-add cards from the camera to my battlefield' }).uncheck();
  await camera(blake).getByRole('button', { name: '📹 Start camera' }).click();
  await waitUntil(() => playing(blake, 'local-video'), { what: "Blake's preview" });
  const laid = await avery.recordTexts('[data-tone]');
  await camera(avery).getByRole('button', { name: '📹 Start camera' }).click();
  await waitUntil(() => playing(avery, 'remote-video'), { what: "Blake's camera on Avery's page", timeoutMs: 30000 });
  await waitUntil(() => playing(blake, 'remote-video'), { what: "Avery's camera on Blake's page", timeoutMs: 30000 });
  assert.equal(await camera(avery).getByTestId('camera-state').textContent(), 'connected');
  await shot(blake, 'relay-camera');

  // The card Avery holds up is recognised by its picture and laid on her battlefield once; Blake sees it.
  const ownCopies = () => layer(avery).getByRole('region', { name: 'Your board' }).getByTitle(`${held.name} — right-click for options`, { exact: true });
  // The toast lasts 3.2 s, less than a poll may take under load: its text is recorded as it appears.
  await Promise.all([ownCopies().waitFor({ timeout: 60000 }), laid.shown(`${held.name} → battlefield`, { timeoutMs: 60000 })]);
  await layer(blake).getByRole('region', { name: "Opponent's board" }).getByTitle(held.name, { exact: true }).waitFor();
  await recognition(avery).getByText(/^Last read: ".+" · \d+% conf · 1 match$/).waitFor();
  await recognition(avery).getByRole('checkbox', { name: 'Show what the scanner sees' }).check();
  await recognition(avery).getByText(/^matched by picture · \d+\/384 off, wins by \d+/).waitFor();
  await shot(avery, 'relay-recognised');
  // On a phone the recognition row and the board sit below the cameras.
  await avery.page.setViewportSize(PHONE);
  await recognition(avery).scrollIntoViewIfNeeded();
  await avery.page.screenshot({ path: path.join(outputDir, 'relay-recognition-phone.png'), animations: 'disabled' });
  await avery.page.setViewportSize(DESKTOP);
  // Held up still, it is not added again.
  await new Promise((r) => setTimeout(r, 2500));
  assert.equal(await ownCopies().count(), 1);
  assert.equal(await recognition(blake).getByText('scanning').count(), 0);

  // One STUN server without a TURN address; TURN with its user and credential when one is set.
  assert.deepEqual(await avery.page.evaluate(() => window.__iceConfigs), [[{ urls: STUN }]]);
  assert.deepEqual(await blake.page.evaluate(() => window.__iceConfigs), [
    [{ urls: STUN }, { urls: 'turn:127.0.0.1:3478', username: 'blake', credential: 'not-a-secret' }],
  ]);

  // The setup check sees the camera's picture.
  await camera(avery).getByRole('button', { name: 'Check setup' }).click();
  const check = avery.page.getByRole('dialog', { name: 'Check your setup' });
  await check.locator('[data-check=camera][data-state=pass]').waitFor();
  await check.locator('[data-check=peer][data-state=pass]').waitFor();
  await check.locator('[data-check=lighting]:not([data-state=pending])').waitFor({ timeout: 10000 });
  await shot(avery, 'relay-setup-check');
  await check.getByRole('button', { name: 'Done' }).click();

  // Leaving ends the link on both sides.
  await layer(blake).getByTestId('session-status').getByRole('button', { name: 'Leave' }).click();
  await camera(avery).waitFor({ state: 'detached' });
});
