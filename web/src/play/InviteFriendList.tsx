// Inviting accepted friends to the room being hosted: the invitation carries
// the room code and lands in the friend's invitations through the cloud.

import { useState } from 'react';
import { UserPlus } from 'lucide-react';
import { errorText } from '../host/bridge';
import { socialFriends, socialSendInvite } from '../host/commands';
import type { Friend } from '../host/types';
import { toast } from '../ui/toast';

export function InviteFriendList(props: { accessToken: string; userId: string; code: string; format: string }) {
  const { accessToken, userId, code, format } = props;
  const [open, setOpen] = useState(false);
  const [friends, setFriends] = useState<Friend[] | null>(null);
  const [loading, setLoading] = useState(false);
  const [sending, setSending] = useState<string | null>(null);
  const [invited, setInvited] = useState<ReadonlySet<string>>(new Set());

  const toggle = () => {
    const next = !open;
    setOpen(next);
    if (!next || friends !== null || loading) return;
    setLoading(true);
    socialFriends(accessToken, userId)
      .then(
        (list) => list.filter((f) => f.status === 'accepted'),
        () => [],
      )
      .then((list) => {
        setFriends(list);
        setLoading(false);
      });
  };

  const invite = async (friend: Friend) => {
    setSending(friend.user_id);
    try {
      await socialSendInvite(accessToken, userId, friend.user_id, code, null, format);
      setInvited((s) => new Set(s).add(friend.user_id));
      toast(`Invited ${friend.username}`);
    } catch (err) {
      toast(errorText(err), 'error');
    } finally {
      setSending(null);
    }
  };

  return (
    <div className="mt-6 w-full max-w-md text-left">
      <button type="button" className="btn-ghost mx-auto" aria-expanded={open} onClick={toggle}>
        <UserPlus size={15} /> Invite a friend
      </button>
      {open && (
        <div className="mt-3 rounded-lg border border-surface-border bg-surface-panel2/60 p-3" aria-label="Friends to invite" role="group">
          {loading || friends === null ? (
            <p className="text-sm text-surface-muted">Loading…</p>
          ) : friends.length === 0 ? (
            <p className="text-sm text-surface-muted">No friends yet. Add one from the Friends page.</p>
          ) : (
            <>
              <ul className="flex flex-col gap-1.5">
                {friends.map((f) => {
                  const done = invited.has(f.user_id);
                  return (
                    <li key={f.user_id} className="flex items-center gap-3 rounded-md px-2 py-1.5 hover:bg-surface-hover/50">
                      <span className="min-w-0 flex-1 truncate text-sm">
                        <span className="font-medium">{f.display_name || f.username}</span>{' '}
                        <span className="text-surface-muted">@{f.username}</span>
                      </span>
                      <button
                        type="button"
                        className="btn-ghost shrink-0 px-3 py-1 text-xs"
                        aria-label={done ? `Invited ${f.username}` : `Invite ${f.username}`}
                        disabled={done || sending === f.user_id}
                        onClick={() => void invite(f)}
                      >
                        {done ? 'Invited' : 'Invite'}
                      </button>
                    </li>
                  );
                })}
              </ul>
              <p className="mt-3 text-xs leading-relaxed text-surface-muted">
                An invitation carries this room code and expires in 15 minutes, when the room does.
              </p>
            </>
          )}
        </div>
      )}
    </div>
  );
}
