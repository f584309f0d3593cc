// A keyboard-first launcher: pages, the card sync, the theme, and any text
// sent on to the card search.

import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { useNavigate } from 'react-router';
import { CornerDownLeft, Search } from 'lucide-react';
import { errorText } from '../host/bridge';
import { getSetting, setSetting, syncGame } from '../host/commands';
import { setDarkTheme, storedActiveGame } from '../lib/games';
import { toast } from '../ui/toast';
import { paletteEntries, toggledDark, type PaletteEntry } from './palette';

async function toggleTheme(): Promise<void> {
  let stored: string | null = null;
  try {
    stored = await getSetting('dark_mode');
  } catch {
    // An unreadable setting counts as missing.
  }
  const dark = toggledDark(stored);
  setDarkTheme(dark);
  setSetting('dark_mode', dark ? 'true' : 'false').catch(() => {});
}

function syncActiveGame(): void {
  toast('Syncing card data…', 'info');
  syncGame(storedActiveGame()).then(
    () => toast('Card data updated'),
    (err) => toast(errorText(err), 'error'),
  );
}

export function CommandPalette(props: { open: boolean; onClose: () => void }) {
  const { open, onClose } = props;
  const navigate = useNavigate();
  const [query, setQuery] = useState('');
  const [selected, setSelected] = useState(0);
  const field = useRef<HTMLInputElement>(null);
  const entries = useMemo(() => paletteEntries(query), [query]);

  useEffect(() => {
    if (!open) return;
    setQuery('');
    setSelected(0);
    const frame = requestAnimationFrame(() => field.current?.focus());
    return () => cancelAnimationFrame(frame);
  }, [open]);

  useEffect(() => {
    setSelected((s) => Math.min(s, entries.length - 1));
  }, [entries.length]);

  if (!open) return null;

  const run = (entry: PaletteEntry) => {
    onClose();
    const a = entry.action;
    if (a.kind === 'go' || a.kind === 'search') navigate(a.path);
    else if (a.kind === 'sync') syncActiveGame();
    else toggleTheme();
  };

  const onKey = (e: KeyboardEvent) => {
    if (e.key === 'ArrowDown') {
      e.preventDefault();
      setSelected((s) => (s + 1) % entries.length);
    } else if (e.key === 'ArrowUp') {
      e.preventDefault();
      setSelected((s) => (s - 1 + entries.length) % entries.length);
    } else if (e.key === 'Enter') {
      e.preventDefault();
      const entry = entries[selected];
      if (entry) run(entry);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      onClose();
    }
  };

  return (
    <div className="fixed inset-0 z-[70] flex justify-center bg-black/50 px-6 pt-[14vh] backdrop-blur-sm" onMouseDown={onClose}>
      <div
        role="dialog"
        aria-label="Command palette"
        className="panel tq-pop h-fit w-full max-w-xl overflow-hidden"
        onMouseDown={(e) => e.stopPropagation()}
      >
        <div className="flex items-center gap-3 border-b border-surface-border px-4">
          <Search size={17} className="text-surface-faint" />
          <input
            ref={field}
            className="h-14 flex-1 bg-transparent text-[15px] outline-none placeholder:text-surface-faint"
            placeholder="Type a command or search…"
            value={query}
            onChange={(e) => setQuery(e.target.value)}
            onKeyDown={onKey}
            aria-label="Command"
          />
          <kbd className="chip font-mono">Esc</kbd>
        </div>
        <ul role="listbox" className="max-h-[20rem] overflow-y-auto p-1.5">
          {entries.map((entry, i) => (
            <li
              key={entry.label}
              role="option"
              aria-selected={i === selected}
              onMouseEnter={() => setSelected(i)}
              onClick={() => run(entry)}
              className={`flex cursor-pointer items-center gap-3 rounded-md px-3 py-2.5 text-sm ${
                i === selected ? 'bg-surface-hover text-surface-text' : 'text-surface-muted'
              }`}
            >
              <span className="flex-1 truncate">{entry.label}</span>
              {entry.hint && <span className="text-xs text-surface-faint">{entry.hint}</span>}
              {i === selected && <CornerDownLeft size={14} className="text-prism" />}
            </li>
          ))}
        </ul>
      </div>
    </div>
  );
}
