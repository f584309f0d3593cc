// @vitest-environment jsdom
import { act, cleanup, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, type FakeHost } from '../test/fakeHost';
import { installFakeCloud, session, type FakeCloud } from '../test/fakeCloud';
import { setCloudClient } from './client';
import { AUTH_REFUSED_EVENT, AuthProvider, useAuth } from './session';

let host: FakeHost;
let cloud: FakeCloud | undefined;

beforeEach(() => {
  host = installFakeHost({ netplay_set_access_token: () => null });
});
afterEach(() => {
  cleanup();
  host.remove();
  cloud?.remove();
  cloud = undefined;
});

function Probe() {
  const { user, profile, loading } = useAuth();
  return <output>{loading ? 'loading' : `${user?.id ?? 'nobody'}/${profile?.username ?? '-'}`}</output>;
}

const tokensGiven = () => host.calls.filter((c) => c.cmd === 'netplay_set_access_token').map((c) => c.args.token);
const lastToken = () => tokensGiven().at(-1);

describe('AuthProvider', () => {
  it('hands the host the token of the stored session, of a new sign-in and of a refresh, and the empty text after sign-out', async () => {
    cloud = installFakeCloud({
      session: session('u1', 'tok-1'),
      handlers: { 'from:profiles': (args) => ({ data: { id: (args as { id: string }).id, username: 'ann_b' } }) },
    });
    render(
      <AuthProvider>
        <Probe />
      </AuthProvider>,
    );
    await screen.findByText('u1/ann_b');
    await waitFor(() => expect(lastToken()).toBe('tok-1'));
    expect(cloud.calls.find((c) => c.op === 'from:profiles')?.args).toEqual({ columns: 'id, username', id: 'u1' });

    act(() => cloud!.emit('SIGNED_OUT', null));
    await screen.findByText('nobody/-');
    await waitFor(() => expect(lastToken()).toBe(''));

    act(() => cloud!.emit('SIGNED_IN', session('u2', 'tok-2')));
    await waitFor(() => expect(lastToken()).toBe('tok-2'));
    act(() => cloud!.emit('TOKEN_REFRESHED', session('u2', 'tok-3')));
    await waitFor(() => expect(lastToken()).toBe('tok-3'));
    expect(tokensGiven()).toEqual(['', 'tok-1', '', 'tok-2', 'tok-3']);
  });

  it('asks the client for a fresh session when the host reports its token refused', async () => {
    cloud = installFakeCloud({ session: session('u1') });
    render(
      <AuthProvider>
        <Probe />
      </AuthProvider>,
    );
    await screen.findByText('u1/-');
    await waitFor(() => expect(host.bridge.listen).toHaveBeenCalled());
    act(() => host.emit(AUTH_REFUSED_EVENT, null));
    expect(cloud.calls.filter((c) => c.op === 'refreshSession')).toHaveLength(1);
  });

  it('a failed session read, or no backend at all, leaves the user signed out', async () => {
    cloud = installFakeCloud({ session: session('u1'), handlers: { getSession: () => ({ error: { message: 'offline' } }) } });
    const view = render(
      <AuthProvider>
        <Probe />
      </AuthProvider>,
    );
    await screen.findByText('nobody/-');
    view.unmount();

    setCloudClient(null);
    render(
      <AuthProvider>
        <Probe />
      </AuthProvider>,
    );
    await screen.findByText('nobody/-');
    await waitFor(() => expect(lastToken()).toBe(''));
  });

  it('useAuth outside the provider says so', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => render(<Probe />)).toThrow('useAuth must be used within AuthProvider');
    vi.restoreAllMocks();
  });
});
