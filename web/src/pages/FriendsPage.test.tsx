// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Conversation, Friend, Message } from '../host/types';
import { AuthProvider, InvitesProvider } from '../cloud/session';
import { ToastHost } from '../ui/toast';
import { deferred, installFakeHost, type FakeHost } from '../test/fakeHost';
import { installFakeCloud, session, type FakeCloud } from '../test/fakeCloud';
import FriendsPage from './FriendsPage';

const friend = (user: string, status: Friend['status'], incoming = false, display: string | null = null): Friend => ({
  id: `f-${user}`,
  user_id: user,
  username: user,
  display_name: display,
  status,
  incoming,
});

const conversation = (user: string, unread: number, last: string | null, display: string | null = null): Conversation => ({
  user_id: user,
  username: user,
  display_name: display,
  last_body: last,
  last_at: null,
  unread,
});

let seq = 0;
const message = (from: string, to: string, body: string, read = false): Message => ({
  id: `m${++seq}`,
  sender: from,
  recipient: to,
  body,
  created_at: new Date().toISOString(),
  read_at: read ? new Date().toISOString() : null,
});

let host: FakeHost;
let cloud: FakeCloud;
let threads: Record<string, Message[]>;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
  threads = {
    bo: [message('bo', 'me', 'hi'), message('bo', 'me', 'are you there?')],
    cy: [message('me', 'cy', 'gg', true)],
  };
  host = installFakeHost({
    netplay_set_access_token: () => null,
    social_invites: () => [],
    social_friends: () => [
      friend('bo', 'accepted', false, 'Bo Lind'),
      friend('cy', 'accepted'),
      friend('dee', 'pending', true),
      friend('eve', 'pending', false),
    ],
    social_conversations: () => [conversation('bo', 2, 'are you there?', 'Bo Lind'), conversation('cy', 0, null)],
    social_thread: (args) => threads[args.otherUserId as string] ?? [],
    social_mark_read: () => null,
    social_send_message: () => null,
    social_block: () => null,
  });
  cloud = installFakeCloud({ session: session('me') });
});
afterEach(() => {
  cleanup();
  host.remove();
  cloud.remove();
  vi.useRealTimers();
});

async function mount() {
  render(
    <MemoryRouter>
      <AuthProvider>
        <InvitesProvider>
          <ToastHost />
          <FriendsPage />
        </InvitesProvider>
      </AuthProvider>
    </MemoryRouter>,
  );
  await screen.findByText('Bo Lind', {}, { timeout: 10000 });
}

const calls = (cmd: string) => host.calls.filter((c) => c.cmd === cmd);
const thread = () => screen.getByRole('region', { name: /Bo Lind|cy|Messages/ });
const poll = () => act(async () => vi.advanceTimersByTime(15000));
const toasts = () => [...document.querySelectorAll('[data-tone]')].map((t) => t.textContent);

describe('friends page', () => {
  it('signed out, offers to sign in where the friends would be', async () => {
    cloud.remove();
    cloud = installFakeCloud({ session: null });
    render(
      <MemoryRouter>
        <AuthProvider>
          <FriendsPage />
        </AuthProvider>
      </MemoryRouter>,
    );
    fireEvent.click(await screen.findByRole('button', { name: 'Sign in or create an account' }, { timeout: 10000 }));
    expect(await screen.findByRole('dialog', { name: 'Sign in' })).not.toBeNull();
    expect(calls('social_friends')).toHaveLength(0);
  });

  it('sorts requests, sent requests and conversations, and marks a thread read only when it holds unread messages', async () => {
    await mount();
    expect(within(screen.getByRole('region', { name: 'Requests (1)' })).getByText('@dee')).not.toBeNull();
    expect(within(screen.getByRole('region', { name: 'Sent' })).getByText('@eve')).not.toBeNull();
    expect(within(screen.getByRole('region', { name: 'Requests (1)' })).queryByText('@eve')).toBeNull();
    expect(screen.getByLabelText('2 unread')).not.toBeNull();
    expect(screen.getByText('No messages yet')).not.toBeNull();

    const refreshes = calls('social_friends').length;
    fireEvent.click(screen.getByText('Bo Lind', { selector: 'span' }));
    await within(thread()).findByText('are you there?');
    await vi.waitFor(() => expect(calls('social_friends').length).toBe(refreshes + 1));
    expect(calls('social_mark_read').map((c) => c.args.otherUserId)).toEqual(['bo']);

    fireEvent.click(screen.getByText('cy', { selector: 'span' }));
    await within(thread()).findByText('gg');
    expect(calls('social_mark_read')).toHaveLength(1);

    // A message that arrives in the open thread shows at the next reload but stays unread until the thread is opened again.
    threads.cy = [...threads.cy, message('cy', 'me', 'rematch?')];
    const reloads = calls('social_thread').length;
    await poll();
    await within(thread()).findByText('rematch?');
    await vi.waitFor(() => expect(calls('social_thread').length).toBeGreaterThan(reloads));
    await act(async () => {});
    expect(calls('social_mark_read')).toHaveLength(1);
    fireEvent.click(screen.getByText('cy', { selector: 'span' }));
    await vi.waitFor(() => expect(calls('social_mark_read').map((c) => c.args.otherUserId)).toEqual(['bo', 'cy']));
  });

  it("drops a late thread answer for a friend no longer selected, never showing it under another's name", async () => {
    const late = { bo: deferred<Message[]>(), cy: deferred<Message[]>() };
    host.on('social_thread', (args) => late[args.otherUserId as 'bo' | 'cy'].promise);
    await mount();
    fireEvent.click(screen.getByText('Bo Lind', { selector: 'span' }));
    fireEvent.click(screen.getByText('cy', { selector: 'span' }));
    await act(async () => late.bo.resolve(threads.bo));
    expect(within(thread()).getByRole('heading').textContent).toBe('cy');
    expect(within(thread()).queryByText('are you there?')).toBeNull();
    await act(async () => late.cy.resolve(threads.cy));
    expect(within(thread()).getByText('gg')).not.toBeNull();
    expect(calls('social_mark_read')).toHaveLength(0);
  });

  it('a failed refresh keeps the last lists under the banner', async () => {
    await mount();
    host.on('social_friends', () => {
      throw 'server said 503: unavailable';
    });
    await poll();
    expect((await screen.findByRole('alert')).textContent).toBe('server said 503: unavailable');
    expect(screen.getByText('Bo Lind')).not.toBeNull();
    expect(screen.queryByText('No friends yet. Add someone by their username.')).toBeNull();
  });

  it('sends the trimmed text, ignores blanks, and puts a refused message back in the composer', async () => {
    await mount();
    fireEvent.click(screen.getByText('cy', { selector: 'span' }));
    const composer = (await screen.findByPlaceholderText('Message @cy')) as HTMLInputElement;
    fireEvent.change(composer, { target: { value: '   ' } });
    fireEvent.keyDown(composer, { key: 'Enter' });
    expect((screen.getByRole('button', { name: 'Send' }) as HTMLButtonElement).disabled).toBe(true);

    fireEvent.change(composer, { target: { value: '  good game  ' } });
    fireEvent.keyDown(composer, { key: 'Enter' });
    await vi.waitFor(() => expect(calls('social_send_message')).toHaveLength(1));
    expect(calls('social_send_message')[0].args).toMatchObject({ recipientUserId: 'cy', body: 'good game' });

    host.on('social_send_message', () => {
      throw 'invalid input: That message is too long (2000 characters max).';
    });
    fireEvent.change(composer, { target: { value: 'again' } });
    const send = screen.getByRole('button', { name: 'Send' }) as HTMLButtonElement;
    await vi.waitFor(() => expect(send.disabled).toBe(false));
    fireEvent.click(send);
    await vi.waitFor(() => expect(toasts()).toContain('invalid input: That message is too long (2000 characters max).'));
    expect(composer.value).toBe('again');
    expect(within(thread()).queryByText('again')).toBeNull();
  });

  it('a second message typed while the first is still on its way is sent after it, and both stay in the thread', async () => {
    const first = deferred<null>();
    let sends = 0;
    host.on('social_send_message', (args) => {
      threads.cy.push(message('me', 'cy', args.body as string));
      return ++sends === 1 ? first.promise : null;
    });
    await mount();
    fireEvent.click(screen.getByText('cy', { selector: 'span' }));
    const composer = (await screen.findByPlaceholderText('Message @cy')) as HTMLInputElement;
    for (const text of ['one', 'two']) {
      fireEvent.change(composer, { target: { value: text } });
      fireEvent.keyDown(composer, { key: 'Enter' });
    }
    expect(composer.value).toBe('');
    expect(within(thread()).getByText('two')).not.toBeNull();
    await vi.waitFor(() => expect(calls('social_send_message')).toHaveLength(1));
    await act(async () => first.resolve(null));
    await vi.waitFor(() => expect(calls('social_send_message').map((c) => c.args.body)).toEqual(['one', 'two']));
    await vi.waitFor(() => expect(within(thread()).getAllByText(/^(one|two)$/).map((e) => e.textContent)).toEqual(['one', 'two']));
  });

  it('blocks a friend after asking, then closes the thread', async () => {
    await mount();
    fireEvent.click(screen.getByText('Bo Lind', { selector: 'span' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Block' }));
    const ask = await screen.findByRole('alertdialog', { name: 'Block @bo?' });
    fireEvent.click(within(ask).getByRole('button', { name: 'Block' }));
    await screen.findByText('Pick a conversation.');
    expect(calls('social_block')[0].args).toMatchObject({ targetUserId: 'bo' });
    expect(toasts()).toContain('Blocked');
  });
});
