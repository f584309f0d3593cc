// The deck editor's write side: quantity changes shown at once and written
// in the background (coalesced per printing and board), and the undo and
// redo history of the card list.

import type { DeckCard, DeckCardInput, UpdateDeckCard } from '../../host/types';

export const QUANTITY_PAUSE_MS = 180;
export const UNDO_LIMIT = 50;

/**
 * One row as an undo puts it back: its category and tags come along, so
 * that undoing a quantity change does not wipe them.
 */
export type SnapshotRow = Required<DeckCardInput>;
export type Snapshot = SnapshotRow[];

export function snapshotOf(entries: readonly DeckCard[]): Snapshot {
  return entries.map((e) => ({
    scryfall_id: e.card.scryfall_id,
    category: e.category,
    quantity: e.quantity,
    custom_category: e.custom_category,
    tags: [...e.tags],
  }));
}

/** The two stacks. Pushing clears the redo stack; the oldest snapshot past the limit is dropped. */
export class UndoHistory {
  undo: Snapshot[] = [];
  redo: Snapshot[] = [];

  constructor(private readonly limit = UNDO_LIMIT) {}

  push(snapshot: Snapshot): void {
    this.undo.push(snapshot);
    if (this.undo.length > this.limit) this.undo.shift();
    this.redo = [];
  }

  /**
   * Takes the snapshot to go back (or forward) to and records `current` on
   * the other stack; the answer's `restore` puts both stacks back as they
   * were, for a rewrite the host refused.
   */
  step(direction: 'undo' | 'redo', current: Snapshot): { target: Snapshot; restore: () => void } | undefined {
    const from = direction === 'undo' ? this.undo : this.redo;
    const to = direction === 'undo' ? this.redo : this.undo;
    const target = from.pop();
    if (!target) return undefined;
    to.push(current);
    return {
      target,
      restore: () => {
        to.pop();
        from.push(target);
      },
    };
  }
}

export interface Timers {
  set(fn: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

const realTimers: Timers = {
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

/**
 * Pending quantity writes, one per printing and board (a later write
 * replaces the earlier one in place), sent one after another. At most one
 * batch is in flight; writes made meanwhile go in the next batch.
 */
export class QuantityWriter {
  private pending = new Map<string, UpdateDeckCard>();
  private timer: unknown;
  private running: Promise<void> | undefined;

  constructor(
    private readonly send: (write: UpdateDeckCard) => Promise<unknown>,
    /**
     * After each batch, with the failed write's error (the rest of that batch
     * is skipped) and whether more writes wait for the next batch.
     */
    private readonly afterBatch: (error: unknown, more: boolean) => Promise<void> | void,
    private readonly pauseMs = QUANTITY_PAUSE_MS,
    private readonly timers: Timers = realTimers,
  ) {}

  /** A row that already existed waits for a pause; the first copy of a new row is written at once. */
  queue(write: UpdateDeckCard, rowExisted: boolean): void {
    this.pending.set(`${write.scryfall_id} ${write.category}`, write);
    this.cancelTimer();
    if (rowExisted) this.timer = this.timers.set(() => void this.flush(), this.pauseMs);
    else void this.flush();
  }

  /** Writes waiting for the next batch (not the one in flight). */
  queued(): number {
    return this.pending.size;
  }

  hasPending(): boolean {
    return this.pending.size > 0 || this.running !== undefined;
  }

  /** Sends every pending write and resolves when nothing is pending or in flight. */
  async flush(): Promise<void> {
    this.cancelTimer();
    while (this.running || this.pending.size > 0) {
      if (this.running) {
        await this.running;
        continue;
      }
      const batch = [...this.pending.values()];
      this.pending.clear();
      this.running = this.runBatch(batch).finally(() => {
        this.running = undefined;
      });
    }
  }

  private async runBatch(batch: UpdateDeckCard[]): Promise<void> {
    let failure: unknown;
    for (const write of batch) {
      try {
        await this.send(write);
      } catch (e) {
        failure = e;
        break;
      }
    }
    try {
      await this.afterBatch(failure, this.pending.size > 0);
    } catch {
      // The reload shows its own error.
    }
  }

  private cancelTimer(): void {
    if (this.timer !== undefined) this.timers.clear(this.timer);
    this.timer = undefined;
  }
}
