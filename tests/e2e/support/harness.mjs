// Shared harness of the browser tests: one real host, one browser, loopback
// fakes of the outside services, and screenshots in one output folder.
//
//   import { startApp } from './support/harness.mjs';
//
//   const app = await startApp({ name: 'collection', fakes: { scryfall: {} } });
//   await app.open();                      // launch address → the interface, bridge ready
//   await app.syncMagic();                 // optional: fill the catalogue from the Scryfall fake
//   await app.page.getByRole('link', { name: 'Collection' }).click();
//   await app.screenshot('collection');    // output/collection-desktop.png (1440×900)
//   await app.screenshot('collection', { phone: true }); // …and -phone.png (390×844)
//   await app.stop();
//
// What `startApp` does:
// - makes a fresh data folder (and a browser profile) in the system's temporary folder;
// - starts `corvalunde --headless` on it with CORVALUNDE_TEST_MODE=1, so shell dialogs answer from
//   a queue (`app.queueDialogAnswers([...])`) and links and dialogs are recorded (`app.pluginCalls()`);
// - starts the fakes asked for (scryfall, ygoprodeck, pokemon, lorcast, tcgcsv, spellbook) and points the host at them
//   through their CORVALUNDE_… variables
//   (a release server offering nothing newer always, unless `env` names CORVALUNDE_UPDATE_URL);
//   nothing leaves the machine: the fakes listen on 127.0.0.1 and Chromium runs with background
//   networking off;
// - launches Debian's Chromium through playwright-core at 1440×900.
//
// Environment: CORVALUNDE_BINARY (the program; default build/corvalunde of this checkout),
// CORVALUNDE_CHROMIUM (default /usr/bin/chromium), CORVALUNDE_E2E_OUTPUT (the screenshot folder;
// default tests/e2e/output), CORVALUNDE_SHARED_DATA (the real service samples; default ../shared/data
// beside the checkout).

import { spawn, execFileSync } from 'node:child_process';
import { once } from 'node:events';
import { mkdir, mkdtemp, readFile, rm, writeFile, copyFile, chmod } from 'node:fs/promises';
import { existsSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import {
  startLorcastFake,
  startPokemonFake,
  startScryfallFake,
  startServer,
  startSpellbookFake,
  startTcgcsvFake,
  startYgoprodeckFake,
} from './fakes.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '../../..');
export const binaryPath = process.env.CORVALUNDE_BINARY || path.join(repoRoot, 'build/corvalunde');
export const browserPath = process.env.CORVALUNDE_CHROMIUM || '/usr/bin/chromium';
export const outputDir = process.env.CORVALUNDE_E2E_OUTPUT || path.resolve(here, '../output');
export const sharedData = process.env.CORVALUNDE_SHARED_DATA || path.resolve(repoRoot, '../shared/data');

// The fakes serve these samples. Without them a test would fail halfway through its setup, and
// what it had started by then (servers, a host, a browser) would keep the run from ever ending.
if (!statSync(sharedData, { throwIfNoEntry: false })?.isDirectory()) {
  throw new Error(
    `The real service samples the browser tests serve are missing: ${sharedData} is not a folder. ` +
      'Set CORVALUNDE_SHARED_DATA to the folder that holds them.',
  );
}

export const DESKTOP = { width: 1440, height: 900 };
export const PHONE = { width: 390, height: 844 };

/** Chromium's mobile emulation: a phone's window, touch, and a phone's user agent. */
export const PHONE_CONTEXT = {
  isMobile: true,
  hasTouch: true,
  deviceScaleFactor: 1,
  userAgent:
    'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0.0.0 Mobile Safari/537.36',
};

/** A release manifest that offers nothing newer than this build. */
export const NO_UPDATE = {
  version: '0.13.0',
  notes: '',
  pub_date: '2026-01-01T00:00:00Z',
  platforms: { 'linux-x86_64': { url: 'http://127.0.0.1:9/none', signature: 'none' } },
};

export const browserFlags = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

/** Waits until `check` returns something truthy; returns it. Throws after `timeoutMs`. */
/** A pattern matching any text that holds `text`. */
export const containing = (text) => new RegExp(text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'));

export async function waitUntil(check, { timeoutMs = 20000, stepMs = 50, what = 'condition' } = {}) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, stepMs));
  }
}

/**
 * Starts `corvalunde --headless`. Resolves once it printed its launch address.
 * `nextLine()` waits for the next address (a restart prints a new one).
 */
export async function startHost({ dataDir, env = {}, binary = binaryPath }) {
  const child = spawn(binary, ['--headless'], {
    env: { ...process.env, CORVALUNDE_DATA_DIR: dataDir, CORVALUNDE_TEST_MODE: '1', ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (d) => {
    stderr += d;
  });
  const lines = [];
  let waiter = null;
  let pending = '';
  child.stdout.on('data', (d) => {
    pending += d;
    for (let nl = pending.indexOf('\n'); nl >= 0; nl = pending.indexOf('\n')) {
      const line = pending.slice(0, nl).trim();
      pending = pending.slice(nl + 1);
      if (waiter) waiter(line);
      else lines.push(line);
    }
  });
  const nextLine = (timeoutMs = 30000) => {
    if (lines.length) return Promise.resolve(lines.shift());
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        waiter = null;
        reject(new Error(`no launch address within ${timeoutMs} ms; stderr:\n${stderr}`));
      }, timeoutMs);
      waiter = (line) => {
        clearTimeout(timer);
        waiter = null;
        resolve(line);
      };
    });
  };
  const exited = once(child, 'exit').then(([code]) => {
    throw new Error(`corvalunde exited with ${code} before serving; stderr:\n${stderr}`);
  });
  const launchUrl = await Promise.race([nextLine(), exited]);
  exited.catch(() => {});
  return {
    child,
    launchUrl,
    nextLine,
    stderr: () => stderr,
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return child.exitCode;
      child.kill('SIGTERM');
      const [code] = await once(child, 'exit');
      return code;
    },
  };
}

/** A copy of the program in its own folder, for tests that let the updater replace it. */
export async function copyOfBinary(dir) {
  await mkdir(dir, { recursive: true });
  const target = path.join(dir, 'corvalunde');
  await copyFile(binaryPath, target);
  await chmod(target, 0o755);
  return target;
}

/**
 * A minisign key pair made with Debian's `minisign` (no password).
 * `pubBase64` is the form the host takes in CORVALUNDE_UPDATE_PUBKEY; `sign(file)` returns the
 * Base64 of the signature file, the form a release manifest carries.
 */
export function makeMinisignKeys(dir, name = 'release') {
  const pub = path.join(dir, `${name}.pub`);
  const sec = path.join(dir, `${name}.key`);
  execFileSync('minisign', ['-G', '-W', '-p', pub, '-s', sec], { stdio: 'ignore' });
  return {
    pubBase64: () => readFile(pub).then((b) => b.toString('base64')),
    async sign(file, trustedComment = 'timestamp:1700000000\tfile:corvalunde') {
      const sig = `${file}.minisig`;
      execFileSync('minisign', ['-S', '-W', '-s', sec, '-m', file, '-x', sig, '-t', trustedComment], { stdio: 'ignore' });
      return (await readFile(sig)).toString('base64');
    },
  };
}

/**
 * Starts the host, the fakes and the browser. Options:
 * - `name`: prefix of the temporary folders (and nothing else);
 * - `fakes`: `{ scryfall: {...}, ygoprodeck: {}, pokemon: {...}, lorcast: {}, tcgcsv: {...} }`, each with the options of its
 *   start function in fakes.mjs;
 * - `env`: more environment for the host (e.g. CORVALUNDE_UPDATE_URL);
 * - `binary`: another program file (see `copyOfBinary`);
 * - `onboarded`: true (default) marks the onboarding tour as done before the page loads;
 * - `viewport`: the window size, DESKTOP by default;
 * - `browserArgs`: more Chromium flags (e.g. the fake camera's);
 * - `contextOptions`: more options of the browser context (e.g. PHONE_CONTEXT's touch and user agent).
 */
export async function startApp(options = {}) {
  const name = options.name || 'app';
  const dataDir = await mkdtemp(path.join(tmpdir(), `corvalunde-e2e-${name}-`));
  const profileDir = await mkdtemp(path.join(tmpdir(), `corvalunde-e2e-${name}-profile-`));
  const fakes = {};
  const env = { ...(options.env || {}) };
  if (options.fakes?.scryfall) {
    fakes.scryfall = await startScryfallFake({ sharedData, ...options.fakes.scryfall });
    env.CORVALUNDE_SCRYFALL_API = fakes.scryfall.base;
  }
  if (options.fakes?.pokemon) {
    fakes.pokemon = await startPokemonFake({ sharedData, ...options.fakes.pokemon });
    env.CORVALUNDE_POKEMON_DATA = fakes.pokemon.base;
  }
  if (options.fakes?.ygoprodeck) {
    fakes.ygoprodeck = await startYgoprodeckFake({ sharedData, ...options.fakes.ygoprodeck });
    env.CORVALUNDE_YGOPRODECK_API = fakes.ygoprodeck.base;
  }
  if (options.fakes?.lorcast) {
    fakes.lorcast = await startLorcastFake({ sharedData, ...options.fakes.lorcast });
    env.CORVALUNDE_LORCAST_API = fakes.lorcast.base;
  }
  if (options.fakes?.tcgcsv) {
    fakes.tcgcsv = await startTcgcsvFake({ fixtures: path.join(repoRoot, 'tests/fixtures/tcgcsv'), ...options.fakes.tcgcsv });
    env.CORVALUNDE_TCGCSV = fakes.tcgcsv.base;
  }
  if (options.fakes?.spellbook) {
    fakes.spellbook = await startSpellbookFake({ sharedData, ...options.fakes.spellbook });
    env.CORVALUNDE_SPELLBOOK_API = fakes.spellbook.base;
  }
  if (!env.CORVALUNDE_UPDATE_URL) {
    // The quiet update check runs 4 s after every start; it asks a loopback release server that
    // offers nothing newer, never the real one.
    fakes.updates = await startServer({ '/latest.json': { body: JSON.stringify(NO_UPDATE) } });
    env.CORVALUNDE_UPDATE_URL = fakes.updates.base;
  }
  const host = await startHost({ dataDir, env, binary: options.binary });
  const context = await chromium.launchPersistentContext(profileDir, {
    executablePath: browserPath,
    headless: true,
    args: [...browserFlags, ...(options.browserArgs || [])],
    viewport: options.viewport || DESKTOP,
    ...(options.contextOptions || {}),
  });
  const page = context.pages()[0] ?? (await context.newPage());
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(e));
  if (options.onboarded !== false) {
    await page.addInitScript(() => {
      if (localStorage.getItem('tq_onboarded') === null) localStorage.setItem('tq_onboarded', 'true');
    });
  }

  const app = {
    dataDir,
    host,
    context,
    page,
    fakes,
    pageErrors,
    /** The page's origin, e.g. http://127.0.0.1:23456 */
    get origin() {
      return new URL(host.launchUrl).origin;
    },
    /** Opens the launch address (or `launchUrl`, after a restart) and waits for the bridge. */
    async open(launchUrl = host.launchUrl) {
      await page.goto(launchUrl, { waitUntil: 'load' });
      await page.waitForFunction(() => window.__CORVALUNDE__ !== undefined);
    },
    /** Calls a host command through the page's bridge. Rejects with the host's text. */
    invoke(cmd, args = {}) {
      return page.evaluate(([c, a]) => window.__CORVALUNDE__.invoke(c, a), [cmd, args]);
    },
    /** Records the texts of `selector` as they appear: see `recordTexts` below. */
    recordTexts: (selector) => recordTexts(page, selector),
    /** Fills the Magic catalogue from the Scryfall fake, as the setup screen would. */
    async syncMagic(dataset = 'default_cards') {
      if (!fakes.scryfall) throw new Error('syncMagic needs fakes.scryfall');
      return app.invoke('sync_scryfall', { dataset });
    },
    /** Queues answers for the shell's open, save and confirm dialogs (path, list, true/false, null). */
    async queueDialogAnswers(answers) {
      await writeFile(path.join(dataDir, 'test-dialog-answers.json'), JSON.stringify(answers));
    },
    /** The shell plugin calls recorded so far: [{cmd, args, answer?}]. */
    async pluginCalls() {
      try {
        const text = await readFile(path.join(dataDir, 'test-plugin-calls.jsonl'), 'utf8');
        return text.trim().split('\n').filter(Boolean).map((l) => JSON.parse(l));
      } catch {
        return [];
      }
    },
    /**
     * Saves `<name>-desktop.png` at 1440×900 and, with `{ phone: true }`, `<name>-phone.png` at
     * 390×844 (the page is resized for it and put back). Returns the paths.
     */
    async screenshot(shotName, { phone = false, desktop = true } = {}) {
      await mkdir(outputDir, { recursive: true });
      const saved = [];
      const original = page.viewportSize();
      const take = async (size, suffix) => {
        await page.setViewportSize(size);
        await page.evaluate(() => document.fonts.ready);
        const file = path.join(outputDir, `${shotName}-${suffix}.png`);
        await page.screenshot({ path: file, animations: 'disabled' });
        saved.push(file);
      };
      if (desktop) await take(DESKTOP, 'desktop');
      if (phone) await take(PHONE, 'phone');
      if (original) await page.setViewportSize(original);
      return saved;
    },
    /** Ends the browser, the host (expecting a clean exit) and the fakes, and removes the folders. */
    async stop({ keepData = false } = {}) {
      await context.close().catch(() => {});
      const code = await host.stop();
      for (const fake of Object.values(fakes)) await fake.close();
      await rm(profileDir, { recursive: true, force: true });
      if (!keepData) await rm(dataDir, { recursive: true, force: true });
      if (code !== 0 && code !== null) throw new Error(`corvalunde ended with ${code}; stderr:\n${host.stderr()}`);
    },
  };
  return app;
}

/** True when the browser tests can run here at all. */
/**
 * Records in the page, as they appear, the texts that elements matching `selector` show (from the
 * next page load on, and in the open page). A banner or toast lasts a few seconds, and on a crowded
 * machine it can come and go between two looks of the test; `shown(text)` reads the record instead,
 * waiting until a text equal to `text` (or matching it, for a RegExp) appeared since `clear()`
 * (a text already showing at `clear()` counts only when it appears again).
 */
export async function recordTexts(page, selector) {
  const install = (sel) => {
    const records = (window.__recordedTexts ??= {});
    if (records[sel]) return;
    const record = (records[sel] = { appeared: [], showing: new Set() });
    const note = () => {
      const now = new Set([...document.querySelectorAll(sel)].map((el) => (el.textContent ?? '').trim()).filter(Boolean));
      for (const text of now) if (!record.showing.has(text)) record.appeared.push(text);
      record.showing = now;
    };
    new MutationObserver(note).observe(document, { subtree: true, childList: true, characterData: true });
    note();
  };
  await page.addInitScript(install, selector);
  await page.evaluate(install, selector);
  const texts = () => page.evaluate((sel) => window.__recordedTexts?.[sel]?.appeared ?? [], selector);
  const matches = (text, t) => (text instanceof RegExp ? text.test(t) : t === text);
  return {
    clear: () => page.evaluate((sel) => void window.__recordedTexts?.[sel]?.appeared.splice(0), selector),
    /** As `shown`, then forgets that appearance, so that a later wait for the same text needs a new one. */
    take: (text, { timeoutMs = 30000 } = {}) =>
      waitUntil(
        () =>
          page.evaluate(
            ([sel, source, flags]) => {
              const appeared = window.__recordedTexts?.[sel]?.appeared ?? [];
              const at = appeared.findIndex((t) => (source === null ? t === flags : new RegExp(source, flags).test(t)));
              return at < 0 ? null : appeared.splice(at, 1)[0];
            },
            text instanceof RegExp ? [selector, text.source, text.flags] : [selector, null, text],
          ),
        { timeoutMs, what: `"${text}" in ${selector}` },
      ),
    shown: (text, { timeoutMs = 30000 } = {}) =>
      waitUntil(async () => (await texts()).find((t) => matches(text, t)), {
        timeoutMs,
        what: `"${text}" in ${selector}`,
      }),
  };
}

export function canRun() {
  return existsSync(binaryPath) && existsSync(browserPath);
}
