// The sentences of the cloud-sync panel, built from the host's sync records.

import type { MergeResult, PullSummary, PushResult, SyncStatus } from '../../host/types';

const plural = (n: number, one: string, many: string) => (n === 1 ? one : many);
const grouped = (n: number) => n.toLocaleString();

export function pendingText(status: SyncStatus): string {
  const total = status.rows + status.tombstones;
  if (total === 0) return 'Everything here has been sent.';
  const base = `${grouped(total)} ${plural(total, 'change', 'changes')} to send`;
  return status.tombstones > 0 ? `${base} (${grouped(status.rows)} edited, ${grouped(status.tombstones)} deleted)` : base;
}

export function isFirstSyncPending(status: SyncStatus): boolean {
  return status.cursor.startsWith('1970') && status.rows + status.tombstones > 0;
}

export function pushText(r: PushResult): string {
  let text = `Sent ${grouped(r.rows)} ${plural(r.rows, 'row', 'rows')}`;
  if (r.tombstones > 0) text += ` and ${grouped(r.tombstones)} ${plural(r.tombstones, 'deletion', 'deletions')}`;
  if (r.batches > 1) text += ` in ${grouped(r.batches)} batches`;
  return `${text}.`;
}

// The lines of a pull's result box, in order.
export function pullLines(p: PullSummary): string[] {
  const lines =
    p.inserted + p.updated + p.deleted === 0
      ? ['Nothing new from your other devices.']
      : [`Added ${grouped(p.inserted)}, updated ${grouped(p.updated)}, removed ${grouped(p.deleted)}.`];
  if (p.kept_local > 0)
    lines.push(`Kept ${grouped(p.kept_local)} local ${plural(p.kept_local, 'change', 'changes')} that were newer than the cloud copy.`);
  if (p.deferred > 0)
    lines.push(
      `${grouped(p.deferred)} ${plural(p.deferred, 'row is', 'rows are')} waiting on something that has not arrived yet — usually the card database on a new device. Sync your cards, then download again.`,
    );
  return lines;
}

export function mergeText(m: MergeResult): string {
  let text = `Merged: ${grouped(m.matched)} ${plural(m.matched, 'item', 'items')} matched up with what was already in the cloud`;
  if (m.pulled.inserted > 0) text += `, ${grouped(m.pulled.inserted)} new to this device`;
  return `${text}.`;
}

export const MAX_CONFLICTS_SHOWN = 8;

// Typed confirmation: the word, whatever its case and the spaces around it.
export function confirms(typed: string, word: string): boolean {
  return typed.trim().toUpperCase() === word;
}
