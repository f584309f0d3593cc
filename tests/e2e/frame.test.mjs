// The frame every page plugs into, in Chromium against the real host: the
// first start through the setup screen and a Magic sync from the Scryfall
// fake, the onboarding tour, the keyboard shortcuts and the command palette,
// and the settings page (price source, backups, cache).

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { stat } from 'node:fs/promises';
import path from 'node:path';
import { startApp, waitUntil } from './support/harness.mjs';

let app;
let page;

before(async () => {
  app = await startApp({ name: 'frame', fakes: { scryfall: { throttleMs: 3000 } }, onboarded: false });
  page = app.page;
  await app.open();
});

after(async () => {
  assert.deepEqual(app.pageErrors.map(String), []);
  await app.stop();
});

const path_ = () => new URL(page.url()).pathname + new URL(page.url()).search;

test('first start: the setup screen syncs Magic from the fake with its progress, then the desktop opens', async () => {
  await page.getByRole('heading', { name: 'Welcome to Corvalunde' }).waitFor();
  assert.match(
    await page.locator('main, body').first().textContent(),
    /Your local Magic: The Gathering database is empty\. Sync Magic: The Gathering card data to get started\./,
  );
  assert.equal(await page.locator('#setup-dataset').inputValue(), 'default_cards');
  assert.equal(await page.locator('nav[aria-label=Main]').count(), 0, 'no sidebar on the setup screen');
  await app.screenshot('setup', { phone: true });

  await page.getByRole('button', { name: 'Sync Magic: The Gathering database' }).click();
  const phase = page.getByTestId('sync-phase');
  await phase.waitFor();
  // The download is spread over three seconds: its percentage and bar follow the bytes.
  const seen = await waitUntil(
    async () => {
      // One look at the block, so the percentage and the bar come from the same moment.
      const { p, count, width } = await page.evaluate(() => {
        const text = (id) => document.querySelector(`[data-testid=${id}]`)?.textContent ?? '';
        const bar = document.querySelector('[data-testid=sync-bar]');
        return { p: text('sync-phase'), count: text('sync-count'), width: bar ? bar.style.width : '' };
      });
      const m = /^(\d+)%$/.exec(count);
      return p === 'Download' && m && Number(m[1]) > 0 && Number(m[1]) < 100 ? { count, width } : null;
    },
    { what: 'download progress' },
  );
  assert.equal(seen.width, seen.count);
  assert.notEqual(await page.getByTestId('sync-message').textContent(), '');
  await app.screenshot('setup-progress');

  await page.locator('nav[aria-label=Main]').waitFor({ timeout: 60000 });
  const tour = page.getByRole('dialog', { name: 'Welcome to Corvalunde' });
  await tour.waitFor();
  assert.ok(app.fakes.scryfall.requests.some((r) => r.path === '/bulk/default_cards.json'));
  const games = await app.invoke('list_supported_games');
  const mtg = games.find((g) => g.id === 'mtg');
  assert.ok(mtg.card_count > 200, `cards synced: ${mtg.card_count}`);
  await page.getByRole('button', { name: `Magic: The Gathering — ${mtg.card_count} cards synced` }).waitFor();
  await app.screenshot('onboarding');
});

test('the onboarding tour steps, and once skipped never shows again', async () => {
  await page.getByRole('button', { name: 'Next' }).click();
  await page.getByRole('dialog', { name: 'Find cards fast' }).waitFor();
  await page.getByRole('button', { name: 'Back' }).click();
  await page.getByRole('dialog', { name: 'Welcome to Corvalunde' }).waitFor();
  await page.getByRole('button', { name: 'Next' }).click();
  await page.getByRole('button', { name: 'Skip' }).click();
  assert.equal(await page.evaluate(() => localStorage.getItem('tq_onboarded')), 'true');
  await page.reload();
  await page.locator('nav[aria-label=Main]').waitFor();
  await page.getByRole('heading', { name: 'Dashboard', exact: true }).waitFor();
  assert.equal(await page.getByRole('dialog').count(), 0);
  await app.screenshot('dashboard');
});

test('keyboard shortcuts: Ctrl+1…9 anywhere, "/" outside a field, Ctrl+K', async () => {
  for (const [key, where] of [
    ['3', '/decks'],
    ['7', '/friends'],
    ['9', '/settings'],
    ['1', '/'],
  ]) {
    await page.keyboard.press(`Control+${key}`);
    await waitUntil(() => path_() === where, { what: `Ctrl+${key} → ${where}` });
  }

  await page.keyboard.press('Control+k');
  const field = page.getByRole('textbox', { name: 'Command' });
  await field.waitFor();
  await waitUntil(() => field.evaluate((el) => el === document.activeElement), { what: 'palette focus' });
  await page.keyboard.type('a/b');
  assert.equal(await field.inputValue(), 'a/b', '"/" in a field types a slash');
  assert.equal(path_(), '/');
  await page.keyboard.press('Control+3');
  await waitUntil(() => path_() === '/decks', { what: 'Ctrl+3 from inside a field' });
  await page.keyboard.press('Control+k');
  await field.waitFor({ state: 'detached' });

  await page.keyboard.press('/');
  await waitUntil(() => path_() === '/cards', { what: '"/" → /cards' });
  await page.getByRole('heading', { name: 'Cards', exact: true }).waitFor();
  await page.getByTestId('card-grid').waitFor();
  await app.screenshot('cards-from-shortcut');
});

test('the command palette: matches, arrows, the card-search fall-through and the sync of the active game', async () => {
  await page.keyboard.press('Control+k');
  const palette = page.getByRole('dialog', { name: 'Command palette' });
  const field = palette.getByRole('textbox', { name: 'Command' });
  await field.fill('stats');
  assert.deepEqual(await palette.getByRole('option').allTextContents(), ['Go to Play', 'Search cards for “stats”']);
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  assert.equal(await palette.getByRole('option', { selected: true }).textContent(), 'Go to Play');
  await page.keyboard.press('Enter');
  await waitUntil(() => path_() === '/play', { what: 'palette → /play' });

  await page.keyboard.press('Control+k');
  await field.fill('go');
  await app.screenshot('palette');
  await field.fill('Fire & Ice');
  await page.keyboard.press('Enter');
  await waitUntil(() => path_() === '/cards?q=Fire%20%26%20Ice', { what: 'search fall-through' });
  assert.equal(await page.evaluate(() => new URLSearchParams(location.search).get('q')), 'Fire & Ice');

  const downloads = () => app.fakes.scryfall.requests.filter((r) => r.path.startsWith('/bulk/')).length;
  const before = downloads();
  const toasts = await app.recordTexts('[data-tone]');
  await page.keyboard.press('Control+k');
  await field.fill('sync card');
  await page.keyboard.press('Enter');
  await toasts.shown('Syncing card data…');
  await toasts.shown('Card data updated', { timeoutMs: 60000 });
  assert.equal(downloads(), before + 1);
});

test('settings: price source, backup export and restore with their texts, cache', async () => {
  await page.keyboard.press('Control+9');
  await page.getByRole('heading', { name: 'Settings' }).waitFor();
  await page.locator('[data-game-row=mtg]').getByText(/cards synced/).waitFor();
  await page.getByText(/^Version 0\.13\.0$/).waitFor();
  await app.screenshot('settings');
  const body = page.locator('main [data-scroll-body]');
  await body.evaluate((el) => el.scrollTo(0, el.scrollHeight));
  await app.screenshot('settings-lower');
  await body.evaluate((el) => el.scrollTo(0, 0));

  // The price source is stored, remembered for the next start, and the interface reloads.
  await page.locator('#price-source').selectOption('eur');
  await waitUntil(async () => (await app.invoke('get_setting', { key: 'currency' }).catch(() => null)) === 'eur', {
    what: 'currency stored',
  });
  await page.getByRole('heading', { name: 'Settings' }).waitFor();
  assert.equal(await page.evaluate(() => localStorage.getItem('tq_currency')), 'eur');
  assert.equal(await page.locator('#price-source').inputValue(), 'eur');

  // Notices last 3 s: on a crowded machine one can come and go between two looks, so their texts are read from the
  // page's record of what appeared.
  const notices = await app.recordTexts('[role=status]');
  const dest = path.join(app.dataDir, 'corvalunde-backup.db');
  await app.queueDialogAnswers([dest]);
  await page.getByRole('button', { name: 'Export database backup' }).click();
  const exported = await notices.take(/^Backup exported/);
  const size = (await stat(dest)).size;
  assert.equal(exported, `Backup exported (${Math.round(size / 1048576)} MB).`);
  const save = (await app.pluginCalls()).find((c) => c.cmd === 'dialog|save');
  assert.deepEqual(save.args.options, {
    defaultPath: 'corvalunde-backup.db',
    filters: [{ name: 'SQLite DB', extensions: ['db'] }],
  });

  // Writing over the live database is refused; the host's text reaches an error toast.
  await app.queueDialogAnswers([path.join(app.dataDir, 'corvalunde.db')]);
  await page.getByRole('button', { name: 'Export database backup' }).click();
  await page.locator('[data-tone=error]', { hasText: 'That file belongs to the collection Corvalunde is using right now' }).waitFor();

  // A setting made after the backup is gone once the backup is restored.
  await app.invoke('set_setting', { key: 'e2e_probe', value: 'after the backup' });
  await app.queueDialogAnswers([dest]);
  await page.getByRole('button', { name: 'Import backup' }).click();
  const ask = page.getByRole('alertdialog', { name: 'Restore from backup?' });
  await ask.waitFor();
  await app.screenshot('settings-restore');
  await ask.getByRole('button', { name: 'Restore' }).click();
  await notices.take('Backup restored.');
  assert.equal(await app.invoke('get_setting', { key: 'e2e_probe' }), null);

  await page.getByRole('button', { name: 'Clear cache' }).click();
  await notices.take(/^Cleared \d+ cached file\(s\)\.$/);
});
