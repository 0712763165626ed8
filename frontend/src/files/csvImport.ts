// What the CSV import derives from its inputs and from a preview: the schema choices, the target table,
// the request's target, which sample rows would fail, and the counts the preview step shows.
import type { CellValue, SchemaSnapshot, SchemaTable } from '../transport';

export type ImportMode = 'existing' | 'create';
export type OnError = 'stop' | 'skip';

export interface SchemaChoice {
  key: string;
  database: string | null;
  schema: string | null;
  label: string;
  tables: SchemaTable[];
}

export interface PreviewColumn {
  source: string;
  target: string;
  type_name: string;
  type_kind: string;
  /** The file column, counted from 0: two columns of a file may carry one name. */
  position?: number;
}

export interface BadCell {
  row: number;
  column: PreviewColumn;
  value: string;
  kind: 'number' | 'date';
}

export function schemaChoices(snapshot: SchemaSnapshot | null | undefined): SchemaChoice[] {
  if (!snapshot) return [];
  const several = snapshot.databases.length > 1;
  return snapshot.databases.flatMap((db) =>
    db.schemas.map((s) => ({
      key: `${db.name}\u0000${s.name}`,
      database: db.name === '' ? null : db.name,
      schema: s.name === '' ? null : s.name,
      label: s.name === '' ? 'main' : several && db.name !== '' ? `${db.name}.${s.name}` : s.name,
      tables: s.tables,
    })),
  );
}

export const chosenSchema = (choices: SchemaChoice[], key: string): SchemaChoice | undefined =>
  choices.find((c) => c.key === key) ?? choices[0];

export function targetTable(
  mode: ImportMode,
  schema: SchemaChoice | undefined,
  chosen: string,
  newName: string,
): string {
  if (mode === 'create') return newName.trim();
  if (schema?.tables.some((t) => t.name === chosen)) return chosen;
  return schema?.tables[0]?.name ?? chosen;
}

export function importTarget(mode: ImportMode, table: string, schema: SchemaChoice | undefined, several: boolean) {
  return { mode, table, schema: schema?.schema ?? null, database: several ? (schema?.database ?? null) : null };
}

const cellText = (cell: CellValue | undefined): string | null =>
  cell && 'value' in cell && typeof cell.value === 'string' ? cell.value : null;

export const isMapped = (column: PreviewColumn) => column.target.trim() !== '';

/** The first bad cell of each bad sample row, in row order. */
export function badCells(columns: PreviewColumn[], sample: CellValue[][]): BadCell[] {
  const found: BadCell[] = [];
  sample.forEach((row, r) => {
    for (let c = 0; c < columns.length; c += 1) {
      const column = columns[c];
      if (!isMapped(column)) continue;
      const cell = row[c];
      const text = cellText(cell);
      if (text === null) continue;
      if (column.type_kind === 'Number' && cell!.type === 'Number' && !Number.isFinite(Number(text))) {
        found.push({ row: r, column, value: text, kind: 'number' });
        return;
      }
      if (column.type_kind === 'Time' && cell!.type === 'Time' && Number.isNaN(Date.parse(text))) {
        found.push({ row: r, column, value: text, kind: 'date' });
        return;
      }
    }
  });
  return found;
}

export interface PreviewCounts {
  found: number;
  approximate: boolean;
  bad: number;
  toImport: number;
}

/**
 * The estimate counts lines, so quoted fields over several lines and skipped blank lines inflate it; a
 * sample shorter than the one asked for (`sampleLimit`) holds every record, and its size is the count.
 */
export function previewCounts(
  rowEstimate: number | null,
  sampleRows: number,
  bad: number,
  sampleLimit?: number,
): PreviewCounts {
  const wholeFile = sampleLimit !== undefined && sampleRows < sampleLimit;
  const found = wholeFile ? sampleRows : (rowEstimate ?? sampleRows);
  return { found, approximate: found > sampleRows, bad, toImport: Math.max(0, found - bad) };
}

/** The target choices of one file column's select: the table's columns, or the file's, plus its own. */
export function mappingChoices(
  mode: ImportMode,
  existing: string[],
  columns: PreviewColumn[],
  current: string,
): string[] {
  const base = mode === 'existing' ? existing : columns.map((c) => c.source);
  return current.trim() === '' || base.includes(current) ? base : [...base, current];
}
