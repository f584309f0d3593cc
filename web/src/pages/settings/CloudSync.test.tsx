// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, type FakeHost } from '../../test/fakeHost';
import { ToastHost } from '../../ui/toast';
import { CloudSyncBlock } from './CloudSync';

const signOut = vi.fn(async () => {});
vi.mock('../../cloud/session', () => ({
  useAuth: () => ({
    session: { access_token: 'tok', user: { id: 'u1' } },
    user: { id: 'u1', email: 'me@example.com' },
    profile: null,
    loading: false,
    signOut,
  }),
}));

let host: FakeHost | undefined;
afterEach(() => {
  cleanup();
  host?.remove();
  host = undefined;
});

const status = { rows: 2, tombstones: 1, cursor: '1970-01-01T00:00:00.000Z', last_push: null, last_pull: null };
const pull = { inserted: 3, updated: 0, deleted: 0, kept_local: 0, unchanged: 0, quantity_conflicts: [], deferred: 0, cursor: 'c' };

function start(needsChoice: boolean) {
  host = installFakeHost({
    sync_pending: () => status,
    sync_first_sync_check: () => ({ first_sync: true, local_rows: 3, remote_rows: 1200, needs_choice: needsChoice }),
    sync_push: () => ({ rows: 3, tombstones: 0, batches: 1, cursor: 'c' }),
    sync_pull: () => pull,
    sync_keep_both: () => null,
    sync_use_cloud_copy: () => pull,
    sync_use_this_device: () => ({ rows: 3, tombstones: 0, batches: 1, cursor: 'c' }),
    devices_list: () => [
      { device_id: 'a', name: 'Desk', platform: 'linux', app_version: '0.13.0', last_seen: new Date().toISOString(), is_this_device: true },
      { device_id: 'b', name: 'Laptop', platform: null, app_version: null, last_seen: new Date().toISOString(), is_this_device: false },
    ],
    devices_forget: () => null,
    sync_erase_cloud: () => null,
  });
  render(
    <>
      <ToastHost />
      <CloudSyncBlock />
    </>,
  );
  return host;
}

const commands = () => host!.calls.map((c) => c.cmd).filter((c) => c !== 'sync_pending' && c !== 'devices_list');

describe('cloud sync block', () => {
  it('uploads when no choice is pending', async () => {
    start(false);
    expect(await screen.findByText('3 changes to send (2 edited, 1 deleted)')).toBeTruthy();
    screen.getByText('First sync — this sends your whole collection, so it may take a moment.');
    fireEvent.click(screen.getByRole('button', { name: /Upload/ }));
    expect(await screen.findByText('Sent 3 rows.')).toBeTruthy();
    expect(commands()).toEqual(['sync_first_sync_check', 'sync_push']);
    expect(host!.calls.find((c) => c.cmd === 'sync_push')!.args).toEqual({ accessToken: 'tok', userId: 'u1' });
  });

  it('asks first, and keeping both pulls after a Download', async () => {
    start(true);
    fireEvent.click(await screen.findByRole('button', { name: /Download/ }));
    const question = await screen.findByTestId('first-sync-question');
    expect(question.textContent).toContain('This device holds 3 items, and your account already holds 1,200 in the cloud.');
    expect(commands()).toEqual(['sync_first_sync_check']);
    fireEvent.click(within(question).getByRole('button', { name: /Keep both, unmatched/ }));
    expect(await screen.findByText('Added 3, updated 0, removed 0.')).toBeTruthy();
    expect(commands()).toEqual(['sync_first_sync_check', 'sync_keep_both', 'sync_pull']);
  });

  it.each([
    ['Keep the cloud copy', 'sync_use_cloud_copy'],
    ['Keep this device’s copy', 'sync_use_this_device'],
  ])('"%s" deletes nothing until the danger confirmation is accepted', async (title, command) => {
    start(true);
    fireEvent.click(await screen.findByRole('button', { name: /Upload/ }));
    const question = await screen.findByTestId('first-sync-question');
    fireEvent.click(within(question).getByRole('button', { name: new RegExp(title) }));
    let dialog = await screen.findByRole('alertdialog');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    await act(async () => {});
    expect(commands()).toEqual(['sync_first_sync_check']);
    expect(screen.getByTestId('first-sync-question')).toBeTruthy();

    fireEvent.click(within(question).getByRole('button', { name: new RegExp(title) }));
    dialog = await screen.findByRole('alertdialog');
    fireEvent.click(within(dialog).getByRole('button', { name: title }));
    await screen.findByText(/Download/);
    expect(commands()).toEqual(['sync_first_sync_check', command]);
  });

  it('lists devices; only other machines can be removed', async () => {
    start(false);
    const list = await screen.findByTestId('device-list');
    await within(list).findByText('Laptop');
    expect(within(list).getAllByRole('button', { name: 'Remove' })).toHaveLength(1);
    expect(list.textContent).toContain('linux · v0.13.0 · last synced');
    fireEvent.click(within(list).getByRole('button', { name: 'Remove' }));
    await act(async () => {});
    expect(within(list).queryByText('Laptop')).toBeNull();
    expect(host!.calls.find((c) => c.cmd === 'devices_forget')!.args).toEqual({ accessToken: 'tok', userId: 'u1', deviceId: 'b' });
  });

  it('erases the cloud only after the word is typed', async () => {
    start(false);
    const leave = await screen.findByTestId('leave-cloud');
    fireEvent.click(within(leave).getByRole('button', { name: 'Erase cloud data' }));
    const confirm = within(leave).getByRole('button', { name: 'Erase cloud data' }) as HTMLButtonElement;
    expect(confirm.disabled).toBe(true);
    fireEvent.change(within(leave).getByPlaceholderText('ERASE'), { target: { value: ' erase ' } });
    expect(confirm.disabled).toBe(false);
    fireEvent.click(confirm);
    expect(await within(leave).findByText('Your cloud data has been erased. This device still has everything.')).toBeTruthy();
    expect(commands()).toEqual(['sync_erase_cloud']);
  });
});
