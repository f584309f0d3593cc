import { describe, expect, it } from 'vitest';
import type { Card } from '../host/types';
import type { FrameDiagnostics, FrameResult } from '../scan/recognize';
import { emptyBoxReport } from '../scan/cardDetect';
import { testCard } from '../scan/testCards';
import { castTableVote, emptyTableVotes, lastReadText, pictureMatchText, stripQuality, type TableVotes } from './tableRecognition';

const diag = (extra: Partial<FrameDiagnostics> = {}): FrameDiagnostics => ({
  contrast: 60,
  sharpness: 5,
  skipped: null,
  detected: true,
  quad: null,
  detect: emptyBoxReport(),
  ...extra,
});

const cards: Record<string, Card> = {
  A: testCard('a', 'oa', 'Ember Warden'),
  B: testCard('b', 'ob', 'Tide Caller'),
};

/** A frame whose first match is the card of that letter; "-" for a frame with no match; "A↻" for A turned sideways. */
const frame = (code: string): FrameResult => {
  const card = cards[code[0]];
  return {
    text: card?.name ?? '',
    matches: card ? [card] : [],
    tapped: code.endsWith('↻'),
    confidence: 80,
    diag: diag(),
  };
};

function run(codes: string[], start: TableVotes = emptyTableVotes()) {
  let state = start;
  const added: string[] = [];
  let leader: string | null = null;
  for (const code of codes) {
    const step = castTableVote(state, frame(code));
    state = step.state;
    leader = step.leader;
    if (step.add) added.push(`${step.add.card.name}${step.add.tapped ? ' (tapped)' : ''}`);
  }
  return { state, added, leader };
}

describe('votes over camera frames', () => {
  it.each([
    ['three frames of one card add it once', ['A', 'A', 'A'], ['Ember Warden'], null],
    ['a gap and another card still let three of five win', ['A', '-', 'B', 'A', 'A'], ['Ember Warden'], null],
    ['held up again after being added, it is not added', ['A', 'A', 'A', 'A', 'A', 'A', 'A'], ['Ember Warden'], null],
    ['a different card in between lets it be added again', ['A', 'A', 'A', 'B', 'B', 'B', 'A', 'A', 'A'], ['Ember Warden', 'Tide Caller', 'Ember Warden'], null],
    ['split 2 and 2 gives no winner and shows the first leader', ['A', 'B', 'A', 'B', '-'], [], 'Ember Warden (2/3)'],
    ['a lone vote leads with 1 of 3', ['-', 'B'], [], 'Tide Caller (1/3)'],
    ['the winning frame decides whether it is tapped', ['A', 'A', 'A↻'], ['Ember Warden (tapped)'], null],
  ])('%s', (_, codes, added, leader) => {
    const out = run(codes as string[]);
    expect(out.added).toEqual(added);
    expect(out.leader).toBe(leader);
  });

  it('clears the votes after a win and remembers the card added', () => {
    const { state } = run(['B', 'B', 'B']);
    expect(state.votes.recent).toEqual([]);
    expect(state.lastAdded).toBe('Tide Caller');
  });
});

describe('status and diagnostics texts', () => {
  const result = (r: Partial<FrameResult>, d: Partial<FrameDiagnostics> = {}): FrameResult => ({
    text: '',
    matches: [],
    tapped: false,
    confidence: 0,
    ...r,
    diag: diag(d),
  });
  it.each([
    [result({ text: 'Ember Warden', matches: [cards.A], confidence: 73.6 }), 'Last read: "Ember Warden" · 74% conf · 1 match'],
    [
      result({ text: 'Embr Wardn', confidence: 61 }),
      'Last read: "Embr Wardn" · 61% conf · 0 matches — text read but no card matched (is this game\'s database synced?)',
    ],
    [
      result({}, { skipped: 'contrast' }),
      'Last read: — · 0 matches — frame too flat to hold a card (dark room, or nothing in the guide)',
    ],
    [result({}, { skipped: 'sharpness' }), 'Last read: — · 0 matches — frame too blurry or empty to read'],
    [result({ text: 'Ember Warden', matches: [cards.A, cards.B], confidence: 90 }), 'Last read: "Ember Warden" · 90% conf · 2 matches'],
  ])('last read %#', (r, text) => expect(lastReadText(r)).toBe(text));

  const hash = (h: Partial<NonNullable<FrameDiagnostics['hash']>>) =>
    diag({ hash: { distance: 40, margin: 30, rejected: null, name: 'Ember Warden', orient: 0, fromGuide: false, ...h } });
  it.each([
    [hash({}), 'matched by picture · 40/384 off, wins by 30'],
    [hash({ orient: 180 }), 'matched by picture · 40/384 off, wins by 30 · card is upside down to the camera'],
    [hash({ orient: -90 }), 'matched by picture · 40/384 off, wins by 30 · card is sideways to the camera'],
    [hash({ distance: 150, rejected: 'distance' }), 'no picture match — closest "Ember Warden" at 150/384, wins by 30 (needs ≤132)'],
    [hash({ margin: 4, rejected: 'margin', orient: 90 }), 'no picture match — closest "Ember Warden" at 40/384, wins by 4 (needs ≥21)'],
    [diag(), null],
  ])('picture match %#', (d, text) => expect(pictureMatchText(d)).toBe(text));

  it.each([
    ['300×28', 'good'],
    ['300×27', 'fair'],
    ['300×16', 'fair'],
    ['300×15', 'poor'],
    [undefined, 'poor'],
  ])('name strip %s is %s', (px, quality) => expect(stripQuality(px)).toBe(quality));
});
