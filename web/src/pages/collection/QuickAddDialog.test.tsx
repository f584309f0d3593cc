// @vitest-environment jsdom
import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { QuickAddDialog } from './QuickAddDialog';

const noop = () => {};
const nextFrame = () => act(() => new Promise((r) => requestAnimationFrame(() => r(null))));

describe('quick add focus on opening', () => {
  afterEach(cleanup);

  it('goes to the collector number when nothing in the dialog has it', async () => {
    render(<QuickAddDialog open onClose={noop} game="mtg" onAdded={noop} />);
    await nextFrame();
    expect(document.activeElement).toBe(screen.getByLabelText('Collector #'));
  });

  it('stays in the set field when it was reached before the first frame', async () => {
    render(<QuickAddDialog open onClose={noop} game="mtg" onAdded={noop} />);
    const set = screen.getByLabelText('Set');
    set.focus();
    await nextFrame();
    expect(document.activeElement).toBe(set);
  });
});
