// The one set of value formatters. Every page prints money, counts, dates and
// ages through them, so the whole interface speaks one currency and one style.
// The host already picks the price columns of the chosen market; this module
// only prints the numbers it sends.

export type Currency = 'usd' | 'eur' | 'tix';

export const CURRENCY_KEY = 'tq_currency';

function storedCurrency(): string {
  try {
    return window.localStorage.getItem(CURRENCY_KEY) || 'usd';
  } catch {
    return 'usd';
  }
}

let currency: string = typeof window === 'undefined' ? 'usd' : storedCurrency();

/** Replaces the display currency; nothing re-renders by itself. */
export function setCurrency(value: string): void {
  currency = value;
}

export function getCurrency(): string {
  return currency;
}

/** Remembers the currency so the first screen of the next start prints it before the host answers. */
export function rememberCurrency(value: string): void {
  try {
    window.localStorage.setItem(CURRENCY_KEY, value);
  } catch {
    // Only the head start of the next launch is lost.
  }
}

const usd = new Intl.NumberFormat('en-US', { style: 'currency', currency: 'USD' });
const eur = new Intl.NumberFormat('de-DE', { style: 'currency', currency: 'EUR' });
const count = new Intl.NumberFormat('en-US', { maximumFractionDigits: 0 });
const dateTime = new Intl.DateTimeFormat('en-US', {
  month: 'short',
  day: 'numeric',
  year: 'numeric',
  hour: 'numeric',
  minute: '2-digit',
});

export function formatPrice(value: number | null | undefined): string {
  if (value === null || value === undefined) return '—';
  if (currency === 'tix') return `${value.toFixed(2)} tix`;
  if (currency === 'eur') return eur.format(value);
  return usd.format(value);
}

const usdAmount = new Intl.NumberFormat('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2, useGrouping: false });
const eurAmount = new Intl.NumberFormat('de-DE', { minimumFractionDigits: 2, maximumFractionDigits: 2, useGrouping: false });

/**
 * An amount for a field the user edits: the figure `formatPrice` prints, without
 * its sign or thousands grouping ("3,50" in euros), so what is typed back reads the same way.
 */
export function formatAmount(value: number | null | undefined): string {
  if (value === null || value === undefined) return '';
  return currency === 'eur' ? eurAmount.format(value) : usdAmount.format(value);
}

/** Where the display currency's sign stands beside a typed amount: before it ($) or after it (€, tix). */
export function currencyAffix(): { before: string; after: string } {
  if (currency === 'eur') return { before: '', after: '€' };
  if (currency === 'tix') return { before: '', after: 'tix' };
  return { before: '$', after: '' };
}

export function formatCount(value: number | null | undefined): string {
  if (value === null || value === undefined) return '0';
  return count.format(value);
}

function parseStamp(text: string): number | null {
  const t = Date.parse(text);
  return Number.isNaN(t) ? null : t;
}

export function formatDate(text: string | null | undefined): string {
  if (!text) return 'Never';
  const t = parseStamp(text);
  return t === null ? '—' : dateTime.format(t);
}

const DATE_ONLY = /^(\d{4})-(\d{2})-(\d{2})$/;

/**
 * The calendar day a stamp falls on for the user. A date-only stamp names
 * that day wherever the user is (read as UTC midnight it would show the day
 * before west of Greenwich); a stamp with a time is taken in the user's zone.
 */
export function localDay(text: string): Date | null {
  const m = DATE_ONLY.exec(text);
  if (m) return new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  const t = parseStamp(text);
  return t === null ? null : new Date(t);
}

/** "Dec 17, 2026"; a stamp that cannot be read shows its first ten characters. */
export function formatDay(text: string): string {
  const d = localDay(text);
  return d ? d.toLocaleDateString('en-US', { month: 'short', day: 'numeric', year: 'numeric' }) : text.slice(0, 10);
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'} ago`;

export function formatRelativeTime(text: string | null | undefined, now: number | Date = Date.now()): string {
  if (!text) return 'unknown';
  const t = parseStamp(text);
  if (t === null) return 'unknown';
  const reference = typeof now === 'number' ? now : now.getTime();
  const minutes = Math.max(0, Math.round((reference - t) / 60000));
  if (minutes < 2) return 'just now';
  if (minutes < 60) return `${minutes} minutes ago`;
  const hours = Math.round(minutes / 60);
  if (hours < 24) return plural(hours, 'hour');
  return plural(Math.round(hours / 24), 'day');
}

/** The elements of a JSON array as texts; anything else gives an empty list. */
export function parseJsonList(text: string | null | undefined): string[] {
  if (!text) return [];
  try {
    const value: unknown = JSON.parse(text);
    return Array.isArray(value) ? value.map((v) => (typeof v === 'string' ? v : JSON.stringify(v))) : [];
  } catch {
    return [];
  }
}

function parseObject(text: string | null | undefined): Record<string, unknown> | null {
  if (!text) return null;
  try {
    const value: unknown = JSON.parse(text);
    return value !== null && typeof value === 'object' && !Array.isArray(value)
      ? (value as Record<string, unknown>)
      : null;
  } catch {
    return null;
  }
}

const asText = (v: unknown) => (typeof v === 'string' ? v : JSON.stringify(v));

export function parseLegalities(text: string | null | undefined): { format: string; legality: string }[] {
  const obj = parseObject(text);
  if (!obj) return [];
  return Object.entries(obj).map(([format, legality]) => ({ format, legality: asText(legality) }));
}

const normaliseFormat = (s: string) => s.toLowerCase().replace(/[^a-z0-9]/g, '');

/** The card's legality in a format, matched loosely ("Pauper Commander" finds paupercommander). */
export function legalityFor(text: string | null | undefined, format: string | null | undefined): string | undefined {
  if (!text || !format) return undefined;
  const obj = parseObject(text);
  if (!obj) return undefined;
  const wanted = normaliseFormat(format);
  for (const [name, value] of Object.entries(obj)) {
    if (normaliseFormat(name) === wanted) return asText(value);
  }
  return undefined;
}

/** Text colour classes per rarity name; other rarities get none. */
export const rarityColors: Record<string, string> = {
  common: 'text-surface-muted',
  uncommon: 'text-slate-300',
  rare: 'text-yellow-300',
  mythic: 'text-orange-400',
  special: 'text-purple-300',
  bonus: 'text-purple-300',
};

/** A byte count as the backup texts print it: whole MB, or GB with one decimal from 1024 MB on. */
export function formatBackupSize(bytes: number): string {
  const mb = bytes / 1048576;
  if (mb >= 1024) return `${(mb / 1024).toFixed(1)} GB`;
  return `${Math.round(mb)} MB`;
}

const dollars = new Intl.NumberFormat('en-US', { style: 'currency', currency: 'USD' });

/**
 * An amount that is US dollars by nature (the local storefront's prices and
 * totals), printed as dollars whatever the display currency.
 */
export function formatUsd(value: number | null | undefined): string {
  if (value === null || value === undefined) return '—';
  return dollars.format(value);
}
