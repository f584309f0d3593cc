// How smoothly the phone collection page scrolls a big collection, in
// Chromium's mobile emulation (390×844, touch, a phone's user agent) against
// the real host: loading 20,000 rows, frame times while the virtual list
// scrolls at a steady pace, fast and in long jumps (table view and picture
// grid), and the time from a typed search to the filtered list on screen.
// Prints its figures; not a test. Run after building:
//   node bench/phone_bench.mjs             (uses build/corvalunde)
// Needs the browser tests' packages: (cd tests/e2e && npm ci).

import { PHONE, PHONE_CONTEXT, startApp } from '../tests/e2e/support/harness.mjs';
import { benchCards, importBenchCollection } from './support/collection.mjs';
import { ms, printListTargets, printScrollFigures, summary } from './support/frames.mjs';
import { firstSeen, installIpcTiming, ipcCalls, printIpcCalls } from './support/ipc_timing.mjs';

const ROWS = Number(process.env.BENCH_ROWS || 20000);
const SEARCHES = Number(process.env.BENCH_RUNS || 20);
// How many times the page is opened (loaded afresh) and timed.
const OPENS = Number(process.env.BENCH_OPENS || 3);
const ROW = '[data-testid=phone-collection-row]';

const app = await startApp({ name: 'phone-bench', viewport: PHONE, contextOptions: PHONE_CONTEXT, fakes: { scryfall: { extraCards: benchCards() } } });
const { page } = app;
const LIST = '[data-testid=virtual-list]';

try {
  await installIpcTiming(page, [ROW]);
  await app.open();
  await app.syncMagic();
  await importBenchCollection(app, ROWS);

  // Timed from the start of each page load (the page's clock starts there) to the first rows painted.
  console.log(`phone collection, ${ROWS} rows, opened ${OPENS} times:`);
  const firstRows = [];
  for (let run = 0; run < OPENS; run += 1) {
    await page.goto(`${app.origin}/m/collection?mobile=1`);
    // Every row is in once the count line counts them all: when that was first so, by the page's clock.
    const allIn = page.waitForFunction(
      (all) => document.querySelector('[data-testid=phone-collection-count]')?.textContent?.endsWith(`of ${all}`) && performance.now(),
      ROWS.toLocaleString('en-US'),
      { timeout: 300000, polling: 'raf' },
    );
    const seen = await firstSeen(page, ROW);
    const whole = await (await allIn).jsonValue();
    firstRows.push(seen.painted);
    console.log(
      `  open ${run + 1}: first rows in the document at +${ms(seen.inDocument)}, painted at +${ms(seen.painted)}; every row in by +${ms(whole)}`,
    );
    printIpcCalls(await ipcCalls(page, 'list_collection'), 0);
  }
  console.log(`  page open → first rows painted: ${summary(firstRows)}; rows in the document: ${await page.locator(ROW).count()}`);

  console.log('  table view (68 px rows):');
  const scroll = await printScrollFigures(page, { scroller: LIST, rows: ROW });

  // A typed search filters all rows on the device: keystroke → the list holds the answer → painted.
  const times = [];
  const search = page.getByRole('searchbox', { name: 'Search your collection' });
  for (let run = 0; run < SEARCHES; run += 1) {
    const text = `card ${String(1 + (run % 9)).padStart(2, '0')}${run % 2}`;
    const took = page.evaluate(
      (text) =>
        new Promise((resolve) => {
          const start = performance.now();
          const done = () => {
            const first = document.querySelector('[data-testid=row-name]');
            if (!first || !first.textContent.toLowerCase().includes(text)) return false;
            requestAnimationFrame(() => resolve(performance.now() - start));
            return true;
          };
          const observer = new MutationObserver(() => done() && observer.disconnect());
          observer.observe(document.body, { childList: true, subtree: true, characterData: true });
        }),
      text,
    );
    await search.fill(text);
    times.push(await took);
  }
  console.log(`  typed search over ${ROWS} rows → filtered list painted (${SEARCHES} searches): ${summary(times)}`);
  await search.fill('');

  await page.getByRole('radio', { name: 'Stacks' }).tap();
  await page.getByTestId('phone-collection-cell').first().waitFor();
  console.log('  picture grid (3 across):');
  await printScrollFigures(page, { scroller: LIST, rows: '[data-testid=phone-collection-cell]' });
  await page.getByRole('radio', { name: 'Table' }).tap();
  printListTargets(firstRows, scroll);
} finally {
  await app.stop();
}
