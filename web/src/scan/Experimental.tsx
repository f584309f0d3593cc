// The warning every scanning surface shows: recognition is experimental.

import { TriangleAlert } from 'lucide-react';

export const SCAN_FEATURE_TITLE = 'Experimental Card Scan';

export function ExperimentalNotice(props: { full?: boolean }) {
  return (
    <div
      role="note"
      className="flex gap-2.5 rounded-lg border border-amber-400/35 bg-amber-400/10 px-3.5 py-2.5 text-xs leading-relaxed text-amber-100"
    >
      <TriangleAlert size={15} className="mt-0.5 shrink-0 text-amber-300" aria-hidden />
      <p>
        <strong>Experimental.</strong> Card recognition works best when the card is from the set you picked, and it has
        only been tried on a handful of real cards. <em>Check every result before adding it.</em>
        {props.full && (
          <>
            {' '}
            A card from another set is refused rather than guessed at. Typing a name always works, including in poor
            light, through sleeves and on foils.
          </>
        )}
      </p>
    </div>
  );
}

export function ExperimentalBadge() {
  return (
    <span className="inline-flex items-center gap-1 rounded-full border border-amber-400/40 bg-amber-400/10 px-2 py-0.5 text-[11px] font-medium text-amber-200">
      <TriangleAlert size={11} aria-hidden /> Experimental
    </span>
  );
}
