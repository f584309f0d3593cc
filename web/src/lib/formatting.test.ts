import { afterEach, describe, expect, it } from 'vitest';
import { readPrice } from './prices';
import {
  currencyAffix,
  formatAmount,
  formatBackupSize,
  formatCount,
  formatDate,
  formatDay,
  formatPrice,
  formatRelativeTime,
  legalityFor,
  parseJsonList,
  parseLegalities,
  setCurrency,
} from './formatting';

// Intl puts a no-break space between the euro amount and its sign.
const nb = (s: string) => s.replace(/ /g, '\u00a0');

afterEach(() => setCurrency('usd'));

describe('formatPrice', () => {
  it.each([
    ['usd', 1234.5, '$1,234.50'],
    ['usd', 0, '$0.00'],
    ['usd', 0.1, '$0.10'],
    ['usd', -3, '-$3.00'],
    ['eur', 1234.5, nb('1.234,50 €')],
    ['eur', 0.5, nb('0,50 €')],
    ['tix', 1234.5, '1234.50 tix'],
    ['tix', 2, '2.00 tix'],
    ['gbp', 7, '$7.00'],
    ['usd', null, '—'],
    ['eur', undefined, '—'],
  ])('%s %o → %s', (currency, value, text) => {
    setCurrency(currency);
    expect(formatPrice(value)).toBe(text);
  });
});

describe('formatAmount: a price for a field, read back by readPrice', () => {
  it.each([
    ['usd', 3.5, '3.50', { before: '$', after: '' }],
    ['usd', 1234.5, '1234.50', { before: '$', after: '' }],
    ['eur', 3.5, '3,50', { before: '', after: '€' }],
    ['eur', 1250, '1250,00', { before: '', after: '€' }],
    ['tix', 0.25, '0.25', { before: '', after: 'tix' }],
  ])('%s %o → %s', (currency, value, text, sign) => {
    setCurrency(currency);
    expect(formatAmount(value)).toBe(text);
    expect(currencyAffix()).toEqual(sign);
    expect(readPrice(formatAmount(value))).toEqual({ kind: 'price', value });
  });

  it('leaves the field empty without an amount', () => {
    setCurrency('eur');
    expect(formatAmount(null)).toBe('');
  });
});

describe('formatCount and backup sizes', () => {
  it.each([
    [12345, '12,345'],
    [0, '0'],
    [null, '0'],
    [undefined, '0'],
    [1234567, '1,234,567'],
  ])('count %o → %s', (value, text) => expect(formatCount(value)).toBe(text));

  it.each([
    [5_000_000, '5 MB'],
    [327_155_712, '312 MB'],
    [1_610_612_736, '1.5 GB'],
    [1024 * 1048576, '1.0 GB'],
    [0, '0 MB'],
  ])('backup of %d bytes → %s', (bytes, text) => expect(formatBackupSize(bytes)).toBe(text));
});

describe('dates', () => {
  it.each([
    ['', 'Never'],
    [null, 'Never'],
    [undefined, 'Never'],
    ['not a date', '—'],
  ])('formatDate %o → %s', (value, text) => expect(formatDate(value)).toBe(text));

  it('formatDate prints the local date and time with a short month', () => {
    const local = new Date(2025, 2, 5, 15, 7).toISOString();
    expect(formatDate(local)).toBe('Mar 5, 2025, 3:07 PM');
  });

  const now = Date.parse('2025-06-01T12:00:00Z');
  const ago = (ms: number) => new Date(now - ms).toISOString();
  const MIN = 60_000;
  it.each([
    [ago(0), 'just now'],
    [ago(MIN + 29_000), 'just now'],
    [ago(2 * MIN), '2 minutes ago'],
    [ago(59 * MIN), '59 minutes ago'],
    [ago(60 * MIN), '1 hour ago'],
    [ago(90 * MIN), '2 hours ago'],
    [ago(23 * 60 * MIN + 40 * MIN), '1 day ago'],
    [ago(3 * 24 * 60 * MIN), '3 days ago'],
    [new Date(now + 3600_000).toISOString(), 'just now'],
    ['', 'unknown'],
    [null, 'unknown'],
    ['yesterday-ish', 'unknown'],
  ])('formatRelativeTime %s → %s', (value, text) => expect(formatRelativeTime(value, now)).toBe(text));
});

describe('JSON readers', () => {
  it.each([
    ['[1,2]', ['1', '2']],
    ['["W","U"]', ['W', 'U']],
    ['{}', []],
    ['', []],
    [null, []],
    ['[broken', []],
  ])('parseJsonList %o', (text, list) => expect(parseJsonList(text)).toEqual(list));

  it('parseLegalities keeps the object order', () => {
    expect(parseLegalities('{"standard":"not_legal","commander":"legal"}')).toEqual([
      { format: 'standard', legality: 'not_legal' },
      { format: 'commander', legality: 'legal' },
    ]);
    expect(parseLegalities('nope')).toEqual([]);
  });

  const legal = '{"commander":"legal","paupercommander":"restricted"}';
  it.each([
    [legal, 'Commander', 'legal'],
    [legal, 'modern', undefined],
    [legal, 'Pauper Commander', 'restricted'],
    [legal, '', undefined],
    ['', 'commander', undefined],
    ['{bad', 'commander', undefined],
  ])('legalityFor %s / %o', (text, format, result) => expect(legalityFor(text, format)).toBe(result));
});

import { formatUsd } from './formatting';

describe('formatUsd', () => {
  it.each(['usd', 'eur', 'tix'])('prints dollars while the display currency is %s', (currency) => {
    setCurrency(currency);
    expect([formatUsd(1234.5), formatUsd(0.13), formatUsd(null)]).toEqual(['$1,234.50', '$0.13', '—']);
  });
});

describe('formatDay', () => {
  const zone = process.env.TZ;
  afterEach(() => {
    if (zone === undefined) delete process.env.TZ;
    else process.env.TZ = zone;
  });

  // Each row in three zones: a day named without a time is that day everywhere;
  // a stamp with a time falls on the user's own day.
  it.each([
    ['2026-12-17', 'America/Los_Angeles', 'Dec 17, 2026'],
    ['2026-12-17', 'UTC', 'Dec 17, 2026'],
    ['2026-12-17', 'Pacific/Kiritimati', 'Dec 17, 2026'],
    ['2026-12-17T02:00:00+00:00', 'America/Los_Angeles', 'Dec 16, 2026'],
    ['2026-12-17T02:00:00+00:00', 'UTC', 'Dec 17, 2026'],
    ['2026-12-16T20:00:00Z', 'Pacific/Kiritimati', 'Dec 17, 2026'],
    ['not a date at all', 'UTC', 'not a date'],
  ])('%s in %s → %s', (stamp, tz, text) => {
    process.env.TZ = tz;
    expect(formatDay(stamp)).toBe(text);
  });
});
