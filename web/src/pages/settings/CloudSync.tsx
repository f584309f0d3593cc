// The settings page's "Cloud sync" block: what waits to be sent, Upload and
// Download with the first-sync question, the account's devices, and leaving
// the cloud. Sync runs only when the user asks for it.

import { useCallback, useEffect, useRef, useState } from 'react';
import { CloudDownload, CloudUpload, Monitor } from 'lucide-react';
import { useAuth } from '../../cloud/session';
import { errorText } from '../../host/bridge';
import {
  accountDelete,
  devicesForget,
  devicesList,
  syncEraseCloud,
  syncFirstSyncCheck,
  syncKeepBoth,
  syncMerge,
  syncPending,
  syncPull,
  syncPush,
  syncUseCloudCopy,
  syncUseThisDevice,
} from '../../host/commands';
import type { DeviceInfo, FirstSyncCheck, MergeResult, PullSummary, PushResult, SyncStatus } from '../../host/types';
import { formatRelativeTime } from '../../lib/formatting';
import { Badge, Panel } from '../../ui/kit';
import { confirmDialog, toast } from '../../ui/toast';
import { MAX_CONFLICTS_SHOWN, confirms, isFirstSyncPending, mergeText, pendingText, pullLines, pushText } from './syncText';

type Kind = 'push' | 'pull';
type Choice = 'merge' | 'cloud' | 'device' | 'both';

// The access token and user id of the signed-in user, or null.
function useCloudIds(): { token: string; userId: string; email: string } | null {
  const { session, user } = useAuth();
  const token = session?.access_token ?? '';
  const userId = user?.id ?? '';
  if (!token.trim() || !userId.trim()) return null;
  return { token, userId, email: user?.email ?? 'this account' };
}

const okBox = 'rounded-lg border border-emerald-500/40 bg-emerald-500/10 px-3 py-2 text-sm text-emerald-200';
const errorBox = 'selectable rounded-lg border border-red-500/40 bg-red-500/10 px-3 py-2 text-sm text-red-200';

const CHOICES: { id: Choice; title: string; text: string }[] = [
  {
    id: 'merge',
    title: 'Merge them (recommended)',
    text: 'Matches up what is the same on both sides and keeps everything else. Nothing is deleted. Where a row exists on both, this device’s version wins, and anything ambiguous — two decks with the same name — is left alone rather than guessed at.',
  },
  {
    id: 'cloud',
    title: 'Keep the cloud copy',
    text: 'Replaces this device’s collection, decks and wishlist with the account’s. Your card database, images and prices are not touched, and what is replaced is written to a safety-backups folder first.',
  },
  {
    id: 'device',
    title: 'Keep this device’s copy',
    text: 'Clears what the account has stored and uploads this device instead. Other devices will follow this one from now on. What the account held is saved to a safety-backups folder first — it may include things this device has never seen.',
  },
  {
    id: 'both',
    title: 'Keep both, unmatched',
    text: 'Uploads and downloads everything without matching anything up. Whatever is held on both sides will appear twice, and you would have to remove the extras by hand.',
  },
];

// The two choices that delete one side's data are confirmed first.
const DANGER: Partial<Record<Choice, { title: string; body: string; confirmLabel: string }>> = {
  cloud: {
    title: 'Replace this device’s data with the cloud copy?',
    body: 'This device’s collection, decks, wishlist, sealed products and match records are deleted and replaced by the account’s. A copy is written to the safety-backups folder first.',
    confirmLabel: 'Keep the cloud copy',
  },
  device: {
    title: 'Replace the cloud copy with this device’s data?',
    body: 'Everything the account has stored in the cloud is deleted and replaced by this device’s data; your other devices will follow. A copy is written to the safety-backups folder first.',
    confirmLabel: 'Keep this device’s copy',
  },
};

/** `refreshKey`: each change reads the status again and drops the results shown (after the cloud data is erased). */
export function CloudSyncPanel(props: { onSynced?: () => void; refreshKey?: number }) {
  const ids = useCloudIds();
  const [status, setStatus] = useState<SyncStatus | null>(null);
  const [busy, setBusy] = useState(false);
  const [pushed, setPushed] = useState<PushResult | null>(null);
  const [pulled, setPulled] = useState<PullSummary | null>(null);
  const [merged, setMerged] = useState<MergeResult | null>(null);
  const [error, setError] = useState('');
  const [question, setQuestion] = useState<FirstSyncCheck | null>(null);
  const [interrupted, setInterrupted] = useState<Kind | null>(null);
  const { onSynced, refreshKey } = props;
  const userId = ids?.userId;

  // What waits to go to this account, which need not be the one this device synced with last.
  const loadStatus = useCallback(() => {
    if (userId) syncPending(userId).then(setStatus, (err) => setError(errorText(err)));
  }, [userId]);
  useEffect(() => {
    // Set off by an erase: the results of earlier runs describe a cloud copy that is gone.
    if (refreshKey) {
      setPushed(null);
      setPulled(null);
      setMerged(null);
    }
    loadStatus();
  }, [loadStatus, refreshKey]);

  if (!ids)
    return (
      <p className="text-sm text-surface-muted">
        Sign in to back your collection up to the cloud. Everything works without an account — sync is additive.
      </p>
    );

  const run = async (kind: Kind) => {
    setBusy(true);
    setError('');
    setPushed(null);
    setPulled(null);
    try {
      const check = await syncFirstSyncCheck(ids.token, ids.userId);
      if (check.needs_choice) {
        setInterrupted(kind);
        setQuestion(check);
        return;
      }
      if (kind === 'push') setPushed(await syncPush(ids.token, ids.userId));
      else setPulled(await syncPull(ids.token, ids.userId));
      loadStatus();
      onSynced?.();
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  };

  const choose = async (choice: Choice) => {
    const danger = DANGER[choice];
    if (danger && !(await confirmDialog({ ...danger, danger: true }))) return;
    setBusy(true);
    setError('');
    try {
      if (choice === 'merge') {
        const m = await syncMerge(ids.token, ids.userId);
        setMerged(m);
        setPulled(m.pulled);
      } else if (choice === 'cloud') {
        setPulled(await syncUseCloudCopy(ids.token, ids.userId));
      } else if (choice === 'device') {
        setPushed(await syncUseThisDevice(ids.token, ids.userId));
      } else {
        await syncKeepBoth();
        if (interrupted === 'pull') setPulled(await syncPull(ids.token, ids.userId));
        else setPushed(await syncPush(ids.token, ids.userId));
      }
      setQuestion(null);
      setInterrupted(null);
      loadStatus();
      onSynced?.();
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  };

  if (question) {
    const items = question.local_rows === 1 ? 'item' : 'items';
    return (
      <div className="flex flex-col gap-3" data-testid="first-sync-question">
        <h3 className="text-sm font-semibold">Which copy should this account keep?</h3>
        <p className="text-sm leading-relaxed text-surface-muted">
          This device holds {question.local_rows.toLocaleString()} {items}, and your account already holds{' '}
          {question.remote_rows.toLocaleString()} in the cloud. Syncing without deciding would add one set to the other and
          leave you with two of everything, because a row’s identity is minted per device and these two have never met.
        </p>
        <div className="grid gap-2 sm:grid-cols-2">
          {CHOICES.map((c) => (
            <button
              key={c.id}
              type="button"
              disabled={busy}
              onClick={() => choose(c.id)}
              className={`panel flex flex-col items-start gap-1 p-3 text-left text-xs leading-relaxed text-surface-muted transition hover:border-game-accent/60 disabled:opacity-60 ${
                DANGER[c.id] ? 'hover:border-red-500/60' : ''
              }`}
            >
              <span className="text-sm font-semibold text-surface-text">{c.title}</span>
              <span>{c.text}</span>
            </button>
          ))}
        </div>
        <button
          type="button"
          className="self-start text-xs text-surface-muted underline-offset-2 hover:underline"
          onClick={() => {
            setQuestion(null);
            setInterrupted(null);
          }}
        >
          Not now
        </button>
        {error && <div role="alert" className={errorBox}>{error}</div>}
      </div>
    );
  }

  const event = (label: string, e: { at: string; summary: string } | null) =>
    e && (
      <div className="text-xs text-surface-muted">
        {label}: {e.summary} ({new Date(e.at).toLocaleString()})
      </div>
    );

  return (
    <div className="flex flex-col gap-3">
      {merged && <div className={okBox}>{mergeText(merged)}</div>}
      {status && (event('Last upload', status.last_push) || event('Last download', status.last_pull)) && (
        <div className="flex flex-col gap-0.5">
          {event('Last upload', status.last_push)}
          {event('Last download', status.last_pull)}
        </div>
      )}
      <div className="flex flex-wrap items-center justify-between gap-3">
        <span className="text-sm" data-testid="sync-pending">
          {status ? pendingText(status) : '…'}
        </span>
        <div className="flex gap-2">
          <button
            type="button"
            className="btn-ghost"
            title="Fetch changes made on your other devices"
            disabled={busy}
            onClick={() => run('pull')}
          >
            <CloudDownload size={15} /> {busy ? '…' : 'Download'}
          </button>
          <button type="button" className="btn-primary" disabled={busy} onClick={() => run('push')}>
            <CloudUpload size={15} /> {busy ? 'Syncing…' : 'Upload'}
          </button>
        </div>
      </div>
      {status && isFirstSyncPending(status) && (
        <p className="text-xs text-surface-muted">First sync — this sends your whole collection, so it may take a moment.</p>
      )}
      {pushed && <div className={okBox}>{pushText(pushed)}</div>}
      {error && <div role="alert" className={errorBox}>{error}</div>}
      {pulled && (
        <div className={okBox}>
          {pullLines(pulled).map((line) => (
            <div key={line}>{line}</div>
          ))}
        </div>
      )}
      {pulled && pulled.quantity_conflicts.length > 0 && (
        <div className="rounded-lg border border-amber-500/40 bg-amber-500/10 px-3 py-2 text-sm text-amber-200">
          <div className="font-semibold">Kept the larger count where two devices disagreed</div>
          <div className="text-xs">Losing cards you own would be worse than showing too many, so the higher number won:</div>
          <ul className="mt-1 list-disc pl-5 text-xs">
            {pulled.quantity_conflicts.slice(0, MAX_CONFLICTS_SHOWN).map((c, i) => (
              <li key={i}>{c}</li>
            ))}
          </ul>
        </div>
      )}
    </div>
  );
}

export function DeviceList(props: { refreshKey: number }) {
  const ids = useCloudIds();
  const [devices, setDevices] = useState<DeviceInfo[] | null>(null);
  const [error, setError] = useState('');
  const [removing, setRemoving] = useState<string | null>(null);
  const token = ids?.token;
  const userId = ids?.userId;

  useEffect(() => {
    if (!token || !userId) return;
    setError('');
    devicesList(token, userId).then(setDevices, (err) => setError(errorText(err)));
  }, [token, userId, props.refreshKey]);

  if (!token || !userId) return null;

  const remove = async (d: DeviceInfo) => {
    setRemoving(d.device_id);
    try {
      await devicesForget(token, userId, d.device_id);
      setDevices((list) => list?.filter((x) => x.device_id !== d.device_id) ?? null);
    } catch (err) {
      setError(errorText(err));
    } finally {
      setRemoving(null);
    }
  };

  return (
    <div className="flex flex-col gap-2" data-testid="device-list">
      <h3 className="text-sm font-semibold">Your devices</h3>
      <p className="text-xs text-surface-muted">
        Machines that have synced this account. Removing one tidies the list; it does not stop that machine syncing, and it
        will reappear if it does.
      </p>
      {error && <div role="alert" className={errorBox}>{error}</div>}
      {!devices && !error && <p className="text-xs text-surface-muted">Checking…</p>}
      {devices && devices.length === 0 && (
        <p className="text-xs text-surface-muted">Nothing recorded yet — a device is listed once it syncs.</p>
      )}
      {devices?.map((d) => (
        <div key={d.device_id} className="table-row flex items-center justify-between gap-3 py-2 last:border-b-0">
          <div className="flex min-w-0 items-start gap-2">
            <Monitor size={16} className="mt-0.5 shrink-0 text-surface-muted" />
            <div className="min-w-0">
              <div className="flex items-center gap-2 text-sm">
                <span className="truncate">{d.name}</span>
                {d.is_this_device && <Badge tone="good">this device</Badge>}
              </div>
              <div className="text-xs text-surface-muted">
                {[d.platform, d.app_version && `v${d.app_version}`].filter(Boolean).join(' · ')}
                {' · last synced '}
                {formatRelativeTime(d.last_seen)}
              </div>
            </div>
          </div>
          {!d.is_this_device && (
            <button
              type="button"
              className="shrink-0 text-xs text-surface-muted underline-offset-2 hover:text-red-300 hover:underline disabled:opacity-60"
              disabled={removing === d.device_id}
              onClick={() => remove(d)}
            >
              {removing === d.device_id ? 'Removing…' : 'Remove'}
            </button>
          )}
        </div>
      ))}
    </div>
  );
}

/** `onErased`: called once the account's cloud data is gone. */
export function LeaveCloudPanel(props: { onErased?: () => void }) {
  const { signOut } = useAuth();
  const ids = useCloudIds();
  const [mode, setMode] = useState<'erase' | 'delete' | null>(null);
  const [typed, setTyped] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [message, setMessage] = useState('');
  const field = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (mode) field.current?.focus();
  }, [mode]);

  if (!ids) return null;
  const word = mode === 'delete' ? 'DELETE' : 'ERASE';

  const start = (m: 'erase' | 'delete') => {
    setTyped('');
    setError('');
    setMessage('');
    setMode(m);
  };

  const confirm = async () => {
    setBusy(true);
    setError('');
    try {
      if (mode === 'erase') {
        await syncEraseCloud(ids.token, ids.userId);
        setMessage('Your cloud data has been erased. This device still has everything.');
        props.onErased?.();
      } else {
        await accountDelete(ids.token, ids.userId);
        // Signing out takes this panel away, so the word comes as a toast.
        toast('Your account has been deleted. This device still has everything.');
        await signOut();
      }
      setMode(null);
      setTyped('');
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="rounded-lg border border-red-500/40 p-4" data-testid="leave-cloud">
      <h3 className="text-sm font-semibold text-red-200">Leaving the cloud</h3>
      {message && <p className="mt-1 text-sm text-emerald-200">{message}</p>}
      {!mode ? (
        <>
          <div className="mt-3 flex flex-wrap gap-2">
            <button type="button" className="btn-ghost" onClick={() => start('erase')}>
              Erase cloud data
            </button>
            <button type="button" className="btn-danger" onClick={() => start('delete')}>
              Delete account
            </button>
          </div>
          <p className="mt-3 text-xs leading-relaxed text-surface-muted">
            Erasing removes what this account has stored in the cloud and keeps the account. Deleting removes the account
            itself, along with its profile and stored data. Neither touches this device’s collection, decks or wishlist. A
            copy of whatever is removed is written to a <code>safety-backups</code> folder beside your database first.
          </p>
        </>
      ) : (
        <div className="mt-3 flex flex-col gap-3">
          <p className="text-sm leading-relaxed">
            {mode === 'erase'
              ? `This removes everything ${ids.email} has stored in the cloud. Your collection stays on this device, and your next sync will upload it again.`
              : `This permanently deletes ${ids.email}, its profile and everything it has stored. It cannot be undone, and the username becomes available to someone else. Your collection stays on this device.`}
          </p>
          <label className="flex flex-col gap-1 text-xs text-surface-muted">
            <span>
              Type <strong>{word}</strong> to confirm
            </span>
            <input
              ref={field}
              className="input"
              placeholder={word}
              value={typed}
              onChange={(e) => setTyped(e.target.value)}
            />
          </label>
          <div className="flex items-center gap-3">
            <button type="button" className="btn-danger" disabled={busy || !confirms(typed, word)} onClick={confirm}>
              {busy ? 'Working…' : mode === 'erase' ? 'Erase cloud data' : 'Delete my account'}
            </button>
            <button type="button" className="text-xs text-surface-muted hover:underline" onClick={() => setMode(null)}>
              Cancel
            </button>
          </div>
          {error && <div role="alert" className={errorBox}>{error}</div>}
        </div>
      )}
    </div>
  );
}

// The three boxes together, as the settings page shows them.
export function CloudSyncBlock() {
  const [refreshKey, setRefreshKey] = useState(0);
  // Erasing resets what this device has sent: the pending count starts over.
  const [erased, setErased] = useState(0);
  return (
    <Panel title="Cloud sync">
      <div className="flex flex-col gap-6" data-testid="cloud-sync">
        <CloudSyncPanel onSynced={() => setRefreshKey((k) => k + 1)} refreshKey={erased} />
        <DeviceList refreshKey={refreshKey} />
        <LeaveCloudPanel onErased={() => setErased((k) => k + 1)} />
      </div>
    </Panel>
  );
}
