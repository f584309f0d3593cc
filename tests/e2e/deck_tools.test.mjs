// The deck editor's tools in Chromium against the real host: versions
// (save, compare, restore, delete), the printing and basic-land optimisers,
// combos from the Commander Spellbook fake, suggestions, the primer, and the
// ways out of the program (list file, picture, clipboard, share code, proxies).

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { copyFile, mkdir, readFile } from 'node:fs/promises';
import path from 'node:path';
import { outputDir, startApp, waitUntil } from './support/harness.mjs';
import { buildDeck, hostRows, waitForToast } from './support/decks.mjs';

let app;
let page;
let deckId;

const byPrice = (dir) => (printings) =>
  [...printings].filter((p) => p.prices.usd).sort((a, b) => dir * (Number(a.prices.usd) - Number(b.prices.usd)))[0];

before(async () => {
  app = await startApp({ name: 'deck-tools', fakes: { scryfall: {}, spellbook: {} } });
  page = app.page;
  await app.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: app.origin });
  await app.open();
  await app.syncMagic();
  deckId = await buildDeck(app, {
    name: 'Bayou Tides',
    rows: [
      ['Bayou', 1, 'mainboard', byPrice(-1)],
      ['Forest', 6, 'mainboard', byPrice(-1)],
      ['Counterspell', 1],
      ['Llanowar Elves', 1],
    ],
  });
  await page.goto(`${app.origin}/decks/${deckId}`);
  await page.getByRole('button', { name: 'Bayou Tides' }).waitFor();
});

after(async () => {
  assert.deepEqual(app.pageErrors.map(String), []);
  await app.stop();
});

const tools = () => page.getByRole('toolbar', { name: 'Deck tools' });
const rows = () => hostRows(app, deckId);
const toast = (text) => waitForToast(page, text);
const diffLines = (dialog) =>
  dialog.getByTestId('diff-line').evaluateAll((els) => els.map((e) => [...e.children].map((c) => c.textContent).join('|')));

async function answerPrompt(title, text) {
  const prompt = page.getByRole('dialog', { name: title });
  await prompt.getByRole('textbox').fill(text);
  await prompt.getByRole('button', { name: 'OK' }).click();
}

test('versions: save, change the deck, compare, restore, and delete', async () => {
  await tools().getByRole('button', { name: 'Versions' }).click();
  const dialog = page.getByRole('dialog', { name: 'Deck versions' });
  await dialog.getByText('No saved versions yet. Click “Save current” to snapshot the deck.').waitFor();
  await dialog.getByRole('button', { name: 'Save current' }).click();
  await answerPrompt('Save deck version', 'Before the cut');
  await answerPrompt('Add a note (optional)', 'first list');
  await toast('Version saved');
  const saved = dialog.getByTestId('deck-version');
  await saved.getByText('9 cards ·').waitFor();
  await saved.getByText('first list').waitFor();
  await dialog.getByRole('button', { name: 'Close dialog' }).click();

  // Two quick presses are still queued when the comparison asks: it must see them.
  await page.getByRole('toolbar', { name: 'Deck view' }).getByRole('combobox').first().selectOption('grid');
  const forest = page.locator('[data-testid=deck-card][data-name="Forest"]');
  await forest.hover();
  await forest.getByRole('button', { name: 'Add one Forest' }).click();
  await forest.getByRole('button', { name: 'Add one Forest' }).click();
  await tools().getByRole('button', { name: 'Versions' }).click();
  await dialog.getByRole('button', { name: 'Compare' }).click();
  const diff = page.getByRole('dialog', { name: 'Since "Before the cut"' });
  await diff.getByText('+2 cards.').waitFor();
  assert.deepEqual(await diffLines(diff), ['Count|Forest|6 → 8']);
  await app.screenshot('deck-version-compare');
  await diff.getByRole('button', { name: 'Close dialog' }).click();

  await dialog.getByRole('button', { name: 'Restore' }).click();
  const confirm = page.getByRole('alertdialog', { name: 'Restore "Before the cut"?' });
  await confirm.getByText('The current list is saved as a version first, so this can be undone.', { exact: false }).waitFor();
  await confirm.getByRole('button', { name: 'Restore' }).click();
  await toast('Deck restored');
  await dialog.waitFor({ state: 'detached' });
  assert.ok((await rows()).includes('mainboard Forest ×6'));
  await waitUntil(async () => (await page.getByTestId('deck-size').textContent()) === '9 cards', { what: 'the editor reloaded' });

  // The host kept the list it replaced; comparing the two snapshots shows the change back.
  await tools().getByRole('button', { name: 'Versions' }).click();
  await waitUntil(async () => (await dialog.getByTestId('deck-version').count()) === 2, { what: 'two versions' });
  await app.screenshot('deck-versions');
  await dialog.locator('[data-testid=deck-version][data-name="Before the cut"]').getByRole('button', { name: 'Compare' }).click();
  await diff.getByText('Same card count.').waitFor();
  await diff.getByText('Nothing has changed since this version.').waitFor();
  const other = await dialog.getByTestId('deck-version').first().getAttribute('data-name');
  await diff.getByRole('combobox').selectOption({ label: other });
  await diff.getByText('+2 cards.').waitFor();
  await diff.getByRole('button', { name: 'Close dialog' }).click();

  await dialog.getByRole('button', { name: `Delete ${other}` }).click();
  await page.getByRole('alertdialog', { name: `Delete "${other}"?` }).getByRole('button', { name: 'Delete' }).click();
  await toast('Version deleted');
  await waitUntil(async () => (await dialog.getByTestId('deck-version').count()) === 1, { what: 'one version left' });
  await dialog.getByRole('button', { name: 'Close dialog' }).click();
});

test('the printing optimiser swaps to cheaper printings and the basics follow the pips', async () => {
  const printingOf = async (name) => (await app.invoke('get_deck', { deckId })).entries.find((e) => e.card.name === name).card;
  const before = { Bayou: await printingOf('Bayou'), Forest: await printingOf('Forest') };
  await tools().getByRole('button', { name: 'Optimize printings' }).click();
  const dialog = page.getByRole('dialog', { name: 'Optimize printings' });
  const skip = dialog.getByRole('checkbox', { name: 'Skip $0 / unpriced printings' });
  assert.equal(await skip.isChecked(), true);
  await dialog.getByRole('combobox', { name: 'Preferred printing' }).selectOption('oldest');
  await skip.waitFor({ state: 'detached' });
  await dialog.getByText('Every card is swapped to the oldest available printing of the same card.', { exact: false }).waitFor();
  await dialog.getByRole('combobox', { name: 'Preferred printing' }).selectOption('cheapest');
  await dialog
    .getByText('Every card is swapped to the cheapest available printing of the same card, ignoring printings with no price or $0 (usually data gaps).', { exact: false })
    .waitFor();
  await app.screenshot('deck-optimize-printings');
  await dialog.getByRole('button', { name: 'Optimize printings' }).click();
  // Bayou and Forest move to their cheapest priced printings: the value falls.
  // The toast's text as it appeared: by the time the page is asked again, it may be gone.
  const text = await toast('Swapped 2 printings · ');
  assert.match(text, /Swapped 2 printings · \$[\d,.]+ → \$[\d,.]+ \(−\$[\d,.]+\)/);
  await dialog.waitFor({ state: 'detached' });
  for (const name of ['Bayou', 'Forest']) {
    const now = await printingOf(name);
    assert.notEqual(now.scryfall_id, before[name].scryfall_id, name);
    assert.ok(now.usd > 0 && now.usd < before[name].usd, `${name}: ${before[name].usd} → ${now.usd}`);
  }

  await tools().getByRole('button', { name: 'Optimize basics' }).click();
  const confirm = page.getByRole('alertdialog', { name: 'Optimize basic lands' });
  await confirm.getByRole('button', { name: 'Rebalance' }).click();
  await toast('Rebalanced 6 basics → ');
  const basics = (await rows()).filter((r) => / (Forest|Island) ×/.test(r));
  assert.ok(basics.some((r) => r.includes('Island')), basics.join(', '));
  assert.equal(basics.reduce((n, r) => n + Number(r.split('×')[1]), 0), 6);
  await page.locator('[data-name="Island"]').first().waitFor();
});

test('combos come from the fake, with the deck in the request, and failures say so', async () => {
  await tools().getByRole('button', { name: 'Combos' }).click();
  const dialog = page.getByRole('dialog', { name: 'Combos' });
  await dialog.getByText('In your deck (1)').waitFor();
  await dialog.getByText('Sanguine Bond + Exquisite Blood').waitFor();
  await dialog.getByText('Combo data from Commander Spellbook (Magic only).').waitFor();
  // The sample's near miss lacks two cards of this deck, so it is not one card away.
  assert.equal(await dialog.getByText(/One card away/).count(), 0);
  const request = app.fakes.spellbook.bodies.at(-1);
  assert.ok(JSON.stringify(request).includes('Counterspell'), JSON.stringify(request));
  await app.screenshot('deck-combos');
  await dialog.getByRole('button', { name: 'View on Commander Spellbook →' }).first().click();
  await waitUntil(
    async () => (await app.pluginCalls()).some((c) => c.args?.url === 'https://commanderspellbook.com/combo/690-3966/'),
    { what: 'the combo page opened outside' },
  );
  await dialog.getByRole('button', { name: 'Close dialog' }).click();

  app.fakes.spellbook.route('/find-my-combos', { status: 503, body: '{"detail":"down"}' });
  await tools().getByRole('button', { name: 'Combos' }).click();
  await dialog.getByText('Couldn’t reach Commander Spellbook. Check your connection and try again.').waitFor();
  await dialog.getByRole('button', { name: 'Close dialog' }).click();
});

test('suggestions add a card once', async () => {
  await tools().getByRole('button', { name: 'Suggest' }).click();
  const dialog = page.getByRole('dialog', { name: 'Suggested upgrades' });
  await dialog.getByText('Popular cards (EDHREC rank) fitting').waitFor();
  const first = dialog.getByTestId('suggestion').first();
  await first.waitFor();
  const name = await first.getAttribute('data-name');
  await first.getByRole('button', { name: '+ Add' }).click();
  const added = first.getByRole('button', { name: '✓ Added' });
  await added.waitFor();
  assert.equal(await added.isDisabled(), true);
  await app.screenshot('deck-suggestions');
  await dialog.getByRole('button', { name: 'Close dialog' }).click();
  await waitUntil(async () => (await rows()).includes(`mainboard ${name} ×1`), { what: `${name} stored` });
});

test('the primer renders its Markdown safely and opens links outside', async () => {
  await tools().getByRole('button', { name: 'Primer', exact: true }).click();
  const dialog = page.getByRole('dialog', { name: 'Deck primer' });
  const box = dialog.getByRole('textbox', { name: 'Primer text' });
  assert.match(await box.getAttribute('placeholder'), /^## Strategy\n/);
  await box.fill('## Plan\nRamp **hard**, then _counter_.\n\n---\n- Read [the guide](https://example.com/guide)\n<b>not bold</b>');
  await dialog.getByRole('button', { name: 'preview' }).click();
  const preview = dialog.getByTestId('primer-preview');
  await preview.locator('h2', { hasText: 'Plan' }).waitFor();
  assert.equal(await preview.locator('strong').textContent(), 'hard');
  assert.equal(await preview.locator('hr').count(), 1);
  assert.equal(await preview.locator('b').count(), 0);
  await preview.getByText('<b>not bold</b>').waitFor();
  const link = preview.locator('a', { hasText: 'the guide' });
  assert.equal(await link.getAttribute('href'), null);
  await app.screenshot('deck-primer');
  await link.click();
  await waitUntil(async () => (await app.pluginCalls()).some((c) => c.args?.url === 'https://example.com/guide'), {
    what: 'the link opened outside',
  });
  assert.equal(new URL(page.url()).pathname, `/decks/${deckId}`);
  await dialog.getByRole('button', { name: 'Save' }).click();
  await toast('Primer saved.');
  await dialog.waitFor({ state: 'detached' });
  assert.match((await app.invoke('get_deck', { deckId })).deck.description, /^## Plan\n/);
  // A deck with a primer says so on its button.
  await tools().getByRole('button', { name: 'Primer •', exact: true }).click();
  await dialog.getByTestId('primer-preview').waitFor();
  assert.equal(await dialog.getByRole('button', { name: 'Save' }).isDisabled(), true);
  await dialog.getByRole('button', { name: 'Close', exact: true }).click();
});

test('export: list file, picture, clipboard, share code and proxies', async () => {
  const exportMenu = async (item) => {
    await page.getByRole('button', { name: 'Export ▾' }).click();
    await page.getByRole('menuitem', { name: item }).click();
  };
  const listFile = path.join(app.dataDir, 'tides-arena.txt');
  await app.queueDialogAnswers([listFile]);
  await exportMenu('Arena / Moxfield / Archidekt');
  await toast('Deck exported');
  assert.match(await readFile(listFile, 'utf8'), /^1 Counterspell/m);
  const save = (await app.pluginCalls()).filter((c) => c.cmd === 'dialog|save').at(-1);
  assert.equal(save.args.options.defaultPath, 'Bayou Tides-arena.txt');

  // A failed write says so.
  await app.queueDialogAnswers([path.join(app.dataDir, 'missing-folder', 'x.txt')]);
  await exportMenu('Plain text (.txt)');
  await page.locator('[data-tone=error]').filter({ hasText: /^Export failed: io error: / }).first().waitFor();

  const picture = path.join(app.dataDir, 'tides.png');
  await app.queueDialogAnswers([picture]);
  await exportMenu('Image');
  await toast('Deck image saved');
  const png = await readFile(picture);
  assert.equal(png.subarray(1, 4).toString('latin1'), 'PNG');
  // Five playing rows fit one grid row.
  assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [1340, 422]);
  await mkdir(outputDir, { recursive: true });
  await copyFile(picture, path.join(outputDir, 'deck-image.png'));

  await exportMenu('Copy list');
  await toast('Decklist copied — paste into Moxfield/Archidekt');
  const clip = await page.evaluate(() => navigator.clipboard.readText());
  assert.ok(clip.split('\n').includes('1 Counterspell'), clip);

  await page.getByRole('button', { name: 'Share', exact: true }).click();
  const share = page.getByRole('dialog', { name: 'Share this deck' });
  assert.match(await share.getByRole('textbox', { name: 'Deck code' }).inputValue(), /^TQDECK1:/);
  await share.getByRole('button', { name: 'Copy code' }).click();
  await toast('Code copied');
  await share.getByRole('button', { name: 'Close dialog' }).click();

  await exportMenu('Proxies');
  const sheet = page.getByRole('dialog', { name: 'Proxy sheet' });
  const total = (await app.invoke('get_deck', { deckId })).entries
    .filter((e) => e.category === 'mainboard' || e.category === 'commander')
    .reduce((n, e) => n + e.quantity, 0);
  await sheet.getByText(`${total} proxies · Bayou Tides`).waitFor();
  assert.equal(await sheet.getByTestId('proxy').count(), total);
  await sheet.locator('img').first().waitFor();
  await app.screenshot('deck-proxies');
  // Printed, only the sheet shows: no toolbar, no page behind it.
  await page.emulateMedia({ media: 'print' });
  assert.equal(await sheet.getByRole('button', { name: 'Print' }).isVisible(), false);
  assert.equal(await page.locator('[data-page=deck]').isVisible(), false);
  await app.screenshot('deck-proxies-print');
  await page.emulateMedia({ media: 'screen' });
  await sheet.getByRole('button', { name: 'Close' }).click();
  await sheet.waitFor({ state: 'detached' });
  await app.screenshot('deck-tools-editor');
});
