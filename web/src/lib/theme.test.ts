// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from 'vitest';
import { ACTIVE_GAME_KEY, applyActiveGame, isDarkSetting, setDarkTheme, storedActiveGame } from './theme';

const root = document.documentElement;

beforeEach(() => {
  root.className = 'dark';
  root.removeAttribute('data-game');
  localStorage.clear();
});

const brokenStorage = {
  getItem: () => {
    throw new Error('denied');
  },
  setItem: () => {
    throw new Error('full');
  },
};

describe('theme', () => {
  it.each([
    [null, true],
    ['true', true],
    ['', true],
    ['FALSE', true],
    ['false', false],
  ])('dark_mode %o is dark: %s', (value, dark) => {
    expect(isDarkSetting(value)).toBe(dark);
  });

  it('switches the light class on top of the starting dark class', () => {
    setDarkTheme(false);
    expect([...root.classList]).toEqual(['dark', 'light']);
    setDarkTheme(true);
    expect([...root.classList]).toEqual(['dark']);
  });
});

describe('active game', () => {
  it.each([
    ['pokemon', 'pokemon'],
    ['chess', 'mtg'],
    ['MTG', 'mtg'],
    ['', 'mtg'],
  ])('applying %o marks and stores %s', (given, applied) => {
    expect(applyActiveGame(given)).toBe(applied);
    expect(root.getAttribute('data-game')).toBe(applied);
    expect(localStorage.getItem(ACTIVE_GAME_KEY)).toBe(applied);
  });

  it('still marks the root when storage refuses', () => {
    expect(applyActiveGame('lorcana', root, brokenStorage)).toBe('lorcana');
    expect(root.getAttribute('data-game')).toBe('lorcana');
  });

  it('reads the remembered game, mtg when empty or unreadable', () => {
    expect(storedActiveGame()).toBe('mtg');
    localStorage.setItem(ACTIVE_GAME_KEY, 'yugioh');
    expect(storedActiveGame()).toBe('yugioh');
    localStorage.setItem(ACTIVE_GAME_KEY, '');
    expect(storedActiveGame()).toBe('mtg');
    expect(storedActiveGame(brokenStorage)).toBe('mtg');
  });
});
