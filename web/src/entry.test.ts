// @vitest-environment jsdom
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { expect, it } from 'vitest';

it('entry page: dark root, fixed viewport, no policy of its own, motes before the mount point', () => {
  const html = readFileSync(join(dirname(fileURLToPath(import.meta.url)), '..', 'index.html'), 'utf8');
  const doc = new DOMParser().parseFromString(html, 'text/html');
  const root = doc.documentElement;
  expect(root.getAttribute('lang')).toBe('en');
  expect([...root.classList]).toEqual(['dark']);
  expect(doc.querySelector('meta[charset]')?.getAttribute('charset')).toBe('UTF-8');
  expect(doc.querySelector('meta[name=viewport]')?.getAttribute('content')).toBe(
    'width=device-width, initial-scale=1.0, viewport-fit=cover, user-scalable=no',
  );
  expect(doc.querySelector('meta[http-equiv]')).toBeNull();
  expect(doc.title).toBe('Corvalunde');

  const [motes, mount, ...rest] = [...doc.body.children];
  expect(rest).toEqual([]);
  expect(motes.className).toBe('motes');
  expect(motes.getAttribute('aria-hidden')).toBe('true');
  expect([...motes.children].map((c) => c.tagName + c.innerHTML)).toEqual(Array(6).fill('I'));
  expect(mount.id).toBe('root');
  expect(mount.innerHTML).toBe('');
});
