// What a drop onto the window carries, apart from the drawing: deck links,
// suggested names, the texts of the drop import.

export const DEFAULT_DECK_NAME = 'Imported deck';

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

/** A single Archidekt or Moxfield deck address. */
export function isDeckLink(text: string): boolean {
  const t = text.trim();
  if (t.includes('\n') || !/^https?:\/\//i.test(t)) return false;
  return /archidekt\.com\/decks\/\d/i.test(t) || /moxfield\.com\/decks\/[A-Za-z0-9_-]/i.test(t);
}

/** The deck name a dropped file suggests: its name without the last extension. */
export function nameFromFile(fileName: string): string {
  const dot = fileName.lastIndexOf('.');
  const base = dot > 0 ? fileName.slice(0, dot) : dot === 0 ? '' : fileName;
  return base.trim() || DEFAULT_DECK_NAME;
}

export const isCsvName = (fileName: string) => /\.csv$/i.test(fileName);

export function acceptsDrag(types: readonly string[] | DOMStringList | null | undefined): boolean {
  if (!types) return false;
  const list = Array.from(types as ArrayLike<string>);
  return list.includes('text/plain') || list.includes('text/uri-list') || list.includes('Files');
}

export const countLines = (text: string) => text.split(/\r?\n/).filter((l) => l.trim() !== '').length;

export const droppedLinesText = (n: number) => `Dropped ${plural(n, 'line')}. Choose where it goes, then import.`;

export const csvImportedText = (imported: number, total: number) =>
  `Imported ${imported} of ${total} card${total === 1 ? '' : 's'} into your collection`;

export const deckImportedText = (n: number) => `Imported ${plural(n, 'card')} into a new deck`;

export const collectionAddedText = (n: number) => `Added ${plural(n, 'card')} to your collection`;

export const unmatchedText = (n: number) => `${plural(n, 'name')} didn't match your synced cards:`;

/** The format list and the chosen format: the suggestion (put in front when missing), else the first, else "casual". */
export function formatChoice(formats: readonly string[], suggested?: string | null): { list: string[]; chosen: string } {
  const chosen = suggested || formats[0] || 'casual';
  return { list: formats.includes(chosen) ? [...formats] : [chosen, ...formats], chosen };
}
