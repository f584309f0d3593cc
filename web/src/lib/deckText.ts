// The deck list as plain text for the clipboard, in the layout other deck
// sites paste: the main deck bare, every other board under a "// BOARD" line.

import type { DeckCard } from '../host/types';

const CLIPBOARD_ORDER = ['commander', 'companion', 'mainboard', 'extra', 'sideboard', 'maybeboard', 'token'];

export function clipboardDeckList(entries: readonly DeckCard[]): string {
  const boards = [...new Set(entries.map((e) => e.category))];
  // Boards the list does not know come first, in the order they appear.
  const rank = (b: string) => CLIPBOARD_ORDER.indexOf(b);
  boards.sort((a, b) => rank(a) - rank(b));
  const lines: string[] = [];
  for (const board of boards) {
    if (board !== 'mainboard') lines.push(`// ${board.toUpperCase()}`);
    for (const e of entries) if (e.category === board) lines.push(`${e.quantity} ${e.card.name}`);
  }
  return lines.join('\n').trim();
}
