// A page in Debian's Chromium that no DevTools client watches over the
// network. Playwright has the browser report every WebSocket message to it,
// payload and all, and the page's main thread spends seconds serialising a
// message of megabytes for that: the figures of a page that loads a big answer
// are then the harness's more than the application's. This drives Chromium
// over its DevTools pipe with the Page, Runtime and Emulation domains only.
//
// `page.evaluate(fn, arg)` and `page.waitForFunction(fn, arg, {timeout})` work
// as Playwright's do (functions travel as source, values as JSON; the wait
// answers true, not a handle), so the bench helpers take either page.

import { spawn } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { browserFlags, browserPath } from '../../tests/e2e/support/harness.mjs';

/**
 * Opens a page with `cookies` (Playwright's form) set, `script` run before each document, and
 * the given window size; `mobile` (the harness's PHONE_CONTEXT) emulates a phone as Playwright
 * does, `reducedMotion` asks the page for reduced motion.
 */
export async function openBarePage({ cookies, script, viewport, mobile = null, reducedMotion = false }) {
  const profile = await mkdtemp(path.join(tmpdir(), 'corvalunde-bench-bare-'));
  const child = spawn(
    browserPath,
    [...browserFlags, '--remote-debugging-pipe', `--user-data-dir=${profile}`, `--window-size=${viewport.width},${viewport.height}`, 'about:blank'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] },
  );
  const toBrowser = child.stdio[3];
  const fromBrowser = child.stdio[4];
  let nextId = 1;
  const waiting = new Map();
  let buffered = '';
  fromBrowser.on('data', (chunk) => {
    buffered += chunk.toString('utf8');
    let end;
    while ((end = buffered.indexOf('\0')) >= 0) {
      const message = JSON.parse(buffered.slice(0, end));
      buffered = buffered.slice(end + 1);
      const call = message.id !== undefined && waiting.get(message.id);
      if (!call) continue;
      waiting.delete(message.id);
      if (message.error) call.reject(new Error(`${call.method}: ${message.error.message}`));
      else call.resolve(message.result);
    }
  });
  const send = (method, params = {}, sessionId = undefined) =>
    new Promise((resolve, reject) => {
      const id = nextId++;
      waiting.set(id, { resolve, reject, method });
      toBrowser.write(`${JSON.stringify({ id, method, params, ...(sessionId ? { sessionId } : {}) })}\0`);
    });

  const { targetInfos } = await send('Target.getTargets');
  const target = targetInfos.find((t) => t.type === 'page');
  const { sessionId } = await send('Target.attachToTarget', { targetId: target.targetId, flatten: true });
  const page = (method, params) => send(method, params, sessionId);
  await send('Storage.setCookies', {
    cookies: cookies.map((c) => ({
      name: c.name,
      value: c.value,
      domain: c.domain,
      path: c.path,
      httpOnly: c.httpOnly,
      secure: c.secure,
      sameSite: c.sameSite,
    })),
  });
  await page('Page.enable');
  await page('Page.addScriptToEvaluateOnNewDocument', { source: script });
  await page('Emulation.setDeviceMetricsOverride', { ...viewport, deviceScaleFactor: 1, mobile: mobile !== null });
  if (reducedMotion) await page('Emulation.setEmulatedMedia', { features: [{ name: 'prefers-reduced-motion', value: 'reduce' }] });
  if (mobile) {
    await page('Emulation.setTouchEmulationEnabled', { enabled: true });
    await page('Emulation.setUserAgentOverride', { userAgent: mobile.userAgent });
  }

  const evaluate = async (fn, arg, truth = false) => {
    const call = `(${fn.toString()})(${JSON.stringify(arg)})`;
    const { result, exceptionDetails } = await page('Runtime.evaluate', {
      // A truth test answers whether its value is truthy, not the value (an element cannot travel).
      expression: truth ? `Promise.resolve(${call}).then((v) => !!v)` : call,
      awaitPromise: true,
      returnByValue: true,
    });
    if (exceptionDetails) throw new Error(exceptionDetails.exception?.description ?? exceptionDetails.text);
    return result.value;
  };
  return {
    evaluate: (fn, arg) => evaluate(fn, arg),
    async waitForFunction(fn, arg, { timeout = 30000 } = {}) {
      const end = Date.now() + timeout;
      for (;;) {
        if (await evaluate(fn, arg, true)) return true;
        if (Date.now() > end) throw new Error('timed out waiting in the bare page');
        await new Promise((r) => setTimeout(r, 50));
      }
    },
    /** Loads `url` and waits for its load event's end. */
    async goto(url) {
      await page('Page.navigate', { url });
      await this.waitForFunction((u) => location.href === u && document.readyState === 'complete', url, { timeout: 60000 });
    },
    async close() {
      await send('Browser.close').catch(() => {});
      if (child.exitCode === null) await new Promise((r) => child.once('exit', r));
      await rm(profile, { recursive: true, force: true });
    },
  };
}
