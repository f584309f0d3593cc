// The camera view of a pod: every player sends their camera to every other
// player over a connection of its own, and each seat's tile shows that video
// with the seat's public board. Signalling goes through the host, addressed
// to a seat (netplay_signal with `to`, netplay://table-signal back).

import { useCallback, useEffect, useRef, useState } from 'react';
import { netplaySignal } from '../host/commands';
import { onHostEvent } from '../host/plugins';
import type { PublicBoard, SeatInfo } from '../host/types';
import { CameraLink, loadIceServers, parseSignal, stunUrl, iceServers as stunOnly, type SignalMessage } from './cameraLink';
import { offersTo, peerSeats, podVideoQuality, readTableSignal, seatedList } from './podMesh';

function SeatVideo(props: { stream: MediaStream | null; muted: boolean; empty: string; testId: string }) {
  const ref = useRef<HTMLVideoElement | null>(null);
  useEffect(() => {
    if (ref.current && ref.current.srcObject !== props.stream) ref.current.srcObject = props.stream;
  }, [props.stream]);
  return (
    <div className="relative aspect-video overflow-hidden rounded-lg border border-surface-border bg-black">
      <video
        ref={ref}
        data-testid={props.testId}
        autoPlay
        playsInline
        muted={props.muted}
        className="h-full w-full object-contain"
        style={{ display: props.stream ? 'block' : 'none' }}
      />
      {!props.stream && (
        <div className="absolute inset-0 flex items-center justify-center px-3 text-center text-sm text-surface-muted">{props.empty}</div>
      )}
    </div>
  );
}

function SeatTile(props: { name: string; board: PublicBoard | null; stream: MediaStream | null; own: boolean; seat: number }) {
  const { board } = props;
  const cards = board?.battlefield ?? [];
  return (
    <section className="panel flex min-w-0 flex-col gap-2 p-3" aria-label={props.name} data-seat={props.seat}>
      <div className="flex items-baseline justify-between gap-2">
        <h4 className="truncate font-semibold">{props.name}</h4>
        {board && (
          <span className="shrink-0 text-xs text-surface-muted">
            {board.life} life · {board.hand_count} in hand
          </span>
        )}
      </div>
      <SeatVideo
        stream={props.stream}
        muted={props.own}
        empty={props.own ? 'Your camera is off' : 'Waiting for their camera…'}
        testId={props.own ? 'seat-video-own' : `seat-video-${props.seat}`}
      />
      <div className="text-xs font-semibold uppercase tracking-[0.1em] text-surface-muted">
        Battlefield{board ? ` (${cards.length})` : ''}
      </div>
      {cards.length === 0 ? (
        <p className="text-sm text-surface-muted">No cards yet.</p>
      ) : (
        <ul className="flex flex-wrap gap-x-3 gap-y-1 text-sm">
          {cards.map((c, i) => (
            <li key={`${c.id}-${i}`}>
              {c.face_down ? 'Face-down card' : c.name}
              {c.tapped ? ' ↻' : ''}
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

export function TableSeats(props: {
  seat: number;
  tableSeats: number;
  seats: SeatInfo[];
  ownBoard: PublicBoard | null;
  player: string | null;
}) {
  const { seat, seats } = props;
  const servers = useRef<RTCIceServer[]>(stunOnly(stunUrl(), { url: null, username: null, credential: null }));
  const links = useRef(new Map<number, CameraLink>());
  const streamRef = useRef<MediaStream | null>(null);
  const [stream, setStream] = useState<MediaStream | null>(null);
  const [remote, setRemote] = useState<Record<number, MediaStream | null>>({});
  const [error, setError] = useState<string | null>(null);

  // The TURN settings count here as in the two-player link.
  useEffect(() => {
    let live = true;
    loadIceServers().then((s) => {
      if (live) servers.current = s;
    });
    return () => {
      live = false;
    };
  }, []);

  const linkTo = useCallback(
    (peer: number): CameraLink | null => {
      let link = links.current.get(peer);
      // A web view without WebRTC still shows every seat's board.
      if (!link && typeof RTCPeerConnection === 'undefined') return null;
      if (!link) {
        const send = (m: SignalMessage) => {
          netplaySignal(JSON.stringify(m), peer).catch(() => {});
        };
        link = new CameraLink(servers.current, offersTo(seat, peer), {
          send,
          onRemoteStream: (s) => setRemote((r) => ({ ...r, [peer]: s })),
          onState: () => {},
        });
        links.current.set(peer, link);
        if (streamRef.current) link.setStream(streamRef.current);
      }
      return link;
    },
    [seat],
  );

  // One connection per other seat: new seats get one, seats that left lose theirs.
  const peers = peerSeats(seat, seats);
  const peerKey = peers.join(',');
  useEffect(() => {
    const wanted = new Set(peerKey ? peerKey.split(',').map(Number) : []);
    for (const p of wanted) linkTo(p);
    for (const [p, link] of links.current) {
      if (wanted.has(p)) continue;
      link.close();
      links.current.delete(p);
      setRemote((r) => {
        const { [p]: _gone, ...rest } = r;
        return rest;
      });
    }
  }, [peerKey, linkTo]);

  useEffect(() => {
    let live = true;
    let off: (() => void) | undefined;
    onHostEvent('netplay://table-signal', (e) => {
      const signal = readTableSignal(e.payload);
      if (!signal) return;
      const m = parseSignal(signal.text);
      if (m) void linkTo(signal.from)?.receive(m);
    }).then(
      (unlisten) => {
        if (live) off = unlisten;
        else unlisten();
      },
      () => {},
    );
    return () => {
      live = false;
      off?.();
    };
  }, [linkTo]);

  useEffect(
    () => () => {
      streamRef.current?.getTracks().forEach((t) => t.stop());
      for (const link of links.current.values()) link.close();
      links.current.clear();
    },
    [],
  );

  const seated = seatedList(seat, seats);

  const start = async () => {
    setError(null);
    try {
      const q = podVideoQuality(seated.length);
      const s = await navigator.mediaDevices.getUserMedia({
        video: { width: { ideal: q.width }, height: { ideal: q.height }, frameRate: { ideal: q.frameRate } },
        audio: false,
      });
      streamRef.current = s;
      setStream(s);
      for (const link of links.current.values()) link.setStream(s);
    } catch {
      setError('Could not open the camera. Check it is not in use by another app.');
    }
  };
  const stop = () => {
    streamRef.current?.getTracks().forEach((t) => t.stop());
    streamRef.current = null;
    setStream(null);
  };

  const tiles = [
    { seat, name: `${props.player || 'You'} · you`, board: props.ownBoard, own: true },
    ...seats.filter((s) => s.seat !== seat).map((s) => ({ seat: s.seat, name: s.name || `Seat ${s.seat + 1}`, board: s.board, own: false })),
  ].sort((a, b) => a.seat - b.seat);

  return (
    <section className="mb-4 flex flex-col gap-3" aria-label="Table cameras">
      <div className="flex items-center gap-3">
        <h3 className="font-display text-base font-semibold">
          Table · {seated.length} of {props.tableSeats} seated
        </h3>
        <button type="button" className={`ml-auto ${stream ? 'btn-ghost' : 'btn-primary'}`} onClick={stream ? stop : () => void start()}>
          {stream ? 'Stop camera' : 'Start camera'}
        </button>
      </div>
      {error && (
        <p role="alert" className="text-sm text-red-300">
          {error}
        </p>
      )}
      <div className="grid grid-cols-1 gap-3 sm:grid-cols-2">
        {tiles.map((t) => (
          <SeatTile key={t.seat} seat={t.seat} name={t.name} board={t.board} own={t.own} stream={t.own ? stream : (remote[t.seat] ?? null)} />
        ))}
      </div>
      <p className="text-xs leading-relaxed text-surface-muted">
        Video is peer-to-peer — each player sends their camera to every other player directly, so it never passes
        through our relay. Only the public board below each camera is shared; hands and libraries stay on their owner's
        machine.
      </p>
    </section>
  );
}
