// Everything the user configures: card databases and their jobs, automatic
// sync, cloud sync, the image cache, updates, backups, theme and price source, remote
// play servers and preview features.

import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { useNavigate } from 'react-router';
import { Check, DatabaseBackup, FolderOpen, RefreshCw, Trash2, Upload } from 'lucide-react';
import { errorText } from '../host/bridge';
import {
  clearCache,
  exportBackup,
  getPaths,
  getSetting,
  importBackup,
  listSupportedGames,
  netplayDefaultRelay,
  refreshPrices,
  setCacheLocation,
  setSetting,
  syncGame,
} from '../host/commands';
import { appVersion, openDialog, saveDialog } from '../host/plugins';
import type { AppPaths, GameInfo } from '../host/types';
import { isMobileUi } from '../frame/layout';
import { checkForUpdates } from '../frame/updates';
import { formatBackupSize, formatCount, getCurrency, rememberCurrency, setCurrency } from '../lib/formatting';
import { GameIcon, gameAccentHex, isDarkSetting, setDarkTheme } from '../lib/games';
import { Badge, Disclaimer, ErrorBanner, PageBody, PageHeader, Panel } from '../ui/kit';
import { confirmDialog, toast } from '../ui/toast';
import { ProgressBlock, useSyncProgress } from './progress';
import { CloudSyncBlock } from './settings/CloudSync';
import { PriceCoveragePanel } from './prices/PriceCoveragePanel';

export type SettingsSections = 'all' | 'general' | 'databases';

export const NOTICE_MS = 3000;

const BACKUP_FILTERS = [{ name: 'SQLite DB', extensions: ['db'] }];

const PRICE_TOOLTIP_MTG =
  'Fill missing Magic prices from TCGplayer market data. Existing Scryfall prices are left untouched.';
const PRICED_GAMES = new Set(['mtg', 'lorcana', 'pokemon', 'yugioh']);

interface Values {
  darkMode: boolean;
  autoSync: boolean;
  currency: string;
  relayUrl: string;
  turnUrl: string;
  turnUsername: string;
  turnCredential: string;
}

const DEFAULTS: Values = {
  darkMode: true,
  autoSync: false,
  currency: 'usd',
  relayUrl: '',
  turnUrl: '',
  turnUsername: '',
  turnCredential: '',
};

function Switch(props: { on: boolean; label: string; onToggle: () => void }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={props.on}
      aria-label={props.label}
      className={`switch ${props.on ? 'switch-on' : ''}`}
      onClick={props.onToggle}
    >
      <span className="switch-knob" />
    </button>
  );
}

function PathRow(props: { label: string; value?: string }) {
  return (
    <div className="table-row flex items-center justify-between gap-6 py-2.5 text-sm last:border-b-0">
      <span className="shrink-0 text-surface-muted">{props.label}</span>
      <span className="selectable min-w-0 truncate font-mono text-xs" title={props.value}>
        {props.value || '—'}
      </span>
    </div>
  );
}

function Setting(props: { title: ReactNode; text: ReactNode; control: ReactNode }) {
  return (
    <div className="flex items-center justify-between gap-6">
      <div>
        <div className="text-sm font-medium">{props.title}</div>
        <div className="mt-0.5 text-xs leading-relaxed text-surface-muted">{props.text}</div>
      </div>
      <div className="shrink-0">{props.control}</div>
    </div>
  );
}

export interface SettingsPageProps {
  onDbChange?: () => unknown;
  sections?: SettingsSections;
}

export default function SettingsPage({ onDbChange, sections = 'all' }: SettingsPageProps) {
  const navigate = useNavigate();
  const mobile = isMobileUi();
  const [paths, setPaths] = useState<AppPaths | null>(null);
  const [version, setVersion] = useState('');
  const [games, setGames] = useState<GameInfo[] | null>(null);
  const [gamesFailed, setGamesFailed] = useState(false);
  const [syncing, setSyncing] = useState<string | null>(null);
  const [pricing, setPricing] = useState<string | null>(null);
  // Bumped after each price refresh, so the coverage figures load again.
  const [pricesRun, setPricesRun] = useState(0);
  const [progress, setProgress] = useSyncProgress();
  const [notice, setNotice] = useState('');
  const [error, setError] = useState('');
  // The remembered currency, not the default: the page reloads right after a change of it, and the choice must not
  // flash back to dollars until the host answers.
  const [values, setValues] = useState<Values>(() => ({ ...DEFAULTS, currency: getCurrency() }));
  const [defaultRelay, setDefaultRelay] = useState('');
  const [advanced, setAdvanced] = useState(false);
  const [checking, setChecking] = useState(false);
  const noticeTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  const showNotice = useCallback((text: string) => {
    setNotice(text);
    // A newer notice gets its own full time; the earlier one's timer must not clear it.
    clearTimeout(noticeTimer.current);
    noticeTimer.current = setTimeout(() => setNotice(''), NOTICE_MS);
  }, []);

  const loadGames = useCallback(() => {
    listSupportedGames().then(
      (list) => {
        setGames(list);
        setGamesFailed(false);
      },
      () => setGamesFailed(true),
    );
  }, []);

  useEffect(() => {
    appVersion().then(setVersion, () => {});
    getPaths().then(setPaths, (err) => setError(errorText(err)));
    const read = <K extends keyof Values>(key: string, field: K, parse: (v: string | null) => Values[K]) =>
      getSetting(key).then(
        (v) => setValues((old) => ({ ...old, [field]: parse(v) })),
        () => {},
      );
    read('dark_mode', 'darkMode', isDarkSetting);
    read('auto_sync', 'autoSync', (v) => v === 'true');
    read('currency', 'currency', (v) => v || 'usd');
    read('relay_url', 'relayUrl', (v) => v ?? '');
    read('turn_url', 'turnUrl', (v) => v ?? '');
    read('turn_username', 'turnUsername', (v) => v ?? '');
    read('turn_credential', 'turnCredential', (v) => v ?? '');
    Promise.all([getSetting('relay_url'), getSetting('turn_url')]).then(
      ([relay, turn]) => setAdvanced(!!relay?.trim() || !!turn?.trim()),
      () => {},
    );
    netplayDefaultRelay().then(setDefaultRelay, () => {});
    loadGames();
    return () => clearTimeout(noticeTimer.current);
  }, [loadGames]);

  const busy = syncing !== null || pricing !== null;

  const runSync = async (game: GameInfo) => {
    setSyncing(game.id);
    setProgress(null);
    setError('');
    try {
      const result = await syncGame(game.id);
      showNotice(`Synced ${formatCount(result.printings_upserted)} cards.`);
      loadGames();
      onDbChange?.();
    } catch (err) {
      setError(errorText(err));
    } finally {
      setSyncing(null);
    }
  };

  const runPrices = async (game: GameInfo) => {
    setPricing(game.id);
    setProgress(null);
    setError('');
    try {
      const r = await refreshPrices(game.id);
      showNotice(
        `Priced ${formatCount(r.cards_priced)} of ${formatCount(r.cards_total)} ${game.label} cards (${r.sets_matched}/${r.sets_total} sets matched).`,
      );
      onDbChange?.();
    } catch (err) {
      setError(errorText(err));
    } finally {
      setPricing(null);
      setPricesRun((n) => n + 1);
    }
  };

  const toggleAutoSync = () => {
    const on = !values.autoSync;
    setSetting('auto_sync', on ? 'true' : 'false').then(
      () => {
        setValues((v) => ({ ...v, autoSync: on }));
        showNotice(on ? 'Auto-sync enabled.' : 'Auto-sync disabled.');
      },
      (err) => toast(errorText(err), 'error'),
    );
  };

  const chooseCache = async () => {
    try {
      const folder = await openDialog({ directory: true, multiple: false });
      if (!folder) return;
      await setCacheLocation(folder);
      setPaths(await getPaths());
      showNotice('Cache location updated.');
    } catch (err) {
      toast(errorText(err), 'error');
    }
  };

  const emptyCache = async () => {
    try {
      const n = await clearCache();
      showNotice(`Cleared ${n} cached file(s).`);
    } catch (err) {
      toast(errorText(err), 'error');
    }
  };

  const runUpdateCheck = async () => {
    setChecking(true);
    try {
      await checkForUpdates({ silent: false });
    } finally {
      setChecking(false);
    }
  };

  const exportDb = async () => {
    try {
      const dest = await saveDialog({ defaultPath: 'corvalunde-backup.db', filters: BACKUP_FILTERS });
      if (!dest) return;
      const bytes = await exportBackup(dest);
      showNotice(`Backup exported (${formatBackupSize(bytes)}).`);
    } catch (err) {
      toast(errorText(err), 'error');
    }
  };

  const importDb = async () => {
    let src: string | null;
    try {
      src = await openDialog({ multiple: false, filters: BACKUP_FILTERS });
    } catch (err) {
      toast(errorText(err), 'error');
      return;
    }
    if (!src) return;
    const yes = await confirmDialog({
      title: 'Restore from backup?',
      body:
        "Your current database will be replaced by the backup's contents — collection, decks and wishlist, and also the card catalogue and prices as they were when the backup was taken. Anything added since will be gone, and the catalogue will need re-syncing to be current.",
      confirmLabel: 'Restore',
      danger: true,
    });
    if (!yes) return;
    setError('');
    try {
      await importBackup(src);
      showNotice('Backup restored.');
      loadGames();
      onDbChange?.();
    } catch (err) {
      setError(errorText(err));
    }
  };

  const toggleDark = () => {
    const dark = !values.darkMode;
    setDarkTheme(dark);
    setValues((v) => ({ ...v, darkMode: dark }));
    // The theme changes at once; a refused save puts it back, so the switch never shows what was not kept.
    setSetting('dark_mode', dark ? 'true' : 'false').catch((err) => {
      setDarkTheme(!dark);
      setValues((v) => ({ ...v, darkMode: !dark }));
      toast(errorText(err), 'error');
    });
  };

  const chooseCurrency = async (currency: string) => {
    try {
      await setSetting('currency', currency);
    } catch (err) {
      toast(errorText(err), 'error');
      return;
    }
    setCurrency(currency);
    rememberCurrency(currency);
    window.location.reload();
  };

  const saveRemotePlay = async () => {
    try {
      await Promise.all([
        setSetting('relay_url', values.relayUrl.trim()),
        setSetting('turn_url', values.turnUrl.trim()),
        setSetting('turn_username', values.turnUsername.trim()),
        setSetting('turn_credential', values.turnCredential.trim()),
      ]);
      showNotice('Remote-play settings saved.');
    } catch (err) {
      toast(errorText(err), 'error');
    }
  };

  const edit = (field: keyof Values) => (e: { target: { value: string } }) =>
    setValues((v) => ({ ...v, [field]: e.target.value }));

  const databases = (
    <Panel title={sections === 'all' ? 'Card Databases' : undefined}>
      <p className="text-sm text-surface-muted">
        Download card data for each game you play. Everything runs fully offline afterward.
      </p>
      <div className="mt-4 divide-y divide-surface-border/60 rounded-lg border border-surface-border/70" data-testid="game-rows">
        {games === null && (
          <div className="px-4 py-3 text-sm text-surface-faint">{gamesFailed ? '—' : 'Loading…'}</div>
        )}
        {games?.map((game) => {
          const running = syncing === game.id || pricing === game.id;
          const synced = game.card_count > 0;
          return (
            // On a narrow window the buttons wrap under the name rather than run over it.
            <div key={game.id} className="flex flex-wrap items-center gap-x-4 gap-y-2 px-4 py-3" data-game-row={game.id}>
              <span
                className="flex h-9 w-9 shrink-0 items-center justify-center rounded-lg bg-surface-panel2"
                style={{ color: gameAccentHex(game.id) }}
              >
                <GameIcon game={game.id} size={18} />
              </span>
              <div className="min-w-[8rem] flex-1">
                <div className="text-sm font-medium">{game.label}</div>
                <div className="text-xs text-surface-muted">
                  {synced ? `${formatCount(game.card_count)} cards synced` : 'Not synced yet'}
                </div>
              </div>
              {running ? (
                <div className="ml-auto w-full sm:w-64">
                  <ProgressBlock progress={progress} compact={pricing !== game.id} countOnly />
                </div>
              ) : (
                <div className="ml-auto flex shrink-0 gap-2">
                  {PRICED_GAMES.has(game.id) && synced && (
                    <button
                      type="button"
                      className="btn-ghost px-3 py-1.5 text-xs"
                      disabled={busy}
                      title={game.id === 'mtg' ? PRICE_TOOLTIP_MTG : `Fetch ${game.label} prices from tcgcsv (TCGplayer market data)`}
                      onClick={() => runPrices(game)}
                    >
                      Prices
                    </button>
                  )}
                  <button
                    type="button"
                    className="btn-ghost px-3 py-1.5 text-xs"
                    disabled={busy || !game.syncable}
                    onClick={() => runSync(game)}
                  >
                    <RefreshCw size={13} /> {synced ? 'Update' : 'Sync'}
                  </button>
                </div>
              )}
            </div>
          );
        })}
      </div>
      <div className="mt-6 border-t border-surface-border/60 pt-5">
        <h3 className="text-sm font-semibold">Price coverage</h3>
        <p className="mt-1 text-xs leading-relaxed text-surface-muted">
          Solid bar: the printing's own price. Faded: estimated from another printing of the same card. Use{' '}
          <em className="not-italic font-semibold text-surface-text">Prices</em> above to fetch TCGplayer data and turn
          estimates into real ones.
        </p>
        <PriceCoveragePanel key={pricesRun} />
      </div>
      <div className="mt-6 border-t border-surface-border/60 pt-5">
        <Setting
          title="Auto-sync on launch"
          text="Sync automatically when the card data is more than a day old. Also builds your price-history charts over time."
          control={<Switch on={values.autoSync} label="Auto-sync on launch" onToggle={toggleAutoSync} />}
        />
      </div>
    </Panel>
  );

  const general = (
    <>
      <div className="grid gap-5 lg:grid-cols-2">
        <Panel title="Cache & Storage">
          <PathRow label="Data directory" value={paths?.data_dir} />
          <PathRow label="Database file" value={paths?.db_path} />
          <PathRow label="Image cache" value={paths?.cache_dir} />
          <div className="mt-4 flex flex-wrap gap-2">
            <button type="button" className="btn-ghost" onClick={chooseCache}>
              <FolderOpen size={15} /> Choose cache location
            </button>
            <button type="button" className="btn-ghost" onClick={emptyCache}>
              <Trash2 size={15} /> Clear cache
            </button>
          </div>
        </Panel>

        <Panel title="About & Updates">
          <div className="font-display text-lg font-semibold">Corvalunde</div>
          <div className="text-sm text-surface-muted">Version {version || '…'}</div>
          <button type="button" className="btn-ghost mt-4" disabled={checking} onClick={runUpdateCheck}>
            <RefreshCw size={15} className={checking ? 'animate-spin' : ''} /> {checking ? 'Checking…' : 'Check for updates'}
          </button>
          <div className="mt-4">
            <Disclaimer muted />
          </div>
        </Panel>
      </div>

      <Panel title="Backup & Restore">
        <p className="text-sm text-surface-muted">Export a full copy of your database, or restore from a previous backup.</p>
        <p className="mt-2 text-xs leading-relaxed text-surface-muted">
          A backup is the <em className="font-semibold not-italic text-surface-text">entire</em> database, card catalogue
          included — so it is large, usually a few hundred megabytes, and nearly all of that is card data you could
          re-download for free. Restoring one puts that older catalogue back too. For your collection specifically, cloud
          sync is the lighter option: it carries only your own data and keeps it current.
        </p>
        {mobile ? (
          <p className="mt-3 text-xs leading-relaxed text-surface-muted">
            Whole-database backup and restore are desktop-only. On this device the app still writes an automatic copy
            before any schema upgrade, and your collection can be exported as CSV from the Collection screen — that is
            the part you could not re-download.
          </p>
        ) : (
          <div className="mt-4 flex flex-wrap gap-2">
            <button type="button" className="btn-primary" onClick={exportDb}>
              <DatabaseBackup size={15} /> Export database backup
            </button>
            <button type="button" className="btn-ghost" onClick={importDb}>
              <Upload size={15} /> Import backup
            </button>
          </div>
        )}
      </Panel>

      <div className="grid gap-5 lg:grid-cols-2">
        <Panel title="Appearance">
          <Setting
            title="Dark mode"
            text="Corvalunde is optimised for its dark command-center theme."
            control={<Switch on={values.darkMode} label="Dark mode" onToggle={toggleDark} />}
          />
          <div className="mt-5 border-t border-surface-border/60 pt-5">
            <label htmlFor="price-source" className="text-sm font-medium">
              Price source
            </label>
            <p className="mt-0.5 text-xs text-surface-muted">Which market's prices to show everywhere (via Scryfall data).</p>
            <select
              id="price-source"
              className="input mt-2"
              value={values.currency}
              onChange={(e) => chooseCurrency(e.target.value)}
            >
              <option value="usd">TCGplayer (USD $)</option>
              <option value="eur">Cardmarket (EUR €)</option>
              <option value="tix">MTGO (Tix)</option>
            </select>
          </div>
        </Panel>

        <Panel title="Remote play (internet)">
          {mobile ? (
            <p className="text-xs leading-relaxed text-surface-muted">
              Playing a game is desktop-only — it needs the camera panels and the battlefield, which do not fit here.
              Invitations do reach this device: when a friend invites you, a prompt appears wherever you are in the app,
              and accepting holds the game open for you to join from the desktop.
            </p>
          ) : (
            <>
              <p className="flex gap-2 text-sm leading-relaxed text-surface-muted">
                <Check size={16} className="mt-0.5 shrink-0 text-emerald-400" />
                <span>
                  Internet play works out of the box — a relay is built in. Sign in, then go to{' '}
                  <span className="font-medium text-prism">Play → Remote play → Internet</span> and host or join by code.
                  No setup needed here. Same-network play needs no account.
                </span>
              </p>
              <button
                type="button"
                className="mt-3 text-xs font-medium text-surface-muted hover:text-surface-text"
                onClick={() => setAdvanced(!advanced)}
                aria-expanded={advanced}
              >
                {advanced ? '▾ Advanced' : '▸ Advanced'}
              </button>
              {advanced && (
                <div className="mt-3 space-y-4">
                  <div>
                    <label htmlFor="relay-url" className="text-xs font-medium">
                      Custom relay server URL (optional)
                    </label>
                    <input
                      id="relay-url"
                      className="input mt-1 font-mono"
                      placeholder={defaultRelay || 'wss://relay.example.org/relay'}
                      value={values.relayUrl}
                      onChange={edit('relayUrl')}
                    />
                    <p className="mt-1 text-2xs text-surface-faint">
                      Leave blank to use the built-in relay{defaultRelay ? ` (${defaultRelay})` : ''}. Set this only to run
                      your own.
                    </p>
                  </div>
                  <div>
                    <div className="text-xs font-medium">TURN server (optional)</div>
                    <p className="mt-0.5 text-2xs text-surface-faint">
                      Only needed if the camera video won't connect on strict networks. Gameplay works without it.
                    </p>
                    <div className="mt-2 grid gap-2">
                      <input
                        className="input font-mono"
                        placeholder="turn:turn.example.org:3478"
                        value={values.turnUrl}
                        onChange={edit('turnUrl')}
                        aria-label="TURN server URL"
                      />
                      <div className="grid grid-cols-2 gap-2">
                        <input className="input" placeholder="username" value={values.turnUsername} onChange={edit('turnUsername')} aria-label="TURN username" />
                        <input
                          className="input"
                          type="password"
                          placeholder="credential"
                          value={values.turnCredential}
                          onChange={edit('turnCredential')}
                          aria-label="TURN credential"
                        />
                      </div>
                    </div>
                  </div>
                  <button type="button" className="btn-ghost" onClick={saveRemotePlay}>
                    Save remote-play settings
                  </button>
                </div>
              )}
            </>
          )}
        </Panel>
      </div>

      <Panel title="Preview features">
        <p className="text-xs text-surface-muted">
          Unfinished experiments. They work, but they aren't part of the app proper yet — so they don't take a spot in the
          sidebar.
        </p>
        <div className="mt-4 flex items-center justify-between gap-4 rounded-lg border border-surface-border/70 bg-surface-panel2/40 px-4 py-3">
          <div>
            <div className="flex items-center gap-2 text-sm font-medium">
              Marketplace <Badge tone="warn">Simulation</Badge>
            </div>
            <p className="mt-0.5 text-xs text-surface-muted">
              Buy and sell cards against a local mock storefront. Nothing leaves this machine and no real payments are
              processed.
            </p>
          </div>
          <button type="button" className="btn-ghost shrink-0" onClick={() => navigate('/marketplace')}>
            Open
          </button>
        </div>
      </Panel>
    </>
  );

  const body = (
    <div className="mx-auto flex w-full max-w-5xl flex-col gap-5">
      {notice && (
        <div role="status" className="panel flex items-center gap-2 border-emerald-500/40 bg-emerald-500/10 px-4 py-3 text-sm text-emerald-200">
          <Check size={16} className="shrink-0" />
          <span>{notice}</span>
        </div>
      )}
      <ErrorBanner error={error || undefined} />
      {sections !== 'general' && databases}
      {sections !== 'general' && <CloudSyncBlock />}
      {sections !== 'databases' && general}
    </div>
  );

  if (sections !== 'all') return body;
  return (
    <div className="flex h-full flex-col">
      <PageHeader title="Settings" subtitle="Card data, storage, backups and how Corvalunde looks" />
      <PageBody>{body}</PageBody>
    </div>
  );
}
