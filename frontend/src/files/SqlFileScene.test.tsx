import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { SqlFileScene } from './SqlFileScene';

afterEach(cleanup);

function shell(preview: Record<string, unknown>) {
  const invoke = vi.fn(async (command: string, _args?: Record<string, unknown>) => {
    if (command === 'import_sql_preview')
      return { statements: 2, head: 'select 1;', head_statements: 1, bytes: 20, ...preview };
    if (command === 'import_sql_start') return { job_id: 'j1' };
    if (command === 'job_get_progress') return null;
    if (command === 'job_get_finished') return { job_id: 'j1', ok: true };
    throw new Error(`unexpected ${command}`);
  });
  window.__VENNART__ = { invoke };
  return invoke;
}

async function chooseFile() {
  const field = screen.getByLabelText('File path');
  fireEvent.change(field, { target: { value: '/data/script.sql' } });
  fireEvent.keyDown(field, { key: 'Enter' });
  await screen.findByText('-- … 1 more statements', { exact: false });
}

describe('the SQL file dialog', () => {
  it.each([
    ['postgres', 'all'],
    ['mysql', 'off'],
  ])('on %s runs the file with transaction %s', async (engine, transaction) => {
    const invoke = shell({ invalid_utf8: false });
    render(<SqlFileScene connectionId="c1" engine={engine} onClose={() => {}} onStatus={() => {}} />);
    await chooseFile();
    expect(screen.getByRole('switch', { name: 'All or nothing' })).toHaveProperty('disabled', engine === 'mysql');
    fireEvent.click(screen.getByRole('button', { name: 'Run script' }));
    await waitFor(() => expect(invoke.mock.calls.some(([c]) => c === 'import_sql_start')).toBe(true));
    expect(invoke.mock.calls.find(([c]) => c === 'import_sql_start')![1]).toEqual({
      request: { connection_id: 'c1', path: '/data/script.sql', stop_on_error: true, transaction },
    });
  });

  it('runs a file that is not UTF-8, its bytes as they are', async () => {
    const invoke = shell({ invalid_utf8: true });
    render(<SqlFileScene connectionId="c1" engine="sqlite" onClose={() => {}} onStatus={() => {}} />);
    await chooseFile();
    screen.getByText(
      'This file holds bytes that are not UTF-8. They show as � here and go to the database as they are.',
    );
    fireEvent.click(screen.getByRole('button', { name: 'Run script' }));
    await waitFor(() => expect(invoke.mock.calls.some(([c]) => c === 'import_sql_start')).toBe(true));
  });
});
