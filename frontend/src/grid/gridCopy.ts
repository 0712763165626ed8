// What a copy from the grid takes (the scope) and writes, and how it reaches the clipboard.
import type { ColumnMeta } from '../transport';
import type { CopyFormat } from '../stores/settings';
import { copyText } from '../ui/clipboard';
import { cellPlainText, ClippedValueError, clippedLength, formatByteSize, isClipped, withCommas } from '../values/cellText';
import { buildCopyText } from '../values/copyFormats';
import type { GridRow } from './gridRows';

export type CopyScope = 'Cell' | 'Row' | 'Column' | 'Selected rows';

export interface GridCopySource {
  columns: ColumnMeta[];
  rows: GridRow[];
  selected: Set<number>;
  focusedRow: number | null;
  focusedCol: number | null;
  engine: string | null;
  table: { schema?: string | null; name?: string | null } | null;
}

export interface ScopedValues {
  headers: string[];
  rows: GridRow['values'][];
}

export function scopeValues(source: GridCopySource, scope: CopyScope): ScopedValues {
  const focused = source.rows.find((r) => r.offset === source.focusedRow);
  const names = source.columns.map((c) => c.name);
  switch (scope) {
    case 'Cell':
      if (!focused || source.focusedCol === null || !source.columns[source.focusedCol]) throw new Error('Select a cell to copy.');
      return { headers: [names[source.focusedCol]], rows: [[focused.values[source.focusedCol]]] };
    case 'Column':
      if (source.focusedCol === null || !source.columns[source.focusedCol]) throw new Error('Select a column to copy.');
      return { headers: [names[source.focusedCol]], rows: source.rows.map((r) => [r.values[source.focusedCol!]]) };
    case 'Row':
      if (!focused) throw new Error('Select a row to copy.');
      return { headers: names, rows: [focused.values] };
    case 'Selected rows': {
      const rows = source.rows.filter((r) => source.selected.has(r.offset)).map((r) => r.values);
      if (rows.length === 0) throw new Error('Select rows to copy.');
      return { headers: names, rows };
    }
  }
}

/** How many values of a scope are previews, and their summed size when every length is known. */
export function clippedSummary(values: ScopedValues): { count: number; amount: string } {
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

export interface GridCopyRequest {
  scope: CopyScope;
  format: CopyFormat;
  includeHeaders: boolean;
}

/** Builds the copy text; a failed build never reaches the clipboard. */
export function gridCopyText(source: GridCopySource, request: GridCopyRequest, preview = false): string {
  const values = scopeValues(source, request.scope);
  if (request.scope === 'Cell') {
    const value = values.rows[0][0];
    if (isClipped(value) && !preview) throw new ClippedValueError('The copied cell');
    return cellPlainText(value);
  }
  return buildCopyText({
    format: request.format,
    engine: source.engine,
    headers: values.headers,
    rows: values.rows,
    table: source.table,
    includeHeaders: request.includeHeaders,
    preview,
  });
}

/** Copies and answers the status text; previews are not loaded in full here, so they refuse to copy. */
export async function copyFromGrid(source: GridCopySource, request: GridCopyRequest): Promise<string> {
  const values = scopeValues(source, request.scope);
  if (clippedSummary(values).count > 0) throw new Error('Cannot use this value: the full value is unavailable here.');
  const text = gridCopyText(source, request);
  await copyText(text, { sensitive: true });
  return request.scope === 'Cell' ? 'Copied cell' : `Copied ${request.format}`;
}
