// The host embeds ../config; these checks tie it to what the interface needs.
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { PLUGIN_COMMANDS } from './host/plugins';

const configFile = (name: string) => new URL(`../../config/${name}`, import.meta.url);
const readJson = (name: string) => JSON.parse(readFileSync(configFile(name), 'utf8'));

const app = readJson('app.json');
const caps = readJson('capabilities.json');
const pkg = JSON.parse(readFileSync(new URL('../package.json', import.meta.url), 'utf8'));

describe('capabilities', () => {
  const allowed: Record<string, unknown[]> = caps.allowedCommands;
  const names = Object.keys(allowed);

  it('allow every shell command the interface calls', () => {
    for (const cmd of Object.values(PLUGIN_COMMANDS)) expect(names, cmd).toContain(cmd);
  });

  it('grant only the local origin of the main window, in a sorted table', () => {
    expect(names).toHaveLength(107);
    expect(names).toEqual([...names].sort());
    for (const grants of Object.values(allowed)) {
      for (const g of grants) expect(g).toEqual({ context: 'local', windows: ['main'], webviews: [], scope: null });
    }
    expect(caps.deniedCommands).toEqual({});
  });

  it('hold two grants only where two permissions allow the command', () => {
    const doubled = names.filter((n) => allowed[n].length === 2).sort();
    expect(doubled).toEqual(['plugin:dialog|open', 'plugin:dialog|save', 'plugin:opener|open_url', 'plugin:process|restart']);
    expect(names.every((n) => allowed[n].length === 1 || doubled.includes(n))).toBe(true);
  });

  it('grant window actions but no window changes beyond them', () => {
    for (const cmd of ['close', 'minimize', 'start_dragging', 'toggle_maximize']) expect(names).toContain(`plugin:window|${cmd}`);
    for (const cmd of ['set_title', 'set_size', 'set_fullscreen']) expect(names).not.toContain(`plugin:window|${cmd}`);
  });

  it('let the opener open only web, mail and phone addresses', () => {
    expect(caps.globalScopes).toEqual({
      opener: { allow: [{ url: 'mailto:*' }, { url: 'tel:*' }, { url: 'http://*' }, { url: 'https://*' }], deny: [] },
    });
  });
});

describe('application configuration', () => {
  it('matches the interface package version', () => {
    expect(app.version).toBe('0.13.0');
    expect(app.package.version).toBe(app.version);
    expect(pkg.version).toBe(app.version);
  });

  it('opens one main window at 1440 × 900, no smaller than 900 × 640', () => {
    expect(app.app.windows).toHaveLength(1);
    const [w] = app.app.windows;
    expect(w).toMatchObject({ label: 'main', url: 'index.html', title: 'Corvalunde', width: 1440, height: 900 });
    expect(w).toMatchObject({ minWidth: 900, minHeight: 640, center: true, dragDropEnabled: false, incognito: false });
  });

  it('has one single-line policy, every local source folded into self', () => {
    const csp: string = app.app.security.csp;
    expect(csp).not.toMatch(/[\r\n]/);
    const directives = csp.split('; ').map((d) => d.split(' '));
    expect(directives.map(([name]) => name)).toEqual([
      'default-src',
      'img-src',
      'font-src',
      'style-src',
      'script-src',
      'worker-src',
      'media-src',
      'connect-src',
      'base-uri',
      'form-action',
      'frame-ancestors',
    ]);
    const get = (name: string) => directives.find(([n]) => n === name)!.slice(1);
    for (const [name, ...sources] of directives) {
      if (['base-uri', 'form-action', 'frame-ancestors'].includes(name)) {
        expect(sources).toEqual(["'none'"]);
        continue;
      }
      expect(sources[0]).toBe("'self'");
      expect(new Set(sources).size).toBe(sources.length);
      for (const s of sources) expect(s).not.toMatch(/^(asset:|ipc:)|localhost/);
    }
    // The OCR worker and its core are files of the interface: no script or worker from a blob.
    expect(get('script-src')).toEqual(["'self'", "'wasm-unsafe-eval'"]);
    expect(get('worker-src')).toEqual(["'self'"]);
    // Pictures: the hosts the four card-data importers store addresses of, and nothing wider.
    expect(get('img-src')).toEqual([
      "'self'",
      'https://cards.scryfall.io',
      'https://c1.scryfall.com',
      'https://svgs.scryfall.io',
      'https://images.ygoprodeck.com',
      'https://images.pokemontcg.io',
      'https://cards.lorcast.io',
      'data:',
      'blob:',
    ]);
    const cloud = get('connect-src').filter((s) => s.startsWith('wss://'));
    expect(cloud).toHaveLength(1);
    expect(get('connect-src')).toContain(cloud[0].replace('wss://', 'https://'));
  });

  it('serves any local path as an asset', () => {
    expect(app.app.security.assetProtocol).toEqual({ enable: true, scope: ['**'] });
  });

  it('checks updates at an https latest.json, signed by a minisign Ed25519 key', () => {
    const updater = app.plugins.updater;
    expect(updater.endpoints).toHaveLength(1);
    expect(updater.endpoints[0]).toMatch(/^https:\/\/[^/]+\/latest\.json$/);
    expect(updater.windows).toEqual({ installMode: 'passive' });

    expect(updater.pubkey).toMatch(/^[A-Za-z0-9+/]{150}==$|^[A-Za-z0-9+/]{151}=$|^[A-Za-z0-9+/]{152}$/);
    const [comment, keyLine] = Buffer.from(updater.pubkey, 'base64').toString('utf8').split('\n');
    const id = /^untrusted comment: minisign public key ([0-9A-F]{16})$/.exec(comment);
    expect(id).not.toBeNull();
    const key = Buffer.from(keyLine, 'base64');
    expect(key).toHaveLength(42);
    expect(key.subarray(0, 2).toString('latin1')).toBe('Ed');
    // The comment names the key id, which the key line stores little-endian.
    expect(Buffer.from(key.subarray(2, 10)).reverse().toString('hex').toUpperCase()).toBe(id![1]);
  });

  it('ships a 32 × 32 RGBA window icon', () => {
    expect(app.windowIcon).toEqual({ file: 'window-icon.rgba', width: 32, height: 32, format: 'rgba8' });
    expect(readFileSync(configFile('window-icon.rgba'))).toHaveLength(32 * 32 * 4);
  });
});

describe('cloud backend defaults', () => {
  it('name the backend the policy lets the page reach, with a key shaped like a token', () => {
    const { url, anonKey } = app.cloud;
    const host = new URL(url).host;
    const connect = app.app.security.csp.split('; ').find((d: string) => d.startsWith('connect-src '));
    expect(connect).toContain(`https://${host}`);
    expect(connect).toContain(`wss://${host}`);
    expect(anonKey).toMatch(/^[\w-]+\.[\w-]+\.[\w-]+$/);
    expect(anonKey).toHaveLength(208);
  });
});
