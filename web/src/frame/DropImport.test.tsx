// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { MemoryRouter, Route, Routes, useParams } from 'react-router';
import { afterEach, describe, expect, it } from 'vitest';
import { installFakeHost, type FakeHost } from '../test/fakeHost';
import { ToastHost } from '../ui/toast';
import { DropImport } from './DropImport';

let host: FakeHost;
afterEach(() => {
  cleanup();
  host?.remove();
});

function DeckShown() {
  return <div>deck {useParams().deckId}</div>;
}

function mount(handlers: Record<string, (args: Record<string, unknown>) => unknown>) {
  host = installFakeHost({
    list_supported_games: () => [{ id: 'mtg', active: true, formats: ['standard', 'modern', 'commander'] }],
    ...handlers,
  });
  render(
    <MemoryRouter initialEntries={['/cards']}>
      <ToastHost />
      <DropImport />
      <Routes>
        <Route path="/cards" element={<div>cards</div>} />
        <Route path="/decks/:deckId" element={<DeckShown />} />
      </Routes>
    </MemoryRouter>,
  );
}

function dropText(text: string) {
  const data = {
    types: ['text/plain'],
    files: [] as File[],
    getData: (type: string) => (type === 'text/plain' ? text : ''),
  };
  fireEvent.drop(document, { dataTransfer: data });
}

describe('drop import dialog', () => {
  it('after a deck import with unmatched names the button opens that deck instead of making a second one', async () => {
    mount({ import_deck: () => ({ deck_id: 42, imported: 2, unmatched: ['Lightnig Bolt'] }) });
    dropText('4 Lightnig Bolt\n2 Sol Ring\n1 Counterspell');
    expect(await screen.findByText('Dropped 3 lines. Choose where it goes, then import.')).not.toBeNull();
    await waitFor(() => expect(screen.getByRole('option', { name: 'modern' })).not.toBeNull());

    fireEvent.click(screen.getByRole('button', { name: 'Create deck' }));
    expect(await screen.findByText("1 name didn't match your synced cards:")).not.toBeNull();
    expect(screen.getByText('Imported 2 cards into a new deck')).not.toBeNull();
    expect(host.calls.find((c) => c.cmd === 'import_deck')?.args).toEqual({
      name: 'Imported deck',
      format: 'standard',
      text: '4 Lightnig Bolt\n2 Sol Ring\n1 Counterspell',
    });

    fireEvent.click(screen.getByRole('button', { name: 'Open deck' }));
    expect(await screen.findByText('deck 42')).not.toBeNull();
    expect(host.calls.filter((c) => c.cmd === 'import_deck')).toHaveLength(1);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('after a partial add to the collection only the unmatched lines stay, so a second press adds only those', async () => {
    const answers = [
      { imported: 2, unmatched: ['Lightnig Bolt', 'Counterspel'] },
      { imported: 2, unmatched: [] },
    ];
    mount({ import_collection_list: () => answers.shift() });
    dropText('4 Lightnig Bolt\n2 Sol Ring\n1 Counterspel\n1 Forest');
    fireEvent.click(await screen.findByRole('button', { name: 'Add to collection', pressed: false }));
    const add = () => screen.getAllByRole('button', { name: 'Add to collection' }).find((b) => !b.hasAttribute('aria-pressed'))!;
    fireEvent.click(add());

    expect(await screen.findByText("2 names didn't match your synced cards:")).not.toBeNull();
    const list = screen.getByLabelText('Dropped list') as HTMLTextAreaElement;
    expect(list.value).toBe('4 Lightnig Bolt\n1 Counterspel');
    expect(screen.getByText('Dropped 2 lines. Choose where it goes, then import.')).not.toBeNull();

    fireEvent.change(list, { target: { value: '4 Lightning Bolt\n1 Counterspell' } });
    fireEvent.click(add());
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(host.calls.filter((c) => c.cmd === 'import_collection_list').map((c) => c.args.text)).toEqual([
      '4 Lightnig Bolt\n2 Sol Ring\n1 Counterspel\n1 Forest',
      '4 Lightning Bolt\n1 Counterspell',
    ]);
  });

  it('a deck link is fetched and opens the dialog with its list, name and format', async () => {
    mount({
      fetch_deck_from_url: () => ({ name: 'Kiki Combo', format: 'duel', list: '1 Kiki-Jiki, Mirror Breaker' }),
    });
    dropText('https://www.moxfield.com/decks/AbC_12');
    expect(await screen.findByDisplayValue('Kiki Combo')).not.toBeNull();
    expect(host.calls.find((c) => c.cmd === 'fetch_deck_from_url')?.args).toEqual({ url: 'https://www.moxfield.com/decks/AbC_12' });
    expect((screen.getByRole('combobox') as HTMLSelectElement).value).toBe('duel');
    expect((screen.getByLabelText('Dropped list') as HTMLTextAreaElement).value).toBe('1 Kiki-Jiki, Mirror Breaker');
  });

  it('a dropped CSV file names the lines it could not read', async () => {
    mount({
      import_collection_csv_text: () => ({ total_rows: 2, imported: 2, unmatched: [], unreadable_rows: 1, unreadable_lines: [3] }),
    });
    const file = new File(['Name,Quantity\nOpt,1\n"Shock,2\nBolt,1\n'], 'Mine.csv');
    fireEvent.drop(document, { dataTransfer: { types: ['Files'], files: [file], getData: () => '' } });
    expect(await screen.findByText('Imported 2 of 2 cards into your collection')).not.toBeNull();
    expect(await screen.findByText('1 row could not be read and was not imported (line 3).')).not.toBeNull();
    expect(host.calls.find((c) => c.cmd === 'import_collection_csv_text')?.args).toEqual({
      content: 'Name,Quantity\nOpt,1\n"Shock,2\nBolt,1\n',
    });
  });
});
