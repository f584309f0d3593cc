// Named snapshots of a deck's card list: save, compare with the deck or with
// another snapshot, restore (the host keeps the current list as a version
// first, so a restore can be undone) and delete.

import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText } from '../../host/bridge';
import {
  deleteDeckVersion,
  diffDeckVersions,
  diffVersionAgainstDeck,
  listDeckVersions,
  restoreDeckVersion,
  saveDeckVersion,
} from '../../host/commands';
import type { DeckVersionInfo } from '../../host/types';
import { formatDate } from '../../lib/formatting';
import { ErrorBanner, Modal, Spinner } from '../../ui/kit';
import { confirmDialog, promptDialog, toast } from '../../ui/toast';

export interface VersionDiffLine {
  name: string;
  kind: 'added' | 'removed' | 'quantity' | 'printing';
  before_qty: number;
  after_qty: number;
  before_printing: string | null;
  after_printing: string | null;
}

export interface VersionDiff {
  lines: VersionDiffLine[];
  net_cards: number;
}

const KIND_LABEL: Record<VersionDiffLine['kind'], { label: string; tone: string }> = {
  added: { label: 'Added', tone: 'text-emerald-300' },
  removed: { label: 'Removed', tone: 'text-red-300' },
  quantity: { label: 'Count', tone: 'text-surface-muted' },
  printing: { label: 'Printing', tone: 'text-surface-muted' },
};

export function diffDetail(line: VersionDiffLine): string {
  switch (line.kind) {
    case 'added':
      return `+${line.after_qty}`;
    case 'removed':
      return `-${line.before_qty}`;
    case 'quantity':
      return `${line.before_qty} → ${line.after_qty}`;
    default:
      return `${line.before_printing ?? '?'} → ${line.after_printing ?? '?'}`;
  }
}

export function netCardsText(net: number): string {
  return net === 0 ? 'Same card count.' : `${net > 0 ? '+' : ''}${net} cards.`;
}

/** The flushing of pending edits before the host reads the deck, and the editor's full reload. */
export interface DeckRefresh {
  flush: () => Promise<void>;
  reload: () => Promise<void>;
}

export function DeckVersionsDialog(props: { deckId: number; refresh: DeckRefresh; onClose: () => void }) {
  const { deckId, refresh, onClose } = props;
  const [versions, setVersions] = useState<DeckVersionInfo[] | undefined>();
  const [loadError, setLoadError] = useState('');
  const [busy, setBusy] = useState(false);
  const [comparing, setComparing] = useState<DeckVersionInfo | undefined>();
  const live = useRef(true);
  useEffect(
    () => () => {
      live.current = false;
    },
    [],
  );

  const load = useCallback(async () => {
    try {
      const list = await listDeckVersions(deckId);
      if (!live.current) return;
      setVersions(list);
      setLoadError('');
    } catch (e) {
      if (!live.current) return;
      // Shown in place of the spinner, which would otherwise turn forever.
      setLoadError(errorText(e));
      toast(errorText(e), 'error');
    }
  }, [deckId]);
  useEffect(() => void load(), [load]);

  const run = async (work: () => Promise<void>) => {
    setBusy(true);
    try {
      await work();
    } catch (e) {
      toast(errorText(e), 'error');
    } finally {
      if (live.current) setBusy(false);
    }
  };

  const saveCurrent = async () => {
    const name = await promptDialog({
      title: 'Save deck version',
      label: 'Name this snapshot of the current deck',
      placeholder: 'e.g. Before the reanimator swap',
    });
    if (name === undefined) return;
    const notes = await promptDialog({
      title: 'Add a note (optional)',
      label: 'What changed, and why?',
      placeholder: 'e.g. cut the removal package for burn after game 3',
    });
    await run(async () => {
      await refresh.flush();
      await saveDeckVersion(deckId, name, notes ?? null);
      await load();
      toast('Version saved');
    });
  };

  const restore = async (v: DeckVersionInfo) => {
    const ok = await confirmDialog({
      title: `Restore "${v.name}"?`,
      body: "This replaces the deck's current card list with the snapshot. The current list is saved as a version first, so this can be undone.",
      confirmLabel: 'Restore',
    });
    if (!ok) return;
    await run(async () => {
      await refresh.flush();
      await restoreDeckVersion(v.id);
      toast('Deck restored');
      await refresh.reload();
      onClose();
    });
  };

  const remove = async (v: DeckVersionInfo) => {
    const ok = await confirmDialog({ title: `Delete "${v.name}"?`, confirmLabel: 'Delete', danger: true });
    if (!ok) return;
    await run(async () => {
      await deleteDeckVersion(v.id);
      await load();
      toast('Version deleted');
    });
  };

  return (
    <Modal open onClose={onClose} title="Deck versions" wide>
      <div className="space-y-4">
        <div className="flex items-center justify-between gap-3">
          <p className="text-sm text-surface-muted">Snapshots of this deck's card list you can restore later.</p>
          <button type="button" className="btn-primary shrink-0" disabled={busy} onClick={() => void saveCurrent()}>
            Save current
          </button>
        </div>
        {loadError ? (
          <ErrorBanner error={loadError} />
        ) : !versions ? (
          <Spinner label="Loading versions…" />
        ) : versions.length === 0 ? (
          <p className="py-6 text-center text-sm text-surface-muted">No saved versions yet. Click “Save current” to snapshot the deck.</p>
        ) : (
          <ul className="divide-y divide-surface-border/60" aria-label="Saved versions">
            {versions.map((v) => (
              <li key={v.id} className="flex items-start gap-3 py-3" data-testid="deck-version" data-name={v.name}>
                <div className="min-w-0 flex-1">
                  <div className="truncate font-medium">{v.name}</div>
                  <div className="text-xs text-surface-muted">
                    {v.card_count} cards · {formatDate(v.created_at)}
                  </div>
                  {v.notes && <p className="selectable mt-1 whitespace-pre-line text-sm text-surface-muted">{v.notes}</p>}
                </div>
                <div className="flex shrink-0 gap-1.5">
                  <button type="button" className="btn-ghost px-2.5 py-1 text-xs" title="What has changed since this version" disabled={busy} onClick={() => setComparing(v)}>
                    Compare
                  </button>
                  <button type="button" className="btn-ghost px-2.5 py-1 text-xs" disabled={busy} onClick={() => void restore(v)}>
                    Restore
                  </button>
                  <button type="button" className="btn-ghost px-2 py-1 text-xs text-red-300" aria-label={`Delete ${v.name}`} disabled={busy} onClick={() => void remove(v)}>
                    ✕
                  </button>
                </div>
              </li>
            ))}
          </ul>
        )}
      </div>
      {comparing && (
        <VersionComparison version={comparing} versions={versions ?? []} flush={refresh.flush} onClose={() => setComparing(undefined)} />
      )}
    </Modal>
  );
}

const CURRENT_DECK = 'deck';

function VersionComparison(props: {
  version: DeckVersionInfo;
  versions: DeckVersionInfo[];
  flush: () => Promise<void>;
  onClose: () => void;
}) {
  const { version, versions, flush } = props;
  // The later state: the deck as it is now, or another snapshot.
  const [target, setTarget] = useState(CURRENT_DECK);
  const [diff, setDiff] = useState<VersionDiff | undefined>();
  const [error, setError] = useState('');
  useEffect(() => {
    let live = true;
    setDiff(undefined);
    setError('');
    const ask =
      target === CURRENT_DECK
        ? flush().then(() => diffVersionAgainstDeck(version.id))
        : diffDeckVersions(version.id, Number(target));
    (ask as Promise<unknown> as Promise<VersionDiff>)
      .then((d) => live && setDiff(d))
      .catch((e) => {
        if (!live) return;
        setError(errorText(e));
        toast(errorText(e), 'error');
      });
    return () => {
      live = false;
    };
  }, [version.id, target, flush]);

  const others = versions.filter((v) => v.id !== version.id);
  const targetName = others.find((v) => String(v.id) === target)?.name;
  return (
    <Modal open onClose={props.onClose} title={`Since "${version.name}"`} wide>
      <div className="space-y-3">
        {others.length > 0 && (
          <label className="flex items-center gap-2 text-xs text-surface-muted">
            Compare with
            <select className="input h-7 w-auto py-0 pl-2 pr-1 text-xs" value={target} onChange={(e) => setTarget(e.target.value)}>
              <option value={CURRENT_DECK}>The deck now</option>
              {others.map((v) => (
                <option key={v.id} value={String(v.id)}>
                  {v.name}
                </option>
              ))}
            </select>
          </label>
        )}
        <ErrorBanner error={error} />
        {!diff && !error && <Spinner label="Comparing…" />}
        {diff && (
          <>
            <p className="text-sm text-surface-muted">
              {targetName ? `What changed from that snapshot to “${targetName}”.` : 'What the deck has done since that snapshot.'}{' '}
              <span className="text-surface-text">{netCardsText(diff.net_cards)}</span>
            </p>
            {diff.lines.length === 0 ? (
              <p className="py-4 text-center text-sm text-surface-muted">Nothing has changed since this version.</p>
            ) : (
              <ul className="divide-y divide-surface-border/50 text-sm" aria-label="Changes">
                {diff.lines.map((line, i) => (
                  <li key={`${line.name}-${line.kind}-${i}`} className="flex items-center gap-3 py-1.5" data-testid="diff-line">
                    <span className={`w-16 shrink-0 text-xs font-semibold uppercase tracking-wide ${KIND_LABEL[line.kind].tone}`}>
                      {KIND_LABEL[line.kind].label}
                    </span>
                    <span className="min-w-0 flex-1 truncate">{line.name}</span>
                    <span className="shrink-0 font-mono text-xs text-surface-muted">{diffDetail(line)}</span>
                  </li>
                ))}
              </ul>
            )}
          </>
        )}
      </div>
    </Modal>
  );
}
