// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { afterEach, expect, it, vi } from 'vitest';
import { installFakeHost, type FakeHost } from '../test/fakeHost';
import SettingsPage, { NOTICE_MS } from './SettingsPage';

// Signed out: the page's cloud block then asks nothing of the backend.
vi.mock('../cloud/session', () => ({
  useAuth: () => ({ session: null, user: null, profile: null, loading: false, signOut: async () => {} }),
}));

let host: FakeHost;
afterEach(() => {
  cleanup();
  host?.remove();
  vi.useRealTimers();
});

it('a newer notice keeps its full time although an earlier one was still showing', async () => {
  vi.useFakeTimers({ shouldAdvanceTime: true });
  let cleared = 3;
  host = installFakeHost({
    get_paths: () => ({ data_dir: '/d', cache_dir: '/d/image_cache', db_path: '/d/corvalunde.db' }),
    get_setting: () => null,
    list_supported_games: () => [],
    clear_cache: () => cleared--,
  });
  render(
    <MemoryRouter>
      <SettingsPage />
    </MemoryRouter>,
  );
  const clear = await screen.findByRole('button', { name: 'Clear cache' });

  fireEvent.click(clear);
  await screen.findByText('Cleared 3 cached file(s).');
  await act(() => vi.advanceTimersByTimeAsync(NOTICE_MS - 1000));
  fireEvent.click(clear);
  await screen.findByText('Cleared 2 cached file(s).');

  // The first notice's time is over; the second one's is not.
  await act(() => vi.advanceTimersByTimeAsync(1500));
  expect(screen.queryByText('Cleared 2 cached file(s).')).not.toBeNull();
  await act(() => vi.advanceTimersByTimeAsync(NOTICE_MS));
  expect(screen.queryByText('Cleared 2 cached file(s).')).toBeNull();
});

it('a dark-mode change the host refuses puts the theme and the switch back', async () => {
  const saved: unknown[] = [];
  host = installFakeHost({
    get_paths: () => ({ data_dir: '/d', cache_dir: '/d/image_cache', db_path: '/d/corvalunde.db' }),
    get_setting: () => null,
    list_supported_games: () => [],
    set_setting: (args) => {
      saved.push(args);
      throw new Error('A card sync (mtg) is writing to the database, so nothing was saved. Try again when it has finished.');
    },
  });
  render(
    <MemoryRouter>
      <SettingsPage />
    </MemoryRouter>,
  );
  const dark = await screen.findByRole('switch', { name: 'Dark mode' });
  expect(dark.getAttribute('aria-checked')).toBe('true');
  fireEvent.click(dark);
  await waitFor(() => expect(saved).toEqual([{ key: 'dark_mode', value: 'false' }]));
  await waitFor(() => expect(dark.getAttribute('aria-checked')).toBe('true'));
  expect(document.documentElement.classList.contains('light')).toBe(false);
});
