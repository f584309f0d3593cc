// Who may stand in the command zone and who may stand there together, read
// from the cards' own texts so that no rules data from the host is needed.

import type { Card } from '../host/types';

export const commanderFormats: readonly string[] = ['commander', 'brawl', 'paupercommander', 'oathbreaker'];

const BANNED_AS_COMMANDER = ['Rofellos, Lord of Leaves', 'Braids, Cabal Minion', 'Erayo, Soratami Ascendant'];

type RulesCard = Pick<Card, 'name' | 'type_line' | 'oracle_text'> & Partial<Pick<Card, 'legalities'>>;

const typeOf = (c: RulesCard) => (c.type_line ?? '').toLowerCase();
const textOf = (c: RulesCard) => (c.oracle_text ?? '').toLowerCase();

export function hasCommandZone(format: string | null | undefined): boolean {
  return commanderFormats.includes((format ?? '').toLowerCase());
}

export function isCommanderEligible(card: RulesCard): boolean {
  const t = typeOf(card);
  return (t.includes('legendary') && t.includes('creature')) || textOf(card).includes('can be your commander');
}

export function isBackground(card: RulesCard): boolean {
  return typeOf(card).includes('background') && textOf(card).includes('can be your commander');
}

const isPlainPartner = (c: RulesCard) => textOf(c).includes('partner') && !textOf(c).includes('partner with');
const isDoctor = (c: RulesCard) => typeOf(c).includes('doctor');

function namedPartner(card: RulesCard): string | undefined {
  const match = /partner with ([^(\n\r]*)/.exec(textOf(card));
  const name = match?.[1].trim();
  return name ? name : undefined;
}

const eitherWay = (a: RulesCard, b: RulesCard, test: (x: RulesCard, y: RulesCard) => boolean) => test(a, b) || test(b, a);

export function isLegalCommanderPair(a: RulesCard, b: RulesCard): boolean {
  if (isPlainPartner(a) && isPlainPartner(b)) return true;
  const pa = namedPartner(a);
  const pb = namedPartner(b);
  if (pa && pb && pa === b.name.trim().toLowerCase() && pb === a.name.trim().toLowerCase()) return true;
  if (textOf(a).includes('friends forever') && textOf(b).includes('friends forever')) return true;
  if (eitherWay(a, b, (x, y) => textOf(x).includes("doctor's companion") && isDoctor(y))) return true;
  return eitherWay(a, b, (x, y) => textOf(x).includes('choose a background') && isBackground(y));
}

export function commanderBanWarning(card: RulesCard): string | undefined {
  const lower = card.name.toLowerCase();
  if (BANNED_AS_COMMANDER.some((n) => n.toLowerCase() === lower)) {
    return `${card.name} is banned as a commander in EDH (still legal in the 99).`;
  }
  try {
    const parsed: unknown = JSON.parse(card.legalities ?? '');
    if (parsed && typeof parsed === 'object' && (parsed as Record<string, unknown>).commander === 'banned') {
      return `${card.name} is banned in the Commander format.`;
    }
  } catch {
    // Unreadable legalities give no warning.
  }
  return undefined;
}

export type CommandZoneVerdict = { ok: false; error: string } | { ok: true; warning?: string };

/** Whether `card` may join the command zone beside `zone` (the rows already there). */
export function commandZoneCheck(card: Card, zone: readonly Card[]): CommandZoneVerdict {
  const others = zone.filter((c) => c.scryfall_id !== card.scryfall_id);
  if (!isCommanderEligible(card)) {
    return { ok: false, error: 'Only legendary creatures (or “can be your commander” cards) can go in the command zone.' };
  }
  if (isBackground(card) && others.length === 0) {
    return {
      ok: false,
      error: 'A Background can only be a commander alongside a “Choose a Background” commander — add that commander first.',
    };
  }
  if (others.length >= 2) return { ok: false, error: 'A deck can have at most two commanders (a partner pair).' };
  if (others.length === 1 && !isLegalCommanderPair(card, others[0])) {
    return {
      ok: false,
      error:
        `“${card.name}” and “${others[0].name}” aren’t a legal commander pair — two commanders need matching Partner, ` +
        'a reciprocal “Partner with”, Friends forever, Doctor’s companion + a Doctor, or Choose a Background + a Background.',
    };
  }
  return { ok: true, warning: commanderBanWarning(card) };
}
