// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { afterEach, describe, expect, it } from 'vitest';
import { AuthProvider } from '../cloud/session';
import type { FirstSyncCheck, PullSummary } from '../host/types';
import { installFakeCloud, session, type FakeCloud } from '../test/fakeCloud';
import { installFakeHost, type FakeHost, type Handler } from '../test/fakeHost';
import { RestoreFromCloudBanner, restoredText } from './DashboardPage';

let host: FakeHost;
let cloud: FakeCloud;
afterEach(() => {
  cleanup();
  host?.remove();
  cloud?.remove();
});

// `deleted` of the account's rows are deletions.
const check = (local_rows: number, remote_rows: number, deleted = 0): FirstSyncCheck => ({
  first_sync: true,
  local_rows,
  remote_rows,
  needs_choice: local_rows > 0 && remote_rows > 0,
  remote_live_rows: remote_rows - deleted,
});
const pulled = (inserted: number, updated: number, deferred = 0): PullSummary => ({
  inserted,
  updated,
  deleted: 0,
  kept_local: 0,
  unchanged: 0,
  quantity_conflicts: [],
  deferred,
  cursor: '2026-03-01T10:00:00.000Z',
  skipped: 0,
});

function mount(handlers: Record<string, Handler>, signedIn = true) {
  host = installFakeHost(handlers);
  cloud = installFakeCloud({ session: signedIn ? session('me') : null });
  let restored = 0;
  render(
    <MemoryRouter>
      <AuthProvider>
        <RestoreFromCloudBanner onRestored={() => restored++} />
      </AuthProvider>
    </MemoryRouter>,
  );
  return { restored: () => restored };
}

/** Lets every answer already given reach the screen. */
const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));
const checks = () => host.calls.filter((c) => c.cmd === 'sync_first_sync_check');
const offer = () => screen.queryByRole('region', { name: 'Restore from cloud' });

describe('restore from the cloud on the dashboard', () => {
  it.each([
    ['an empty device and a filled account', () => check(0, 3), 'This device is empty, but your account has 3 items saved.'],
    ['one item', () => check(0, 1), 'This device is empty, but your account has 1 item saved.'],
    ['a device with rows of its own', () => check(2, 3), null],
    ['an empty account', () => check(0, 0), null],
    ['an account with a deletion among its rows', () => check(0, 60, 1), 'This device is empty, but your account has 59 items saved.'],
    ['an account holding only deletions', () => check(0, 2, 2), null],
    [
      'a failed check',
      () => {
        throw 'network error: connection refused';
      },
      null,
    ],
  ])('%s', async (_, answer, text) => {
    mount({ sync_first_sync_check: answer });
    await waitFor(() => expect(checks()).toHaveLength(1));
    expect(checks()[0].args).toEqual({ accessToken: 'token-me', userId: 'me' });
    if (text) expect((await screen.findByRole('region', { name: 'Restore from cloud' })).textContent).toContain(text);
    else {
      await settle();
      expect(offer()).toBeNull();
    }
  });

  it('signed out, asks nothing and offers nothing', async () => {
    mount({ sync_first_sync_check: () => check(0, 3) }, false);
    await settle();
    expect(checks()).toHaveLength(0);
    expect(offer()).toBeNull();
  });

  it('a failed restore keeps the offer with its error; the next one reports what came down and reloads the page', async () => {
    const answers: (() => PullSummary)[] = [
      () => {
        throw 'sync task failed: the backend said 503';
      },
      () => pulled(2, 1, 2),
    ];
    const page = mount({ sync_first_sync_check: () => check(0, 5), sync_pull: () => answers.shift()!() });
    fireEvent.click(await screen.findByRole('button', { name: 'Restore from cloud' }));
    expect((await screen.findByRole('alert')).textContent).toBe('sync task failed: the backend said 503');
    expect(page.restored()).toBe(0);

    fireEvent.click(screen.getByRole('button', { name: 'Restore from cloud' }));
    expect((await screen.findByRole('status')).textContent).toBe('Restored 3 items from your account. 2 will arrive on the next sync.');
    expect(offer()).toBeNull();
    expect(page.restored()).toBe(1);
    expect(host.calls.filter((c) => c.cmd === 'sync_pull').map((c) => c.args)).toEqual([
      { accessToken: 'token-me', userId: 'me' },
      { accessToken: 'token-me', userId: 'me' },
    ]);
  });

  it('"Not now" puts the offer away without a call', async () => {
    mount({ sync_first_sync_check: () => check(0, 5) });
    fireEvent.click(await screen.findByRole('button', { name: 'Not now' }));
    expect(offer()).toBeNull();
    expect(host.calls.filter((c) => c.cmd === 'sync_pull')).toEqual([]);
  });

  it.each([
    [pulled(1, 0), 'Restored 1 item from your account.'],
    [pulled(1200, 34), 'Restored 1,234 items from your account.'],
    [pulled(0, 0, 1), 'Restored 0 items from your account. 1 will arrive on the next sync.'],
  ])('%j reads %j', (p, text) => expect(restoredText(p)).toBe(text));
});
