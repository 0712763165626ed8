import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { JobProgressView, type JobView } from './JobProgressView';
import { lostContactOutcome } from './jobRunner';

const view: JobView = { title: 'Backup', running: 'Copying tables…', doneTitle: 'Backup saved', doneSub: 'a.sql' };
const progress = {
  job_id: 'j',
  kind: 'backup' as const,
  phase: 'write',
  rows_done: 250,
  bytes_done: 0,
  total_hint: 1000,
};

afterEach(cleanup);

describe('JobProgressView', () => {
  it('shows the running line, the percent and a stop button, and cannot be dismissed while running', () => {
    const onCancel = vi.fn();
    const onClose = vi.fn();
    render(<JobProgressView view={view} progress={progress} finished={null} onCancel={onCancel} onClose={onClose} />);
    expect(screen.getByText('Copying tables…')).toBeTruthy();
    expect(screen.getByRole('progressbar', { name: 'Backup progress' }).getAttribute('aria-valuenow')).toBe('25');
    expect(screen.getByText('25%')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Close dialog' })).toBeNull();
    fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(onCancel).toHaveBeenCalled();
  });

  it.each([
    [lostContactOutcome('j'), 'Lost contact'],
    [
      {
        job_id: 'j',
        ok: false,
        error: { code: 'Cancelled' as const, message: 'export cancelled', engine_code: null, hint: null },
      },
      'Cancelled',
    ],
    [
      {
        job_id: 'j',
        ok: false,
        error: { code: 'Engine' as const, message: 'disk full', engine_code: null, hint: null },
      },
      'Stopped',
    ],
  ])('titles a failed job by its error and shows its message once', (finished, title) => {
    render(
      <JobProgressView
        view={view}
        progress={null}
        finished={finished}
        error={` ${finished.error!.message} `}
        onClose={() => undefined}
      />,
    );
    expect(screen.getByRole('heading', { name: title })).toBeTruthy();
    expect(screen.getAllByText(finished.error!.message, { exact: false })).toHaveLength(1);
    expect(screen.getByRole('button', { name: 'Close' })).toBeTruthy();
  });

  it("shows the done panel with the dialog's extra action, and a different error text below it", () => {
    const onClose = vi.fn();
    render(
      <JobProgressView
        view={{ ...view, doneAction: <button type="button">Open the table</button> }}
        progress={null}
        finished={{ job_id: 'j', ok: true, path: '/tmp/a.sql' }}
        error="job not found"
        onClose={onClose}
      />,
    );
    expect(screen.getByRole('heading', { name: 'Backup saved' })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Open the table' })).toBeTruthy();
    expect(screen.getByRole('alert').textContent).toBe('job not found');
    fireEvent.click(screen.getByRole('button', { name: 'Done' }));
    expect(onClose).toHaveBeenCalled();
  });
});
