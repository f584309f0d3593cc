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
