// The play log: how each deck does at the table, with win rates and their
// 95 % ranges, and the latest logged games. From here the user also logs a
// game, keeps score with the life counter, and opens remote play in a
// full-window layer that can be minimised while the session runs.

import { useEffect, useState } from 'react';
import { useSearchParams } from 'react-router';
import { Heart, Minus, Plus, Radio, Swords, Trophy, X } from 'lucide-react';
import { errorText } from '../host/bridge';
import { deleteGame, listDecks, logGame, netplayDisconnect, playStats } from '../host/commands';
import type { Deck, DeckPlayRecord, GameLogEntry, PlayStats } from '../host/types';
import { formatCount, formatDay } from '../lib/formatting';
import { useDataChanged } from '../lib/dataEvents';
import { usePageLoad } from '../lib/usePageLoad';
import { EmptyState, ErrorBanner, Modal, PageBody, PageHeader, Panel, Spinner, StatCard } from '../ui/kit';
import { confirmDialog, toast } from '../ui/toast';
import { LifeCounterPanel } from '../play/LifeCounterPanel';
import { bestByLowerBound, summarizeRecord } from '../play/matchFormat';
import { RangeBar } from '../play/RangeBar';
import { RemotePlayPanel } from '../play/RemotePlayPanel';
import { ResultChip } from '../play/ResultChip';

function DeckRecordRow({ record }: { record: DeckPlayRecord }) {
  const s = summarizeRecord(record.rate);
  return (
    <tr className="table-row">
      <td className="py-2.5 pr-3">
        <div className="font-medium">{record.deck_name}</div>
        <div className="text-xs capitalize text-surface-muted">{record.format}</div>
      </td>
      <td className="px-2 text-center tabular-nums">{record.wins}</td>
      <td className="px-2 text-center tabular-nums">{record.losses}</td>
      <td className="px-2 text-center tabular-nums">{record.draws}</td>
      <td className="w-[44%] py-2.5 pl-3">
        {s.rate ? (
          <div className="flex items-center gap-3">
            <RangeBar bucket={record.rate} summary={s} className="flex-1" />
            <span className="w-10 text-right text-sm font-semibold tabular-nums">{s.rate}</span>
          </div>
        ) : (
          <span className="text-xs text-surface-muted">{s.verdictLabel}</span>
        )}
      </td>
    </tr>
  );
}

function RecentGame(props: { entry: GameLogEntry; onDelete: (entry: GameLogEntry) => void }) {
  const { entry } = props;
  const details = [formatDay(entry.played_at)];
  if (entry.pod_size) details.push(`${entry.pod_size}-player`);
  if (entry.opponents) details.push(`vs ${entry.opponents}`);
  return (
    <li className="table-row flex items-start gap-3 py-2.5 last:border-b-0">
      <ResultChip result={entry.result} />
      <div className="min-w-0 flex-1">
        <div className="truncate text-sm font-medium">{entry.deck_name}</div>
        <div className="text-xs text-surface-muted">{details.join(' · ')}</div>
        {entry.notes && <div className="selectable mt-1 text-xs text-surface-faint">{entry.notes}</div>}
      </div>
      <button
        type="button"
        aria-label={`Delete game of ${entry.deck_name} on ${formatDay(entry.played_at)}`}
        title="Delete"
        className="rounded p-1 text-surface-faint hover:bg-surface-hover hover:text-red-300"
        onClick={() => props.onDelete(entry)}
      >
        <X size={14} />
      </button>
    </li>
  );
}

interface LogChoice {
  deckId: number | null;
  result: 'win' | 'loss' | 'draw';
  podSize: number;
}

export function LogGameDialog(props: {
  open: boolean;
  decks: Deck[];
  choice: LogChoice;
  onChoice: (c: LogChoice) => void;
  onClose: () => void;
  onSaved: () => void;
}) {
  const { open, decks, choice, onChoice, onClose, onSaved } = props;
  const [opponents, setOpponents] = useState('');
  const [notes, setNotes] = useState('');
  const [saving, setSaving] = useState(false);

  useEffect(() => {
    if (open && choice.deckId === null && decks.length > 0) onChoice({ ...choice, deckId: decks[0].id });
  }, [open, choice, decks, onChoice]);

  const save = async () => {
    if (choice.deckId === null) return;
    setSaving(true);
    try {
      await logGame({
        deck_id: choice.deckId,
        result: choice.result,
        pod_size: choice.podSize,
        opponents: opponents.trim() || null,
        notes: notes.trim() || null,
      });
      toast('Game logged');
      setOpponents('');
      setNotes('');
      onClose();
      onSaved();
    } catch (err) {
      toast(errorText(err), 'error');
    } finally {
      setSaving(false);
    }
  };

  return (
    <Modal open={open} onClose={onClose} title="Log a game">
      <div className="flex flex-col gap-4">
        <label className="flex flex-col gap-1.5 text-sm">
          <span className="text-xs font-semibold uppercase tracking-[0.1em] text-surface-muted">Deck</span>
          <select
            className="input"
            value={choice.deckId ?? ''}
            onChange={(e) => onChoice({ ...choice, deckId: Number(e.target.value) })}
          >
            {decks.map((d) => (
              <option key={d.id} value={d.id}>
                {d.name} ({d.format})
              </option>
            ))}
          </select>
        </label>
        <div className="grid grid-cols-2 gap-4">
          <label className="flex flex-col gap-1.5 text-sm">
            <span className="text-xs font-semibold uppercase tracking-[0.1em] text-surface-muted">Result</span>
            <select
              className="input"
              value={choice.result}
              onChange={(e) => onChoice({ ...choice, result: e.target.value as LogChoice['result'] })}
            >
              <option value="win">win</option>
              <option value="loss">loss</option>
              <option value="draw">draw</option>
            </select>
          </label>
          <label className="flex flex-col gap-1.5 text-sm">
            <span className="text-xs font-semibold uppercase tracking-[0.1em] text-surface-muted">Pod size</span>
            <select
              className="input"
              value={choice.podSize}
              onChange={(e) => onChoice({ ...choice, podSize: Number(e.target.value) })}
            >
              {[1, 2, 3, 4, 5, 6].map((n) => (
                <option key={n} value={n}>
                  {n}
                </option>
              ))}
            </select>
          </label>
        </div>
        <label className="flex flex-col gap-1.5 text-sm">
          <span className="text-xs font-semibold uppercase tracking-[0.1em] text-surface-muted">Opponents</span>
          <input className="input" placeholder="e.g. Alex, Sam, Jordan" value={opponents} onChange={(e) => setOpponents(e.target.value)} />
        </label>
        <label className="flex flex-col gap-1.5 text-sm">
          <span className="text-xs font-semibold uppercase tracking-[0.1em] text-surface-muted">Notes</span>
          <textarea className="input min-h-20" placeholder="How did it play out?" value={notes} onChange={(e) => setNotes(e.target.value)} />
        </label>
        <div className="flex justify-end gap-2">
          <button type="button" className="btn-ghost" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="btn-primary" disabled={saving || choice.deckId === null} onClick={save}>
            {saving ? 'Saving…' : 'Log game'}
          </button>
        </div>
      </div>
    </Modal>
  );
}

/** The remote-play layer: full window, or minimised with the session still running underneath. */
function RemotePlayLayer(props: { minimized: boolean; onMinimize: () => void; onRestore: () => void; onLeave: () => void }) {
  return (
    <>
      <div
        className={`fixed inset-0 z-40 flex flex-col bg-surface-bg ${props.minimized ? 'hidden' : ''}`}
        role="dialog"
        aria-label="Remote play"
        aria-hidden={props.minimized || undefined}
      >
        <div className="flex shrink-0 items-center gap-3 border-b border-surface-border/60 bg-surface-panel/70 px-3 py-3 backdrop-blur md:px-6">
          <Radio size={18} className="text-prism" />
          <h2 className="flex-1 whitespace-nowrap font-display text-lg font-semibold">Remote play</h2>
          <button type="button" className="btn-ghost py-1.5" title="Minimize — keeps the session and board running" onClick={props.onMinimize}>
            <Minus size={15} /> Minimize
          </button>
          <button type="button" className="btn-danger py-1.5" onClick={props.onLeave}>
            Leave
          </button>
        </div>
        <div className="min-h-0 flex-1">
          <RemotePlayPanel />
        </div>
      </div>
      {props.minimized && (
        <button type="button" className="btn-primary fixed bottom-6 left-1/2 z-40 -translate-x-1/2 shadow-glow" onClick={props.onRestore}>
          <Radio size={15} /> Remote play running — restore
        </button>
      )}
    </>
  );
}

export default function PlayPage() {
  const [logOpen, setLogOpen] = useState(false);
  const [lifeOpen, setLifeOpen] = useState(false);
  const [remote, setRemote] = useState<{ open: boolean; minimized: boolean }>({ open: false, minimized: false });
  const [logChoice, setLogChoice] = useState<LogChoice>({ deckId: null, result: 'win', podSize: 4 });
  const [params] = useSearchParams();

  const { data, loading, error, reload: load } = usePageLoad(() => Promise.all([playStats(), listDecks()]));
  const [stats, decks] = data ?? [null as PlayStats | null, [] as Deck[]];
  // A game recorded from remote play counts here too.
  useDataChanged('matches', load);

  // A join link opens remote play, whose panel then joins.
  const joinCode = params.get('join');
  useEffect(() => {
    if (joinCode) setRemote({ open: true, minimized: false });
  }, [joinCode]);

  const remove = async (entry: GameLogEntry) => {
    if (!(await confirmDialog({ title: 'Delete this logged game?' }))) return;
    try {
      await deleteGame(entry.id);
      toast('Game removed');
      load();
    } catch (err) {
      toast(errorText(err), 'error');
    }
  };

  const leaveRemote = async () => {
    const yes = await confirmDialog({
      title: 'Leave remote play?',
      body: 'This ends the session and clears the board. Use Minimize to keep it running.',
      confirmLabel: 'Leave',
      danger: true,
    });
    if (!yes) return;
    await netplayDisconnect().catch(() => {});
    setRemote({ open: false, minimized: false });
  };

  const best = stats ? bestByLowerBound(stats.records) : undefined;
  const overall = stats ? summarizeRecord(stats.overall) : undefined;
  const bestSummary = best ? summarizeRecord(best.rate) : undefined;

  let body;
  if (loading && !stats) {
    body = (
      <div className="flex justify-center py-20">
        <Spinner label="Loading play stats…" />
      </div>
    );
  } else if (stats && stats.total_games === 0) {
    body = (
      <EmptyState
        icon={<Swords size={24} />}
        title="No games logged yet"
        hint="Record how your decks perform at the table to see win rates over time."
      />
    );
  } else if (stats && overall) {
    body = (
      <div className="flex flex-col gap-6">
        <div className="grid grid-cols-1 gap-4 sm:grid-cols-2 xl:grid-cols-4">
          <StatCard label="Games Played" value={formatCount(stats.total_games)} icon={<Swords size={15} />} />
          <StatCard
            label="Win Rate"
            accent
            value={overall.rate ?? '—'}
            sub={`${overall.record} · ${overall.sample}`}
            icon={<Trophy size={15} />}
          />
          <StatCard label="Decks Tracked" value={formatCount(stats.records.length)} icon={<Heart size={15} />} />
          <StatCard
            label="Best Deck"
            value={<span className="block truncate text-xl">{best ? best.deck_name : '—'}</span>}
            sub={
              best && bestSummary
                ? bestSummary.rate
                  ? `${bestSummary.rate} · ${bestSummary.sample}`
                  : bestSummary.verdictLabel
                : 'no games yet'
            }
          />
        </div>
        <div className="grid items-start gap-6 lg:grid-cols-[minmax(0,3fr)_minmax(0,2fr)]">
          <Panel title="Deck records">
            <table className="w-full text-sm">
              <thead>
                <tr className="border-b border-surface-border/60 text-left text-2xs uppercase tracking-[0.1em] text-surface-muted">
                  <th className="pb-2 pr-3 font-semibold">Deck</th>
                  <th className="px-2 pb-2 text-center font-semibold">W</th>
                  <th className="px-2 pb-2 text-center font-semibold">L</th>
                  <th className="px-2 pb-2 text-center font-semibold">D</th>
                  <th className="pb-2 pl-3 font-semibold">Win %</th>
                </tr>
              </thead>
              <tbody>
                {stats.records.map((r) => (
                  <DeckRecordRow key={`${r.deck_id}:${r.deck_name}`} record={r} />
                ))}
              </tbody>
            </table>
          </Panel>
          <Panel title="Recent games">
            {stats.recent.length === 0 ? (
              <p className="py-6 text-center text-sm text-surface-muted">No games yet</p>
            ) : (
              <ul>
                {stats.recent.map((e) => (
                  <RecentGame key={e.id} entry={e} onDelete={remove} />
                ))}
              </ul>
            )}
          </Panel>
        </div>
      </div>
    );
  }

  return (
    <div className="flex h-full flex-col">
      <PageHeader
        title="Play"
        subtitle="Log your games, track win rates, and keep score at the table"
        actions={
          <>
            <button type="button" className="btn-ghost" onClick={() => setRemote({ open: true, minimized: false })}>
              <Radio size={15} /> Remote play
            </button>
            <button type="button" className="btn-ghost" onClick={() => setLifeOpen(true)}>
              <Heart size={15} /> Life counter
            </button>
            <button
              type="button"
              className="btn-primary"
              disabled={decks.length === 0}
              title={decks.length === 0 ? 'Create a deck first' : undefined}
              onClick={() => setLogOpen(true)}
            >
              <Plus size={15} /> Log game
            </button>
          </>
        }
      />
      <PageBody>
        <div className="flex flex-col gap-4">
          <ErrorBanner error={error} />
          {body}
        </div>
      </PageBody>
      <LogGameDialog
        open={logOpen}
        decks={decks}
        choice={logChoice}
        onChoice={setLogChoice}
        onClose={() => setLogOpen(false)}
        onSaved={load}
      />
      <Modal open={lifeOpen} onClose={() => setLifeOpen(false)} title="Life counter" xl>
        <LifeCounterPanel />
      </Modal>
      {remote.open && (
        <RemotePlayLayer
          minimized={remote.minimized}
          onMinimize={() => setRemote({ open: true, minimized: true })}
          onRestore={() => setRemote({ open: true, minimized: false })}
          onLeave={leaveRemote}
        />
      )}
    </div>
  );
}
