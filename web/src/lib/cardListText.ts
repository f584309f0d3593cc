// Pasted card lists read line by line as the host reads them, so that what
// is left to fix after a partial import can be told from what went in.

/**
 * The card name of one list line as the host reads it: without the count in
 * front ("4 ", "4x ", "4, "), a foil mark "*F*", or the set code and number
 * in brackets after it. Empty for a bare count.
 */
export function listLineName(line: string): string {
  const t = line.replace(/^\uFEFF+/, '').trim();
  const isCount = (word: string) => /^[+-]?\d+$/.test(word.trim().replace(/[xX]+$/, ''));
  let card = t;
  const comma = t.indexOf(',');
  if (comma >= 0 && isCount(t.slice(0, comma))) card = t.slice(comma + 1);
  else {
    const space = t.search(/\s/);
    const first = space < 0 ? t : t.slice(0, space);
    if (isCount(first)) card = space < 0 ? '' : t.slice(space);
  }
  card = card.split('*F*').join('').trim();
  const open = card.indexOf(' (');
  const close = open < 0 ? -1 : card.indexOf(')', open + 2);
  const printed = close >= 0 && /^[A-Za-z0-9]{2,6}$/.test(card.slice(open + 2, close));
  return printed ? card.slice(0, open).trim() : card;
}

/**
 * The lines of `text` that hold the names the host could not match, in
 * order (it reports them in line order, one per line), so that what remains
 * after a partial add can be fixed and added without the cards already in.
 */
export function unmatchedLines(text: string, unmatched: readonly string[]): string {
  const kept: string[] = [];
  let next = 0;
  for (const line of text.split(/\r?\n/)) {
    if (next >= unmatched.length) break;
    const t = line.trim();
    // Section headers and comments carry no card.
    if (t.startsWith('//') || t.startsWith('#')) continue;
    if (listLineName(line) === unmatched[next]) {
      kept.push(line);
      next += 1;
    }
  }
  // A name that no line holds as read still comes back, bare.
  return [...kept, ...unmatched.slice(next)].join('\n');
}
