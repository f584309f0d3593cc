// Theme and active-game marks on the root element, which the style sheet keys
// its colour variables and background glows on.

import type { GameKey } from '../host/types';

export const GAME_KEYS: readonly GameKey[] = ['mtg', 'yugioh', 'lorcana', 'pokemon'];
export const ACTIVE_GAME_KEY = 'tq_active_game';

type KeyValueStore = Pick<Storage, 'getItem' | 'setItem'>;

function defaultRoot(): HTMLElement {
  return document.documentElement;
}

function defaultStorage(): KeyValueStore | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

/** The `dark_mode` setting: dark unless it is exactly "false" (absent means dark). */
export function isDarkSetting(value: string | null | undefined): boolean {
  return value !== 'false';
}

/** The page starts dark; the light theme is the class `light` on top of it. */
export function setDarkTheme(dark: boolean, root: HTMLElement = defaultRoot()): void {
  root.classList.toggle('light', !dark);
}

export function isGameKey(value: unknown): value is GameKey {
  return typeof value === 'string' && (GAME_KEYS as readonly string[]).includes(value);
}

/** Marks the root with the game (any other key counts as `mtg`) and remembers it. */
export function applyActiveGame(
  game: string,
  root: HTMLElement = defaultRoot(),
  storage: KeyValueStore | null = defaultStorage(),
): GameKey {
  const key: GameKey = isGameKey(game) ? game : 'mtg';
  root.setAttribute('data-game', key);
  try {
    storage?.setItem(ACTIVE_GAME_KEY, key);
  } catch {
    // A full or blocked storage only costs the remembered choice.
  }
  return key;
}

/** The remembered game, or `mtg` when nothing usable is stored. */
export function storedActiveGame(storage: KeyValueStore | null = defaultStorage()): string {
  try {
    const value = storage?.getItem(ACTIVE_GAME_KEY);
    return value ? value : 'mtg';
  } catch {
    return 'mtg';
  }
}
