import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useRootStore } from '../stores/rootStore';
import { CsvImportScene } from './CsvImportScene';

const preview = {
  columns: [
    { source: 'name', target: 'name', type_name: 'TEXT', type_kind: 'Text' },
    { source: 'Name', target: 'title', type_name: 'TEXT', type_kind: 'Text' },
  ],
  sample: [
    [
      { type: 'Text', value: 'Ada' },
      { type: 'Text', value: 'Dr' },
    ],
  ],
  row_estimate: 1,
  warnings: [],
};

const stopped = {
  job_id: 'j1',
  ok: false,
  error: { code: 'Syntax', message: "'notanumber' is not a number for column n", engine_code: null, hint: 'csv row 4' },
};

function shell() {
  const invoke = vi.fn(async (command: string, _args?: Record<string, unknown>) => {
    if (command === 'import_csv_preview') return preview;
    if (command === 'get_table_details') return { columns: [{ name: 'name' }, { name: 'title' }] };
    if (command === 'import_csv_apply') return { job_id: 'j1' };
    if (command === 'job_get_progress') return null;
    if (command === 'job_get_finished') return stopped;
    throw new Error(`unexpected ${command}`);
  });
  window.__VENNART__ = { invoke };
  return invoke;
}

const previews = (invoke: ReturnType<typeof shell>) =>
  invoke.mock.calls.filter(([c]) => c === 'import_csv_preview').length;

beforeEach(() => {
  useRootStore.getState().patchSchema('c1', {
    snapshot: {
      fetched_at_ms: 0,
      databases: [
        {
          name: 'main',
          schemas: [{ name: '', tables: [{ name: 'people', schema: '', database: 'main', kind: 'table' }] }],
        },
      ],
    },
    error: null,
    loading: false,
  });
});
afterEach(cleanup);

describe('the CSV import dialog', () => {
  it('previews again after the separator changed, and refuses two file columns mapped to one table column', async () => {
    const invoke = shell();
    render(<CsvImportScene connectionId="c1" onClose={() => {}} onOpenTable={() => {}} onStatus={() => {}} />);
    fireEvent.change(screen.getByLabelText('File path'), { target: { value: '/data/people.csv' } });
    fireEvent.blur(screen.getByLabelText('File path'));
    fireEvent.click(screen.getByRole('button', { name: 'Next' }));
    await screen.findByText(/Match each column in the file/);
    fireEvent.click(screen.getByRole('button', { name: 'Back' }));
    fireEvent.click(screen.getByRole('button', { name: 'Next' }));
    await screen.findByText(/Match each column in the file/);
    expect(previews(invoke)).toBe(1);

    fireEvent.click(screen.getByRole('button', { name: 'Back' }));
    fireEvent.change(screen.getByLabelText('Separator'), { target: { value: ';' } });
    fireEvent.click(screen.getByRole('button', { name: 'Next' }));
    await screen.findByText(/Match each column in the file/);
    expect(previews(invoke)).toBe(2);
    expect(invoke.mock.calls.filter(([c]) => c === 'import_csv_preview').at(-1)![1]).toMatchObject({
      request: { delimiter: ';' },
    });

    fireEvent.change(screen.getByLabelText('Column Name'), { target: { value: 'name' } });
    await waitFor(() => expect(screen.getByRole('button', { name: 'Next' })).toHaveProperty('disabled', true));
    expect(screen.getByText(/More than one file column is mapped to/).textContent).toContain('name');
  });

  it('tells how many rows an import stopped at a bad row had written', async () => {
    shell();
    render(<CsvImportScene connectionId="c1" onClose={() => {}} onOpenTable={() => {}} onStatus={() => {}} />);
    fireEvent.change(screen.getByLabelText('File path'), { target: { value: '/data/people.csv' } });
    fireEvent.blur(screen.getByLabelText('File path'));
    fireEvent.click(screen.getByRole('button', { name: 'Next' }));
    await screen.findByText(/Match each column in the file/);
    fireEvent.click(screen.getByRole('button', { name: 'Next' }));
    fireEvent.click(await screen.findByRole('button', { name: /^Import/ }));
    expect(await screen.findByRole('heading', { name: 'Stopped' })).toBeTruthy();
    expect(screen.getByText(/'notanumber' is not a number/)).toBeTruthy();
    expect(screen.getByText('3 rows were written before the stop at row 4; they stay in people.')).toBeTruthy();
  });
});
