import { useEffect, useState, type ReactNode } from 'react';
import { Navigate, Route, Routes } from 'react-router';
import { Gamepad2, Info, TriangleAlert } from 'lucide-react';
import { errorText, inShell } from './host/bridge';
import { getActiveGame, getSetting } from './host/commands';
import { appVersion } from './host/plugins';
import { applyActiveGame, isDarkSetting, setDarkTheme, storedActiveGame } from './lib/theme';

// Decided once at load: the bridge script runs before the bundle or not at all.
const IN_SHELL = inShell();

export default function App() {
  if (!IN_SHELL) return <NotInShell />;
  return (
    <Routes>
      <Route path="/" element={<HostOverview />} />
      <Route path="*" element={<Navigate to="/" replace />} />
    </Routes>
  );
}

function NotInShell() {
  return (
    <div className="flex h-full items-center justify-center p-6">
      <div className="panel max-w-md p-8 text-center">
        <div className="text-holo font-display text-4xl leading-none">✦</div>
        <h1 className="mt-4 font-display text-2xl font-semibold">Corvalunde</h1>
        <p className="mt-3 text-sm text-surface-muted">
          Not running inside Corvalunde. This is a desktop application: start it through the
          Corvalunde program rather than opening the web build directly.
        </p>
      </div>
    </div>
  );
}

interface Loaded<T> {
  value?: T;
  error?: string;
}

function HostOverview() {
  const [version, setVersion] = useState<Loaded<string>>({});
  const [activeGame, setActiveGame] = useState<Loaded<string | null>>({});

  useEffect(() => {
    let live = true;
    // Theme and game marks fail quietly and keep their defaults.
    applyActiveGame(storedActiveGame());
    getSetting('dark_mode').then((v) => setDarkTheme(isDarkSetting(v)), () => {});
    getActiveGame().then((g) => applyActiveGame(g), () => {});

    appVersion().then(
      (value) => live && setVersion({ value }),
      (e) => live && setVersion({ error: errorText(e) }),
    );
    getSetting('active_game').then(
      (value) => live && setActiveGame({ value }),
      (e) => live && setActiveGame({ error: errorText(e) }),
    );
    return () => {
      live = false;
    };
  }, []);

  return (
    <div className="flex h-full items-center justify-center p-6">
      <div className="panel tq-pop w-full max-w-md p-8">
        <h1 className="text-holo font-display text-3xl font-semibold">Corvalunde</h1>
        <dl className="mt-6 space-y-3 text-sm">
          <Row icon={<Info size={16} />} label="Version" item={version} show={(v) => v} />
          <Row
            icon={<Gamepad2 size={16} />}
            label="Active game"
            item={activeGame}
            show={(v) => v ?? 'not set (mtg)'}
          />
        </dl>
      </div>
    </div>
  );
}

function Row<T>(props: { icon: ReactNode; label: string; item: Loaded<T>; show: (v: T) => string }) {
  const { icon, label, item, show } = props;
  let content: ReactNode;
  if (item.error !== undefined) {
    content = (
      <span className="inline-flex items-center gap-1 text-red-300">
        <TriangleAlert size={14} /> {item.error}
      </span>
    );
  } else if (item.value !== undefined) {
    content = <span className="selectable font-mono">{show(item.value)}</span>;
  } else {
    content = <span className="text-surface-faint">…</span>;
  }
  return (
    <div className="table-row flex items-center justify-between gap-4 py-2">
      <dt className="inline-flex items-center gap-2 text-surface-muted">
        {icon}
        {label}
      </dt>
      <dd>{content}</dd>
    </div>
  );
}
