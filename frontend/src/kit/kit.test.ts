import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { JobFinished, JobProgress } from '../transport';
import { ApiError } from '../transport';
import { duplicateNames, formatBytes, parseRowLimit } from './amounts';
import { JobRunner, isJobAbort, jobPercent, LOST_CONTACT_MESSAGE, type JobCommands } from './jobRunner';
import { baseName, fileNameError, isFileExists, isSqliteFile, joinPath } from './paths';

describe('joinPath', () => {
  const cases: [string, string, boolean, string][] = [
    ['/Users/me/', 'a.csv', false, '/Users/me/a.csv'],
    ['/Users/me', 'a.csv', false, '/Users/me/a.csv'],
    ['  /tmp//  ', 'a.csv', false, '/tmp/a.csv'],
    ['/', 'a.csv', false, '/a.csv'],
    ['', 'a.csv', false, 'a.csv'],
    ['   ', 'a.csv', true, 'a.csv'],
    ['C:\\Users\\me\\', 'a.csv', false, 'C:\\Users\\me\\a.csv'],
    ['C:/data', 'a.csv', false, 'C:/data\\a.csv'],
    ['C:\\', 'a.csv', false, 'C:\\a.csv'],
    ['\\\\server\\share', 'a.csv', false, '\\\\server\\share\\a.csv'],
    ['exports', 'a.csv', false, 'exports/a.csv'],
    ['exports', 'a.csv', true, 'exports\\a.csv'],
  ];
  it.each(cases)('joins %j and %j (windows %s) as %j', (folder, name, windows, joined) => {
    expect(joinPath(folder, name, windows)).toBe(joined);
  });
});

describe('fileNameError', () => {
  const forbidden = 'A file name cannot contain any of < > : " | ? *';
  const cases: [string, string | null][] = [
    ['report.csv', null],
    ['report.csv  ', null],
    ['', 'Give the file a name.'],
    ['   ', 'Give the file a name.'],
    ['a\tb', 'The file name contains a character that is not allowed.'],
    ['a\u007fb', 'The file name contains a character that is not allowed.'],
    ['a/b', 'A file name cannot contain / or \\. Choose the folder in “Save to” instead.'],
    ['a\\b', 'A file name cannot contain / or \\. Choose the folder in “Save to” instead.'],
    ['..', 'That file name is not allowed. Use a normal name such as “backup”.'],
    ['a:b', forbidden],
    ['a"b', forbidden],
    ['a*', forbidden],
    ['report.', 'A file name cannot end with a space or a dot.'],
    ['con.csv', 'That name is reserved by Windows. Choose another one.'],
    ['LPT9', 'That name is reserved by Windows. Choose another one.'],
    ['console.csv', null],
    ['x'.repeat(200), null],
    ['x'.repeat(201), 'That file name is too long.'],
  ];
  it.each(cases)('%j gives %j', (name, message) => {
    expect(fileNameError(name)).toBe(message);
  });
});

describe('parseRowLimit, formatBytes and the small helpers', () => {
  it.each([
    ['', { value: null, error: null }],
    ['  50000 ', { value: 50000, error: null }],
    ['5e4', { value: null, error: 'Use whole numbers only, for example 50000.' }],
    ['-3', { value: null, error: 'Use whole numbers only, for example 50000.' }],
    ['1.5', { value: null, error: 'Use whole numbers only, for example 50000.' }],
    ['0', { value: null, error: 'The row limit must be at least 1.' }],
    ['99999999999999999999', { value: null, error: 'The row limit must be at least 1.' }],
  ])('parseRowLimit(%j)', (text, limit) => {
    expect(parseRowLimit(text)).toEqual(limit);
  });

  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1536, '2 KB'],
    [1024 * 1024, '1 MB'],
    [1.5 * 1024 ** 3, '1.5 GB'],
  ])('formatBytes(%d) is %j', (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });

  it('reports repeated names once, as first written, ignoring case, blanks and empty entries', () => {
    expect(duplicateNames(['Name', 'id', ' name ', '', '  ', 'ID', 'NAME', 'other'])).toEqual(['Name', 'id']);
    expect(duplicateNames(['a', 'b'])).toEqual([]);
  });

  it('takes base names, SQLite file names and file-exists failures', () => {
    expect(baseName('/tmp/dir/b.sql')).toBe('b.sql');
    expect(baseName('C:\\dir\\b.db')).toBe('b.db');
    expect(baseName('/tmp/dir/')).toBe('/tmp/dir/');
    expect(['a.db', 'a.SQLite', 'a.sqlite3', 'a.db3'].every(isSqliteFile)).toBe(true);
    expect(['a.sql', 'a.db.bak', 'adb'].some(isSqliteFile)).toBe(false);
    expect(isFileExists(new ApiError({ code: 'Syntax', message: 'x', engine_code: 'file_exists' }))).toBe(true);
    expect(isFileExists(new ApiError({ code: 'Syntax', message: 'x' }))).toBe(false);
    expect(isFileExists(null)).toBe(false);
  });
});

describe('jobPercent', () => {
  const progress = (fields: Partial<JobProgress>): JobProgress => ({
    job_id: 'j',
    kind: 'export',
    phase: 'write',
    rows_done: 0,
    bytes_done: 0,
    ...fields,
  });
  it.each([
    [{ rows_done: 250, total_hint: 1000 }, 25],
    [{ rows_done: 250, total_hint: 0 }, null],
    [{ rows_done: 250 }, null],
    [{ rows_done: 900, statements_done: 3, total_hint: 4 }, 75],
    [{ rows_done: 5000, total_hint: 1000 }, 100],
  ])('%j gives %j', (fields, percent) => {
    expect(jobPercent(progress(fields))).toBe(percent);
  });
});

/** A back end whose answers the test scripts poll by poll, noting when each poll arrives. */
function scriptedJobs(polls: (() => [JobProgress | null, JobFinished | null] | 'fail')[]) {
  const pollTimes: number[] = [];
  const start = Date.now();
  let index = 0;
  let current: [JobProgress | null, JobFinished | null] | 'fail' = [null, null];
  const commands: JobCommands = {
    jobProgress: async () => {
      pollTimes.push(Date.now() - start);
      const step = polls[Math.min(index, polls.length - 1)];
      index += 1;
      current = step();
      if (current === 'fail') throw new ApiError({ code: 'Internal', message: 'no answer' });
      return current[0];
    },
    jobFinished: async () => {
      if (current === 'fail') throw new ApiError({ code: 'Internal', message: 'no answer' });
      return current[1];
    },
    jobCancel: vi.fn(async () => null),
  };
  return { commands, pollTimes };
}

describe('JobRunner', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const running = (): [JobProgress | null, JobFinished | null] => [null, null];
  const done: JobFinished = { job_id: 'job', ok: true, path: '/tmp/a.csv' };

  it('reports a job that ended before the first poll after 100 ms', async () => {
    const { commands, pollTimes } = scriptedJobs([() => [null, done]]);
    const runner = new JobRunner(commands);
    const outcome = runner.waitJob('job');
    await vi.advanceTimersByTimeAsync(100);
    await expect(outcome).resolves.toEqual(done);
    expect(pollTimes).toEqual([100]);
    expect(runner.getState()).toMatchObject({ jobId: 'job', finished: done, lost: false });
  });

  it('waits 100 ms more before each poll up to once a second, and keeps the newest progress', async () => {
    const progress = { job_id: 'job', kind: 'export', phase: 'write', rows_done: 7, bytes_done: 70 };
    const steps = [...Array(11).fill(running), () => [progress, null], () => [null, done]];
    const { commands, pollTimes } = scriptedJobs(steps);
    const runner = new JobRunner(commands);
    const outcome = runner.waitJob('job');
    await vi.advanceTimersByTimeAsync(60_000);
    await expect(outcome).resolves.toEqual(done);
    const waits = pollTimes.map((t, i) => t - (i === 0 ? 0 : pollTimes[i - 1]));
    expect(waits).toEqual([100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1000, 1000, 1000]);
    expect(runner.getState().progress).toEqual(progress);
  });

  it('adds 500 ms after a failed poll, starts counting again after a good one, and gives up after five in a row', async () => {
    const fail = () => 'fail' as const;
    const { commands, pollTimes } = scriptedJobs([fail, fail, fail, fail, running, fail, fail, fail, fail, fail]);
    const runner = new JobRunner(commands);
    const outcome = runner.waitJob('job');
    await vi.advanceTimersByTimeAsync(60_000);
    const finished = await outcome;
    expect(pollTimes).toHaveLength(10);
    expect(pollTimes[1] - pollTimes[0]).toBe(500 + 200);
    expect(pollTimes[5] - pollTimes[4]).toBe(600);
    expect(finished).toEqual({
      job_id: 'job',
      ok: false,
      error: { code: 'Internal', message: LOST_CONTACT_MESSAGE, engine_code: 'lost_contact', hint: null },
    });
    expect(runner.getState()).toMatchObject({ lost: true, finished });
  });

  it('gives up after six hours without an outcome', async () => {
    const { commands } = scriptedJobs([running]);
    const runner = new JobRunner(commands);
    const outcome = runner.waitJob('job');
    await vi.advanceTimersByTimeAsync(6 * 60 * 60 * 1000 + 2000);
    await expect(outcome).resolves.toMatchObject({ ok: false, error: { engine_code: 'lost_contact' } });
  });

  it('stops a wait at once when its dialog closes or a newer job takes over', async () => {
    const { commands, pollTimes } = scriptedJobs([running]);
    const runner = new JobRunner(commands);
    const first = runner.waitJob('first').catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(350);
    const second = runner.waitJob('second').catch((e: unknown) => e);
    const firstError = await first;
    expect(isJobAbort(firstError)).toBe(true);
    expect((firstError as Error).message).toBe('Job view closed');
    runner.detach();
    expect(isJobAbort(await second)).toBe(true);
    const pollsSoFar = pollTimes.length;
    await vi.advanceTimersByTimeAsync(10_000);
    expect(pollTimes).toHaveLength(pollsSoFar);
  });

  it('cancels the followed job and shows why a cancel failed', async () => {
    const { commands } = scriptedJobs([running]);
    const runner = new JobRunner(commands);
    runner.cancel();
    expect(commands.jobCancel).not.toHaveBeenCalled();
    void runner.waitJob('job').catch(() => undefined);
    runner.cancel();
    expect(commands.jobCancel).toHaveBeenCalledWith('job');
    vi.mocked(commands.jobCancel).mockRejectedValueOnce(new ApiError({ code: 'Internal', message: 'job not found' }));
    runner.cancel();
    await vi.advanceTimersByTimeAsync(0);
    expect(runner.getState().cancelError).toBe('job not found');
    runner.detach();
  });
});
