// The pending game invitations, sent and received, on the friends page.

import { useState } from 'react';
import { Check, Swords, X } from 'lucide-react';
import { errorText } from '../../host/bridge';
import type { Invite } from '../../host/types';
import { useInvites } from '../../cloud/session';
import { inviteDetails, useAnswerInvite } from '../../frame/InviteToast';
import { toast } from '../../ui/toast';

export function GameInvitationsPanel() {
  const { invites, cancel } = useInvites();
  const answer = useAnswerInvite();
  const [busy, setBusy] = useState<ReadonlySet<string>>(new Set());
  if (invites.length === 0) return null;

  const act = (invite: Invite, action: () => Promise<void>) => {
    setBusy((s) => new Set(s).add(invite.id));
    action().finally(() =>
      setBusy((s) => {
        const next = new Set(s);
        next.delete(invite.id);
        return next;
      }),
    );
  };
  const withdraw = (invite: Invite) => () => cancel(invite).catch((err) => toast(errorText(err), 'error'));

  return (
    <section className="panel p-5" aria-label="Game invitations">
      <h2 className="mb-3 flex items-center gap-2 text-xs font-semibold uppercase tracking-[0.12em] text-surface-muted">
        <Swords size={15} className="text-prism" /> Game invitations
      </h2>
      <ul className="flex flex-col divide-y divide-surface-border/60">
        {invites.map((invite) => {
          const details = inviteDetails(invite);
          const disabled = busy.has(invite.id);
          return (
            <li key={invite.id} className="flex items-center gap-3 py-2.5 first:pt-0 last:pb-0">
              <div className="min-w-0 flex-1">
                <p className="text-sm">
                  {invite.incoming ? (
                    <>
                      <span className="font-semibold">{invite.other_username || 'A friend'}</span> invited you to play
                    </>
                  ) : (
                    <span className="text-surface-muted">
                      Waiting for <span className="font-semibold text-surface-text">{invite.other_username || 'them'}</span>
                    </span>
                  )}
                </p>
                {details && <p className="mt-0.5 text-xs text-surface-faint">{details}</p>}
              </div>
              {invite.incoming ? (
                <div className="flex shrink-0 gap-2">
                  <button
                    type="button"
                    className="btn-primary px-3 py-1.5"
                    disabled={disabled}
                    onClick={() => act(invite, () => answer(invite, true))}
                  >
                    <Check size={15} /> Join
                  </button>
                  <button
                    type="button"
                    className="btn-ghost px-3 py-1.5"
                    disabled={disabled}
                    onClick={() => act(invite, () => answer(invite, false))}
                  >
                    Decline
                  </button>
                </div>
              ) : (
                <button
                  type="button"
                  aria-label="Withdraw invitation"
                  title="Withdraw invitation"
                  className="shrink-0 rounded-md p-1.5 text-surface-muted hover:bg-surface-hover hover:text-surface-text disabled:opacity-50"
                  disabled={disabled}
                  onClick={() => act(invite, withdraw(invite))}
                >
                  <X size={16} />
                </button>
              )}
            </li>
          );
        })}
      </ul>
    </section>
  );
}
