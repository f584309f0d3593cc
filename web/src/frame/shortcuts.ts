// The root's keyboard shortcuts, decided apart from the window they listen on.

import { SHORTCUT_TARGETS } from '../routes';

export type Shortcut = { kind: 'palette' } | { kind: 'search' } | { kind: 'go'; path: string };

function inField(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  const tag = target.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || target.isContentEditable;
}

/** What a key press asks for, or null when it is not a shortcut. */
export function shortcutFor(
  e: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey' | 'target'>,
): Shortcut | null {
  if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'k') return { kind: 'palette' };
  if (e.ctrlKey && !e.shiftKey && !e.altKey && /^[1-9]$/.test(e.key)) {
    return { kind: 'go', path: SHORTCUT_TARGETS[Number(e.key) - 1] };
  }
  if (e.key === '/' && !e.ctrlKey && !e.metaKey && !e.altKey && !inField(e.target)) return { kind: 'search' };
  return null;
}

export type PhoneShortcut = { kind: 'search' } | { kind: 'go'; path: string } | { kind: 'sheet'; sheet: 'friends' | 'settings' };

// Where each desktop place lives in the phone layout. The dashboard's place is
// the phone's start page; prices and the palette have no phone counterpart.
const PHONE_PLACES: Readonly<Record<string, PhoneShortcut>> = {
  '/': { kind: 'go', path: '/m/scan' },
  '/cards': { kind: 'search' },
  '/decks': { kind: 'go', path: '/m/decks' },
  '/collection': { kind: 'go', path: '/m/collection' },
  '/wishlist': { kind: 'go', path: '/m/wishlist' },
  '/play': { kind: 'go', path: '/m/life' },
  '/friends': { kind: 'sheet', sheet: 'friends' },
  '/settings': { kind: 'sheet', sheet: 'settings' },
};

/** The same keys in the phone layout, sent to the phone's own pages and sheets. */
export function phoneShortcutFor(e: Parameters<typeof shortcutFor>[0]): PhoneShortcut | null {
  const shortcut = shortcutFor(e);
  if (!shortcut || shortcut.kind === 'palette') return null;
  if (shortcut.kind === 'search') return shortcut;
  return PHONE_PLACES[shortcut.path] ?? null;
}
