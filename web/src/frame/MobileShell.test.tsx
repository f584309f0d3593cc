// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { MemoryRouter, useLocation } from 'react-router';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { AuthProvider, InvitesProvider } from '../cloud/session';
import { installFakeHost, type FakeHost } from '../test/fakeHost';
import { MobileShell, reloadPage } from './MobileShell';

let host: FakeHost;
afterEach(() => {
  cleanup();
  host?.remove();
  vi.restoreAllMocks();
});

function Where() {
  return <output data-testid="where">{useLocation().pathname}</output>;
}

function start(path: string) {
  host = installFakeHost({
    list_supported_games: () => [
      { id: 'mtg', label: 'Magic: The Gathering', card_count: 31245 },
      { id: 'lorcana', label: 'Disney Lorcana', card_count: 0 },
    ],
    set_active_game: () => null,
    get_setting: () => null,
    get_all_settings: () => ({}),
    list_decks: () => [],
  });
  document.documentElement.setAttribute('data-game', 'mtg');
  render(
    <MemoryRouter initialEntries={[path]}>
      <AuthProvider>
        <InvitesProvider>
          <MobileShell onDbChange={async () => {}} />
          <Where />
        </InvitesProvider>
      </AuthProvider>
    </MemoryRouter>,
  );
}

const menuOpen = () => screen.getByTestId('phone-menu').hasAttribute('data-open');

describe('phone shell', () => {
  it('sends a desktop path to the Scan tab, and the tabs and menu go to their pages', async () => {
    start('/collection');
    await waitFor(() => expect(screen.getByTestId('where').textContent).toBe('/m/scan'));
    const tabs = screen.getByRole('navigation', { name: 'Phone tabs' });
    expect(within(tabs).getAllByRole('link').map((l) => l.textContent)).toEqual(['Scan', 'Collection', 'Decks', 'Wishlist', 'Life']);
    fireEvent.click(within(tabs).getByRole('link', { name: 'Decks' }));
    expect(await screen.findByText('No decks yet. Tap + to build one.')).not.toBeNull();

    fireEvent.click(screen.getByRole('button', { name: 'Open menu' }));
    fireEvent.click(within(screen.getByRole('navigation', { name: 'Menu' })).getByRole('button', { name: 'Life' }));
    await waitFor(() => expect(screen.getByTestId('where').textContent).toBe('/m/life'));
    expect(menuOpen()).toBe(false);
  });

  it('Escape closes the open menu; with a sheet open it closes the sheet only', async () => {
    start('/m/life');
    fireEvent.click(screen.getByRole('button', { name: 'Open menu' }));
    expect(menuOpen()).toBe(true);
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(menuOpen()).toBe(false);

    fireEvent.click(screen.getByRole('button', { name: 'Open menu' }));
    fireEvent.click(screen.getByRole('button', { name: 'Settings' }));
    const sheet = await screen.findByRole('dialog', { name: 'Settings' });
    expect(menuOpen()).toBe(false);
    expect(within(sheet).getByText('Account')).not.toBeNull();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('dialog', { name: 'Settings' })).toBeNull();
    expect(screen.getByTestId('where').textContent).toBe('/m/life');
  });

  it('the game picker ignores the active game and switches to another, then reloads', async () => {
    const reload = vi.spyOn(reloadPage, 'run').mockImplementation(() => {});
    start('/m/life');
    fireEvent.click(screen.getByRole('button', { name: 'Open menu' }));
    fireEvent.click(screen.getByRole('button', { name: 'Settings' }));
    const magic = await screen.findByRole('button', { name: /Magic: The Gathering/ });
    expect(magic.textContent).toContain('31,245');
    fireEvent.click(magic);
    expect(host.calls.some((c) => c.cmd === 'set_active_game')).toBe(false);
    fireEvent.click(screen.getByRole('button', { name: /Disney Lorcana/ }));
    await waitFor(() => expect(reload).toHaveBeenCalledTimes(1));
    expect(host.calls.find((c) => c.cmd === 'set_active_game')?.args).toEqual({ game: 'lorcana' });
    expect(localStorage.getItem('tq_active_game')).toBe('lorcana');
  });
});
