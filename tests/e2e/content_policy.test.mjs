// The page's content security policy, as the host serves it, against what the
// interface does. Every game's card pictures are drawn from the addresses its
// importer stored, when the host's image cache cannot have them: the cache's
// folders are blocked, and each game's picture host is answered by a stand-in
// inside the browser (nothing resolves or leaves the machine). And what the
// policy refuses: being framed, a base address, a native form post, and
// scripts or workers from blob addresses.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, rm, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { cardPicture, startServer } from './support/fakes.mjs';
import { startAllGamesApp, switchGame } from './support/games.mjs';

// The host each importer's sample stores picture addresses on, and a card to look for.
const GAMES = [
  { game: 'mtg', host: 'cards.scryfall.io', card: 'Llanowar Elves' },
  { game: 'yugioh', host: 'images.ygoprodeck.com', card: 'Dark Magician' },
  { game: 'pokemon', host: 'images.pokemontcg.io', card: 'Charizard' },
  { game: 'lorcana', host: 'cards.lorcast.io', card: 'Koda - Talkative Cub' },
];

let app;
let page;
const served = [];

before(async () => {
  app = await startAllGamesApp('content-policy', {
    realPictureHosts: true,
    browserArgs: ['--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1'],
    // Each size's folder of the image cache is a file: the host cannot keep a picture (and so
    // never fetches one), and the interface falls back to the picture's own address.
    beforeOpen: async ({ dataDir }) => {
      for (const size of ['small', 'normal']) {
        const folder = path.join(dataDir, 'image_cache', size);
        await rm(folder, { recursive: true, force: true });
        await mkdir(path.dirname(folder), { recursive: true });
        await writeFile(folder, 'not a folder');
      }
    },
  });
  page = app.page;
  const hosts = new Set(GAMES.map((g) => g.host));
  await app.context.route(
    (url) => url.hostname !== '127.0.0.1',
    (route) => {
      const url = new URL(route.request().url());
      if (url.protocol !== 'https:' || !hosts.has(url.hostname)) return route.abort();
      served.push(url.hostname);
      return route.fulfill({ status: 200, contentType: 'image/png', body: cardPicture(url.pathname) });
    },
  );
  await page.addInitScript(() => {
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(`${e.effectiveDirective} ${e.blockedURI}`));
  });
});

after(async () => {
  assert.deepEqual(app.pageErrors.map(String), []);
  await app.stop();
});

test('every game’s card pictures are drawn from the host its importer stores', async () => {
  for (const { game, host, card } of GAMES) {
    await switchGame(app, game);
    await page.locator('nav[aria-label=Main]').getByRole('link', { name: 'Cards', exact: true }).click();
    await page.getByLabel('Search cards').fill(card);
    // The picture drawn, or the policy's refusal of its address.
    const outcome = await page
      .waitForFunction(
        (title) => {
          const cell = [...document.querySelectorAll('[data-testid=card-grid] [title]')].find((e) => e.title === title);
          const img = cell?.querySelector('img');
          if (img?.complete && img.naturalWidth > 0) return { src: img.currentSrc };
          const refused = window.__violations.filter((v) => v.startsWith('img-src'));
          return refused.length ? { refused } : null;
        },
        card,
        { timeout: 30000 },
      )
      .then((handle) => handle.jsonValue());
    assert.deepEqual(outcome.refused ?? [], [], `${game}: pictures refused`);
    assert.equal(new URL(outcome.src).hostname, host, game);
    await app.screenshot(`pictures-${game}`, { phone: true });
  }
  for (const { host } of GAMES) assert.ok(served.includes(host), `the stand-in for ${host} answered`);
  assert.deepEqual(await page.evaluate(() => window.__violations.filter((v) => v.startsWith('img-src'))), []);
});

test('the policy refuses framing, a base address, a native form post, and scripts or workers from blobs', async () => {
  await page.goto(`${app.origin}/cards`);
  await page.locator('nav[aria-label=Main]').waitFor();
  const outcomes = await page.evaluate(async () => {
    const refused = (directive) =>
      new Promise((resolve) =>
        document.addEventListener('securitypolicyviolation', (e) => e.effectiveDirective === directive && resolve('refused')),
      );
    const base = document.createElement('base');
    base.href = 'http://127.0.0.1:9/elsewhere/';
    document.head.append(base);
    const baseUsed = document.baseURI.startsWith('http://127.0.0.1:9/') ? 'used' : 'ignored';
    base.remove();

    const script = document.createElement('script');
    script.src = URL.createObjectURL(new Blob(['window.__blobScriptRan = true;'], { type: 'text/javascript' }));
    const scriptOutcome = new Promise((resolve) => {
      script.onload = () => resolve(window.__blobScriptRan ? 'ran' : 'loaded');
      script.onerror = () => resolve('refused');
    });
    document.head.append(script);

    const workerOutcome = new Promise((resolve) => {
      try {
        const worker = new Worker(URL.createObjectURL(new Blob(['postMessage("ran")'], { type: 'text/javascript' })));
        worker.onmessage = () => resolve('ran');
        worker.onerror = () => resolve('refused');
      } catch {
        resolve('refused');
      }
    });

    // A post into a frame of this page: sent, it loads there; refused, the policy says so.
    const sink = document.createElement('iframe');
    sink.name = 'form-sink';
    sink.src = 'about:blank';
    const blank = new Promise((resolve) => sink.addEventListener('load', resolve, { once: true }));
    document.body.append(sink);
    await blank;
    const form = document.createElement('form');
    form.method = 'post';
    form.action = '/form-target';
    form.target = 'form-sink';
    document.body.append(form);
    const formOutcome = Promise.race([
      refused('form-action'),
      new Promise((resolve) => sink.addEventListener('load', () => resolve('sent'), { once: true })),
    ]);
    form.submit();

    const result = { base: baseUsed, script: await scriptOutcome, worker: await workerOutcome, form: await formOutcome };
    form.remove();
    sink.remove();
    return result;
  });
  assert.deepEqual(outcomes, { base: 'ignored', script: 'refused', worker: 'refused', form: 'refused' });

  // A page of another local origin that frames the interface.
  const framer = await startServer({
    '/': { type: 'text/html', body: `<!doctype html><iframe id="app" src="${app.origin}/" width="600" height="400"></iframe>` },
  });
  const other = await app.context.newPage();
  try {
    // The page's load waits for its frame's.
    await other.goto(framer.base, { waitUntil: 'load' });
    const framed = other.frames().find((f) => f !== other.mainFrame());
    const shown = await framed.evaluate(() => document.getElementById('root') !== null).catch(() => false);
    assert.equal(shown, false, 'the interface is not shown inside another page');
  } finally {
    await other.close();
    await framer.close();
  }
});
