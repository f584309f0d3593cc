// Card names stay readable wherever a card is drawn small: the deck's stacks and
// grid (quantity badges beside, not on, the name band), the playtest's hand and
// command zone, and the card detail's printings strip. Some cards have no
// picture, so their text tiles show (name, cost, type, set) as they do whenever
// a picture cannot be had.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { DESKTOP, PHONE, startApp, waitUntil } from './support/harness.mjs';
import { createDeckWith } from './support/decks.mjs';

const WITHOUT_PICTURES = new Set(['Omnath, Locus of Creation', 'Dark Ritual', 'Ertai, the Corrupted', 'Counterspell']);

let app;
let page;
let deckId;

before(async () => {
  app = await startApp({
    name: 'card-names',
    fakes: {
      scryfall: { edit: (cards) => cards.map((c) => (WITHOUT_PICTURES.has(c.name) ? { ...c, image_uris: undefined } : c)) },
    },
  });
  page = app.page;
  await app.open();
  await app.syncMagic();
  deckId = await createDeckWith(app, {
    name: 'Names on show',
    format: 'commander',
    rows: [
      ['Omnath, Locus of Creation', 1, 'commander'],
      ['Dark Ritual', 4],
      ['Ertai, the Corrupted', 2],
      ['Counterspell', 1],
      ['Kaheera, the Orphanguard', 1, 'sideboard'],
      ['Llanowar Elves', 3, 'sideboard'],
      ['Tithe Taker', 1, 'sideboard'],
      ['Thallid', 2, 'sideboard'],
      ['Forest', 4, 'sideboard'],
      ['Boseiju, Who Endures', 1, 'sideboard'],
    ],
  });
});

after(async () => {
  assert.deepEqual(app.pageErrors.map(String), []);
  await app.stop();
});

/**
 * What keeps each card's name in `selector` from being read: the name clipped by its box, or a
 * point of its lines (only the first with `firstLine`) showing something else. Empty when all read.
 */
function unreadableNames({ selector, names, firstLine = false }) {
  const problems = [];
  for (const tile of document.querySelectorAll(selector)) {
    const name = names.find((n) => tile.textContent.includes(n));
    if (!name) continue;
    const holders = [...tile.querySelectorAll('*')].filter((e) => e.textContent.trim() === name);
    const el = holders[holders.length - 1];
    if (!el) {
      problems.push(`${name}: not written out`);
      continue;
    }
    // In the middle of the window: clear of the page's sticky bars.
    el.scrollIntoView({ block: 'center' });
    if (el.scrollWidth > el.clientWidth + 1 || (!firstLine && el.scrollHeight > el.clientHeight + 1)) {
      problems.push(`${name}: clipped to ${el.clientWidth}×${el.clientHeight} of ${el.scrollWidth}×${el.scrollHeight}`);
      continue;
    }
    const range = document.createRange();
    range.selectNodeContents(el);
    const lines = [...range.getClientRects()].filter((r) => r.width > 0);
    for (const r of firstLine ? lines.slice(0, 1) : lines) {
      for (const at of [0.05, 0.5, 0.95]) {
        const hit = document.elementFromPoint(r.left + r.width * at, r.top + r.height / 2);
        if (!hit || !el.contains(hit)) problems.push(`${name}: covered by ${hit?.outerHTML.slice(0, 90)}`);
      }
    }
  }
  return problems;
}

/** Where a tile's quantity badge ("3×") meets its picture: the whole picture, or its name band only. */
function badgesOnPictures(band) {
  const overlaps = [];
  for (const tile of document.querySelectorAll('[data-testid=deck-card]')) {
    const img = tile.querySelector('img');
    const badge = [...tile.querySelectorAll('span')].find((s) => /^\d+×$/.test(s.textContent.trim()));
    if (!img || !badge) continue;
    const p = img.getBoundingClientRect();
    const b = badge.getBoundingClientRect();
    const bottom = band ? p.top + p.height * 0.15 : p.bottom;
    if (b.left < p.right && b.right > p.left && b.top < bottom && b.bottom > p.top) overlaps.push(tile.dataset.name);
  }
  return overlaps;
}

/** Marks that lie on a stacked picture's name band (where its cost is) or under the next card. */
function marksOnNameBands() {
  const problems = [];
  for (const tile of document.querySelectorAll('.card-stack [data-testid=deck-card]')) {
    const img = tile.querySelector('img');
    const marks = tile.querySelector('[data-card-corner]');
    if (!img || !marks?.childElementCount) continue;
    marks.scrollIntoView({ block: 'center' });
    const p = img.getBoundingClientRect();
    const m = marks.getBoundingClientRect();
    if (m.top < p.top + p.height * 0.09) problems.push(`${tile.dataset.name}: on the name band`);
    const hit = document.elementFromPoint(m.left + m.width / 2, m.top + m.height / 2);
    if (!hit || !marks.contains(hit)) problems.push(`${tile.dataset.name}: covered by ${hit?.outerHTML.slice(0, 90)}`);
  }
  return problems;
}

/** Controls of `selector` that reach past the window's right edge. */
function pastTheEdge(selector) {
  return [...document.querySelectorAll(selector)]
    .filter((el) => el.getBoundingClientRect().right > document.documentElement.clientWidth + 1)
    .map((el) => el.textContent.trim() || el.getAttribute('aria-label'));
}

const names = [...WITHOUT_PICTURES];
const picturesDrawn = (scope) =>
  page.waitForFunction(
    (sel) => {
      const imgs = [...document.querySelectorAll(`${sel} img`)];
      return imgs.length > 0 && imgs.every((i) => i.complete && i.naturalWidth > 0);
    },
    scope,
    { timeout: 30000 },
  );

/** Runs `check` in a desktop and in a phone-sized window, and comes back to the desktop. */
async function atBothSizes(check) {
  for (const [label, size] of [['desktop', DESKTOP], ['phone', PHONE]]) {
    await page.setViewportSize(size);
    await page.mouse.move(1, 1);
    await check(label);
  }
  await page.setViewportSize(DESKTOP);
}

test('deck stacks and grid: quantities beside the names, text tiles with their names whole', async () => {
  await page.goto(`${app.origin}/decks/${deckId}`);
  const sideboard = page.getByRole('region', { name: 'Sideboard', exact: true });
  await sideboard.getByTestId('deck-card').first().waitFor();
  await picturesDrawn('section[aria-label=Sideboard]');
  await atBothSizes(async (size) => {
    assert.deepEqual(await page.evaluate(badgesOnPictures, false), [], `stacks, ${size}: badges on pictures`);
    assert.deepEqual(await page.evaluate(marksOnNameBands), [], `stacks, ${size}: marks`);
    const unread = await page.evaluate(unreadableNames, { selector: '[data-testid=deck-card]', names, firstLine: true });
    assert.deepEqual(unread, [], `stacks, ${size}: text tiles`);
  });
  await app.screenshot('card-names-stacks', { phone: true });
  await sideboard.scrollIntoViewIfNeeded();
  await app.screenshot('card-names-stacks-pictures');

  await page.getByRole('toolbar', { name: 'Deck view' }).getByRole('combobox').first().selectOption('grid');
  await picturesDrawn('section[aria-label=Sideboard]');
  await atBothSizes(async (size) => {
    assert.deepEqual(await page.evaluate(badgesOnPictures, true), [], `grid, ${size}: badges on name bands`);
    assert.deepEqual(await page.evaluate(unreadableNames, { selector: '[data-testid=deck-card]', names }), [], `grid, ${size}: text tiles`);
  });
  await app.screenshot('card-names-grid');
});

test('deck editor: the toolbar stays inside the window and the commander keeps its name whole', async () => {
  await page.goto(`${app.origin}/decks/${deckId}`);
  await page.getByTestId('commander').waitFor();
  await atBothSizes(async (size) => {
    const toolbar = '[role=toolbar][aria-label="Deck view"]';
    const controls = `${toolbar} button, ${toolbar} select, ${toolbar} input`;
    // The frame narrows its sidebar a moment after the window shrinks.
    await waitUntil(async () => (await page.evaluate(pastTheEdge, controls)).length === 0, { timeoutMs: 3000 }).catch(() => {});
    assert.deepEqual(await page.evaluate(pastTheEdge, controls), [], `toolbar, ${size}`);
    const commander = await page.evaluate(unreadableNames, { selector: '[data-testid=commander]', names: ['Omnath, Locus of Creation'] });
    assert.deepEqual(commander, [], `commander, ${size}`);
  });
});

test('card detail: the printings strip names each printing without a picture', async () => {
  await page.goto(`${app.origin}/decks/${deckId}`);
  await page.getByRole('toolbar', { name: 'Deck view' }).getByRole('combobox').first().selectOption('text');
  await page.getByTestId('deck-row').filter({ hasText: 'Dark Ritual' }).getByRole('button', { name: 'Dark Ritual' }).click();
  const strip = page.getByTestId('printings');
  await strip.getByRole('button').nth(2).waitFor();
  await atBothSizes(async (size) => {
    const unread = await page.evaluate(unreadableNames, { selector: '[data-testid=printings] > button', names: ['Dark Ritual'] });
    assert.deepEqual(unread, [], size);
  });
  await app.screenshot('card-names-detail', { phone: true });
  await page.keyboard.press('Escape');
  await strip.waitFor({ state: 'detached' });
});

test('playtest: names in the hand and the command zone are not hidden by their costs', async () => {
  await page.goto(`${app.origin}/decks/${deckId}`);
  await page.getByRole('button', { name: 'Playtest', exact: true }).click();
  const hand = page.getByRole('region', { name: /^Hand/ });
  await hand.getByTestId('playtest-card').nth(6).waitFor();
  await page.getByRole('region', { name: 'Command zone' }).getByTestId('playtest-card').waitFor();
  await atBothSizes(async (size) => {
    for (const where of ['Hand', 'Command zone']) {
      const selector = `section[aria-label^="${where}"] [data-testid=playtest-card]`;
      assert.deepEqual(await page.evaluate(unreadableNames, { selector, names }), [], `${where}, ${size}`);
    }
  });
  await app.screenshot('card-names-playtest', { phone: true });
  await page.getByRole('button', { name: 'Close', exact: true }).click();
});
