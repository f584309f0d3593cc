// The recorded matches and what they say about each deck, deck version and
// matchup. Every bucket shows its record, its sample and its win rate with
// the 95 % range, and a plain verdict on whether the numbers mean anything yet.

import { useEffect, useState, type ReactNode } from 'react';
import { ChevronDown, ChevronUp, Clock, History, Network, Trash2, Trophy, Wifi } from 'lucide-react';
import { errorText } from '../host/bridge';
import { deleteMatch, listDeckVersions, listDecks, listMatches, matchStats, recordMatch } from '../host/commands';
import type { Deck, DeckVersionInfo, MatchRecord, MatchStats, RecordBucket } from '../host/types';
import { formatCount } from '../lib/formatting';
import { usePageLoad } from '../lib/usePageLoad';
import { EmptyState, ErrorBanner, Modal, PageBody, PageHeader, Panel, Spinner, StatCard } from '../ui/kit';
import { confirmDialog, toast } from '../ui/toast';
import { deckVersionLabel, formatMinutes, summarizeRecord, verdictTone } from '../play/matchFormat';
import { RangeBar } from '../play/RangeBar';
import { ResultChip } from '../play/ResultChip';

function BucketRow({ bucket }: { bucket: RecordBucket }) {
  const s = summarizeRecord(bucket);
  return (
    <li className="table-row py-2.5 last:border-b-0" data-testid="bucket">
      <div className="flex items-baseline justify-between gap-3">
        <span className="min-w-0 truncate text-sm font-medium">{bucket.label}</span>
        <span className="shrink-0 text-xs tabular-nums text-surface-muted">
          {s.record} · {s.sample}
        </span>
      </div>
      {s.rate && (
        <>
          <RangeBar bucket={bucket} summary={s} className="mt-2" />
          <div className="mt-1.5 flex flex-wrap items-baseline justify-between gap-x-3 gap-y-0.5 text-xs">
            <span className="whitespace-nowrap tabular-nums">
              <span className="font-semibold">{s.rate}</span>
              <span className="text-surface-muted"> · range {s.range}</span>
            </span>
            <span className={verdictTone(s.verdict)}>{s.verdictLabel}</span>
          </div>
        </>
      )}
    </li>
  );
}

function BucketList(props: { title: string; buckets: RecordBucket[]; empty: string }) {
  return (
    <Panel title={props.title}>
      {props.buckets.length === 0 ? (
        <p className="py-4 text-sm leading-relaxed text-surface-muted">{props.empty}</p>
      ) : (
        <ul>
          {props.buckets.map((b) => (
            <BucketRow key={b.label} bucket={b} />
          ))}
        </ul>
      )}
    </Panel>
  );
}

function MatchEntry(props: { match: MatchRecord; onDelete: (m: MatchRecord) => void }) {
  const m = props.match;
  const date = m.played_at.slice(0, 10);
  const details: ReactNode[] = [date];
  if (m.opponent_archetype) details.push(`vs ${m.opponent_archetype}`);
  if ((m.games_won ?? 0) > 0 || (m.games_lost ?? 0) > 0) details.push(`${m.games_won ?? 0}–${m.games_lost ?? 0} games`);
  const length = formatMinutes(m.duration_minutes);
  if (length) details.push(length);
  if (m.on_play !== null) details.push(m.on_play ? 'on the play' : 'on the draw');
  if (m.remote)
    details.push(
      <span className="inline-flex items-center gap-1">
        <Wifi size={11} /> remote{m.connection_issues ? ' (issues)' : ''}
      </span>,
    );
  return (
    <li className="table-row flex items-start gap-3 py-3 last:border-b-0" data-testid="match">
      <ResultChip result={m.result} />
      <div className="min-w-0 flex-1">
        <div className="text-sm font-medium">
          {deckVersionLabel(m.deck_name, m.deck_version_name)}
          {m.deck_id === null && (
            <span className="ml-2 text-xs font-normal text-surface-faint" title="The deck this was played with has since been deleted">
              (deck deleted)
            </span>
          )}
        </div>
        <div className="mt-0.5 flex flex-wrap items-center gap-x-2 text-xs text-surface-muted">
          {details.map((d, i) => (
            <span key={i} className="inline-flex items-center gap-2">
              {i > 0 && <span className="text-surface-faint">·</span>}
              {d}
            </span>
          ))}
        </div>
        {m.notes && <p className="selectable mt-1.5 whitespace-pre-line text-sm text-surface-text/90">{m.notes}</p>}
      </div>
      <button
        type="button"
        aria-label={`Delete match against ${m.opponent_archetype || 'unknown'} on ${date}`}
        title="Delete"
        className="rounded p-1.5 text-surface-faint hover:bg-surface-hover hover:text-red-300"
        onClick={() => props.onDelete(m)}
      >
        <Trash2 size={14} />
      </button>
    </li>
  );
}

const labelClass = 'text-xs font-semibold uppercase tracking-[0.1em] text-surface-muted';

function TextField(props: { label: string; value: string; onChange: (v: string) => void; placeholder?: string; hint?: string; area?: boolean }) {
  return (
    <label className="flex flex-col gap-1.5 text-sm">
      <span className={labelClass}>{props.label}</span>
      {props.area ? (
        <textarea className="input min-h-16" value={props.value} placeholder={props.placeholder} onChange={(e) => props.onChange(e.target.value)} />
      ) : (
        <input className="input" value={props.value} placeholder={props.placeholder} onChange={(e) => props.onChange(e.target.value)} />
      )}
      {props.hint && <span className="text-xs text-surface-faint">{props.hint}</span>}
    </label>
  );
}

function NumberField(props: { label: string; value: string; onChange: (v: string) => void }) {
  return (
    <label className="flex flex-col gap-1.5 text-sm">
      <span className={labelClass}>{props.label}</span>
      <input className="input" type="number" min={0} step={1} value={props.value} onChange={(e) => props.onChange(e.target.value)} />
    </label>
  );
}

const orNull = (s: string) => s.trim() || null;

/**
 * A typed game count or length: blank is none, anything else a whole number
 * of 0 or more. A length is rounded to whole minutes; a game count must be
 * whole. A refusal says why, in words.
 */
export function typedWhole(text: string, label: string, round = false): { value: number | null; error?: string } {
  const t = text.trim();
  if (t === '') return { value: null };
  const n = Number(t);
  if (!Number.isFinite(n)) return { value: null, error: `${label} must be a number.` };
  if (n < 0) return { value: null, error: `${label} can't be negative.` };
  const whole = round ? Math.round(n) : n;
  if (!Number.isSafeInteger(whole)) return { value: null, error: `${label} must be a whole number.` };
  return { value: whole };
}

interface Draft {
  result: 'win' | 'loss' | 'draw';
  deckId: number | null;
  versionId: number | null;
  archetype: string;
  gamesWon: string;
  gamesLost: string;
  minutes: string;
  opponent: string;
  onPlay: '' | 'play' | 'draw';
  remote: boolean;
  issues: boolean;
  strong: string;
  weak: string;
  sideboard: string;
  notes: string;
}

const freshDraft = (decks: Deck[]): Draft => ({
  result: 'win',
  deckId: decks[0]?.id ?? null,
  versionId: null,
  archetype: '',
  gamesWon: '',
  gamesLost: '',
  minutes: '',
  opponent: '',
  onPlay: '',
  remote: false,
  issues: false,
  strong: '',
  weak: '',
  sideboard: '',
  notes: '',
});

export function RecordMatchDialog(props: { open: boolean; decks: Deck[]; onClose: () => void; onSaved: () => void }) {
  const { open, decks, onClose, onSaved } = props;
  const [draft, setDraft] = useState<Draft>(() => freshDraft(decks));
  const [versions, setVersions] = useState<DeckVersionInfo[]>([]);
  const [more, setMore] = useState(false);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState('');
  const set = (patch: Partial<Draft>) => setDraft((d) => ({ ...d, ...patch }));

  useEffect(() => {
    if (!open) return;
    setDraft(freshDraft(decks));
    setMore(false);
    setError('');
  }, [open, decks]);

  const deckId = draft.deckId;
  useEffect(() => {
    setVersions([]);
    if (!open || deckId === null) return;
    let current = true;
    listDeckVersions(deckId).then(
      (v) => current && setVersions(v),
      () => current && setVersions([]),
    );
    return () => {
      current = false;
    };
  }, [open, deckId]);

  const save = async () => {
    const deck = decks.find((d) => d.id === draft.deckId);
    const typed = [typedWhole(draft.gamesWon, 'Games won'), typedWhole(draft.gamesLost, 'Games lost'), typedWhole(draft.minutes, 'Length', true)];
    const refused = typed.find((t) => t.error)?.error;
    if (refused) {
      setError(refused);
      return;
    }
    const [gamesWon, gamesLost, minutes] = typed.map((t) => t.value);
    setSaving(true);
    try {
      await recordMatch({
        game: deck?.game ?? 'mtg',
        format: deck?.format ?? null,
        deck_id: deck ? deck.id : null,
        deck_version_id: draft.versionId,
        result: draft.result,
        games_won: gamesWon,
        games_lost: gamesLost,
        duration_minutes: minutes,
        opponent: orNull(draft.opponent),
        opponent_archetype: orNull(draft.archetype),
        notes: orNull(draft.notes),
        strong_cards: orNull(draft.strong),
        weak_cards: orNull(draft.weak),
        sideboard_notes: orNull(draft.sideboard),
        on_play: draft.onPlay === '' ? null : draft.onPlay === 'play',
        remote: draft.remote,
        connection_issues: draft.issues,
      });
      toast('Match recorded');
      onClose();
      onSaved();
    } catch (err) {
      setError(errorText(err));
    } finally {
      setSaving(false);
    }
  };

  return (
    <Modal open={open} onClose={onClose} title="Record a match" wide>
      <div className="flex flex-col gap-4">
        <div className="grid grid-cols-1 gap-4 sm:grid-cols-3">
          <div className="flex flex-col gap-1.5 text-sm">
            <span className={labelClass}>Result</span>
            <div role="radiogroup" aria-label="Result" className="flex rounded-lg border border-surface-border bg-surface-panel2 p-0.5">
              {(['win', 'loss', 'draw'] as const).map((r) => (
                <button
                  key={r}
                  type="button"
                  role="radio"
                  aria-checked={draft.result === r}
                  onClick={() => set({ result: r })}
                  className={`flex-1 rounded-md px-2 py-1.5 text-sm capitalize ${
                    draft.result === r ? 'bg-surface-hover font-semibold text-surface-text' : 'text-surface-muted hover:text-surface-text'
                  }`}
                >
                  {r}
                </button>
              ))}
            </div>
          </div>
          <label className="flex flex-col gap-1.5 text-sm">
            <span className={labelClass}>Deck</span>
            <select
              className="input"
              value={draft.deckId ?? ''}
              onChange={(e) => set({ deckId: e.target.value === '' ? null : Number(e.target.value), versionId: null })}
            >
              <option value="">No deck</option>
              {decks.map((d) => (
                <option key={d.id} value={d.id}>
                  {d.name}
                </option>
              ))}
            </select>
          </label>
          <label className="flex flex-col gap-1.5 text-sm">
            <span className={labelClass}>Version</span>
            <select
              className="input disabled:opacity-50"
              disabled={versions.length === 0}
              value={draft.versionId ?? ''}
              onChange={(e) => set({ versionId: e.target.value === '' ? null : Number(e.target.value) })}
            >
              {versions.length === 0 ? (
                <option value="">No saved versions</option>
              ) : (
                <>
                  <option value="">Not specified</option>
                  {versions.map((v) => (
                    <option key={v.id} value={v.id}>
                      {v.name}
                    </option>
                  ))}
                </>
              )}
            </select>
          </label>
        </div>
        <TextField
          label="Opponent archetype"
          value={draft.archetype}
          onChange={(v) => set({ archetype: v })}
          placeholder="e.g. Izzet Murktide"
          hint="Needed to build a matchup picture. Matches without one are still kept."
        />
        <button type="button" className="flex items-center gap-1 self-start text-sm text-prism hover:underline" onClick={() => setMore((m) => !m)}>
          {more ? <ChevronUp size={14} /> : <ChevronDown size={14} />} {more ? 'Fewer details' : 'More details'}
        </button>
        {more && (
          <div className="flex flex-col gap-4 rounded-lg border border-surface-border/70 bg-surface-panel2/40 p-4">
            <div className="grid grid-cols-3 gap-4">
              <NumberField label="Games won" value={draft.gamesWon} onChange={(v) => set({ gamesWon: v })} />
              <NumberField label="Games lost" value={draft.gamesLost} onChange={(v) => set({ gamesLost: v })} />
              <NumberField label="Length (minutes)" value={draft.minutes} onChange={(v) => set({ minutes: v })} />
            </div>
            <div className="grid grid-cols-1 gap-4 sm:grid-cols-2">
              <TextField label="Opponent" value={draft.opponent} onChange={(v) => set({ opponent: v })} />
              <label className="flex flex-col gap-1.5 text-sm">
                <span className={labelClass}>Play or draw</span>
                <select className="input" value={draft.onPlay} onChange={(e) => set({ onPlay: e.target.value as Draft['onPlay'] })}>
                  <option value="">Not applicable</option>
                  <option value="play">On the play</option>
                  <option value="draw">On the draw</option>
                </select>
              </label>
            </div>
            <div className="flex items-center gap-6 text-sm">
              <label className="flex items-center gap-2">
                <input
                  type="checkbox"
                  checked={draft.remote}
                  onChange={(e) => set({ remote: e.target.checked, issues: e.target.checked ? draft.issues : false })}
                />
                Played remotely
              </label>
              {draft.remote && (
                <label className="flex items-center gap-2">
                  <input type="checkbox" checked={draft.issues} onChange={(e) => set({ issues: e.target.checked })} />
                  Had connection issues
                </label>
              )}
            </div>
            <TextField label="Cards that overperformed" value={draft.strong} onChange={(v) => set({ strong: v })} />
            <TextField label="Cards that underperformed" value={draft.weak} onChange={(v) => set({ weak: v })} />
            <TextField label="Sideboard notes" value={draft.sideboard} onChange={(v) => set({ sideboard: v })} area />
          </div>
        )}
        <TextField label="Notes" value={draft.notes} onChange={(v) => set({ notes: v })} placeholder="What decided it?" area />
        {/* Beside the button, where a refusal is seen with the details open. */}
        <ErrorBanner error={error} />
        <div className="flex justify-end gap-2">
          <button type="button" className="btn-ghost" disabled={saving} onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="btn-primary" disabled={saving} onClick={save}>
            {saving ? 'Saving…' : 'Record match'}
          </button>
        </div>
      </div>
    </Modal>
  );
}

export default function MatchesPage() {
  const [recording, setRecording] = useState(false);
  const { data, loading, error, setError, reload: load } = usePageLoad(() =>
    Promise.all([listMatches(), matchStats(), listDecks()]),
  );
  const [matches, stats, decks] = data ?? [[] as MatchRecord[], null as MatchStats | null, [] as Deck[]];

  const remove = async (m: MatchRecord) => {
    const yes = await confirmDialog({
      title: 'Delete this match?',
      body: `${deckVersionLabel(m.deck_name, m.deck_version_name)} — ${m.result}. This removes it from your history and cannot be undone.`,
      confirmLabel: 'Delete',
      danger: true,
    });
    if (!yes) return;
    try {
      await deleteMatch(m.id);
      toast('Match deleted');
      load();
    } catch (err) {
      setError(errorText(err));
    }
  };

  let body: ReactNode;
  if (loading && !stats) {
    body = (
      <div className="flex justify-center py-20">
        <Spinner label="Loading match history…" />
      </div>
    );
  } else if (!stats || stats.total_matches === 0) {
    body = (
      <EmptyState
        icon={<History size={24} />}
        title="No matches recorded yet"
        hint="Record a result after a game and this page will show how each deck and version is actually performing — with enough context to know when the numbers mean something."
        action={
          <button type="button" className="btn-primary" onClick={() => setRecording(true)}>
            Record your first match
          </button>
        }
      />
    );
  } else {
    const overall = summarizeRecord(stats.overall);
    const remote = stats.remote ? summarizeRecord(stats.remote).record : '0–0';
    const inPerson = stats.in_person ? summarizeRecord(stats.in_person).record : '0–0';
    body = (
      <div className="flex flex-col gap-6">
        <div className="grid grid-cols-1 gap-4 sm:grid-cols-2 xl:grid-cols-4">
          <StatCard label="Matches" value={formatCount(stats.total_matches)} icon={<History size={15} />} />
          <StatCard
            label="Overall"
            accent
            value={stats.overall ? overall.record : '—'}
            sub={<span className={verdictTone(overall.verdict)}>{overall.verdictLabel}</span>}
            icon={<Trophy size={15} />}
          />
          <StatCard
            label="Average length"
            value={formatMinutes(stats.avg_duration_minutes) ?? '—'}
            sub={stats.duration_sample > 0 ? `from ${stats.duration_sample} of ${stats.total_matches}` : 'none recorded'}
            icon={<Clock size={15} />}
          />
          <StatCard
            label="Remote vs in person"
            value={`${remote} / ${inPerson}`}
            sub={`${stats.remote?.total ?? 0} remote · ${stats.in_person?.total ?? 0} in person`}
            icon={<Network size={15} />}
          />
        </div>
        <div className="grid items-start gap-5 lg:grid-cols-3">
          <BucketList title="By deck" buckets={stats.by_deck} empty="No decks recorded yet." />
          <BucketList
            title="By version"
            buckets={stats.by_version}
            empty="Save a deck version, then pick it when recording a match to compare revisions."
          />
          <BucketList
            title="By matchup"
            buckets={stats.by_matchup}
            empty="Add an opponent archetype when recording to build a matchup picture."
          />
        </div>
        <Panel title={`Recent matches (${matches.length})`}>
          <ul>
            {matches.map((m) => (
              <MatchEntry key={m.id} match={m} onDelete={remove} />
            ))}
          </ul>
        </Panel>
      </div>
    );
  }

  return (
    <div className="flex h-full flex-col">
      <PageHeader
        title="Match history"
        subtitle="What you played, how it went, and what the results actually support"
        actions={
          <button type="button" className="btn-primary" disabled={loading} onClick={() => setRecording(true)}>
            Record match
          </button>
        }
      />
      <PageBody>
        <div className="flex flex-col gap-4">
          <ErrorBanner error={error} />
          {body}
        </div>
      </PageBody>
      <RecordMatchDialog open={recording} decks={decks} onClose={() => setRecording(false)} onSaved={load} />
    </div>
  );
}
