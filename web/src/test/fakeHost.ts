// A stand-in for the shell's bridge in component tests: commands answer from
// a table of handlers, and tests emit host events themselves.

import { vi } from 'vitest';
import type { HostEvent, ShellBridge } from '../host/bridge';

export type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeHost {
  bridge: ShellBridge;
  calls: { cmd: string; args: Record<string, unknown> }[];
  emit(event: string, payload: unknown): void;
  /** Replaces or adds the answer of one command. */
  on(cmd: string, handler: Handler): void;
  remove(): void;
}

/**
 * Installs a bridge on `window`. A handler's value resolves the call; a
 * handler that throws a string rejects it with that text, as the host does.
 * Commands without a handler reject with the host's "not found" text.
 */
export function installFakeHost(handlers: Record<string, Handler> = {}): FakeHost {
  const table = new Map(Object.entries(handlers));
  const listeners = new Map<string, Set<(e: HostEvent<unknown>) => void>>();
  const calls: FakeHost['calls'] = [];
  const bridge: ShellBridge = {
    invoke: vi.fn(async (cmd: string, args: Record<string, unknown>) => {
      calls.push({ cmd, args });
      const handler = table.get(cmd);
      if (!handler) throw `Command ${cmd} not found`;
      return handler(args);
    }),
    listen: vi.fn(async (event: string, handler: (e: HostEvent<unknown>) => void) => {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(handler);
      return () => listeners.get(event)?.delete(handler);
    }),
    assetUrl: (path: string) => `/asset/${encodeURIComponent(path)}`,
  };
  window.__CORVALUNDE__ = bridge;
  return {
    bridge,
    calls,
    emit(event, payload) {
      for (const h of listeners.get(event) ?? []) h({ event, payload });
    },
    on(cmd, handler) {
      table.set(cmd, handler);
    },
    remove() {
      delete window.__CORVALUNDE__;
    },
  };
}

/** A promise with its resolve and reject in hand, to answer a call when the test chooses. */
export function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
