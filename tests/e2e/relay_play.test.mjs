// Play over the internet between two real hosts, through our relay on
// 127.0.0.1: one opens a room, the other joins it by its code, each sees the
// other's board, and the table camera links the two pages with Chromium's fake
// camera (a .y4m file made here). The STUN and TURN addresses point at
// loopback, where nothing answers: the pages reach each other directly.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtemp, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { repoRoot, startApp, waitUntil } from './support/harness.mjs';

const relayBinary = process.env.CORVALUNDE_RELAY_BINARY || path.join(repoRoot, 'build/tools/relay/corvalunde-relay');
const STUN = 'stun:127.0.0.1:19302';

let relay; // { process, base }
let avery; // hosts the room
let blake; // joins it

/** A short moving picture in YUV4MPEG2 (4:2:0): a bright bar sweeping over a grey table. */
function y4m(width = 320, height = 240, frames = 30) {
  const header = Buffer.from(`YUV4MPEG2 W${width} H${height} F15:1 Ip A1:1 C420jpeg\n`);
  const parts = [header];
  const chroma = (width / 2) * (height / 2);
  for (let f = 0; f < frames; f += 1) {
    const y = Buffer.alloc(width * height, 90);
    const bar = Math.floor((f / frames) * width);
    for (let row = 0; row < height; row += 1) y.fill(220, row * width + bar, row * width + Math.min(width, bar + 24));
    parts.push(Buffer.from('FRAME\n'), y, Buffer.alloc(chroma, 128), Buffer.alloc(chroma, 128));
  }
  return Buffer.concat(parts);
}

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

before(async () => {
  relay = await startRelay();
  const dir = await mkdtemp(path.join(tmpdir(), 'corvalunde-e2e-camera-'));
  const video = path.join(dir, 'table.y4m');
  await writeFile(video, y4m());
  const env = { CORVALUNDE_RELAY_URL: relay.base, CORVALUNDE_STUN_URL: STUN };
  const browserArgs = [
    '--use-fake-device-for-media-stream',
    '--use-fake-ui-for-media-stream',
    `--use-file-for-fake-video-capture=${video}`,
    '--allow-loopback-in-peer-connection',
  ];
  [avery, blake] = await Promise.all([
    startApp({ name: 'relay-avery', fakes: { scryfall: {} }, env, browserArgs }),
    startApp({ name: 'relay-blake', fakes: { scryfall: {} }, env, browserArgs }),
  ]);
  await Promise.all([ready(avery), ready(blake)]);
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
  await app.screenshot(name);
}

const toast = (app, text) => app.page.locator('[data-tone]', { hasText: text }).first();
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

test('two hosts meet through the relay, see each other’s board and open the camera link', async () => {
  await openRemote(avery, 'Avery');
  await shot(avery, 'relay-lobby');
  await layer(avery).getByRole('button', { name: 'Host game' }).click();
  const codeBox = layer(avery).getByTestId('room-code');
  await codeBox.waitFor();
  const code = (await codeBox.textContent()).trim();
  assert.match(code, /^[A-Z2-9]{6}$/);
  await toast(avery, `Hosting — share code ${code}`).waitFor();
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
  const camera = (app) => layer(app).getByRole('region', { name: 'Table camera' });
  await camera(blake).getByRole('button', { name: '📹 Start camera' }).click();
  await waitUntil(() => playing(blake, 'local-video'), { what: "Blake's preview" });
  await camera(avery).getByRole('button', { name: '📹 Start camera' }).click();
  await waitUntil(() => playing(avery, 'remote-video'), { what: "Blake's camera on Avery's page", timeoutMs: 30000 });
  await waitUntil(() => playing(blake, 'remote-video'), { what: "Avery's camera on Blake's page", timeoutMs: 30000 });
  assert.equal(await camera(avery).getByTestId('camera-state').textContent(), 'connected');
  await shot(blake, 'relay-camera');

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
