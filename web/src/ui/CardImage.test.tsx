// @vitest-environment jsdom
import { cleanup, render, screen, waitFor } from '@testing-library/react';
import { afterEach, expect, it } from 'vitest';
import { installFakeHost, type FakeHost } from '../test/fakeHost';
import { CardImage, forgetImages, IMAGE_MEMORY_LIMIT, rememberImage, rememberedImage } from './CardImage';

let host: FakeHost | undefined;
afterEach(() => {
  cleanup();
  host?.remove();
  host = undefined;
  forgetImages();
});

const bolt = {
  scryfall_id: 'bolt-1',
  name: 'Lightning Bolt',
  mana_cost: '{R}',
  type_line: 'Instant',
  set_code: 'lea',
  image_small: 'https://img.test/small/bolt.jpg',
  image_normal: 'https://img.test/normal/bolt.jpg',
};

it('asks the cache once per printing and size, and remembers the address', async () => {
  host = installFakeHost({ cache_image: (a) => `/cache/${a.size}/${a.scryfallId}.jpg` });
  render(
    <>
      <CardImage card={bolt} size="small" />
      <CardImage card={bolt} />
    </>,
  );
  await waitFor(() => expect(screen.getAllByRole('img')).toHaveLength(2));
  expect(host.calls.map((c) => c.args)).toEqual([
    { scryfallId: 'bolt-1', size: 'small' },
    { scryfallId: 'bolt-1', size: 'normal' },
  ]);
  expect(screen.getAllByRole('img').map((i) => i.getAttribute('src'))).toEqual([
    '/asset/%2Fcache%2Fsmall%2Fbolt-1.jpg',
    '/asset/%2Fcache%2Fnormal%2Fbolt-1.jpg',
  ]);
  // Shown again, the remembered address needs no host call.
  cleanup();
  render(<CardImage card={bolt} size="small" />);
  expect(screen.getByRole('img').getAttribute('src')).toBe('/asset/%2Fcache%2Fsmall%2Fbolt-1.jpg');
  expect(host.calls).toHaveLength(2);
});

it('falls back to the remote picture when the cache fails, and to a text tile without one', async () => {
  host = installFakeHost({
    cache_image: () => {
      throw 'image url for bolt-1';
    },
  });
  render(<CardImage card={bolt} />);
  await waitFor(() => expect(screen.getByRole('img').getAttribute('src')).toBe(bolt.image_normal));
  cleanup();
  render(<CardImage card={{ ...bolt, scryfall_id: 'bolt-2', image_small: null }} size="small" />);
  expect(screen.queryByRole('img')).toBeNull();
  expect(screen.getByText('Lightning Bolt')).not.toBeNull();
  expect(screen.getByText('lea')).not.toBeNull();
});

it('empties the memory whole once it holds more than its limit', () => {
  for (let i = 0; i <= IMAGE_MEMORY_LIMIT; i += 1) rememberImage(`c${i}:normal`, `u${i}`);
  expect(rememberedImage('c0:normal')).toBe('u0');
  rememberImage('next:normal', 'n');
  expect(rememberedImage('c0:normal')).toBeUndefined();
  expect(rememberedImage('next:normal')).toBe('n');
});

it('a bare record (id and name only) asks the cache, and shows a text tile when the cache has nothing', async () => {
  host = installFakeHost({
    cache_image: (a) => {
      if (a.scryfallId === 'known') return '/cache/normal/known.jpg';
      throw 'not found: printing';
    },
  });
  const bare = (id: string) => ({ scryfall_id: id, name: `Name of ${id}`, mana_cost: null, type_line: null, set_code: null, image_small: null, image_normal: null });
  render(<CardImage card={bare('known')} bare />);
  await waitFor(() => expect(screen.getByRole('img').getAttribute('src')).toBe('/asset/%2Fcache%2Fnormal%2Fknown.jpg'));
  cleanup();
  render(<CardImage card={bare('unknown')} bare />);
  await waitFor(() => expect(screen.getByText('Name of unknown')).not.toBeNull());
  expect(screen.queryByRole('img')).toBeNull();
  // Without the flag, a record without an address never asks.
  cleanup();
  render(<CardImage card={bare('plain')} />);
  expect(host.calls.map((c) => c.args.scryfallId)).toEqual(['known', 'unknown']);
});
