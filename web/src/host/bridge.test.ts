import { afterEach, describe, expect, it, vi } from 'vitest';
import { NOT_IN_SHELL, assetUrl, errorText, inShell, invoke, listen, type HostEvent } from './bridge';
import { onHostEvent } from './plugins';

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('outside the shell', () => {
  it('makes no host calls and says why', async () => {
    vi.stubGlobal('window', {});
    expect(inShell()).toBe(false);
    await expect(invoke('db_status')).rejects.toBe(NOT_IN_SHELL);
    await expect(listen('sync://progress', () => {})).rejects.toBe(NOT_IN_SHELL);
    expect(assetUrl('/cache/normal/x.jpg')).toBe('/cache/normal/x.jpg');
  });
});

describe('inside the shell', () => {
  function shell(invokeImpl: (cmd: string, args: Record<string, unknown>) => Promise<unknown>) {
    const handlers = new Map<string, (e: HostEvent<unknown>) => void>();
    const unlisten = vi.fn();
    vi.stubGlobal('window', {
      __CORVALUNDE__: {
        invoke: vi.fn(invokeImpl),
        listen: vi.fn((event: string, handler: (e: HostEvent<unknown>) => void) => {
          handlers.set(event, handler);
          return Promise.resolve(unlisten);
        }),
        assetUrl: (p: string) => `/asset/${encodeURIComponent(p)}`,
      },
    });
    return { handlers, unlisten, bridge: window.__CORVALUNDE__! };
  }

  it('sends null arguments and leaves out undefined ones', async () => {
    const { bridge } = shell(() => Promise.resolve(42));
    expect(inShell()).toBe(true);
    await expect(invoke('list_collection', { filter: null, extra: undefined })).resolves.toBe(42);
    expect(bridge.invoke).toHaveBeenCalledWith('list_collection', { filter: null });
  });

  it('passes the host error text through unchanged', async () => {
    shell(() => Promise.reject('invalid args `deckId` for command `get_deck`: missing field'));
    await expect(invoke('get_deck', {})).rejects.toBe('invalid args `deckId` for command `get_deck`: missing field');
  });

  it('delivers event payloads and hands back the unsubscribe function', async () => {
    const { handlers, unlisten } = shell(() => Promise.resolve(null));
    const seen: unknown[] = [];
    const stop = await onHostEvent('sync://progress', (e) => seen.push(e.payload.phase));
    handlers.get('sync://progress')!({ event: 'sync://progress', payload: { phase: 'import', processed: 1, total: 2, message: '' } });
    stop();
    expect(seen).toEqual(['import']);
    expect(unlisten).toHaveBeenCalledOnce();
  });

  it('asks the shell for asset addresses', () => {
    shell(() => Promise.resolve(null));
    expect(assetUrl('/data/deck_covers/a b.png')).toBe('/asset/%2Fdata%2Fdeck_covers%2Fa%20b.png');
  });
});

describe('errorText', () => {
  it.each([
    ['database error: locked', 'database error: locked'],
    [new Error('socket closed'), 'socket closed'],
    [{ code: 1 }, '{"code":1}'],
    [undefined, 'unknown error'],
  ])('%o gives %s', (err, text) => {
    expect(errorText(err)).toBe(text);
  });
});
