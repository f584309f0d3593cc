// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ImportCounts } from '../host/types';
import { ImportListModal } from './ImportListModal';
import { ToastHost } from './toast';

afterEach(cleanup);

const toasts = () => Array.from(document.querySelectorAll('[data-tone]')).map((t) => `${t.getAttribute('data-tone')}: ${t.textContent}`);

function Page(props: { destination: string; onImport: (text: string) => Promise<ImportCounts>; onDone: () => void }) {
  const [open, setOpen] = useState(true);
  return (
    <>
      <ToastHost />
      <button type="button" onClick={() => setOpen(true)}>
        Open
      </button>
      <ImportListModal open={open} onClose={() => setOpen(false)} title="Import a list" {...props} />
    </>
  );
}

describe('import list dialog', () => {
  it.each([
    ['everything added', 'wishlist', { imported: 3, unmatched: [] }, '✓ Added 3 cards to your wishlist.', null, 'success: Added 3 cards', ''],
    [
      'some names unmatched',
      'collection',
      { imported: 1, unmatched: ['Lightnig Bolt', 'Sol Rnig'] },
      '✓ Added 1 card to your collection.',
      "2 names didn't match a card (check spelling or sync your card database):",
      'success: Added 1 card',
      '4 Lightnig Bolt\n  Sol Rnig ',
    ],
    [
      'nothing added',
      'collection',
      { imported: 0, unmatched: ['Zzyzx'] },
      '✓ Added 0 cards to your collection.',
      "1 name didn't match a card (check spelling or sync your card database):",
      null,
      'Zzyzx',
    ],
  ])('%s', async (_, destination, counts, added, unmatchedLine, toast, left) => {
    const onImport = vi.fn(async () => counts);
    const onDone = vi.fn();
    render(<Page destination={destination} onImport={onImport} onDone={onDone} />);
    const dialog = screen.getByRole('dialog', { name: 'Import a list' });
    const importButton = within(dialog).getByRole('button', { name: 'Import' }) as HTMLButtonElement;
    fireEvent.change(within(dialog).getByRole('textbox', { name: 'Card list' }), { target: { value: '  \n ' } });
    expect(importButton.disabled).toBe(true);
    fireEvent.change(within(dialog).getByRole('textbox', { name: 'Card list' }), { target: { value: '4 Lightnig Bolt\n  Sol Rnig ' } });
    fireEvent.click(importButton);

    const result = await within(dialog).findByTestId('import-result');
    expect(onImport).toHaveBeenCalledWith('4 Lightnig Bolt\n  Sol Rnig ');
    expect(within(result).getByText(added)).not.toBeNull();
    if (unmatchedLine) {
      expect(within(result).getByText(unmatchedLine)).not.toBeNull();
      expect(within(result).getByText(counts.unmatched.join(', '))).not.toBeNull();
    } else expect(result.textContent).not.toContain("didn't match");
    expect(toasts()).toEqual(toast ? [toast] : []);
    expect(onDone).toHaveBeenCalledTimes(counts.imported > 0 ? 1 : 0);
    // Only what is still to fix stays to import.
    expect((within(dialog).getByRole('textbox', { name: 'Card list' }) as HTMLTextAreaElement).value).toBe(left);
    expect(importButton.disabled).toBe(left === '');

    // The dialog stays for reading; "Done" closes it, and it opens again empty.
    fireEvent.click(within(dialog).getByRole('button', { name: 'Done' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    fireEvent.click(screen.getByRole('button', { name: 'Open' }));
    const again = screen.getByRole('dialog', { name: 'Import a list' });
    expect((within(again).getByRole('textbox', { name: 'Card list' }) as HTMLTextAreaElement).value).toBe('');
    expect(within(again).queryByTestId('import-result')).toBeNull();
  });

  it('after a partial import a second press sends only the corrected lines', async () => {
    const answers: ImportCounts[] = [
      { imported: 2, unmatched: ['Lightnig Bolt'] },
      { imported: 1, unmatched: [] },
    ];
    const onImport = vi.fn(async () => answers.shift()!);
    render(<Page destination="collection" onImport={onImport} onDone={() => {}} />);
    const dialog = screen.getByRole('dialog', { name: 'Import a list' });
    const list = within(dialog).getByRole('textbox', { name: 'Card list' }) as HTMLTextAreaElement;
    fireEvent.change(list, { target: { value: '2 Sol Ring\n4 Lightnig Bolt\n1 Forest' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Import' }));
    await within(dialog).findByText('✓ Added 2 cards to your collection.');
    expect(list.value).toBe('4 Lightnig Bolt');

    fireEvent.change(list, { target: { value: '4 Lightning Bolt' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Import' }));
    await within(dialog).findByText('✓ Added 1 card to your collection.');
    expect(onImport.mock.calls).toEqual([['2 Sol Ring\n4 Lightnig Bolt\n1 Forest'], ['4 Lightning Bolt']]);
    expect(list.value).toBe('');
    expect((within(dialog).getByRole('button', { name: 'Import' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('a failed import shows the host text and keeps the list', async () => {
    render(<Page destination="wishlist" onImport={() => Promise.reject('invalid input: no cards in that list')} onDone={() => {}} />);
    const dialog = screen.getByRole('dialog', { name: 'Import a list' });
    fireEvent.change(within(dialog).getByRole('textbox', { name: 'Card list' }), { target: { value: '// nothing' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Import' }));
    await waitFor(() => expect(toasts()).toEqual(['error: invalid input: no cards in that list']));
    expect((within(dialog).getByRole('textbox', { name: 'Card list' }) as HTMLTextAreaElement).value).toBe('// nothing');
    expect(within(dialog).queryByTestId('import-result')).toBeNull();
  });
});
