// Shown in place of every page while the active game has no cards: it
// downloads the game's card data with live progress, or goes back to a game
// that is already set up.

import { useEffect, useState } from 'react';
import { Download } from 'lucide-react';
import { errorText } from '../host/bridge';
import { listSupportedGames, setActiveGame, syncGame, syncScryfall } from '../host/commands';
import type { GameInfo } from '../host/types';
import { applyActiveGame, GameIcon, gameAccentHex } from '../lib/games';
import { ProgressBlock, useSyncProgress } from './progress';

export interface SetupScreenProps {
  game: string;
  gameLabel: string;
  onComplete: () => unknown;
}

const DATASETS = [
  { key: 'default_cards', label: 'Default cards — every English printing (largest, most complete)' },
  { key: 'oracle_cards', label: 'Oracle cards — one per unique card (smaller, faster)' },
];

export default function SetupScreen({ game, gameLabel, onComplete }: SetupScreenProps) {
  const [busy, setBusy] = useState(false);
  const [progress, setProgress] = useSyncProgress();
  const [error, setError] = useState('');
  const [dataset, setDataset] = useState('default_cards');
  const [others, setOthers] = useState<GameInfo[]>([]);
  const isMtg = game === 'mtg';

  useEffect(() => {
    listSupportedGames().then(
      (games) => setOthers(games.filter((g) => !g.active && g.card_count > 0)),
      () => setOthers([]),
    );
  }, []);

  const sync = async () => {
    setBusy(true);
    setError('');
    setProgress(null);
    try {
      await (isMtg ? syncScryfall(dataset) : syncGame(game));
      await onComplete();
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  };

  const goBack = (other: GameInfo) => {
    setActiveGame(other.id).then(
      () => {
        applyActiveGame(other.id);
        window.location.reload();
      },
      (err) => setError(errorText(err)),
    );
  };

  return (
    <div className="flex min-h-0 flex-1 items-center justify-center overflow-y-auto p-6">
      <div className="panel tq-pop w-full max-w-xl p-8 sm:p-10">
        <div className="flex items-center gap-3">
          <div className="flex h-12 w-12 items-center justify-center rounded-xl border border-surface-border bg-surface-panel2 text-2xl shadow-glow">
            <span className="text-holo">✦</span>
          </div>
          <span className="chip" style={{ color: gameAccentHex(game) }}>
            <GameIcon game={game} size={13} /> {gameLabel}
          </span>
        </div>
        <h1 className="mt-6 font-display text-3xl font-semibold tracking-tight">
          {isMtg ? 'Welcome to Corvalunde' : `Set up ${gameLabel}`}
        </h1>
        <p className="mt-3 text-sm leading-relaxed text-surface-muted">
          Your local {gameLabel} database is empty. Sync {gameLabel} card data to get started. This runs once and works
          fully offline afterward.
        </p>

        {isMtg && (
          <div className="mt-6">
            <label htmlFor="setup-dataset" className="mb-1.5 block text-xs font-semibold uppercase tracking-[0.12em] text-surface-muted">
              Dataset
            </label>
            <select id="setup-dataset" className="input" value={dataset} disabled={busy} onChange={(e) => setDataset(e.target.value)}>
              {DATASETS.map((d) => (
                <option key={d.key} value={d.key}>
                  {d.label}
                </option>
              ))}
            </select>
          </div>
        )}

        <div className="mt-6">
          {busy ? (
            <div className="rounded-lg border border-surface-border bg-surface-panel2/50 p-4">
              <ProgressBlock progress={progress} />
            </div>
          ) : (
            <button type="button" className="btn-primary w-full py-2.5" onClick={sync}>
              <Download size={16} /> Sync {gameLabel} database
            </button>
          )}
        </div>

        {error && (
          <div role="alert" className="selectable mt-4 rounded-lg border border-red-500/40 bg-red-500/10 px-4 py-3 text-sm text-red-200">
            {error}
          </div>
        )}

        {!busy && others.length > 0 && (
          <div className="mt-7 border-t border-surface-border/70 pt-5">
            <p className="text-sm text-surface-muted">Or go back to a game you have already set up:</p>
            <div className="mt-3 flex flex-wrap gap-2">
              {others.map((other) => (
                <button key={other.id} type="button" className="btn-ghost" onClick={() => goBack(other)}>
                  <GameIcon game={other.id} size={15} style={{ color: gameAccentHex(other.id) }} />
                  {other.label}
                  <span className="text-xs text-surface-faint">{other.card_count.toLocaleString()}</span>
                </button>
              ))}
            </div>
          </div>
        )}

        <p className="mt-8 text-2xs leading-relaxed text-surface-faint">
          {isMtg
            ? 'Card data is provided by Scryfall; Magic: The Gathering card names and images belong to Wizards of the Coast. '
            : 'Card data belongs to its respective rights holders. '}
          Downloaded on demand; nothing is bundled with the app.
        </p>
      </div>
    </div>
  );
}
