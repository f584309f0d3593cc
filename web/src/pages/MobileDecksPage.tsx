// The phone layout's Decks tab: the decks of the active game, by name and
// format. Building and editing a deck happen in the desktop layout.

import { Layers } from 'lucide-react';
import { listDecks } from '../host/commands';
import { usePageLoad } from '../lib/usePageLoad';
import { LoadFailed, PhoneHeader } from '../ui/mobileKit';

export default function MobileDecksPage() {
  const { data: decks, error, loading, reload } = usePageLoad(listDecks);
  return (
    <div className="flex h-full flex-col" data-page="phone-decks">
      <PhoneHeader title="Decks" />
      <div className="min-h-0 flex-1 overflow-y-auto overscroll-contain">
        {decks === null && error ? (
          <LoadFailed what="your decks" error={error} onRetry={reload} busy={loading} />
        ) : decks === null ? (
          <p className="px-4 py-10 text-center text-sm text-surface-muted">Loading…</p>
        ) : decks.length === 0 ? (
          <p className="px-4 py-10 text-center text-sm text-surface-muted">No decks yet.</p>
        ) : (
          <ul className="mt-2" aria-label="Decks">
            {decks.map((d) => (
              <li key={d.id} className="flex min-h-14 items-center gap-3 border-b border-surface-border/50 px-4" data-testid="phone-deck-row">
                <Layers size={19} className="shrink-0 text-prism" />
                <span className="min-w-0 flex-1 truncate text-[15px] font-medium">{d.name}</span>
                <span className="shrink-0 text-sm capitalize text-surface-muted">{d.format}</span>
              </li>
            ))}
          </ul>
        )}
        {decks !== null && (
          <p className="px-6 py-6 text-center text-xs leading-relaxed text-surface-faint">
            Decks are built and edited in the desktop layout.
          </p>
        )}
      </div>
    </div>
  );
}
