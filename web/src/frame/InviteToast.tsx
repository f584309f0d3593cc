// Announces the newest game invitation wherever the user is. The invitations
// come from the invitations provider; without a cloud session there are none.

import { useCallback } from 'react';
import { Check, Swords, X } from 'lucide-react';
import { useNavigate } from 'react-router';
import { errorText } from '../host/bridge';
import type { Invite } from '../host/types';
import { useInvites } from '../cloud/session';
import { gameFormats } from '../lib/games';
import { toast } from '../ui/toast';
import { isMobileUi } from './layout';

const capitalise = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);

// Invitations carry the games' keys; people know them by these names.
const GAME_NAMES: Readonly<Record<string, string>> = {
  mtg: 'Magic',
  lorcana: 'Lorcana',
  pokemon: 'Pokémon',
  yugioh: 'Yu-Gi-Oh!',
};

/**
 * The game and format of an invitation as one line ("" when it names
 * neither): the names the app shows for known ones, others capitalised.
 */
export function inviteDetails(invite: Pick<Invite, 'game' | 'format'>): string {
  const game = invite.game ? GAME_NAMES[invite.game.toLowerCase()] ?? capitalise(invite.game) : '';
  const format = invite.format
    ? gameFormats(invite.game || null).find((f) => f.key === invite.format?.toLowerCase())?.label ?? capitalise(invite.format)
    : '';
  return [game, format].filter(Boolean).join(' · ');
}

/**
 * Answers an invitation: joining opens the play page on its room (the phone
 * layout cannot play, so it only says so). Failures show as error toasts.
 */
export function useAnswerInvite(): (invite: Invite, accept: boolean) => Promise<void> {
  const { respond } = useInvites();
  const navigate = useNavigate();
  return useCallback(
    (invite, accept) =>
      respond(invite, accept).then(
        () => {
          if (!accept) return;
          if (isMobileUi()) toast('Accepted — join from the desktop app to play.');
          else navigate(`/play?join=${encodeURIComponent(invite.code)}`);
        },
        (err) => toast(errorText(err), 'error'),
      ),
    [respond, navigate],
  );
}

export function InviteToast() {
  const { fresh, dismiss } = useInvites();
  const answerInvite = useAnswerInvite();
  const invite = fresh[fresh.length - 1];
  if (!invite) return null;
  const details = inviteDetails(invite);
  const answer = (accept: boolean) => answerInvite(invite, accept);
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
