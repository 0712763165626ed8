// A job that went on past failed statements or rows ends ok with its first failure as the error; these
// read what it passed over, so that no screen reports such a run as clean.
import type { JobFinished } from '../transport';

/** How many records a job that went on past failures passed over, from its error's leading count. */
export function skippedCount(finished: JobFinished | null): number | null {
  if (!finished?.ok || !finished.error) return null;
  const leading = /^(\d+)\s/.exec(finished.error.message);
  return leading ? Number(leading[1]) : 1;
}

/** The first failure of a job that went on past failures, as the line shown under its outcome. */
export const skippedFailure = (finished: JobFinished | null): string | null =>
  skippedCount(finished) !== null ? finished!.error!.message : null;

/**
 * The data row a CSV or JSON import with "stop" stopped at, and how many rows it wrote before it: every row
 * before the stop stays, as the import opens no transaction of its own. Null when it did not stop at a row.
 */
export function stoppedAtRow(finished: JobFinished | null): { row: number; written: number } | null {
  if (!finished || finished.ok || !finished.error) return null;
  const at = /^(?:csv|json) row (\d+)$/.exec(finished.error.hint ?? '');
  if (!at) return null;
  const row = Number(at[1]);
  return { row, written: row - 1 };
}
