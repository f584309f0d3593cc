// Reading a price the user typed. People write "3.50", "3,50", "$1,250.00"
// or "1.250,00"; a figure that reads two ways ("1,250": 1250 or 1.25?) is
// refused rather than guessed.

export type PriceInput = { kind: 'empty' } | { kind: 'price'; value: number } | { kind: 'invalid' };

export const INVALID_PRICE = 'Enter a valid price (a number ≥ 0).';

// Currency signs and every kind of space (thin and no-break spaces group digits in many locales).
const NOISE = /[$€£\s\u00a0\u202f]/g;

function grouped(digits: string, sep: string): boolean {
  const groups = digits.split(sep);
  return /^[1-9]\d{0,2}$/.test(groups[0]) && groups.slice(1).every((g) => /^\d{3}$/.test(g));
}

function wholeNumber(text: string): number | null {
  if (/^\d+$/.test(text)) return Number(text);
  for (const sep of [',', '.']) {
    if (text.includes(sep) && text.split(sep).length > 2 && grouped(text, sep)) return Number(text.split(sep).join(''));
  }
  return null;
}

export function readPrice(typed: string): PriceInput {
  const text = typed.replace(NOISE, '');
  if (text === '') return { kind: 'empty' };
  if (!/^[\d.,]+$/.test(text)) return { kind: 'invalid' };

  const whole = wholeNumber(text);
  if (whole !== null) return Number.isFinite(whole) ? { kind: 'price', value: whole } : { kind: 'invalid' };

  // The last separator is the decimal one; the other kind may only group thousands before it.
  const at = Math.max(text.lastIndexOf(','), text.lastIndexOf('.'));
  const decimal = text[at];
  const intPart = text.slice(0, at);
  const fraction = text.slice(at + 1);
  if (fraction === '' && /^\d+$/.test(intPart)) return { kind: 'price', value: Number(intPart) };
  if (!/^\d+$/.test(fraction)) return { kind: 'invalid' };
  let integer: string;
  if (/^\d*$/.test(intPart)) {
    // "1,250" and "1.250" read as a thousand or as a fraction alike.
    if (fraction.length === 3 && /^[1-9]\d{0,2}$/.test(intPart)) return { kind: 'invalid' };
    integer = intPart;
  } else {
    const thousands = decimal === ',' ? '.' : ',';
    if (intPart.includes(decimal) || !grouped(intPart, thousands)) return { kind: 'invalid' };
    integer = intPart.split(thousands).join('');
  }
  const value = Number(`${integer || '0'}.${fraction}`);
  return Number.isFinite(value) ? { kind: 'price', value } : { kind: 'invalid' };
}
