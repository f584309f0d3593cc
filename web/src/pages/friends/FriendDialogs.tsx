// The friends page's two dialogs: finding someone by their exact username to
// send a request, and reporting a person or one of their messages.

import { useState, type FormEvent } from 'react';
import { Search, UserPlus } from 'lucide-react';
import { errorText } from '../../host/bridge';
import { socialFindUser, socialReport, socialRequestFriend } from '../../host/commands';
import type { Message, Profile } from '../../host/types';
import { useCloudIds } from '../../cloud/session';
import { Modal } from '../../ui/kit';
import { toast } from '../../ui/toast';
import { Avatar } from './Avatar';

export const REPORT_MAX = 500;

export function AddFriendDialog(props: { open: boolean; onClose: () => void; onRequested: () => void }) {
  const { token, userId } = useCloudIds();
  const [query, setQuery] = useState('');
  const [searching, setSearching] = useState(false);
  const [found, setFound] = useState<Profile | null>(null);
  const [missing, setMissing] = useState(false);
  const [sending, setSending] = useState(false);

  const close = () => {
    setQuery('');
    setFound(null);
    setMissing(false);
    props.onClose();
  };

  const find = async (e?: FormEvent) => {
    e?.preventDefault();
    const name = query.trim();
    if (!name || searching) return;
    setSearching(true);
    setFound(null);
    setMissing(false);
    try {
      const profile = await socialFindUser(token, userId, name);
      setFound(profile);
      setMissing(!profile);
    } catch (err) {
      toast(errorText(err), 'error');
    } finally {
      setSearching(false);
    }
  };

  const request = async () => {
    if (!found || sending) return;
    setSending(true);
    try {
      await socialRequestFriend(token, userId, found.user_id);
      toast('Request sent');
      close();
      props.onRequested();
    } catch (err) {
      toast(errorText(err), 'error');
    } finally {
      setSending(false);
    }
  };

  return (
    <Modal open={props.open} onClose={close} title="Add a friend">
      <p className="text-sm leading-relaxed text-surface-muted">
        Enter their exact username. People aren't browsable — you can only find someone whose username you already know.
      </p>
      <form className="mt-4 flex gap-2" onSubmit={find}>
        <div className="relative flex-1">
          <Search size={15} className="pointer-events-none absolute left-3 top-1/2 -translate-y-1/2 text-surface-faint" />
          <input
            className="input pl-9"
            placeholder="username"
            aria-label="Username"
            autoFocus
            spellCheck={false}
            value={query}
            onChange={(e) => setQuery(e.target.value)}
          />
        </div>
        <button type="submit" className="btn-primary min-w-20" disabled={searching || !query.trim()}>
          {searching ? '…' : 'Find'}
        </button>
      </form>
      {missing && (
        <p className="mt-4 rounded-lg border border-surface-border bg-surface-panel2/60 px-3.5 py-3 text-sm text-surface-muted">
          No one by that name. Usernames are exact, and someone who has turned off discovery won't appear.
        </p>
      )}
      {found && (
        <div className="mt-4 flex items-center gap-3 rounded-lg border border-surface-border bg-surface-panel2/60 px-3.5 py-3">
          <Avatar name={found.display_name || found.username} />
          <div className="min-w-0 flex-1">
            <div className="truncate text-sm font-semibold">{found.display_name || found.username}</div>
            <div className="truncate text-xs text-surface-muted">@{found.username}</div>
          </div>
          <button type="button" className="btn-primary px-3 py-1.5" disabled={sending} onClick={request}>
            <UserPlus size={15} /> Send request
          </button>
        </div>
      )}
    </Modal>
  );
}

export interface ReportTarget {
  userId: string;
  message?: Pick<Message, 'id' | 'body'>;
}

export function ReportDialog(props: { target: ReportTarget | null; onClose: () => void }) {
  const { token, userId } = useCloudIds();
  const [reason, setReason] = useState('');
  const [sending, setSending] = useState(false);
  const target = props.target;

  const close = () => {
    setReason('');
    props.onClose();
  };

  const send = async () => {
    if (!target || sending || !reason.trim()) return;
    setSending(true);
    try {
      await socialReport(token, userId, target.userId, reason, target.message?.id ?? null, target.message?.body ?? null);
      toast('Reported. Thank you.');
      close();
    } catch (err) {
      toast(errorText(err), 'error');
    } finally {
      setSending(false);
    }
  };

  return (
    <Modal open={target !== null} onClose={close} title="Report">
      <p className="text-sm leading-relaxed text-surface-muted">Tell us what's wrong. Reports are reviewed by a person.</p>
      {target?.message && (
        <blockquote className="selectable mt-3 max-h-32 overflow-y-auto whitespace-pre-wrap break-words rounded-lg border border-surface-border bg-surface-panel2/60 px-3.5 py-2.5 text-sm">
          {target.message.body}
        </blockquote>
      )}
      <textarea
        className="input mt-3 min-h-28 resize-y"
        placeholder="What happened?"
        aria-label="What happened?"
        maxLength={REPORT_MAX}
        autoFocus
        value={reason}
        onChange={(e) => setReason(e.target.value)}
      />
      <div className="mt-1 text-right text-2xs tabular-nums text-surface-faint">
        {reason.length}/{REPORT_MAX}
      </div>
      <div className="mt-3 flex justify-end gap-2">
        <button type="button" className="btn-ghost" onClick={close}>
          Cancel
        </button>
        <button type="button" className="btn-danger" disabled={sending || !reason.trim()} onClick={send}>
          Send report
        </button>
      </div>
    </Modal>
  );
}
