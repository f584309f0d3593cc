// Prices and analytics in Chromium against the real host: a Pokémon catalogue
// from the data-set fake, a small collection, then TCGplayer price refreshes
// from the tcgcsv fake — the dashboard, the price coverage in the settings and
// the prices page must follow each refresh.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, waitUntil } from './support/harness.mjs';

let app;
let page;

before(async () => {
  app = await startApp({ name: 'prices', fakes: { pokemon: {}, tcgcsv: { delayMs: 150 } } });
  page = app.page;
  await app.open();
  await app.invoke('set_active_game', { game: 'pokemon' });
  await app.invoke('sync_game', { game: 'pokemon' });
  const own = async (setCode, number, quantity, foil = false) => {
    const card = await app.invoke('find_by_set_number', { setCode, number });
    assert.ok(card, `${setCode} ${number} in the catalogue`);
    await app.invoke('add_collection_item', { item: { scryfall_id: card.scryfall_id, quantity, foil } });
    return card;
  };
  await own('base1', '4', 2); // Charizard
  await own('base1', '2', 1); // Blastoise
  await own('sv6pt5', '1', 3);
  await own('sve', '1', 4);
  await page.reload();
  await page.locator('nav[aria-label=Main]').waitFor();
});

after(async () => {
  assert.deepEqual(app.pageErrors.map(String), []);
  await app.stop();
});

const go = async (label) => {
  await page.locator('nav[aria-label=Main]').getByRole('link', { name: label, exact: true }).click();
};
const statValue = (label) =>
  page.locator('.panel', { has: page.getByText(label, { exact: true }) }).locator('.font-display').first();
const money = (text) => Number(text.replace(/[^0-9.-]/g, ''));
// Desktop and phone pictures; on the phone the sidebar is folded away, as a user would.
const shots = async (name) => {
  await app.screenshot(name);
  await page.getByRole('button', { name: 'Collapse sidebar' }).click();
  await app.screenshot(name, { desktop: false, phone: true });
  await page.getByRole('button', { name: 'Expand sidebar' }).click();
};

let valueBefore;

test('before any price: the dashboard shows zeros and the Pokémon banner; prices has nothing to chart', async () => {
  await go('Dashboard');
  await page.getByRole('heading', { name: 'Dashboard', exact: true }).waitFor();
  await page.getByRole('region', { name: /^Pokémon.* workspace$/ }).waitFor();
  assert.equal(await statValue('Collection Value').textContent(), '$0.00');
  assert.equal(await page.getByText('10 cards owned').count(), 1);
  await page.getByText('Sync on multiple days to build your value-over-time trend.').waitFor();
  await page.getByText('No decks yet').waitFor();

  await go('Prices');
  await page.getByText('Not enough history yet').waitFor();
  assert.equal(await statValue('Snapshots').textContent(), '0');
});

test('a refresh from the settings shows its progress, then the coverage and the dashboard follow', async () => {
  // A first capture, made directly; the one through the page then sees moved prices.
  const first = await app.invoke('refresh_prices', { game: 'pokemon' });
  assert.ok(first.cards_priced > 0, JSON.stringify(first));
  await go('Dashboard');
  await page.getByText('Sync on multiple days to build your value-over-time trend.').waitFor();
  valueBefore = money(await statValue('Collection Value').textContent());
  assert.ok(valueBefore > 0, `value after the first refresh: ${valueBefore}`);
  await app.screenshot('dashboard-one-snapshot');

  app.fakes.tcgcsv.setPriceFactor(1.5);
  await go('Settings');
  const row = page.locator('[data-game-row=pokemon]');
  await row.getByRole('button', { name: 'Prices' }).click();
  const phases = new Set();
  await waitUntil(
    async () => {
      const p = await row.getByTestId('sync-phase').textContent({ timeout: 100 }).catch(() => null);
      if (p) phases.add(p);
      return phases.has('Import') || phases.has('Download');
    },
    { what: 'refresh progress' },
  );
  await app.screenshot('settings-refreshing');
  await page.getByText(/^Priced \d+ of \d+ Pokémon.* cards \(\d+\/\d+ sets matched\)\.$/).waitFor({ timeout: 60000 });

  const coverage = page.getByTestId('coverage-pokemon');
  await coverage.waitFor();
  const label = await coverage.getByText(/% priced$/).textContent();
  assert.ok(Number.parseFloat(label) > 0, label);
  assert.match(await coverage.textContent(), /updated \d{4}-\d{2}-\d{2}/);
  await coverage.scrollIntoViewIfNeeded();
  await app.screenshot('settings-coverage');

  await go('Dashboard');
  const change = page.getByTestId('trend-change');
  await change.waitFor();
  const after = money(await statValue('Collection Value').textContent());
  assert.ok(after > valueBefore, `${after} > ${valueBefore}`);
  assert.match(await change.textContent(), /^▲ \$\d/);
  assert.equal(await page.locator('svg[aria-label="Value trend"] polyline').getAttribute('stroke'), '#22c55e');
  await shots('dashboard');
});

test('the prices page charts the two snapshots, lists the movers and one card’s history', async () => {
  await go('Prices');
  await page.getByText('Your current collection valued at each past price snapshot.').waitFor();
  assert.equal(await statValue('Snapshots').textContent(), '2');
  assert.match(await statValue('Change (history)').textContent(), /^\+\$\d/);
  const movers = page.getByTestId('mover');
  await movers.first().waitFor();
  const rows = await movers.allTextContents();
  assert.ok(rows.some((r) => r.startsWith('Charizard')), rows.join('\n'));
  assert.ok(rows.every((r) => r.includes('▲')), rows.join('\n'));
  assert.equal(await statValue('Tracked movers').textContent(), String(rows.length));

  await shots('prices');

  await page.getByPlaceholder("Look up a card's price history…").fill('Charizard');
  await page.getByRole('button', { name: /Charizard/ }).first().click();
  await page.getByRole('button', { name: 'change card' }).waitFor();
  await waitUntil(async () => (await page.locator('svg[role=img] polyline[stroke="#3b82f6"]').count()) === 1, {
    what: 'the card chart',
  });
  await page.locator('svg[role=img]').last().scrollIntoViewIfNeeded();
  await app.screenshot('prices-card');
  await page.getByRole('button', { name: 'change card' }).click();
  await page.getByPlaceholder("Look up a card's price history…").waitFor();
});
