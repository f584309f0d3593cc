// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { phoneShortcutFor, shortcutFor } from './shortcuts';

const field = document.createElement('input');
const area = document.createElement('textarea');
const div = document.createElement('div');
const key = (k: string, mods: Partial<Record<'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey', boolean>> = {}, target: EventTarget = div) => ({
  key: k,
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  shiftKey: false,
  target,
  ...mods,
});

describe('root shortcuts', () => {
  it.each([
    [key('k', { ctrlKey: true }), { kind: 'palette' }],
    [key('K', { metaKey: true }, field), { kind: 'palette' }],
    [key('1', { ctrlKey: true }), { kind: 'go', path: '/' }],
    [key('3', { ctrlKey: true }, field), { kind: 'go', path: '/decks' }],
    [key('7', { ctrlKey: true }), { kind: 'go', path: '/friends' }],
    [key('9', { ctrlKey: true }), { kind: 'go', path: '/settings' }],
    [key('2', { ctrlKey: true, shiftKey: true }), null],
    [key('2', { ctrlKey: true, altKey: true }), null],
    [key('0', { ctrlKey: true }), null],
    [key('/'), { kind: 'search' }],
    [key('/', {}, field), null],
    [key('/', {}, area), null],
    [key('/', { ctrlKey: true }), null],
    [key('k'), null],
  ])('%#', (event, expected) => expect(shortcutFor(event)).toEqual(expected));
});

describe('the same keys in the phone layout', () => {
  it.each([
    [key('/'), { kind: 'search' }],
    [key('/', {}, field), null],
    [key('1', { ctrlKey: true }), { kind: 'go', path: '/m/scan' }],
    [key('2', { ctrlKey: true }), { kind: 'search' }],
    [key('3', { ctrlKey: true }, field), { kind: 'go', path: '/m/decks' }],
    [key('4', { ctrlKey: true }), { kind: 'go', path: '/m/collection' }],
    [key('5', { ctrlKey: true }), { kind: 'go', path: '/m/wishlist' }],
    [key('6', { ctrlKey: true }), { kind: 'go', path: '/m/life' }],
    [key('7', { ctrlKey: true }), { kind: 'sheet', sheet: 'friends' }],
    [key('8', { ctrlKey: true }), null],
    [key('9', { ctrlKey: true }), { kind: 'sheet', sheet: 'settings' }],
    [key('k', { ctrlKey: true }), null],
  ])('%#', (event, expected) => expect(phoneShortcutFor(event)).toEqual(expected));
});
