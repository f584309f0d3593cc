// Card scanning in Chromium against the real host, with Chromium's fake
// camera playing a .y4m that this test writes from a rendered card: the set
// hash index (hashes of real canvases, stored in batches, read back on the
// second visit), the phone scanning screen counting and adding a held card,
// and the desktop collection scanner reading the card's name by OCR from the
// interface's own /tesseract/ files.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { DESKTOP, PHONE, canRun, startApp, waitUntil } from './support/harness.mjs';
import { renderPictures, y4m } from './support/cardPictures.mjs';
import { encodePng } from './support/fakes.mjs';

const RECIPE = 'dhash16c8/0,0.03,0.06/small';
const SET = 'scn';
const FRAME_W = 640;
const FRAME_H = 480;

let app;
let page;
let work;
let scanned; // the card held up to the camera
let ramps; // printing id → which bit block its picture sets
const sent = []; // IPC calls the page sent
const requests = [];

// Ramps whose every comparison is strict in one block and never rises in the others.
const RAMPS = {
  brightness: { bits: [0, 256], pixel: (x) => [20 + Math.round(x * 0.9), 20 + Math.round(x * 0.9), 20 + Math.round(x * 0.9)] },
  'red-green': { bits: [256, 320], pixel: (x) => [130 + x / 2, 125 - x / 2, 128 + x / 2].map(Math.round) },
  'yellow-blue': { bits: [320, 384], pixel: (x) => [100, 140, Math.round(100 - x * 0.4)] },
};

function decodeBits(base64) {
  const bytes = Buffer.from(base64, 'base64');
  const hashes = [];
  for (let k = 0; (k + 1) * 48 <= bytes.length; k++)
    hashes.push(Array.from({ length: 384 }, (_, i) => (bytes[k * 48 + (i >> 3)] >> (i & 7)) & 1));
  return hashes;
}

const callsOf = (cmd) => sent.filter((m) => m.cmd === cmd);

before(async () => {
  if (!canRun()) return;
  work = await mkdtemp(path.join(tmpdir(), 'corvalunde-e2e-scan-'));
  let chosen = [];
  const edit = (cards) => {
    // Sixty printings with pictures become the set being scanned.
    // (one printing per card: the catalogue search lists a set's cards once each)
    const oracles = new Set();
    const withPictures = cards.filter(
      (c) =>
        c.image_uris?.small &&
        c.layout === 'normal' &&
        c.lang === 'en' &&
        !oracles.has(c.oracle_id) &&
        oracles.add(c.oracle_id),
    );
    chosen = withPictures.slice(0, 60);
    for (const c of chosen) {
      c.set = SET;
      c.set_name = 'Scanner Test';
      c.released_at = '2026-11-20';
    }
    const names = new Map();
    for (const c of cards) names.set(c.name, (names.get(c.name) ?? 0) + 1);
    scanned = chosen.find((c, i) => i >= 3 && /^[A-Z][a-z]+ [A-Z][a-z]+$/.test(c.name) && names.get(c.name) === 1);
    return cards;
  };
  const { readFile } = await import('node:fs/promises');
  const { sharedData } = await import('./support/harness.mjs');
  edit(JSON.parse(await readFile(path.join(sharedData, 'scryfall/default_cards_sample.json'), 'utf8')));
  assert.ok(scanned, 'a printing with a plain two-word name');
  const rendered = await renderPictures(
    chosen.map((c) => ({ id: c.id, name: c.name })),
    { id: scanned.id, name: scanned.name },
    FRAME_W,
    FRAME_H,
  );
  const pictures = new Map(Object.entries(rendered.pictures).map(([id, b64]) => [id, Buffer.from(b64, 'base64')]));
  ramps = new Map();
  Object.entries(RAMPS).forEach(([kind, ramp], i) => {
    ramps.set(chosen[i].id, kind);
    pictures.set(chosen[i].id, encodePng(244, 340, ramp.pixel));
  });
  const video = path.join(work, 'camera.y4m');
  await writeFile(video, y4m(rendered.frame, FRAME_W, FRAME_H));

  app = await startApp({
    name: 'scan',
    fakes: {
      scryfall: {
        edit,
        picture: (p) => {
          const id = /([0-9a-f-]{36})\.\w+$/.exec(p)?.[1];
          return id ? pictures.get(id) ?? null : null;
        },
      },
    },
    browserArgs: ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream', `--use-file-for-fake-video-capture=${video}`],
  });
  page = app.page;
  page.on('websocket', (ws) =>
    ws.on('framesent', (f) => {
      try {
        sent.push(JSON.parse(String(f.payload)));
      } catch {
        // not a call
      }
    }),
  );
  app.context.on('request', (r) => requests.push(r.url()));
  await app.open();
  await app.syncMagic();
});

after(async () => {
  if (!app) return;
  assert.deepEqual(app.pageErrors.map(String), []);
  await app.stop();
  await rm(work, { recursive: true, force: true });
});

const indexLine = () => page.getByTestId('scan-index-line').textContent();

test('phone scanning: the set index is hashed on real canvases and stored in batches; a held card is counted and added', { skip: !canRun() }, async () => {
  await page.setViewportSize(PHONE);
  await page.goto(`${app.origin}/m/scan?mobile=1`);
  await page.getByRole('button', { name: 'Scan cards' }).click();
  await page.getByRole('button', { name: 'Set being scanned' }).click();
  await page.getByPlaceholder('Set name or code').fill('scn');
  await page.getByRole('button', { name: /Scanner Test/ }).click();
  assert.equal(await page.evaluate(() => localStorage.getItem('cv.scan.set')), SET);

  let line = '';
  await waitUntil(async () => /matching pictures against SCN · 180 refs$/.test((line = await indexLine())), {
    timeoutMs: 90000,
    what: 'the set index',
  }).catch((err) => {
    throw new Error(`${err.message}; the index line reads "${line}"`);
  });
  const puts = callsOf('card_hashes_put');
  assert.deepEqual(puts.map((c) => c.args.entries.length), [25, 25, 10]);
  for (const put of puts) {
    assert.equal(put.args.recipe, RECIPE);
    for (const e of put.args.entries) assert.equal(Buffer.from(e.hashes, 'base64').length, 144);
  }

  // The ramps, drawn by the browser's canvases at the three insets, set exactly their block.
  const stored = await app.invoke('card_hashes_get', { recipe: RECIPE, ids: [...ramps.keys()] });
  assert.equal(stored.length, 3);
  for (const row of stored) {
    const [from, to] = RAMPS[ramps.get(row.scryfall_id)].bits;
    const hashes = decodeBits(row.hashes);
    assert.equal(hashes.length, 3);
    for (const bits of hashes) {
      const set = bits.flatMap((b, i) => (b ? [i] : []));
      assert.deepEqual(set, Array.from({ length: to - from }, (_, i) => from + i), ramps.get(row.scryfall_id));
    }
  }

  // The camera holds one of the set's cards: three agreeing frames count it once.
  const add = page.getByRole('button', { name: 'Add 1 card' });
  await add.waitFor({ timeout: 60000 });
  await page.getByTestId('scan-list').getByText(scanned.name).waitFor();
  const diagText = await waitUntil(async () => {
    const t = await page.getByTestId('scan-diag').textContent();
    return t.startsWith('matched') ? t : null;
  }).catch(async (err) => {
    throw new Error(`${err.message}: ${await page.getByTestId('scan-diag').textContent()} ${await page.getByRole('alert').allTextContents()}`);
  });
  assert.match(diagText, new RegExp(`^matched "${scanned.name}" \\d+/384 · wins by \\d+`));
  await app.screenshot('scan-session', { phone: true, desktop: false });
  await add.click();
  await page.getByText('Added 1 card to your collection.').waitFor();
  const owned = await app.invoke('list_collection', {});
  assert.deepEqual(owned.map((i) => [i.card.scryfall_id, i.quantity]), [[scanned.id, 1]]);
  await app.screenshot('scan-page', { phone: true, desktop: false });
});

test('a second visit reads stored hashes only; a stalled feed is reported; closing with scanned cards asks first', { skip: !canRun() }, async () => {
  const sentBefore = sent.length;
  const requestsBefore = requests.length;
  await page.getByRole('button', { name: 'Scan cards' }).click();
  await waitUntil(async () => /· 180 refs · 60 cached$/.test(await indexLine()), { timeoutMs: 30000, what: 'the stored index' });
  // The held card's picture is the scan list's (this visit's, or the last test's still on its way):
  // what a second hashing of the set would fetch are the pictures of the other printings.
  const later = sent.slice(sentBefore);
  const indexing = (m) => m.cmd === 'card_hashes_put' || (m.cmd === 'cache_image' && m.args.scryfallId !== scanned.id);
  assert.deepEqual(later.filter(indexing), []);
  assert.equal(later.filter((m) => m.cmd === 'card_hashes_get').length, 1);
  assert.deepEqual(requests.slice(requestsBefore).filter((u) => u.includes('/asset/') && !u.includes(scanned.id)), []);

  await page.evaluate(() => document.querySelector('video').pause());
  const notice = page.getByRole('alert').filter({ hasText: "camera isn't delivering frames — is the local camera preview playing?" });
  await notice.waitFor({ timeout: 15000 });
  assert.equal(await notice.count(), 1);
  await page.evaluate(() => document.querySelector('video').play());

  await page.getByRole('button', { name: 'Add 1 card' }).waitFor({ timeout: 60000 });
  await page.getByRole('button', { name: 'Discard 1 scanned cards and close' }).click();
  const confirm = page.getByRole('alertdialog', { name: 'Discard 1 scanned card?' });
  await confirm.waitFor();
  await confirm.getByRole('button', { name: 'Cancel' }).click();
  assert.equal(await page.getByTestId('scan-session').count(), 1);
  await page.getByRole('button', { name: 'Discard 1 scanned cards and close' }).click();
  await page.getByRole('alertdialog', { name: 'Discard 1 scanned card?' }).getByRole('button', { name: 'Discard' }).click();
  await page.getByRole('button', { name: 'Scan cards' }).waitFor();
  assert.equal((await app.invoke('list_collection', {})).length, 1);
});

test('the collection scanner reads the name by OCR from its own /tesseract/ files and adds the match', { skip: !canRun() }, async () => {
  await page.setViewportSize(DESKTOP);
  const requestsBefore = requests.length;
  await page.goto(`${app.origin}/collection/scan?mobile=0`);
  await page.getByRole('dialog').filter({ hasText: 'Experimental Card Scan' }).waitFor();
  const status = page.getByTestId('scan-status');
  const read = await waitUntil(
    async () => {
      const text = (await status.textContent()) ?? '';
      const m = /^Last read: “(.+)” · (\d+)% conf · (\d+) match/.exec(text);
      return m && m[1] === scanned.name && Number(m[3]) > 0 ? { confidence: Number(m[2]) } : null;
    },
    { timeoutMs: 120000, what: `OCR of "${scanned.name}"` },
  );
  assert.ok(read.confidence >= 55, `confidence ${read.confidence}`);
  await page.getByLabel('Show what the scanner sees').check();
  await page.getByAltText('The strip of the card being read').waitFor({ timeout: 20000 });
  await app.screenshot('collection-scanner');

  const ocrRequests = requests.slice(requestsBefore).filter((u) => u.includes('/tesseract/'));
  for (const file of ['worker.min.js', 'tesseract-core-relaxedsimd-lstm.wasm.js', 'eng.traineddata.gz'])
    assert.ok(ocrRequests.includes(`${app.origin}/tesseract/${file}`), `${file} requested: ${ocrRequests.join(', ')}`);
  const elsewhere = requests.filter((u) => !u.startsWith(`${app.origin}/`) && !/^(data|blob):/.test(u));
  assert.deepEqual(elsewhere, []);

  await page.getByTitle(`Add ${scanned.name}`).first().click();
  await page.getByText(`Added ${scanned.name}`).first().waitFor();
  await page.getByTestId('scan-added').getByText(`1× ${scanned.name} NM`).waitFor();
  const rows = (await app.invoke('list_collection', {})).filter((i) => i.card.name === scanned.name);
  assert.equal(rows.reduce((s, i) => s + i.quantity, 0), 2);
  assert.ok(rows.every((i) => i.purchase_price === null));
});
