// Opening, joining and following a play session with another player. The
// session lives in the host: this panel mirrors its status snapshots, starts
// and ends sessions through host commands and forwards chat. The shared board
// sits inside it once the players are connected.

import { useCallback, useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { useLocation, useNavigate, useSearchParams } from 'react-router';
import { Copy, LogOut, Send, ShieldAlert, Users, Wifi } from 'lucide-react';
import { errorText } from '../host/bridge';
import {
  listDecks,
  netplayChat,
  netplayDisconnect,
  netplayHost,
  netplayHostRelay,
  netplayJoin,
  netplayJoinRelay,
  netplayStatus,
  recordMatch,
} from '../host/commands';
import { onHostEvent } from '../host/plugins';
import type { Deck, NetplayStatus, PublicBoard } from '../host/types';
import { useAuth } from '../cloud/session';
import { notifyDataChanged } from '../lib/dataEvents';
import { Badge, Modal, Spinner, type BadgeTone } from '../ui/kit';
import { toast } from '../ui/toast';
import {
  isActive,
  KEYS,
  NO_SESSION,
  PLAY_FORMATS,
  portOf,
  startingLife,
  store,
  storedDeckId,
  storedFormat,
  storedMode,
  storedPlayerName,
  watchSession,
  type ConnectionMode,
  type EndedSession,
  type PlayFormat,
} from './session';
import { useDeckHashIndex, type DeckHashIndex } from './deckHashIndex';
import { TableBoard, type RecognisedCard } from './TableBoard';
import { TableCamera } from './TableCamera';
import { DeckIndexLine, TableRecognition } from './TableRecognition';
import { InviteFriendList } from './InviteFriendList';
import { TableSeats } from './TableSeats';

export const QUICK_MESSAGES = ['Ready', 'One moment', 'Running late', 'Camera trouble', 'Reconnecting', 'Good game', 'Rematch?'];

const STATUS_BADGE: Record<NetplayStatus['status'], { label: string; tone: BadgeTone }> = {
  idle: { label: 'Not connected', tone: 'default' },
  listening: { label: 'Waiting for a player…', tone: 'warn' },
  connecting: { label: 'Connecting…', tone: 'warn' },
  connected: { label: 'Connected', tone: 'good' },
  disconnected: { label: 'Disconnected', tone: 'bad' },
};

export const IDLE_STATUS: NetplayStatus = {
  role: null,
  status: 'idle',
  room_code: null,
  address: null,
  player: null,
  peer_name: null,
  peer_deck_name: null,
  local_deck_name: null,
  transport: null,
  seats: [],
  peer_board: null,
  seat: null,
  table_seats: null,
  log: [],
};

/** A session that has ended, with what the record prompt needs. */
export interface SessionSummary extends EndedSession {
  deckId: number | null;
  game: string;
  format: PlayFormat;
}

function Field(props: { label: string; htmlFor?: string; children: ReactNode }) {
  return (
    <div className="flex flex-col gap-1.5">
      <label htmlFor={props.htmlFor} className="text-xs font-semibold uppercase tracking-[0.1em] text-surface-muted">
        {props.label}
      </label>
      {props.children}
    </div>
  );
}

function Segmented<T extends string>(props: {
  label: string;
  value: T;
  options: readonly { value: T; label: string; disabled?: boolean; title?: string }[];
  onChange: (v: T) => void;
}) {
  return (
    <div role="radiogroup" aria-label={props.label} className="flex rounded-lg border border-surface-border bg-surface-panel2 p-0.5">
      {props.options.map((o) => (
        <button
          key={o.value}
          type="button"
          role="radio"
          aria-checked={props.value === o.value}
          disabled={o.disabled}
          title={o.title}
          onClick={() => props.onChange(o.value)}
          className={`flex-1 rounded-md px-3 py-1.5 text-sm transition-colors ${
            props.value === o.value ? 'bg-surface-hover font-medium text-surface-text shadow-sm' : 'text-surface-muted hover:text-surface-text'
          } disabled:cursor-not-allowed disabled:opacity-45`}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}

export function RecordGamePrompt(props: { summary: SessionSummary | null; onClose: () => void }) {
  const { summary, onClose } = props;
  const [saving, setSaving] = useState(false);
  if (!summary) return null;
  const save = async (result: 'win' | 'loss' | 'draw') => {
    setSaving(true);
    try {
      await recordMatch({
        game: summary.game,
        format: summary.format,
        deck_id: summary.deckId,
        deck_version_id: null,
        opponent: summary.opponent,
        opponent_archetype: summary.opponentDeck,
        result,
        games_won: null,
        games_lost: null,
        on_play: null,
        duration_minutes: summary.minutes,
        remote: true,
        connection_issues: summary.connectionIssues,
        notes: null,
      });
      toast('Match recorded');
      notifyDataChanged('matches');
      onClose();
    } catch (err) {
      toast(errorText(err), 'error');
    } finally {
      setSaving(false);
    }
  };
  const played = summary.opponent
    ? `You played ${summary.opponent}${summary.opponentDeck ? ` (${summary.opponentDeck})` : ''}${
        summary.minutes > 0 ? ` for ${summary.minutes} min` : ''
      }. How did it go?`
    : 'The session has ended. How did it go?';
  return (
    <Modal open onClose={onClose} title="Record this game?">
      <p className="text-sm leading-relaxed">{played}</p>
      {summary.connectionIssues && (
        <p className="mt-2 text-sm text-amber-300">The connection dropped at least once — this will be noted on the match.</p>
      )}
      <div className="mt-5 grid grid-cols-3 gap-2">
        <button type="button" className="btn-primary" disabled={saving} onClick={() => save('win')}>
          Won
        </button>
        <button type="button" className="btn-ghost" disabled={saving} onClick={() => save('loss')}>
          Lost
        </button>
        <button type="button" className="btn-ghost" disabled={saving} onClick={() => save('draw')}>
          Draw
        </button>
      </div>
      <div className="mt-3 text-center">
        <button type="button" className="text-sm text-surface-muted hover:text-surface-text" disabled={saving} onClick={onClose}>
          Don't record this one
        </button>
      </div>
    </Modal>
  );
}

function SessionLog(props: { status: NetplayStatus }) {
  const { status } = props;
  const [text, setText] = useState('');
  const listRef = useRef<HTMLOListElement>(null);
  const connected = status.status === 'connected';
  const count = status.log.length;

  useEffect(() => {
    const el = listRef.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [count]);

  const send = (raw: string) => {
    const body = raw.trim();
    if (!body) return;
    netplayChat(body).catch((err) => toast(errorText(err), 'error'));
  };
  const submit = () => {
    const typed = text;
    setText('');
    send(typed);
  };
  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      submit();
    }
  };

  return (
    <aside className="panel flex h-[420px] w-full shrink-0 flex-col overflow-hidden md:h-auto md:w-[340px]" aria-label="Session">
      <div className="border-b border-surface-border/60 px-4 py-3 text-xs font-semibold uppercase tracking-[0.12em] text-surface-muted">
        Session
      </div>
      <ol ref={listRef} role="log" className="min-h-0 flex-1 space-y-1.5 overflow-y-auto px-4 py-3 text-sm">
        {status.log.map((line, i) =>
          line.system ? (
            <li key={i} className="text-xs leading-relaxed text-surface-muted">
              {line.text}
            </li>
          ) : (
            <li key={i} className="leading-relaxed">
              <span className="font-semibold text-prism">{line.from}:</span> <span className="selectable">{line.text}</span>
            </li>
          ),
        )}
      </ol>
      {/* Nobody reads a message until a player is there: the field comes with the connection. */}
      {connected && (
        <div className="border-t border-surface-border/60 p-3">
          <div className="mb-2 flex flex-wrap gap-1.5">
            {QUICK_MESSAGES.map((m) => (
              <button key={m} type="button" className="chip hover:border-prism/50 hover:text-surface-text" onClick={() => send(m)}>
                {m}
              </button>
            ))}
          </div>
          <div className="flex gap-2">
            <input
              className="input"
              aria-label="Chat message"
              placeholder="Message your opponent…"
              value={text}
              onChange={(e) => setText(e.target.value)}
              onKeyDown={onKey}
            />
            <button type="button" className="btn-ghost px-3" aria-label="Send" title="Send" onClick={submit}>
              <Send size={15} />
            </button>
          </div>
        </div>
      )}
    </aside>
  );
}

function RoomCodeBox(props: { status: NetplayStatus; format: PlayFormat }) {
  const { session } = useAuth();
  const code = props.status.room_code ?? '';
  const port = portOf(props.status.address) ?? '47777';
  const lan = props.status.transport !== 'relay';
  const copy = () =>
    navigator.clipboard.writeText(code).then(
      () => toast('Room code copied'),
      (err) => toast(errorText(err), 'error'),
    );
  return (
    <section className="panel flex flex-col items-center px-4 py-8 text-center md:px-8 md:py-10">
      <div className="text-xs font-semibold uppercase tracking-[0.14em] text-surface-muted">Room code</div>
      <div className="selectable mt-3 break-all font-mono text-3xl font-semibold tracking-[0.14em] text-holo md:text-5xl" data-testid="room-code">
        {code}
      </div>
      <button type="button" className="btn-ghost mt-5" onClick={copy}>
        <Copy size={15} /> Copy code
      </button>
      {/* Through the relay there is no address of this computer to connect to, and no firewall to open. */}
      {lan && props.status.address && (
        <p className="mt-3 text-sm text-surface-muted">
          or connect directly to <span className="selectable font-mono text-surface-text">{props.status.address}</span>
        </p>
      )}
      {/* An accepted invitation joins through the relay, so only a relay room can be shared this way. */}
      {session && !lan && code && (
        <InviteFriendList accessToken={session.access_token} userId={session.user.id} code={code} format={props.format} />
      )}
      <Spinner className="mt-8" label="Waiting for the other player…" />
      {lan && (
        <p className="mt-8 flex max-w-xl items-start gap-2 rounded-lg border border-amber-400/30 bg-amber-400/5 px-4 py-3 text-left text-xs leading-relaxed text-amber-100/90">
          <ShieldAlert size={16} className="mt-0.5 shrink-0 text-amber-300" />
          <span>
            First time hosting? If this computer runs a firewall (ufw, firewalld), allow incoming TCP on port {port} —
            for example <code className="selectable rounded bg-black/30 px-1 font-mono">sudo ufw allow {port}/tcp</code>
            {' '}— or the other player can't connect.
          </span>
        </p>
      )}
    </section>
  );
}

export interface RemotePlayPanelProps {
  /** The status to show before the host's first answer (tests). */
  initialStatus?: NetplayStatus;
}

export function RemotePlayPanel({ initialStatus = IDLE_STATUS }: RemotePlayPanelProps) {
  const [status, setStatus] = useState<NetplayStatus>(initialStatus);
  const [decks, setDecks] = useState<Deck[]>([]);
  const [decksLoaded, setDecksLoaded] = useState(false);
  const [name, setName] = useState(storedPlayerName);
  const [deckId, setDeckId] = useState<number | null>(storedDeckId);
  const [mode, setMode] = useState<ConnectionMode>(storedMode);
  // Two players or a pod: held only while the panel is open.
  const [pod, setPod] = useState(false);
  // The own board as last shared, for the pod's own tile.
  const [ownBoard, setOwnBoard] = useState<PublicBoard | null>(null);
  const { session } = useAuth();
  const [format, setFormat] = useState<PlayFormat>(storedFormat);
  const [code, setCode] = useState('');
  const [busy, setBusy] = useState(false);
  const [summary, setSummary] = useState<SessionSummary | null>(null);
  // The board stays in place (and keeps its cards) from the first connection until the session ends.
  const [boardLive, setBoardLive] = useState(false);
  const deckIndex = useDeckHashIndex(deckId);
  const localVideo = useRef<HTMLVideoElement | null>(null);
  const [cameraOn, setCameraOn] = useState(false);
  const [recognised, setRecognised] = useState<RecognisedCard | null>(null);

  const watch = useRef(NO_SESSION);
  const joinedFromLink = useRef(false);
  const [params] = useSearchParams();
  const location = useLocation();
  const navigate = useNavigate();

  // What the record prompt needs, read when a session ends rather than captured.
  const choice = useRef({ deckId, format, decks });
  choice.current = { deckId, format, decks };

  const apply = useCallback((next: NetplayStatus) => {
    setStatus(next);
    if (next.status === 'connected') setBoardLive(true);
    if (next.status === 'idle') setBoardLive(false);
    const step = watchSession(watch.current, next, Date.now());
    watch.current = step.watch;
    if (step.ended) {
      const { deckId: id, format: fmt, decks: list } = choice.current;
      const deck = list.find((d) => d.id === id);
      setSummary({ ...step.ended, deckId: id, game: deck?.game ?? 'mtg', format: fmt });
    }
  }, []);

  useEffect(() => {
    let live = true;
    let unlisten: (() => void) | undefined;
    netplayStatus().then(
      (s) => live && apply(s),
      () => {},
    );
    onHostEvent('netplay://status', (e) => apply(e.payload)).then(
      (off) => {
        if (live) unlisten = off;
        else off();
      },
      () => {},
    );
    listDecks()
      .then(
        (list) => {
          if (!live) return;
          setDecks(list);
          // A remembered deck that is gone counts as none for this visit; the memory stays.
          setDeckId((id) => (id !== null && list.some((d) => d.id === id) ? id : null));
        },
        () => {},
      )
      .finally(() => live && setDecksLoaded(true));
    return () => {
      live = false;
      unlisten?.();
    };
  }, [apply]);

  const chooseName = (v: string) => {
    setName(v);
    store(KEYS.player, v);
  };
  const chooseDeck = (v: string) => {
    const id = v === '' ? null : Number(v);
    setDeckId(id);
    store(KEYS.deck, id === null ? '' : String(id));
  };
  const chooseMode = (v: ConnectionMode) => {
    setMode(v);
    store(KEYS.mode, v);
  };
  const chooseFormat = (v: PlayFormat) => {
    setFormat(v);
    store(KEYS.format, v);
  };

  const join = useCallback(
    async (joinCode: string, via: ConnectionMode, table: boolean) => {
      setBusy(true);
      try {
        if (via === 'internet') await netplayJoinRelay(joinCode, name, deckId, table);
        else await netplayJoin(joinCode, name, deckId);
      } catch (err) {
        toast(errorText(err), 'error');
      } finally {
        setBusy(false);
      }
    },
    [name, deckId],
  );

  // A join link (from an accepted invitation) is acted on once per visit, after the decks are known.
  useEffect(() => {
    const linked = params.get('join');
    if (!decksLoaded || !linked || joinedFromLink.current) return;
    joinedFromLink.current = true;
    setCode(linked);
    const via: ConnectionMode = 'internet';
    setMode(via);
    navigate(location.pathname, { replace: true });
    join(linked, via, false);
  }, [decksLoaded, params, navigate, location.pathname, join]);

  const host = async () => {
    setBusy(true);
    try {
      const internet = mode === 'internet';
      const room = internet ? await netplayHostRelay(name, deckId, pod) : await netplayHost(name, deckId);
      toast(internet && pod ? `Table open — share code ${room.room_code}` : `Hosting — share code ${room.room_code}`);
    } catch (err) {
      toast(errorText(err), 'error');
    } finally {
      setBusy(false);
    }
  };

  const submitJoin = () => {
    if (!code.trim()) return;
    join(code, mode, mode === 'internet' && pod);
  };

  const leave = () => netplayDisconnect().catch((err) => toast(errorText(err), 'error'));

  const active = isActive(status.status);
  const badge = STATUS_BADGE[status.status];
  const showBoard = boardLive && (status.status === 'connected' || status.status === 'disconnected');

  return (
    // Side by side on a wide window; on a narrow one the session log follows the table and the whole panel scrolls.
    <div className="flex h-full min-h-0 flex-col gap-4 overflow-y-auto px-3 pb-4 pt-3 md:flex-row md:gap-5 md:overflow-visible md:px-6 md:pb-6 md:pt-4">
      <div className="min-w-0 md:flex-1 md:overflow-y-auto md:pr-1">
        <div className="mb-4 flex flex-wrap items-center gap-3" data-testid="session-status">
          <Badge tone={badge.tone}>{badge.label}</Badge>
          {status.role && <span className="text-sm capitalize text-surface-muted">{status.role}</span>}
          {status.peer_name && (
            <span className="text-sm">
              vs <span className="font-semibold">{status.peer_name}</span>
              {status.peer_deck_name && <span className="text-surface-muted"> · {status.peer_deck_name}</span>}
            </span>
          )}
          {status.transport && (
            <span className="inline-flex items-center gap-1 text-2xs font-semibold tracking-[0.14em] text-surface-faint">
              <Wifi size={12} />
              {status.transport.toUpperCase()}
            </span>
          )}
          {(active || status.status === 'disconnected') && (
            <button type="button" className="btn-danger ml-auto py-1.5" onClick={leave}>
              <LogOut size={15} /> {active ? 'Leave' : 'End session'}
            </button>
          )}
        </div>

        {status.status === 'disconnected' && showBoard && (
          <div role="status" className="mb-4 rounded-lg border border-red-500/30 bg-red-500/10 px-4 py-2.5 text-sm text-red-100">
            The connection is down. Your board is kept as it is and goes to your opponent again when you are back
            together — or end the session to record the game.
          </div>
        )}

        {status.seat !== null ? (
          active && (
            <TableSeats
              seat={status.seat}
              tableSeats={status.table_seats ?? 4}
              seats={status.seats}
              ownBoard={ownBoard}
              player={status.player}
            />
          )
        ) : (
          <>
            <TableCamera
              connected={status.status === 'connected'}
              role={status.role}
              localVideo={localVideo}
              onCameraOn={setCameraOn}
            />
            <TableRecognition
              connected={status.status === 'connected'}
              cameraOn={cameraOn}
              video={localVideo}
              deckId={deckId}
              index={deckIndex}
              onRecognised={setRecognised}
            />
          </>
        )}

        {showBoard ? (
          <TableBoard
            startLife={startingLife(format)}
            commander={format === 'commander'}
            peerName={status.peer_name}
            peerBoard={status.peer_board}
            recognised={recognised}
            onSnapshot={setOwnBoard}
          />
        ) : status.status === 'listening' && status.room_code ? (
          <RoomCodeBox status={status} format={format} />
        ) : status.status === 'connecting' ? (
          <section className="panel flex flex-col items-center px-8 py-16">
            <Spinner label="Connecting…" />
          </section>
        ) : (
          <Lobby
            name={name}
            decks={decks}
            deckId={deckId}
            deckIndex={deckIndex}
            mode={mode}
            format={format}
            code={code}
            busy={busy}
            onName={chooseName}
            onDeck={chooseDeck}
            onMode={chooseMode}
            onFormat={chooseFormat}
            pod={pod}
            onPod={setPod}
            signedOut={!session}
            onCode={setCode}
            onHost={host}
            onJoin={submitJoin}
          />
        )}
        <p className="mt-4 text-xs leading-relaxed text-surface-faint" data-testid="play-note">
          Play over the internet with a code, or directly over your local network. Video and voice connect
          peer-to-peer; game state goes through a relay we run. Nothing enforces game rules — you each move your own
          cards and settle rules between yourselves. Your hand and library stay on your machine; only their counts are
          shared.
        </p>
      </div>
      {/* Before a session there is nothing to read or say. */}
      {(active || status.log.length > 0) && <SessionLog status={status} />}
      <RecordGamePrompt summary={summary} onClose={() => setSummary(null)} />
    </div>
  );
}

interface LobbyProps {
  pod: boolean;
  onPod: (pod: boolean) => void;
  signedOut: boolean;
  name: string;
  decks: Deck[];
  deckId: number | null;
  deckIndex: DeckHashIndex;
  mode: ConnectionMode;
  format: PlayFormat;
  code: string;
  busy: boolean;
  onName: (v: string) => void;
  onDeck: (v: string) => void;
  onMode: (v: ConnectionMode) => void;
  onFormat: (v: PlayFormat) => void;
  onCode: (v: string) => void;
  onHost: () => void;
  onJoin: () => void;
}

function Lobby(p: LobbyProps) {
  const internet = p.mode === 'internet';
  return (
    <div className="flex flex-col gap-4">
      <p className="rounded-lg border border-surface-border bg-surface-panel2/60 px-4 py-3 text-sm leading-relaxed text-surface-muted">
        Remote play shows each player's public board and keeps your hand and library private. It does not check
        anyone's cards, shuffling or plays — you and your opponent do that, the way you would across a table.
      </p>
      <div className="grid grid-cols-1 gap-4 md:grid-cols-[minmax(0,1fr)_minmax(0,1fr)]">
        <section className="panel flex flex-col gap-4 p-5">
          <Field label="Your name" htmlFor="play-name">
            <input id="play-name" className="input" value={p.name} onChange={(e) => p.onName(e.target.value)} />
          </Field>
          <Field label="Your deck" htmlFor="play-deck">
            <select
              id="play-deck"
              className="input"
              title="Shared with your opponent, and used to recognise the cards you hold up"
              value={p.deckId === null ? '' : String(p.deckId)}
              onChange={(e) => p.onDeck(e.target.value)}
            >
              <option value="">No deck</option>
              {p.decks.map((d) => (
                <option key={d.id} value={d.id}>
                  {d.name}
                </option>
              ))}
            </select>
            <DeckIndexLine deckId={p.deckId} index={p.deckIndex} />
          </Field>
          <Field label="Connection">
            <Segmented<ConnectionMode>
              label="Connection"
              value={p.mode}
              onChange={p.onMode}
              options={[
                { value: 'lan', label: 'Same network' },
                {
                  value: 'internet',
                  label: 'Internet',
                },
              ]}
            />
          </Field>
          {internet && p.signedOut && (
            <div role="note" className="flex items-start gap-2 rounded-lg border border-amber-400/30 bg-amber-400/5 px-3 py-2.5 text-xs leading-relaxed text-amber-100/90">
              <ShieldAlert size={15} className="mt-0.5 shrink-0 text-amber-300" />
              <span>
                <span className="font-semibold">Sign in to play over the internet.</span> The relay checks your Corvalunde
                account before opening a room. Same network play works without an account.
              </span>
            </div>
          )}
          {internet && (
            <Field label="Players">
              <Segmented<'two' | 'pod'>
                label="Players"
                value={p.pod ? 'pod' : 'two'}
                onChange={(v) => p.onPod(v === 'pod')}
                options={[
                  { value: 'two', label: 'Two players' },
                  { value: 'pod', label: 'Pod (up to 4)' },
                ]}
              />
            </Field>
          )}
          <Field label="Format">
            <Segmented<PlayFormat>
              label="Format"
              value={p.format}
              onChange={p.onFormat}
              options={PLAY_FORMATS.map((f) => ({ value: f.key, label: f.label }))}
            />
          </Field>
          <p className="text-xs leading-relaxed text-surface-muted">
            Play with your physical cards — turn on the camera once connected and cards you show are recognized onto
            the shared board. Both players should pick the same format.
          </p>
        </section>
        <div className="flex flex-col gap-4">
          <section className="panel p-5">
            <h3 className="flex items-center gap-2 font-display text-base font-semibold">
              <Users size={17} className="text-prism" /> Host a game
            </h3>
            <p className="mt-1.5 text-sm leading-relaxed text-surface-muted">
              {internet
                ? 'Start a table and share the room code with anyone, anywhere — no setup needed.'
                : 'Start a table and share the room code with the other player. They need to be on the same network (same Wi-Fi or router).'}
            </p>
            <button type="button" className="btn-primary mt-4 w-full" disabled={p.busy} onClick={p.onHost}>
              Host game
            </button>
          </section>
          <section className="panel p-5">
            <h3 className="font-display text-base font-semibold">Join a game</h3>
            <p className="mt-1.5 text-sm text-surface-muted">Enter the room code the host gave you.</p>
            <div className="mt-4 flex gap-2">
              <input
                className="input font-mono uppercase tracking-[0.12em]"
                aria-label="Room code"
                placeholder={internet ? 'ABCDE' : 'ABCDE-FGHJK'}
                value={p.code}
                onChange={(e) => p.onCode(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === 'Enter') p.onJoin();
                }}
              />
              <button type="button" className="btn-ghost shrink-0" disabled={p.busy} onClick={p.onJoin}>
                Join game
              </button>
            </div>
          </section>
        </div>
      </div>
    </div>
  );
}
