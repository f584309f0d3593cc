// How smoothly the phone collection page scrolls a big collection, in
// Chromium's mobile emulation (390×844, touch, a phone's user agent) against
// the real host: loading 20,000 rows, frame times while the virtual list
// scrolls at a steady pace, fast and in long jumps (table view and picture
// grid), and the time from a typed search to the filtered list on screen; the
// openings again in a Chromium that no DevTools client watches over the
// network (bare_browser.mjs), and which targets are met.
// Prints its figures; not a test. Run after building:
//   node bench/phone_bench.mjs             (uses build/corvalunde)
// Needs the browser tests' packages: (cd tests/e2e && npm ci).

import { PHONE, PHONE_CONTEXT, startApp } from '../tests/e2e/support/harness.mjs';
import { benchCards, importBenchCollection } from './support/collection.mjs';
import { ms, printListTargets, printScrollFigures, summary } from './support/frames.mjs';
import { openBarePage } from './support/bare_browser.mjs';
import { firstSeen, installIpcTiming, ipcCalls, ipcTimingScript, printIpcCalls } from './support/ipc_timing.mjs';

const ROWS = Number(process.env.BENCH_ROWS || 20000);
const SEARCHES = Number(process.env.BENCH_RUNS || 20);
// How many times the page is opened (loaded afresh) and timed.
const OPENS = Number(process.env.BENCH_OPENS || 3);
const ROW = '[data-testid=phone-collection-row]';

const app = await startApp({ name: 'phone-bench', viewport: PHONE, contextOptions: PHONE_CONTEXT, fakes: { scryfall: { extraCards: benchCards() } } });
const { page } = app;
const LIST = '[data-testid=virtual-list]';

// Every row is in once the count line counts them all.
function watchEveryRow(all) {
  window.__watchFor('every row', () => document.querySelector('[data-testid=phone-collection-count]')?.textContent?.endsWith(`of ${all}`));
}
const ALL = ROWS.toLocaleString('en-US');

// Loads the page `OPENS` times, each timed from the start of the load (the page's clock starts
// there) to the first rows painted; answers those times.
async function openPage(page) {
  const firstRows = [];
  for (let run = 0; run < OPENS; run += 1) {
    await page.goto(`${app.origin}/m/collection?mobile=1`);
    const seen = await firstSeen(page, ROW);
    const whole = (await firstSeen(page, 'every row', 300000)).inDocument;
    firstRows.push(seen.painted);
    console.log(
      `  open ${run + 1}: first rows in the document at +${ms(seen.inDocument)}, painted at +${ms(seen.painted)}; every row in by +${ms(whole)}`,
    );
    printIpcCalls(await ipcCalls(page, 'list_collection'), 0);
  }
  console.log(`  page open → first rows painted: ${summary(firstRows)}`);
  return firstRows;
}

try {
  await installIpcTiming(page, [ROW]);
  await page.addInitScript(watchEveryRow, ALL);
  await app.open();
  await app.syncMagic();
  await importBenchCollection(app, ROWS);

  console.log(`phone collection, ${ROWS} rows, opened ${OPENS} times:`);
  const firstRows = await openPage(page);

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

  // The same openings in a Chromium that no DevTools client watches over the network, as a user's.
  const bare = await openBarePage({
    cookies: await app.context.cookies(),
    script: ipcTimingScript([ROW]) + `(${watchEveryRow.toString()})(${JSON.stringify(ALL)});`,
    viewport: PHONE,
    mobile: PHONE_CONTEXT,
  });
  try {
    console.log('the same openings without DevTools watching the socket:');
    await openPage(bare);
  } finally {
    await bare.close();
  }
  printListTargets(firstRows, scroll);
} finally {
  await app.stop();
}
