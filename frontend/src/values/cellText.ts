// The texts of one database value: what a grid cell shows, what a copy writes, what a search or a sort
// compares, and the mark that tells a shortened value from a whole one.
import type { CellValue, ResultPage } from '../transport';

/** A value as the page holds it: a `CellValue`, perhaps marked as a preview the back end shortened. */
export type ShownValue = CellValue & { clip?: { len: number | null } };

const GRID_LIMIT = 300;
const SEARCH_LIMIT = 2048;
const SORT_LIMIT = 256;

function bytesText(value: { len: number }): string {
  return `\\x(${value.len} bytes)`;
}

/** The first `2n` characters with every run of white space made one blank, then cut to `n`. */
function collapsed(text: string, n: number): string {
  return text
    .slice(0, 2 * n)
    .replace(/\s+/g, ' ')
    .slice(0, n);
}

export function cellGridText(value: ShownValue | undefined, n = GRID_LIMIT): string {
  if (!value || value.type === 'Null') return 'NULL';
  if (value.type === 'Bool') return value.value ? 'true' : 'false';
  if (value.type === 'Bytes') return bytesText(value);
  return collapsed(value.value ?? '', n);
}

export function cellLabelText(value: ShownValue | undefined, n = GRID_LIMIT): string {
  if (value?.type === 'Bytes') return `${value.len} bytes`;
  return cellGridText(value, n);
}

export function cellPlainText(value: ShownValue | undefined): string {
  if (!value || value.type === 'Null') return 'NULL';
  if (value.type === 'Bool') return value.value ? 'true' : 'false';
  if (value.type === 'Bytes') return bytesText(value);
  return value.value ?? '';
}

export function cellKeyText(value: ShownValue | undefined): string {
  if (value?.type === 'Bytes') return `${value.len} bytes`;
  return cellPlainText(value);
}

export const cellViewerText = cellKeyText;

export function cellSearchText(value: ShownValue | undefined, n = SEARCH_LIMIT): string {
  if (!value || value.type === 'Null' || value.type === 'Bool' || value.type === 'Bytes') return cellPlainText(value);
  return (value.value ?? '').slice(0, n);
}

export function cellSortKey(value: ShownValue | undefined): string {
  return cellSearchText(value, SORT_LIMIT);
}

export const cellCompareText = cellPlainText;

// ---- the preview mark ----

export function isClipped(value: ShownValue | undefined): boolean {
  return Boolean(value && value.type !== 'Null' && value.type !== 'Bool' && value.clip);
}

/** The full length of a clipped value, when anyone said it. */
export function clippedLength(value: ShownValue): number | null {
  const len = value.clip?.len;
  if (typeof len === 'number' && Number.isInteger(len) && len >= 0) return len;
  if (value.type === 'Bytes') return value.len;
  return null;
}

export function isLargeValue(value: ShownValue | undefined): boolean {
  if (!value) return false;
  if (isClipped(value)) return true;
  if (value.type === 'Text' || value.type === 'Json' || value.type === 'Time' || value.type === 'Number') {
    return (value.value ?? '').length > GRID_LIMIT;
  }
  return false;
}

export function markClippedCells(page: ResultPage): ResultPage {
  const cuts = page.cell_truncations ?? [];
  if (cuts.length === 0) return page;
  const rows = page.rows.slice();
  const copied = new Set<number>();
  for (const cut of cuts) {
    const row = rows[cut.row];
    const value = row?.[cut.col] as ShownValue | undefined;
    if (!value || value.type === 'Null' || value.type === 'Bool' || value.clip) continue;
    if (!copied.has(cut.row)) {
      rows[cut.row] = row.slice();
      copied.add(cut.row);
    }
    rows[cut.row][cut.col] = { ...value, clip: { len: cut.len ?? null } } as ShownValue;
  }
  return { ...page, rows };
}

export class ClippedValueError extends Error {
  constructor(subject = 'This value') {
    super(`${subject} is only a preview of a larger value. Load the full value before editing it.`);
    this.name = 'ClippedValueError';
  }
}

// ---- numbers, sizes, durations and Unix times ----

/** The number of a decimal text, only when printing it back gives the same text. */
export function roundTripNumber(text: string): number | null {
  if (!/^-?(0|[1-9]\d*)(\.\d+)?$/.test(text)) return null;
  const n = Number(text);
  if (!Number.isFinite(n)) return null;
  const abs = Math.abs(n);
  if (abs !== 0 && (abs < 1e-6 || abs >= 1e21)) return null;
  return String(n) === text ? n : null;
}

const BYTE_UNITS = ['KB', 'MB', 'GB', 'TB'];

export function formatByteSize(n: number): string {
  if (!Number.isFinite(n) || n < 0) return '';
  if (n < 1024) return `${Math.round(n)} B`;
  let value = n / 1024;
  let unit = 0;
  while (value >= 1024 && unit < BYTE_UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const shown = value >= 10 ? String(Math.round(value)) : String(Math.round(value * 10) / 10);
  return `${shown} ${BYTE_UNITS[unit]}`;
}

export function formatDuration(ms: number): string {
  if (!Number.isFinite(ms) || ms < 0) return '';
  if (ms < 1000) return `${Math.round(ms)} ms`;
  if (ms < 10_000) return `${(ms / 1000).toFixed(1)}s`;
  if (ms < 60_000) return `${Math.round(ms / 1000)}s`;
  const minutes = Math.floor(ms / 60_000);
  return `${minutes}m ${Math.round((ms - minutes * 60_000) / 1000)}s`;
}

export interface EpochHint {
  local: string;
  utc: string;
}

const LOCAL_FORMAT: Intl.DateTimeFormatOptions = {
  year: 'numeric',
  month: 'short',
  day: '2-digit',
  hour: '2-digit',
  minute: '2-digit',
  second: '2-digit',
  hourCycle: 'h23',
};

/** The instant of a whole number that looks like Unix seconds or milliseconds. */
export function epochInstant(text: string): Date | null {
  const trimmed = text.trim();
  if (trimmed === '') return null;
  const n = Number(trimmed);
  if (!Number.isFinite(n) || !Number.isInteger(n)) return null;
  if (n >= 1e12 && n < 1e13) return new Date(n);
  if (n >= 1e9 && n < 1e10) return new Date(n * 1000);
  return null;
}

export function formatEpoch(instant: Date, timeZone?: string): EpochHint {
  const local = new Intl.DateTimeFormat(undefined, { ...LOCAL_FORMAT, timeZone }).format(instant);
  const utc = new Intl.DateTimeFormat(undefined, { ...LOCAL_FORMAT, timeZone: 'UTC', timeZoneName: 'short' }).format(
    instant,
  );
  return { local, utc };
}

export function epochHint(
  value: ShownValue | undefined,
  columnKind: string | undefined,
  enabled: boolean,
  timeZone?: string,
): EpochHint | null {
  if (!enabled || !value || value.type === 'Null') return null;
  if (value.type !== 'Number' && value.type !== 'Text') return null;
  if (columnKind !== 'Number' && columnKind !== 'Text') return null;
  const instant = epochInstant(value.value ?? '');
  return instant ? formatEpoch(instant, timeZone) : null;
}

/** Commas between thousands. */
export function withCommas(n: number): string {
  return Math.trunc(n)
    .toString()
    .replace(/\B(?=(\d{3})+(?!\d))/g, ',');
}

/** A `Time` text in the long form: "5 Mar 2024" and "3:07 pm"; none when the text is no date-time. */
export function longDateTime(text: string, timeZone?: string): { date: string; time: string } | null {
  const normal = text
    .trim()
    .replace(/^(\d{4}-\d{2}-\d{2}) (?=\d)/, '$1T')
    .replace(/([+-]\d{2})$/, '$1:00');
  if (!/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}/.test(normal)) return null;
  const instant = new Date(normal);
  if (Number.isNaN(instant.getTime())) return null;
  const date = new Intl.DateTimeFormat('en-GB', { day: 'numeric', month: 'short', year: 'numeric', timeZone }).format(
    instant,
  );
  const time = new Intl.DateTimeFormat('en-US', { hour: 'numeric', minute: '2-digit', hour12: true, timeZone })
    .format(instant)
    .replace(/\s/g, ' ')
    .toLowerCase();
  return { date, time };
}

/** How many of these values are previews, and their summed size when every length is known. */
export function clippedSummary(values: { rows: readonly (readonly (ShownValue | undefined)[])[] }): {
  count: number;
  amount: string;
} {
  let count = 0;
  let total = 0;
  let known = true;
  for (const row of values.rows) {
    for (const value of row) {
      if (!isClipped(value)) continue;
      count += 1;
      const len = clippedLength(value!);
      if (len === null) known = false;
      else total += len;
    }
  }
  const amount = known ? formatByteSize(total) : `${withCommas(count)} large value${count === 1 ? '' : 's'}`;
  return { count, amount };
}
