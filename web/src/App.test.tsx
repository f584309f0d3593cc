// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { ComponentType } from 'react';
import { AuthProvider, InvitesProvider } from './cloud/session';
import { installFakeHost, type FakeHost } from './test/fakeHost';

// The root decides "in the shell" when it loads, so the bridge comes first.
const host: FakeHost = installFakeHost();
let App: ComponentType;
beforeAll(async () => {
  App = (await import('./App')).default;
});

const status = (needs_setup: boolean) => ({
  game: 'mtg',
  game_label: 'Magic: The Gathering',
  needs_setup,
  staging: false,
  data_dir: '/tmp/data',
});

function start() {
  localStorage.setItem('tq_onboarded', 'true');
  host.on('get_setting', () => null);
  host.on('get_active_game', () => 'mtg');
  host.on('list_supported_games', () => []);
  host.on('plugin:app|version', () => '0.13.0');
  render(
    <MemoryRouter initialEntries={['/settings']}>
      <AuthProvider>
        <InvitesProvider>
          <App />
        </InvitesProvider>
      </AuthProvider>
    </MemoryRouter>,
  );
}

afterEach(() => {
  cleanup();
  host.calls.length = 0;
});

describe('application root', () => {
  it('a status never read shows the start error, and Retry tries again', async () => {
    let fail = true;
    host.on('db_status', () => {
      if (fail) throw 'database error: unable to open database file';
      return status(true);
    });
    host.on('auto_sync_due', () => false);
    start();
    expect(
      await screen.findByText('Failed to start: database error: unable to open database file', {}, { timeout: 15000 }),
    ).not.toBeNull();
    fail = false;
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    expect(await screen.findByRole('heading', { name: 'Welcome to Corvalunde' }, { timeout: 15000 })).not.toBeNull();
  });

  it('a later failed status read keeps the working interface and says why in a toast', async () => {
    let reads = 0;
    host.on('db_status', () => {
      reads += 1;
      if (reads > 1) throw 'database error: disk I/O error';
      return status(false);
    });
    host.on('auto_sync_due', () => true);
    host.on('sync_game', () => ({ cards_upserted: 1, printings_upserted: 1, sets_upserted: 1, prices_recorded: 0 }));
    start();
    await waitFor(() => expect(screen.queryByText('database error: disk I/O error')).not.toBeNull(), { timeout: 15000 });
    expect(screen.queryByText(/Failed to start/)).toBeNull();
    expect(screen.getByRole('navigation', { name: 'Main' })).not.toBeNull();
    const order = host.calls.map((c) => c.cmd).filter((c) => c === 'sync_game' || c === 'db_status');
    expect(order).toEqual(['db_status', 'sync_game', 'db_status']);
    expect(host.calls.find((c) => c.cmd === 'sync_game')?.args).toEqual({ game: 'mtg' });
  });
});
