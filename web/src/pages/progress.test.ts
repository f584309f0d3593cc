import { expect, it } from 'vitest';
import { progressView } from './progress';

it.each([
  [null, { phase: 'starting', right: '', width: 15 }],
  [{ phase: 'download', processed: 5, total: 0, message: '' }, { phase: 'Download', right: '', width: 15 }],
  [{ phase: 'import', processed: 12345, total: 0, message: '' }, { phase: 'Import', right: '12,345 cards', width: 100 }],
  [{ phase: 'download', processed: 1, total: 3, message: '' }, { phase: 'Download', right: '33%', width: 33 }],
  [{ phase: 'fallback', processed: 9, total: 4, message: '' }, { phase: 'Fallback', right: '100%', width: 100 }],
])('progress %o', (payload, view) => expect(progressView(payload)).toEqual(view));
