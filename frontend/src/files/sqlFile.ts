// What the SQL file run says about a file and about a finished run.
import { formatCount } from '../kit';
import { skippedCount } from './skipped';
import type { JobFinished, JobProgress } from '../transport';

export interface SqlPreview {
  statements?: number | null;
  head: string;
  head_statements: number;
  bytes: number;
  invalid_utf8: boolean;
}

/**
 * "{n} statements ran without errors · {ms} ms" for a clean run. A run that went on past failed
 * statements never says "without errors": "9 of 10 statements ran; 1 failed".
 */
export function sqlRunDoneText(
  progress: JobProgress | null,
  preview: SqlPreview | null,
  finished: JobFinished | null,
  elapsedMs: number,
): string {
  const ms = `${formatCount(Math.max(1, Math.round(elapsedMs)))} ms`;
  const failed = skippedCount(finished);
  if (failed !== null) {
    const ran = progress?.statements_done ?? 0;
    const total = progress?.total_hint ?? preview?.statements ?? ran + failed;
    return `${formatCount(ran)} of ${formatCount(total)} statements ran; ${formatCount(failed)} failed · ${ms}`;
  }
  const n = progress?.statements_done ?? preview?.statements ?? null;
  return `${n === null ? 'The script' : `${formatCount(n)} statements`} ran without errors · ${ms}`;
}
