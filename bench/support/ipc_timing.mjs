// Where the time of opening a page goes, seen from inside the page: each IPC
// call's send, the arrival of its answer (the whole message received and
// decoded), the answer's JSON.parse, and when the first rows were in the
// document and on screen. Install before the page loads.

import { ms } from './frames.mjs';

/**
 * Records every IPC call of the page, and the first appearance of each of `watch` (CSS
 * selectors) after each page load or `watchRows` call.
 */
export async function installIpcTiming(page, watch = []) {
  await page.addInitScript(ipcTiming, watch);
}

/** The same as a script to run before each page load, for a browser driven without Playwright. */
export const ipcTimingScript = (watch = []) => `(${ipcTiming.toString()})(${JSON.stringify(watch)});`;

// Runs in the page, before its own scripts.
function ipcTiming(watch) {
  const calls = new Map(); // call id -> { id, cmd, args, sent, arrived, bytes, parse }
  window.__ipcCalls = calls;
  window.__firstSeen = {};
  // Records under `key` when `check()` first holds (looked at after every change of the
  // document), and when the frame after that was painted.
  window.__watchFor = (key, check) => {
    delete window.__firstSeen[key];
    const done = () => {
      if (!check()) return false;
      const seen = { inDocument: performance.now() };
      window.__firstSeen[key] = seen;
      requestAnimationFrame(() => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => (seen.painted = performance.now());
        channel.port2.postMessage(null);
      });
      return true;
    };
    if (done()) return;
    const observer = new MutationObserver(() => done() && observer.disconnect());
    observer.observe(document, { childList: true, subtree: true, attributes: true, characterData: true });
  };
  window.__watchRows = (selector) => window.__watchFor(selector, () => document.querySelector(selector) !== null);
  for (const selector of watch) window.__watchRows(selector);

  const parse = JSON.parse;
  JSON.parse = function timedParse(text, reviver) {
    const start = performance.now();
    const value = parse.call(this, text, reviver);
    if (typeof text === 'string' && text.startsWith('{"id":')) {
      const call = calls.get(value?.id);
      if (call && call.parse === undefined) call.parse = performance.now() - start;
    }
    return value;
  };
  const Native = window.WebSocket;
  window.WebSocket = class TimedSocket extends Native {
    constructor(...args) {
      super(...args);
      const send = this.send.bind(this);
      this.send = (data) => {
        try {
          const m = parse(data);
          calls.set(m.id, { id: m.id, cmd: m.cmd, args: m.args, sent: performance.now() });
        } catch {
          // Not a call.
        }
        return send(data);
      };
      // Added before the bridge's own handler, so it runs first: the time the whole answer is in the page.
      this.addEventListener('message', (e) => {
        if (typeof e.data !== 'string') return;
        const head = /^\{"id":(\d+)/.exec(e.data.slice(0, 40));
        const call = head && calls.get(Number(head[1]));
        if (!call) return;
        call.arrived = performance.now();
        call.bytes = e.data.length;
      });
    }
  };
}

/** Starts watching for the first element matching `selector`; answers the page's clock now. */
export const watchRows = (page, selector) => page.evaluate((s) => (window.__watchRows(s), performance.now()), selector);

/** When `key` (a selector given to `watchRows`, or a key given to `window.__watchFor`) first held and then was painted (page clock). */
export async function firstSeen(page, key, timeout = 180000) {
  await page.waitForFunction((s) => window.__firstSeen[s]?.painted !== undefined, key, { timeout, polling: 50 });
  return page.evaluate((s) => window.__firstSeen[s], key);
}

/** The recorded calls of `cmd` (of every command when null) sent since `since` (page clock), oldest first. */
export function ipcCalls(page, cmd, since = 0) {
  return page.evaluate(
    ([cmd, since]) => [...window.__ipcCalls.values()].filter((c) => (cmd === null || c.cmd === cmd) && c.sent >= since),
    [cmd, since],
  );
}

export const mb = (bytes) => `${(bytes / 1e6).toFixed(2)} MB`;

/** One line per call: when it was sent, its size, send → the whole answer in the page, and its JSON.parse. */
export function printIpcCalls(calls, origin) {
  for (const c of calls) {
    console.log(
      `    ${c.cmd} ${JSON.stringify(c.args)}: sent at +${ms(c.sent - origin)}, ${mb(c.bytes ?? 0)}, ` +
        `send → answer in the page ${ms((c.arrived ?? NaN) - c.sent)}, JSON.parse ${ms(c.parse ?? NaN)}, ` +
        `answer in the page at +${ms((c.arrived ?? NaN) - origin)}`,
    );
  }
}
