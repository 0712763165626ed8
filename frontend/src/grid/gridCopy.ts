// What a copy from the grid takes (the scope) and writes, and how it reaches the clipboard.
import type { ColumnMeta } from '../transport';
import { shellDownloadTarget } from '../transport/bridge';
import type { CopyFormat } from '../stores/settings';
import { copyText } from '../ui/clipboard';
import { cellPlainText, clippedSummary, ClippedValueError, isClipped, withCommas } from '../values/cellText';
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
  /** Loads the whole values behind the previews of these rows' columns; rows come back with them in place. */
  loadFull?: (rows: GridRow[], cols: number[]) => Promise<GridRow[]>;
}

export interface ScopedValues {
  headers: string[];
  rows: GridRow['values'][];
}

/** The rows and column positions a scope takes. */
export function scopeCells(source: GridCopySource, scope: CopyScope): { rows: GridRow[]; cols: number[] } {
  const focused = source.rows.find((r) => r.offset === source.focusedRow);
  const every = source.columns.map((_, i) => i);
  switch (scope) {
    case 'Cell':
      return { rows: focused ? [focused] : [], cols: source.focusedCol === null ? [] : [source.focusedCol] };
    case 'Column':
      return { rows: source.rows, cols: source.focusedCol === null ? [] : [source.focusedCol] };
    case 'Row':
      return { rows: focused ? [focused] : [], cols: every };
    case 'Selected rows':
      return { rows: source.rows.filter((r) => source.selected.has(r.offset)), cols: every };
  }
}

export function scopeValues(source: GridCopySource, scope: CopyScope): ScopedValues {
  const focused = source.rows.find((r) => r.offset === source.focusedRow);
  const names = source.columns.map((c) => c.name);
  switch (scope) {
    case 'Cell':
      if (!focused || source.focusedCol === null || !source.columns[source.focusedCol])
        throw new Error('Select a cell to copy.');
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

/**
 * Copies and answers the status text. Previews are loaded in full first, so that no copy (an SQL literal
 * least of all) is written from the start of a value; without a loader they refuse to copy.
 */
export async function copyFromGrid(source: GridCopySource, request: GridCopyRequest): Promise<string> {
  const values = scopeValues(source, request.scope);
  let whole = source;
  if (clippedSummary(values).count > 0) {
    if (!source.loadFull) throw new Error('Cannot use this value: the full value is unavailable here.');
    const { rows, cols } = scopeCells(source, request.scope);
    const loaded = new Map((await source.loadFull(rows, cols)).map((r) => [r.offset, r]));
    whole = { ...source, rows: source.rows.map((r) => loaded.get(r.offset) ?? r) };
  }
  const text = gridCopyText(whole, request);
  await copyText(text, { sensitive: true });
  return request.scope === 'Cell' ? 'Copied cell' : `Copied ${request.format}`;
}

/** The rows a selection export takes: the selected ones, else the focused one, else every displayed row. */
export function exportRows(source: GridCopySource): GridRow[] {
  if (source.selected.size > 0) return source.rows.filter((r) => source.selected.has(r.offset));
  const focused = source.rows.find((r) => r.offset === source.focusedRow);
  return focused ? [focused] : source.rows;
}

/**
 * Exports rows as CSV through a download. A path chosen in the shell's save dialog is only named once
 * the shell reports the file written; a plain browser only starts its own download, and says so.
 */
export async function exportSelection(
  source: GridCopySource,
  pickSavePath: (options: {
    title: string;
    filters: { name: string; extensions: string[] }[];
    defaultPath: string;
  }) => Promise<string | null>,
  download: (text: string, name: string, path: string | null) => Promise<boolean>,
): Promise<string> {
  const rows = exportRows(source);
  if (rows.length === 0) return 'Nothing to export';
  const values = { headers: source.columns.map((c) => c.name), rows: rows.map((r) => r.values) };
  if (clippedSummary(values).count > 0) throw new Error('Cannot use this value: the full value is unavailable here.');
  const text = buildCopyText({
    format: 'CSV',
    engine: source.engine,
    headers: values.headers,
    rows: values.rows,
    table: source.table,
  });
  const defaultName = `selection-${rows.length}.csv`;
  const path = await pickSavePath({
    title: 'Export selection…',
    filters: [{ name: 'CSV', extensions: ['csv'] }],
    defaultPath: defaultName,
  });
  const name = path ? path.split(/[\\/]/).pop() || defaultName : defaultName;
  const written = await download(text, name, path);
  const counted = `Exported ${withCommas(rows.length)} ${rows.length === 1 ? 'row' : 'rows'}`;
  if (path && written) return `${counted} · ${path}`;
  return `${counted} · download of ${name} started`;
}

/**
 * Hands the text to the webview as a download; answers whether it was written to the chosen path. In the
 * window the shell writes it there and says so once written (a failure rejects); a browser only starts its
 * own download.
 */
export async function downloadText(text: string, name: string, path: string | null): Promise<boolean> {
  const target = path ? shellDownloadTarget() : undefined;
  const written = target ? target(path!) : null;
  const url = URL.createObjectURL(new Blob([text], { type: 'text/csv;charset=utf-8' }));
  try {
    const link = document.createElement('a');
    link.href = url;
    link.download = name;
    document.body.appendChild(link);
    link.click();
    link.remove();
    if (written) {
      try {
        await written;
      } catch (reason) {
        throw new Error(typeof reason === 'string' && reason ? `Export failed: ${reason}` : 'Export failed');
      }
    }
  } finally {
    setTimeout(() => URL.revokeObjectURL(url), 60_000);
  }
  return written !== null;
}
