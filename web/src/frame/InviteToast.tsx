// Announces the newest game invitation wherever the user is. The invitations
// come from the invitations provider; without a cloud session there are none.

import { Check, Swords, X } from 'lucide-react';
import { useNavigate } from 'react-router';
import { errorText } from '../host/bridge';
import { useInvites } from '../cloud/session';
import { toast } from '../ui/toast';
import { isMobileUi } from './layout';

const capitalise = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);

export function InviteToast() {
  const { fresh, respond, dismiss } = useInvites();
  const navigate = useNavigate();
  const invite = fresh[fresh.length - 1];
  if (!invite) return null;
  const details = [invite.game, invite.format].filter((v): v is string => !!v).map(capitalise).join(' · ');
  const answer = (accept: boolean) =>
    respond(invite, accept).then(
      () => {
        if (!accept) return;
        if (isMobileUi()) toast('Accepted — join from the desktop app to play.');
        else navigate(`/play?join=${encodeURIComponent(invite.code)}`);
      },
      (err) => toast(errorText(err), 'error'),
    );
  return (
    <div role="alert" className="panel tq-pop fixed right-4 top-4 z-40 w-[20rem] max-w-[calc(100vw-2rem)] p-4">
      <div className="flex items-center gap-2 text-sm font-semibold">
        <Swords size={16} className="text-prism" />
        <span className="flex-1">Game invitation</span>
        <button type="button" aria-label="Dismiss" className="rounded p-0.5 text-surface-muted hover:text-surface-text" onClick={() => dismiss(invite.id)}>
          <X size={15} />
        </button>
      </div>
      <p className="mt-2 text-sm">
        <span className="font-semibold">{invite.other_username || 'A friend'}</span> invited you to play
      </p>
      {details && <p className="mt-0.5 text-xs text-surface-muted">{details}</p>}
      <div className="mt-3 flex gap-2">
        <button type="button" className="btn-primary flex-1" onClick={() => answer(true)}>
          <Check size={15} /> Join
        </button>
        <button type="button" className="btn-ghost flex-1" onClick={() => answer(false)}>
          Decline
        </button>
      </div>
    </div>
  );
}
