// Fixed knowledge of the four card games: accents, attribute labels, colour
// palettes, formats, deck boards, icons and logos. Nothing here calls the host.

import type { CSSProperties, ReactElement } from 'react';
import type { GameKey } from '../host/types';
import { GAME_KEYS, isGameKey } from './theme';

export { applyActiveGame, setDarkTheme, storedActiveGame, isDarkSetting, isGameKey, GAME_KEYS } from './theme';

const ACCENTS: Record<GameKey, string> = {
  mtg: '#e8863c',
  lorcana: '#b06fd0',
  pokemon: '#f0c020',
  yugioh: '#7fb2f0',
};

const keyOf = (game: string | null | undefined): GameKey | undefined => {
  const k = (game ?? '').toLowerCase();
  return isGameKey(k) ? k : undefined;
};

export function gameAccentVar(game: string | null | undefined): string | undefined {
  const k = keyOf(game);
  return k ? `var(--game-accent-${k})` : undefined;
}

export function gameAccentHex(game: string | null | undefined): string | undefined {
  const k = keyOf(game);
  return k ? ACCENTS[k] : undefined;
}

export interface GameTraits {
  costLabel: string;
  colorLabel: string;
  hasCurve: boolean;
  hasPower: boolean;
  isMtg: boolean;
}

const TRAITS: Record<GameKey, GameTraits> = {
  mtg: { costLabel: 'Mana value', colorLabel: 'Colors', hasCurve: true, hasPower: true, isMtg: true },
  lorcana: { costLabel: 'Ink cost', colorLabel: 'Ink', hasCurve: true, hasPower: true, isMtg: false },
  pokemon: { costLabel: 'HP', colorLabel: 'Type', hasCurve: false, hasPower: false, isMtg: false },
  yugioh: { costLabel: 'Level', colorLabel: 'Attribute', hasCurve: true, hasPower: true, isMtg: false },
};

export function gameTraits(game?: string | null): GameTraits {
  return TRAITS[isGameKey(game) ? game : 'mtg'];
}

const COLORS: Record<GameKey, string[]> = {
  mtg: ['W', 'U', 'B', 'R', 'G'],
  lorcana: ['Amber', 'Amethyst', 'Emerald', 'Ruby', 'Sapphire', 'Steel'],
  pokemon: ['Grass', 'Fire', 'Water', 'Lightning', 'Psychic', 'Fighting', 'Darkness', 'Metal', 'Dragon', 'Fairy', 'Colorless'],
  yugioh: ['DARK', 'LIGHT', 'EARTH', 'WATER', 'FIRE', 'WIND', 'DIVINE'],
};

const PALETTES: Partial<Record<GameKey, Record<string, string>>> = {
  lorcana: {
    Amber: '#f0a92a',
    Amethyst: '#9b59b6',
    Emerald: '#2ecc71',
    Ruby: '#e0503a',
    Sapphire: '#3a86e0',
    Steel: '#8a95a6',
  },
  pokemon: {
    Fire: '#e0503a',
    Water: '#3a86e0',
    Grass: '#2ecc71',
    Lightning: '#f0c020',
    Psychic: '#a05ac0',
    Fighting: '#c0603a',
    Darkness: '#404050',
    Metal: '#8a95a6',
    Dragon: '#b0902a',
    Fairy: '#e080b0',
    Colorless: '#c0c0b0',
  },
  yugioh: {
    DARK: '#6a4a8a',
    LIGHT: '#e0d060',
    EARTH: '#8a7050',
    WATER: '#3a86e0',
    FIRE: '#e0503a',
    WIND: '#5ac080',
    DIVINE: '#e0c040',
  },
};

export const FALLBACK_COLOR = '#8a95a6';

export function gameColorHex(game: string | null | undefined, color: string): string {
  const k = keyOf(game);
  return (k && PALETTES[k]?.[color]) || FALLBACK_COLOR;
}

export function gameColors(game?: string | null): string[] {
  const g = game ?? 'mtg';
  return isGameKey(g) ? [...COLORS[g]] : [];
}

export interface FormatChoice {
  key: string;
  label: string;
}

const FORMATS: Record<GameKey, FormatChoice[]> = {
  mtg: [
    { key: 'standard', label: 'Standard' },
    { key: 'pioneer', label: 'Pioneer' },
    { key: 'modern', label: 'Modern' },
    { key: 'legacy', label: 'Legacy' },
    { key: 'vintage', label: 'Vintage' },
    { key: 'commander', label: 'Commander' },
    { key: 'pauper', label: 'Pauper' },
    { key: 'brawl', label: 'Brawl' },
    { key: 'historic', label: 'Historic' },
    { key: 'alchemy', label: 'Alchemy' },
    { key: 'oathbreaker', label: 'Oathbreaker' },
    { key: 'penny', label: 'Penny Dreadful' },
    { key: 'premodern', label: 'Premodern' },
  ],
  lorcana: [
    { key: 'core', label: 'Core' },
    { key: 'infinity', label: 'Infinity Constructed' },
  ],
  pokemon: [
    { key: 'standard', label: 'Standard' },
    { key: 'expanded', label: 'Expanded' },
    { key: 'unlimited', label: 'Unlimited' },
  ],
  yugioh: [
    { key: 'advanced', label: 'Advanced' },
    { key: 'traditional', label: 'Traditional' },
  ],
};

export function gameFormats(game?: string | null): FormatChoice[] {
  const g = game ?? 'mtg';
  return isGameKey(g) ? FORMATS[g].map((f) => ({ ...f })) : [];
}

export function foilLabel(game: string | null | undefined): string {
  return game === 'pokemon' ? 'Holofoil' : 'Foil';
}

export function isExtraDeckType(typeLine: string | null | undefined): boolean {
  const t = (typeLine ?? '').toLowerCase();
  return ['fusion', 'synchro', 'xyz', 'link'].some((w) => t.includes(w));
}

export function deckBoards(game?: string | null): string[] {
  if (game === 'yugioh') return ['mainboard', 'extra', 'sideboard', 'token'];
  if (game === 'mtg' || game == null) return ['commander', 'mainboard', 'sideboard', 'maybeboard', 'companion', 'token'];
  return ['mainboard', 'sideboard', 'token'];
}

export const boardLabels: Readonly<Record<string, string>> = {
  mainboard: 'Main deck',
  extra: 'Extra deck',
  sideboard: 'Sideboard',
  maybeboard: 'Maybeboard',
  commander: 'Command zone',
  companion: 'Companion',
  token: 'Tokens',
};

export function boardForCard(game: string | null | undefined, typeLine: string | null | undefined, board: string): string {
  return game === 'yugioh' && isExtraDeckType(typeLine) ? 'extra' : board;
}

// ---- Icons and logos --------------------------------------------------------

const ICON_PATHS: Record<GameKey | 'other', ReactElement> = {
  mtg: (
    <>
      <path d="M12 3.5 20.1 9.4 17 18.9H7L3.9 9.4Z" opacity={0.45} />
      <circle cx="12" cy="3.5" r="1.6" fill="currentColor" />
      <circle cx="20.1" cy="9.4" r="1.6" fill="currentColor" />
      <circle cx="17" cy="18.9" r="1.6" fill="currentColor" />
      <circle cx="7" cy="18.9" r="1.6" fill="currentColor" />
      <circle cx="3.9" cy="9.4" r="1.6" fill="currentColor" />
    </>
  ),
  lorcana: <path d="M12 3c3.2 4.2 6 7.6 6 11a6 6 0 0 1-12 0c0-3.4 2.8-6.8 6-11Z" />,
  pokemon: <path d="M12 2.5 14.2 9.8 21.5 12 14.2 14.2 12 21.5 9.8 14.2 2.5 12 9.8 9.8Z" fill="currentColor" />,
  yugioh: (
    <>
      <path d="M12 3.5 21 19.5H3Z" />
      <path d="M12 9.5 7.5 17.5M12 9.5l4.5 8" opacity={0.4} />
    </>
  ),
  other: (
    <>
      <rect x="2.5" y="6.5" width="19" height="11" rx="4" />
      <path d="M7.5 10v4M5.5 12h4" />
      <circle cx="16.5" cy="12" r="1.2" fill="currentColor" />
    </>
  ),
};

export interface GameIconProps {
  game: string | null | undefined;
  size?: number;
  className?: string;
  style?: CSSProperties;
}

export function GameIcon({ game, size = 17, className, style }: GameIconProps) {
  const k = keyOf(game) ?? 'other';
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.8}
      strokeLinecap="round"
      strokeLinejoin="round"
      className={className}
      style={style}
      aria-hidden="true"
    >
      {ICON_PATHS[k]}
    </svg>
  );
}

/** `gameIcon` under its operation name, for callers that want a function. */
export const gameIcon = (game: string | null | undefined, props: Omit<GameIconProps, 'game'> = {}) => (
  <GameIcon game={game} {...props} />
);

// Each logo is a 96 × 96 tile in the game's accent with its mark in white,
// drawn as SVG and carried as a data address (the policy admits data: pictures).
const LOGO_MARKS: Record<GameKey, string> = {
  mtg: '<path d="M48 18 76.5 38.7 65.6 72.3H30.4L19.5 38.7Z" fill="none" stroke="#fff" stroke-width="4" opacity=".55"/><g fill="#fff"><circle cx="48" cy="18" r="6"/><circle cx="76.5" cy="38.7" r="6"/><circle cx="65.6" cy="72.3" r="6"/><circle cx="30.4" cy="72.3" r="6"/><circle cx="19.5" cy="38.7" r="6"/></g>',
  lorcana: '<path d="M48 14c11 14 21 26 21 38a21 21 0 0 1-42 0c0-12 10-24 21-38Z" fill="#fff"/>',
  pokemon: '<path d="M48 12 55.6 40.4 84 48 55.6 55.6 48 84 40.4 55.6 12 48 40.4 40.4Z" fill="#fff"/>',
  yugioh: '<path d="M48 14 82 76H14Z" fill="none" stroke="#fff" stroke-width="5" stroke-linejoin="round"/><path d="M48 38 32 66M48 38l16 28" stroke="#fff" stroke-width="4" opacity=".5"/>',
};

function logoData(game: GameKey): string {
  const accent = ACCENTS[game];
  const svg =
    `<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96">` +
    `<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="${accent}"/>` +
    `<stop offset="1" stop-color="${accent}" stop-opacity=".55"/></linearGradient></defs>` +
    `<rect width="96" height="96" rx="22" fill="url(#g)"/>${LOGO_MARKS[game]}</svg>`;
  return `data:image/svg+xml;base64,${btoa(svg)}`;
}

const LOGOS: Record<GameKey, string> = Object.fromEntries(GAME_KEYS.map((g) => [g, logoData(g)])) as Record<
  GameKey,
  string
>;

export function gameLogo(game: string | null | undefined): string | undefined {
  const k = keyOf(game);
  return k ? LOGOS[k] : undefined;
}
