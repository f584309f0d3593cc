import { describe, expect, it } from 'vitest';
import type { PullSummary } from '../../host/types';
import { confirms, isFirstSyncPending, mergeText, pendingText, pullLines, pushText } from './syncText';

const pull = (over: Partial<PullSummary>): PullSummary => ({
  inserted: 0,
  updated: 0,
  deleted: 0,
  kept_local: 0,
  unchanged: 0,
  quantity_conflicts: [],
  deferred: 0,
  cursor: '',
  ...over,
});

describe('sync panel texts', () => {
  it.each([
    [0, 0, 'Everything here has been sent.'],
    [5, 0, '5 changes to send'],
    [1, 0, '1 change to send'],
    [2, 1, '3 changes to send (2 edited, 1 deleted)'],
    [1200, 0, '1,200 changes to send'],
  ])('pending %i rows %i tombstones', (rows, tombstones, text) => {
    expect(pendingText({ rows, tombstones, cursor: '2024', last_push: null, last_pull: null })).toBe(text);
  });

  it.each([
    ['1970-01-01T00:00:00.000Z', 3, true],
    ['1970-01-01T00:00:00.000Z', 0, false],
    ['2024-05-01T10:00:00.000Z', 3, false],
  ])('first sync note for cursor %s with %i pending', (cursor, rows, shown) => {
    expect(isFirstSyncPending({ rows, tombstones: 0, cursor, last_push: null, last_pull: null })).toBe(shown);
  });

  it.each([
    [{ rows: 1, tombstones: 0, batches: 1 }, 'Sent 1 row.'],
    [{ rows: 3, tombstones: 1, batches: 1 }, 'Sent 3 rows and 1 deletion.'],
    [{ rows: 1001, tombstones: 2, batches: 3 }, 'Sent 1,001 rows and 2 deletions in 3 batches.'],
  ])('push %o', (r, text) => {
    expect(pushText({ ...r, cursor: '' })).toBe(text);
  });

  it.each([
    [pull({}), ['Nothing new from your other devices.']],
    [pull({ kept_local: 1 }), ['Nothing new from your other devices.', 'Kept 1 local change that were newer than the cloud copy.']],
    [pull({ inserted: 2, deleted: 1 }), ['Added 2, updated 0, removed 1.']],
    [
      pull({ updated: 1, deferred: 2 }),
      [
        'Added 0, updated 1, removed 0.',
        '2 rows are waiting on something that has not arrived yet — usually the card database on a new device. Sync your cards, then download again.',
      ],
    ],
  ])('pull %o', (p, lines) => {
    expect(pullLines(p)).toEqual(lines);
  });

  it('merge line', () => {
    expect(mergeText({ matched: 1, considered: 4, pulled: pull({}) })).toBe(
      'Merged: 1 item matched up with what was already in the cloud.',
    );
    expect(mergeText({ matched: 3, considered: 4, pulled: pull({ inserted: 2 }) })).toBe(
      'Merged: 3 items matched up with what was already in the cloud, 2 new to this device.',
    );
  });

  it.each([
    ['delete', 'DELETE', true],
    ['  Erase ', 'ERASE', true],
    ['DELET', 'DELETE', false],
    ['', 'ERASE', false],
  ])('typed %j confirms %s: %s', (typed, word, ok) => {
    expect(confirms(typed, word)).toBe(ok);
  });
});
