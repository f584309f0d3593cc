// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { installFakeHost, type FakeHost } from '../test/fakeHost';
import { ToastHost } from '../ui/toast';
import { checkForUpdates } from './updates';

let host: FakeHost | undefined;
afterEach(() => {
  cleanup();
  host?.remove();
  host = undefined;
});

const toasts = () => [...document.querySelectorAll('[data-tone]')].map((t) => [t.getAttribute('data-tone'), t.textContent]);

describe('update check', () => {
  it('outside the shell says so unless silent, and calls nothing', async () => {
    render(<ToastHost />);
    await act(() => checkForUpdates({ silent: true }));
    expect(toasts()).toEqual([]);
    await act(() => checkForUpdates());
    expect(toasts()).toEqual([['success', 'Updates are only available in the desktop app.']]);
  });

  it('is silent about no update and about failures when asked to be', async () => {
    host = installFakeHost({ 'plugin:updater|check': () => null });
    render(<ToastHost />);
    await act(() => checkForUpdates({ silent: true }));
    host.on('plugin:updater|check', () => {
      throw 'could not read the manifest';
    });
    await act(() => checkForUpdates({ silent: true }));
    expect(toasts()).toEqual([]);
    await act(() => checkForUpdates());
    expect(toasts()).toEqual([['error', 'Update check failed: could not read the manifest']]);
  });

  it('asks with the default text for blank notes, installs and restarts on consent', async () => {
    host = installFakeHost({
      'plugin:updater|check': () => ({ version: '0.14.0', currentVersion: '0.13.0', date: null, body: '  \n ' }),
      'plugin:updater|download_and_install': () => null,
      'plugin:process|restart': () => null,
    });
    render(<ToastHost />);
    let done!: Promise<void>;
    act(() => {
      done = checkForUpdates({ silent: true });
    });
    const dialog = await screen.findByRole('alertdialog', { name: 'Update available — v0.14.0' }, { timeout: 5000 });
    expect(dialog.textContent).toContain(
      "A newer version of Corvalunde is available.\n\nDownload and install it now? The app will restart when it's done.",
    );
    fireEvent.click(screen.getByRole('button', { name: 'Install & restart' }));
    await act(() => done);
    expect(host.calls.map((c) => c.cmd)).toEqual([
      'plugin:updater|check',
      'plugin:updater|download_and_install',
      'plugin:process|restart',
    ]);
    expect(toasts()).toEqual([['success', 'Downloading update…']]);
  });
});
