// The export dialog's decisions, kept apart from its screen: sources, names, the request and its texts.
import { formatCount, joinPath } from '../kit';
import type { JobProgress } from '../transport';

export type ExportSourceChoice = 'rows' | 'table' | 'bundle';
export type ExportFormat = 'csv' | 'json' | 'sql';
export type Packaging = 'zip' | 'folder' | 'sql_combined';

export interface TableRef {
  database: string | null;
  schema: string | null;
  table: string;
}

export interface ExportInputs {
  connectionId: string;
  queryId: string | null;
  table: TableRef | null;
  tableFilter: unknown | null;
  schemaTables: TableRef[];
  rowCount: number | null;
}

export function tableKey(t: TableRef): string {
  return `${t.database ?? ''}\u0000${t.schema ?? ''}.${t.table}`;
}

/** A listed table's name, with its schema in front when another listed table has the same name. */
export function tableDisplayName(t: TableRef, list: TableRef[]): string {
  const clash = list.some((other) => other !== t && other.table === t.table);
  return clash && t.schema ? `${t.schema}.${t.table}` : t.table;
}

export function tableOptionLabel(t: TableRef): string {
  return t.schema ? `${t.schema}.${t.table}` : t.table;
}

export function initialTableList(inputs: Pick<ExportInputs, 'schemaTables' | 'table'>): TableRef[] {
  if (inputs.schemaTables.length > 0) return inputs.schemaTables;
  return inputs.table ? [inputs.table] : [];
}

export function hasCurrentRows(inputs: Pick<ExportInputs, 'queryId' | 'table'>): boolean {
  return inputs.queryId !== null || inputs.table !== null;
}

export function initialSource(
  inputs: Pick<ExportInputs, 'queryId' | 'table'>,
  asked: ExportSourceChoice | undefined,
): ExportSourceChoice {
  const rows = hasCurrentRows(inputs);
  if (asked && (asked !== 'rows' || rows)) return asked;
  return rows ? 'rows' : 'bundle';
}

export function dialogTitle(initialStep: number, source: ExportSourceChoice): [string, string] {
  if (initialStep === 1) return ['Export options', 'Choose how the file is written.'];
  if (initialStep === 2) return ['Where to save', 'Pick a folder and a safe row limit.'];
  if (source === 'rows') return ['Export rows', 'Save what you see as a file.'];
  if (source === 'table') return ['Export a table', 'The whole table, not only what is loaded.'];
  return ['Export a bundle', 'Several tables in one go.'];
}

export function chosenTable(list: TableRef[], selected: Set<string>, inputTable: TableRef | null): TableRef | null {
  return list.find((t) => selected.has(tableKey(t))) ?? inputTable ?? list[0] ?? null;
}

export function selectedTables(list: TableRef[], selected: Set<string>): TableRef[] {
  return list.filter((t) => selected.has(tableKey(t)));
}

const asRef = (t: TableRef) => ({ database: t.database ?? null, schema: t.schema ?? null, table: t.table });

export interface SourceState {
  source: ExportSourceChoice;
  list: TableRef[];
  selected: Set<string>;
  packaging: Packaging;
}

/** The `ExportSource` sent to the back end, or null when the choice has no table. */
export function buildExportSource(inputs: ExportInputs, state: SourceState): Record<string, unknown> | null {
  if (state.source === 'rows') {
    if (inputs.queryId) return { type: 'query', query_id: inputs.queryId };
    if (inputs.table) return { type: 'table', ...asRef(inputs.table), filter: inputs.tableFilter ?? null };
    return null;
  }
  if (state.source === 'table') {
    const table = chosenTable(state.list, state.selected, inputs.table);
    return table ? { type: 'table', ...asRef(table), filter: null } : null;
  }
  const tables = selectedTables(state.list, state.selected);
  return tables.length > 0 ? { type: 'tables', tables: tables.map(asRef), bundle: state.packaging } : null;
}

export function bundleExtension(packaging: Packaging): string | null {
  return packaging === 'zip' ? 'zip' : packaging === 'sql_combined' ? 'sql' : null;
}

export function outputFileName(
  name: string,
  source: ExportSourceChoice,
  format: ExportFormat,
  packaging: Packaging,
): string {
  if (source !== 'bundle') return `${name}.${format}`;
  const extension = bundleExtension(packaging);
  return extension ? `${name}.${extension}` : name;
}

export function exportPath(
  folder: string,
  name: string,
  source: ExportSourceChoice,
  format: ExportFormat,
  packaging: Packaging,
): string {
  return joinPath(folder, outputFileName(name.trim(), source, format, packaging));
}

export interface ExportOptionSwitches {
  csvHeader: boolean;
  formulaGuard: boolean;
  jsonPretty: boolean;
  includeDdl: boolean;
}

export function buildExportRequest(args: {
  connectionId: string;
  source: Record<string, unknown>;
  format: ExportFormat;
  path: string;
  overwrite: boolean;
  switches: ExportOptionSwitches;
  maxRows: number | null;
}): Record<string, unknown> {
  return {
    connection_id: args.connectionId,
    source: args.source,
    format: args.format,
    path: args.path,
    overwrite: args.overwrite,
    options: {
      csv_header: args.switches.csvHeader,
      csv_formula_guard: args.switches.formulaGuard,
      json_pretty: args.switches.jsonPretty,
      sql_mode: 'insert',
      include_ddl: args.format === 'sql' && args.switches.includeDdl,
      max_rows: args.maxRows,
    },
  };
}

/**
 * What "These rows" writes. Every export reads its rows again (a table through its filter, a query
 * that only reads by running it again), so none promises exactly the rows on screen.
 */
export function rowsSourceLines(
  inputs: Pick<ExportInputs, 'queryId' | 'table' | 'tableFilter' | 'rowCount'>,
): [string, string] {
  const name = inputs.queryId ? 'the current query' : (inputs.table?.table ?? 'the current query');
  const first = inputs.rowCount !== null ? `${formatCount(inputs.rowCount)} rows from ${name}` : `Rows from ${name}`;
  if (inputs.queryId) return [first, 'Every row the query returns, with long values in full.'];
  if (inputs.tableFilter) return [first, 'Every row in the table that matches your filters, read again now.'];
  return [first, 'Every row in the table, in the order you see them.'];
}

export const ROW_LIMIT_LEAD = 'A hard limit so a huge table cannot fill your disk. ';

/** The hint under the row limit after its lead; `over` is drawn in the warning colour. */
export function rowLimitHint(limit: number | null, rowCount: number | null): { text: string; over: boolean } {
  if (limit === null) return { text: 'No limit is set; the whole export is written.', over: false };
  if (rowCount !== null && rowCount > limit) {
    return {
      text: `This export has ${formatCount(rowCount)} rows; the file will stop at ${formatCount(limit)}.`,
      over: true,
    };
  }
  return { text: 'This export is below the limit.', over: false };
}

/**
 * What the export has written so far, for its running and done lines: a bundle's last record counts the
 * tables it holds (their rows were reported table by table), every other record counts rows; without a
 * record, the rows on screen. None when nothing is known.
 */
export function writtenCount(
  progress: JobProgress | null | undefined,
  shownRowCount: number | null | undefined,
): string | null {
  const bundle =
    progress?.phase === 'done' && (progress.message === 'zip bundle' || progress.message === 'folder bundle');
  const n = progress?.rows_done ?? shownRowCount;
  if (n === null || n === undefined) return null;
  if (!bundle) return `${formatCount(n)} rows`;
  return `${formatCount(n)} ${n === 1 ? 'table' : 'tables'}`;
}

export function readyLine(args: {
  rowCount: number | null;
  format: ExportFormat;
  source: ExportSourceChoice;
  tableCount: number;
  folder: string;
  fileName: string;
}): string {
  const rows = args.rowCount !== null ? `${formatCount(args.rowCount)} rows · ` : '';
  const tables = args.source === 'bundle' ? ` · ${args.tableCount} tables` : '';
  // Without a folder there is no path yet: the file name alone, and what is still missing.
  const folder = args.folder.trim();
  const target = folder ? `${folder}/${args.fileName}` : `${args.fileName} · Choose a folder`;
  return `${rows}${args.format.toUpperCase()}${tables} → ${target}`;
}
