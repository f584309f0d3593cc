// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { afterEach, describe, expect, it } from 'vitest';
import { AuthProvider, InvitesProvider } from '../cloud/session';
import { installFakeHost } from '../test/fakeHost';
import { COLLAPSED_KEY, NARROW_WINDOW, Sidebar } from './Sidebar';

const host = installFakeHost();
host.on('list_supported_games', () => []);
host.on('plugin:app|version', () => '0.13.0');
host.on('get_setting', () => null);

/** A window whose width can be changed under the page, as matchMedia reports it. */
function windowWidth(width: number) {
  const listeners = new Set<() => void>();
  let current = width;
  window.matchMedia = ((query: string) => ({
    get matches() {
      return query === NARROW_WINDOW && current < 768;
    },
    addEventListener: (_: string, f: () => void) => listeners.add(f),
    removeEventListener: (_: string, f: () => void) => listeners.delete(f),
  })) as unknown as typeof window.matchMedia;
  return (next: number) => {
    current = next;
    act(() => listeners.forEach((f) => f()));
  };
}

const show = () =>
  render(
    <MemoryRouter>
      <AuthProvider>
        <InvitesProvider>
          <Sidebar />
        </InvitesProvider>
      </AuthProvider>
    </MemoryRouter>,
  );
const labelShown = () => screen.queryByText('Dashboard') !== null;

afterEach(() => {
  cleanup();
  localStorage.clear();
});

describe('sidebar width', () => {
  it('folds in a narrow window whatever the stored choice, and opens again when the window widens', () => {
    localStorage.setItem(COLLAPSED_KEY, '0');
    const resize = windowWidth(390);
    show();
    expect(labelShown()).toBe(false);
    expect(screen.queryByRole('button', { name: 'Expand sidebar' })).toBeNull();

    resize(1440);
    expect(labelShown()).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: 'Collapse sidebar' }));
    expect(labelShown()).toBe(false);
    expect(localStorage.getItem(COLLAPSED_KEY)).toBe('1');
    // Narrowing and widening again keeps the user's own choice.
    resize(390);
    resize(1440);
    expect(labelShown()).toBe(false);
  });
});
