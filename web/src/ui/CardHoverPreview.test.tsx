// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, expect, it } from 'vitest';
import { installFakeHost, type FakeHost } from '../test/fakeHost';
import { CardHoverPreview } from './CardHoverPreview';
import { forgetImages } from './CardImage';

let host: FakeHost;
afterEach(() => {
  cleanup();
  host?.remove();
  forgetImages();
});

it('previews a named printing through the image cache, and hides a picture that cannot load', async () => {
  host = installFakeHost({ cache_image: (a) => `/cache/${a.size}/${a.scryfallId}.jpg` });
  const { container } = render(
    <>
      <CardHoverPreview />
      <div data-card-image="https://img.test/normal/bolt.jpg" data-card-id="bolt-1">Lightning Bolt</div>
      <div data-card-image="https://elsewhere.test/x.jpg">Plain address</div>
    </>,
  );
  const box = container.firstElementChild as HTMLElement;
  const img = box.querySelector('img')!;
  fireEvent.mouseMove(screen.getByText('Lightning Bolt'), { clientX: 100, clientY: 100 });
  await waitFor(() => expect(img.getAttribute('src')).toBe('/asset/%2Fcache%2Fnormal%2Fbolt-1.jpg'));
  expect(box.style.display).toBe('block');
  expect(host.calls).toEqual([{ cmd: 'cache_image', args: { scryfallId: 'bolt-1', size: 'normal' } }]);

  fireEvent.mouseMove(screen.getByText('Plain address'), { clientX: 100, clientY: 100 });
  expect(img.getAttribute('src')).toBe('https://elsewhere.test/x.jpg');
  fireEvent.error(img);
  expect(box.style.display).toBe('none');
});
