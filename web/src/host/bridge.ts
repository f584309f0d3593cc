// Low-level access to the host. The shell serves /__shell/bridge.js, which
// installs `window.__CORVALUNDE__` before the interface bundle runs; its
// presence is the one test for "running inside Corvalunde".

/** One emission of a host event, as handed to a `listen` handler. */
export interface HostEvent<T> {
  event: string;
  payload: T;
}

export type UnlistenFn = () => void;

/** The object that the shell's bridge script puts on the window. */
export interface ShellBridge {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: HostEvent<unknown>) => void): Promise<UnlistenFn>;
  assetUrl(path: string): string;
}

declare global {
  interface Window {
    __CORVALUNDE__?: ShellBridge;
  }
}

export const NOT_IN_SHELL = 'not running inside Corvalunde';

function bridge(): ShellBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__CORVALUNDE__;
}

/** True when the page runs inside the application shell. */
export function inShell(): boolean {
  return bridge() != null;
}

/**
 * Drops arguments given as `undefined`, so that the host reads them as
 * absent; `null` stays and reaches the host as JSON null.
 */
export function compactArgs(args: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(args)) {
    if (value !== undefined) out[key] = value;
  }
  return out;
}

/**
 * Calls a host command (or a `plugin:<group>|<command>` of the shell). The
 * promise rejects with the host's error text unchanged; nothing is retried.
 */
export function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const b = bridge();
  if (!b) return Promise.reject(NOT_IN_SHELL);
  return b.invoke(cmd, compactArgs(args)) as Promise<T>;
}

/** Subscribes to a host event; resolves with the function that unsubscribes. */
export function listen<T>(event: string, handler: (event: HostEvent<T>) => void): Promise<UnlistenFn> {
  const b = bridge();
  if (!b) return Promise.reject(NOT_IN_SHELL);
  return b.listen(event, handler as (event: HostEvent<unknown>) => void);
}

/**
 * The address under which the web view may load a local file (a cached card
 * picture, a deck cover). Outside the shell there is no such address and the
 * path comes back unchanged.
 */
export function assetUrl(path: string): string {
  const b = bridge();
  return b ? b.assetUrl(path) : path;
}

/** The text of a rejected host call, for banners and toasts. */
export function errorText(err: unknown): string {
  if (typeof err === 'string') return err;
  if (err instanceof Error) return err.message;
  if (err == null) return 'unknown error';
  try {
    return JSON.stringify(err);
  } catch {
    return String(err);
  }
}
