import { describe, expect, it } from 'vitest';
import { bestByLowerBound, deckVersionLabel, formatMinutes, summarizeRecord } from './matchFormat';

const bucket = (wins: number, losses: number, draws: number, win_rate: number | null, low: number | null, high: number | null) => ({
  wins,
  losses,
  draws,
  total: wins + losses + draws,
  win_rate,
  low,
  high,
});

describe('summarizeRecord', () => {
  it.each([
    ['nothing played', bucket(0, 0, 0, null, null, null), ['0–0', '0 matches', null, null, 'none', 'No matches yet']],
    ['draws only', bucket(0, 0, 2, null, null, null), ['0–0–2', '2 matches', null, null, 'none', 'No decisive games yet']],
    ['one match', bucket(1, 0, 0, 100, 20.65, 100), ['1–0', '1 match', '100%', '21–100%', 'unclear', 'Too few matches to tell']],
    ['wide range (49.5 points)', bucket(7, 3, 0, 70, 39.7, 89.2), ['7–3', '10 matches', '70%', '40–89%', 'unclear', 'Too few matches to tell']],
    ['exactly 40 points wide is not unclear', bucket(30, 10, 0, 75, 50.5, 90.5), ['30–10', '40 matches', '75%', '51–91%', 'ahead', 'Consistently winning']],
    ['ahead', bucket(60, 20, 1, 75, 50.4, 88.0), ['60–20–1', '81 matches', '75%', '50–88%', 'ahead', 'Consistently winning']],
    ['behind', bucket(10, 60, 0, 14.5, 12.0, 49.9), ['10–60', '70 matches', '15%', '12–50%', 'behind', 'Consistently losing']],
    ['even', bucket(200, 200, 0, 50, 45, 55), ['200–200', '400 matches', '50%', '45–55%', 'even', 'Around even']],
    ['missing bounds count as 0 and 100', bucket(3, 1, 0, 75, null, null), ['3–1', '4 matches', '75%', '0–100%', 'unclear', 'Too few matches to tell']],
  ])('%s', (_name, input, [record, sample, rate, range, verdict, verdictLabel]) => {
    expect(summarizeRecord(input)).toEqual({ record, sample, rate, range, verdict, verdictLabel });
  });
});

describe('formatMinutes', () => {
  it.each([
    [null, undefined],
    [undefined, undefined],
    [0, undefined],
    [-5, undefined],
    [0.4, '0m'],
    [45, '45m'],
    [59.4, '59m'],
    [59.6, '1h 00m'],
    [65, '1h 05m'],
    [150.5, '2h 31m'],
  ])('%s minutes → %s', (minutes, text) => {
    expect(formatMinutes(minutes)).toBe(text);
  });
});

it('deckVersionLabel names the version after the deck when there is one', () => {
  expect(deckVersionLabel('Izzet Tempo', 'v2 — more counters')).toBe('Izzet Tempo — v2 — more counters');
  expect(deckVersionLabel('Izzet Tempo', null)).toBe('Izzet Tempo');
  expect(deckVersionLabel('Izzet Tempo', '')).toBe('Izzet Tempo');
});

describe('bestByLowerBound', () => {
  const rec = (name: string, low: number | null) => ({ name, rate: { low } });
  it.each([
    ['highest lower bound wins', [rec('a', 20), rec('b', 35.5), rec('c', 30)], 'b'],
    ['a tie goes to the earlier record', [rec('a', 40), rec('b', 40)], 'a'],
    ['records without a bound never win', [rec('draws', null), rec('b', 0)], 'b'],
    ['nothing decisive: none', [rec('draws', null)], undefined],
    ['empty', [], undefined],
  ])('%s', (_name, records, want) => {
    expect(bestByLowerBound(records)?.name).toBe(want);
  });
});
