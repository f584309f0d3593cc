// The social page: friend requests, conversations with friends, direct
// messages, blocking and reporting, and the game invitations. Every action is
// one cloud command of the host; the host sends no social events, so the
// page polls.

import { useCallback, useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { Ban, Flag, LogIn, MessageSquare, Send, UserMinus, UserPlus, Users } from 'lucide-react';
import { AuthDialog } from '../cloud/AuthDialog';
import { errorText } from '../host/bridge';
import {
  socialAcceptFriend,
  socialBlock,
  socialConversations,
  socialFriends,
  socialMarkRead,
  socialRemoveFriend,
  socialSendMessage,
  socialThread,
} from '../host/commands';
import type { Conversation, Friend, Message } from '../host/types';
import { useCloudIds } from '../cloud/session';
import { formatRelativeTime } from '../lib/formatting';
import { EmptyState, ErrorBanner, PageBody, PageHeader, Spinner } from '../ui/kit';
import { confirmDialog, toast } from '../ui/toast';
import { Avatar } from './friends/Avatar';
import { AddFriendDialog, ReportDialog, type ReportTarget } from './friends/FriendDialogs';
import { GameInvitationsPanel } from './friends/GameInvitationsPanel';

export const FRIENDS_POLL_MS = 15000;
export const MESSAGE_MAX = 2000;

const TITLE = 'Friends';
const SUBTITLE = 'Play with people you know';

const nameOf = (f: { display_name: string | null; username: string }) => f.display_name || f.username;

/**
 * Answers that may arrive out of order: each request takes a number when it
 * starts, and an answer older than one already taken is dropped.
 */
function useLatestAnswer() {
  const counts = useRef({ started: 0, taken: 0 });
  return useRef({
    begin: () => ++counts.current.started,
    take: (n: number) => {
      if (n < counts.current.taken) return false;
      counts.current.taken = n;
      return true;
    },
    /** The number of the newest request started so far. */
    last: () => counts.current.started,
  }).current;
}

export default function FriendsPage(props: { embedded?: boolean; pollMs?: number }) {
  const { signedIn, userId } = useCloudIds();
  const [signingIn, setSigningIn] = useState(false);
  const embedded = props.embedded ?? false;
  if (!signedIn) {
    return (
      <Frame embedded={embedded}>
        <EmptyState
          icon={<Users size={26} />}
          title="Sign in to use friends"
          hint="Friends and messages need an account, because they connect two of them. So does playing over the internet. Everything on your own machine works signed out."
          action={
            <button type="button" className="btn-primary" onClick={() => setSigningIn(true)}>
              <LogIn size={16} /> Sign in or create an account
            </button>
          }
        />
        <AuthDialog open={signingIn} onClose={() => setSigningIn(false)} />
      </Frame>
    );
  }
  // A new user starts from empty lists and no open thread.
  return <SignedInFriends key={userId} embedded={embedded} pollMs={props.pollMs ?? FRIENDS_POLL_MS} />;
}

function Frame(props: { embedded: boolean; actions?: ReactNode; children: ReactNode }) {
  if (props.embedded) {
    return (
      <div className="flex h-full flex-col">
        {props.actions && <div className="flex shrink-0 justify-end gap-2 px-4 pb-2 pt-3">{props.actions}</div>}
        <div className="min-h-0 flex-1 overflow-y-auto px-4 pb-4">{props.children}</div>
      </div>
    );
  }
  return (
    <div className="flex h-full flex-col">
      <PageHeader title={TITLE} subtitle={SUBTITLE} actions={props.actions} />
      <PageBody>{props.children}</PageBody>
    </div>
  );
}

function SignedInFriends(props: { embedded: boolean; pollMs: number }) {
  const { token, userId } = useCloudIds();
  const [friends, setFriends] = useState<Friend[] | null>(null);
  const [conversations, setConversations] = useState<Conversation[]>([]);
  const [selected, setSelected] = useState<string | null>(null);
  const [messages, setMessages] = useState<Message[]>([]);
  const [draft, setDraft] = useState('');
  const [error, setError] = useState('');
  const [adding, setAdding] = useState(false);
  const [report, setReport] = useState<ReportTarget | null>(null);

  // The open thread as the answers see it: a thread answer for anyone else
  // arrived late and is dropped, never shown under the selected name.
  const open = useRef<{ userId: string | null; since: number }>({ userId: null, since: 0 });
  // Messages shown before the cloud has them, in the order they were sent.
  const pending = useRef<Message[]>([]);
  // Sends go out one after another, so a quick second message is neither
  // lost nor delivered before the first.
  const sendQueue = useRef<Promise<void>>(Promise.resolve());
  const sentCount = useRef(0);
  const lists = useLatestAnswer();
  const thread = useLatestAnswer();
  const threadBox = useRef<HTMLDivElement>(null);

  const closeThread = useCallback(() => {
    open.current = { userId: null, since: lists.last() };
    setSelected(null);
    setMessages([]);
  }, [lists]);

  const refresh = useCallback(async () => {
    const n = lists.begin();
    try {
      const [f, c] = await Promise.all([socialFriends(token, userId), socialConversations(token, userId)]);
      if (!lists.take(n)) return;
      setFriends(f);
      setConversations(c);
      setError('');
      // A friend who blocked or removed this user is gone from the lists; the
      // thread closes, unless the lists were asked for before it was opened.
      const other = open.current.userId;
      if (other && n > open.current.since && !f.some((x) => x.status === 'accepted' && x.user_id === other)) {
        closeThread();
      }
    } catch (err) {
      // The last lists stay on screen under the banner.
      if (lists.take(n)) setError(errorText(err));
    }
  }, [token, userId, lists, closeThread]);

  const loadThread = useCallback(
    async (other: string, quiet: boolean) => {
      const n = thread.begin();
      try {
        const list = await socialThread(token, userId, other);
        if (open.current.userId !== other || !thread.take(n)) return;
        const waiting = pending.current.filter((m) => m.recipient === other);
        setMessages(waiting.length ? [...list, ...waiting] : list);
        // Only opening a thread reads it: what a reload brings in stays unread,
        // and counts in the badge, until the user opens the thread again.
        if (!quiet && list.some((m) => m.recipient === userId && !m.read_at)) {
          await socialMarkRead(token, userId, other);
          await refresh();
        }
      } catch (err) {
        if (!quiet && open.current.userId === other) setError(errorText(err));
      }
    },
    [token, userId, thread, refresh],
  );

  const openThread = (other: string) => {
    open.current = { userId: other, since: lists.last() };
    setSelected(other);
    setMessages([]);
    void loadThread(other, false);
  };

  useEffect(() => {
    void refresh();
    const timer = setInterval(() => void refresh(), props.pollMs);
    return () => clearInterval(timer);
  }, [refresh, props.pollMs]);

  useEffect(() => {
    if (!selected) return;
    const timer = setInterval(() => void loadThread(selected, true), props.pollMs);
    return () => clearInterval(timer);
  }, [selected, loadThread, props.pollMs]);

  useEffect(() => {
    const box = threadBox.current;
    if (box) box.scrollTop = box.scrollHeight;
  }, [messages.length, selected]);

  const requests = friends?.filter((f) => f.incoming) ?? [];
  const sent = friends?.filter((f) => f.status === 'pending' && !f.incoming) ?? [];
  const accepted = friends?.filter((f) => f.status === 'accepted') ?? [];
  const friend = accepted.find((f) => f.user_id === selected) ?? null;

  const act = async (run: () => Promise<unknown>, success?: string, after?: () => void) => {
    try {
      await run();
      if (success) toast(success);
      after?.();
      await refresh();
    } catch (err) {
      toast(errorText(err), 'error');
    }
  };

  const block = async (f: Friend) => {
    const yes = await confirmDialog({
      title: `Block @${f.username}?`,
      body: 'They will be removed as a friend, and neither of you can message or re-add the other.',
      confirmLabel: 'Block',
      danger: true,
    });
    if (yes) await act(() => socialBlock(token, userId, f.user_id), 'Blocked', closeThread);
  };

  const remove = async (f: Friend) => {
    const yes = await confirmDialog({ title: `Remove @${f.username} as a friend?`, confirmLabel: 'Remove', danger: true });
    if (yes) await act(() => socialRemoveFriend(token, userId, f.id), 'Removed', closeThread);
  };

  const send = () => {
    const text = draft.trim();
    if (!text || !friend) return;
    const to = friend.user_id;
    const provisional: Message = {
      id: `pending-${++sentCount.current}`,
      sender: userId,
      recipient: to,
      body: text,
      created_at: new Date().toISOString(),
      read_at: null,
    };
    pending.current = [...pending.current, provisional];
    setMessages((list) => [...list, provisional]);
    setDraft('');
    const settle = () => {
      pending.current = pending.current.filter((m) => m !== provisional);
    };
    sendQueue.current = sendQueue.current.then(async () => {
      try {
        await socialSendMessage(token, userId, to, text);
        settle();
        await Promise.all([loadThread(to, true), refresh()]);
      } catch (err) {
        settle();
        setMessages((list) => list.filter((m) => m.id !== provisional.id));
        // Whatever was typed since stays; a refused text comes back only into an empty composer.
        setDraft((current) => (current.trim() ? current : text));
        toast(errorText(err), 'error');
      }
    });
  };

  const onComposerKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter' && !e.shiftKey) {
      e.preventDefault();
      send();
    }
  };

  const addButton = (
    <button type="button" className="btn-primary" onClick={() => setAdding(true)}>
      <UserPlus size={16} /> Add friend
    </button>
  );

  return (
    <Frame embedded={props.embedded} actions={addButton}>
      <div className="flex flex-col gap-5">
        <ErrorBanner error={error} />
        <GameInvitationsPanel />
        <div className="grid items-start gap-5 lg:grid-cols-[320px_minmax(0,1fr)]">
          <div className="flex flex-col gap-5">
            {requests.length > 0 && (
              <ListPanel title={`Requests (${requests.length})`}>
                {requests.map((f) => (
                  <li key={f.id} className="flex items-center gap-3 px-4 py-3">
                    <Avatar name={nameOf(f)} size="sm" />
                    <div className="min-w-0 flex-1">
                      <div className="truncate text-sm font-semibold">{nameOf(f)}</div>
                      <div className="truncate text-xs text-surface-muted">@{f.username}</div>
                    </div>
                    <button
                      type="button"
                      className="btn-primary px-2.5 py-1 text-xs"
                      onClick={() => act(() => socialAcceptFriend(token, userId, f.id), 'Friend added')}
                    >
                      Accept
                    </button>
                    <button
                      type="button"
                      className="btn-ghost px-2.5 py-1 text-xs"
                      onClick={() => act(() => socialRemoveFriend(token, userId, f.id))}
                    >
                      Decline
                    </button>
                  </li>
                ))}
              </ListPanel>
            )}

            <ListPanel title="Conversations">
              {friends === null ? (
                <li className="px-4 py-6 text-center">
                  {error ? (
                    <span className="text-sm text-surface-muted">Your friends couldn't be loaded yet.</span>
                  ) : (
                    <Spinner label="Loading friends…" />
                  )}
                </li>
              ) : accepted.length === 0 ? (
                <li className="px-4 py-6 text-center text-sm text-surface-muted">
                  No friends yet. Add someone by their username.
                </li>
              ) : (
                conversations.map((c) => (
                  <li key={c.user_id}>
                    <button
                      type="button"
                      aria-current={c.user_id === selected ? 'true' : undefined}
                      onClick={() => openThread(c.user_id)}
                      className={`flex w-full items-center gap-3 px-4 py-3 text-left transition-colors ${
                        c.user_id === selected ? 'bg-prism/10 shadow-[inset_2px_0_0_#7cf3e3]' : 'hover:bg-surface-hover/60'
                      }`}
                    >
                      <Avatar name={nameOf(c)} size="sm" />
                      <div className="min-w-0 flex-1">
                        <div className="flex items-center gap-2">
                          <span className="flex-1 truncate text-sm font-semibold">{nameOf(c)}</span>
                          {c.unread > 0 && (
                            <span
                              aria-label={`${c.unread} unread`}
                              className="rounded-full bg-facet px-1.5 text-2xs font-bold tabular-nums text-black"
                            >
                              {c.unread}
                            </span>
                          )}
                        </div>
                        <div className={`truncate text-xs ${c.last_body ? 'text-surface-muted' : 'italic text-surface-faint'}`}>
                          {c.last_body || 'No messages yet'}
                        </div>
                      </div>
                    </button>
                  </li>
                ))
              )}
            </ListPanel>

            {sent.length > 0 && (
              <ListPanel title="Sent">
                {sent.map((f) => (
                  <li key={f.id} className="flex items-center gap-3 px-4 py-2.5">
                    <span className="min-w-0 flex-1 truncate text-sm text-surface-muted">@{f.username}</span>
                    <button
                      type="button"
                      className="btn-ghost px-2.5 py-1 text-xs"
                      onClick={() => act(() => socialRemoveFriend(token, userId, f.id))}
                    >
                      Cancel
                    </button>
                  </li>
                ))}
              </ListPanel>
            )}
          </div>

          <section className="panel flex flex-col overflow-hidden" aria-label={friend ? nameOf(friend) : 'Messages'}>
            <div className="flex min-h-14 items-center gap-3 border-b border-surface-border/70 px-5 py-3">
              {friend && <Avatar name={nameOf(friend)} />}
              <div className="min-w-0 flex-1">
                <h2 className="truncate font-display text-base font-semibold">{friend ? nameOf(friend) : 'Messages'}</h2>
                {friend && <div className="truncate text-xs text-surface-muted">@{friend.username}</div>}
              </div>
              {friend && (
                <div className="flex shrink-0 items-center gap-1">
                  <IconButton title="Report this person" onClick={() => setReport({ userId: friend.user_id })}>
                    <Flag size={15} /> <span>Report</span>
                  </IconButton>
                  <IconButton title="Block, and remove as a friend" onClick={() => block(friend)}>
                    <Ban size={15} /> <span>Block</span>
                  </IconButton>
                  <IconButton title="Remove friend" label="Remove friend" onClick={() => remove(friend)}>
                    <UserMinus size={16} />
                  </IconButton>
                </div>
              )}
            </div>

            {friend ? (
              <>
                <div ref={threadBox} className="friends-thread h-[min(60vh,600px)] overflow-y-auto px-5 py-4">
                  {messages.length === 0 ? (
                    <p className="flex h-full items-center justify-center text-sm text-surface-muted">
                      Say something to @{friend.username}.
                    </p>
                  ) : (
                    <ol className="flex flex-col gap-3">
                      {messages.map((m) => (
                        <Bubble
                          key={m.id}
                          message={m}
                          own={m.sender === userId}
                          onReport={() => setReport({ userId: friend.user_id, message: { id: m.id, body: m.body } })}
                        />
                      ))}
                    </ol>
                  )}
                </div>
                <div className="flex gap-2 border-t border-surface-border/70 p-3">
                  <input
                    className="input"
                    placeholder={`Message @${friend.username}`}
                    aria-label={`Message @${friend.username}`}
                    maxLength={MESSAGE_MAX}
                    value={draft}
                    onChange={(e) => setDraft(e.target.value)}
                    onKeyDown={onComposerKey}
                  />
                  <button type="button" className="btn-primary" disabled={!draft.trim()} onClick={send}>
                    <Send size={15} /> Send
                  </button>
                </div>
              </>
            ) : (
              <div className="friends-thread flex h-[min(60vh,600px)] flex-col items-center justify-center gap-3 text-surface-muted">
                <span className="flex h-16 w-16 items-center justify-center rounded-2xl border border-surface-border bg-surface-panel2 text-prism shadow-glow">
                  <MessageSquare size={30} />
                </span>
                <p className="text-sm">Pick a conversation.</p>
              </div>
            )}
          </section>
        </div>
      </div>
      <AddFriendDialog open={adding} onClose={() => setAdding(false)} onRequested={() => void refresh()} />
      <ReportDialog target={report} onClose={() => setReport(null)} />
    </Frame>
  );
}

function ListPanel(props: { title: string; children: ReactNode }) {
  return (
    <section className="panel overflow-hidden" aria-label={props.title}>
      <h2 className="border-b border-surface-border/70 px-4 py-3 text-xs font-semibold uppercase tracking-[0.12em] text-surface-muted">
        {props.title}
      </h2>
      <ul className="flex flex-col divide-y divide-surface-border/50">{props.children}</ul>
    </section>
  );
}

function IconButton(props: { title: string; label?: string; onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      title={props.title}
      aria-label={props.label}
      onClick={props.onClick}
      className="inline-flex items-center gap-1.5 rounded-md px-2 py-1.5 text-xs text-surface-muted hover:bg-surface-hover hover:text-surface-text"
    >
      {props.children}
    </button>
  );
}

function Bubble(props: { message: Message; own: boolean; onReport: () => void }) {
  const { message: m, own } = props;
  const provisional = m.id.startsWith('pending-');
  return (
    <li className={`group flex max-w-[78%] flex-col ${own ? 'items-end self-end' : 'items-start self-start'}`}>
      <div
        className={`selectable whitespace-pre-wrap break-words rounded-2xl border px-3.5 py-2 text-sm leading-relaxed ${
          own
            ? 'rounded-br-md border-prism/30 bg-prism/15 text-surface-text'
            : 'rounded-bl-md border-surface-border bg-surface-panel2 text-surface-text'
        } ${provisional ? 'opacity-60' : ''}`}
      >
        {m.body}
      </div>
      <div className="mt-1 flex items-center gap-2 px-1 text-3xs text-surface-faint">
        <span>{provisional ? 'Sending…' : formatRelativeTime(m.created_at)}</span>
        {!own && (
          <button
            type="button"
            className="opacity-0 transition-opacity hover:text-red-300 focus-visible:opacity-100 group-hover:opacity-100"
            onClick={props.onReport}
          >
            Report
          </button>
        )}
      </div>
    </li>
  );
}
