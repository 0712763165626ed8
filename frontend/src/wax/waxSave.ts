// Saving a tab's wax: the request of each change, the fixed order in which they run, the SQL each stands
// for, and the question asked before a save. The caller hands in the tab's context and the commands, so
// the order and the stop at the first failure are the same whatever screen started the save.
import { createElement, Fragment } from 'react';
import type { CellValue, QueryEditability } from '../transport';
import { buildCopyText } from '../values/copyFormats';
import { cellKeyText, ClippedValueError, isClipped, type ShownValue } from '../values/cellText';
import { qualifiedName, quoteIdentifier, sqlLiteral, type Dialect } from '../values/sqlText';
import type { ChangeLine, ConfirmOptions } from '../stores/rootStore';
import { countsText, waxCounts, type WaxCell, type WaxEntry, type WaxTarget } from '../workspace/waxStore';

export const ROW_NOT_FOUND = 'row not found — it was changed or deleted; reload';

export interface SaveTab {
  kind: 'data' | 'query';
  connectionId: string;
  database: string | null;
  schema: string | null;
  table: string | null;
  title: string;
}

export interface SaveContext {
  tab: SaveTab;
  dialect: Dialect;
  /** The table's key columns on a data tab, else the editability record's. */
  keyColumns: string[];
  /** The query id of the result the tab shows now (query tabs). */
  currentQueryId: string | null;
  editability: QueryEditability | null;
  inTransaction: boolean;
}

export interface SaveCommands {
  previewUpdate: (request: Record<string, unknown>) => Promise<{ sql: string }>;
  applyUpdate: (request: Record<string, unknown>) => Promise<{ rows_affected: number }>;
  insertRow: (request: Record<string, unknown>) => Promise<number>;
  deleteRows: (request: Record<string, unknown>) => Promise<number>;
}

export interface SaveHooks {
  /** A change reached the database: take it out of the wax (the one cell when a name is given). */
  applied: (entry: WaxEntry, cellName?: string) => void;
  /** The SQL of an applied change, for the transaction log. */
  log: (sql: string) => void;
  status: (text: string) => void;
}

/** On MySQL a table lives in a database, which plays the schema's part in every request. */
export function writeSchema(ctx: Pick<SaveContext, 'tab' | 'dialect'>): string | null {
  if (ctx.dialect === 'mysql' && ctx.tab.database) return ctx.tab.database;
  return ctx.tab.schema;
}

function tableLabel(ctx: SaveContext): string {
  return ctx.tab.kind === 'data' && ctx.tab.table ? ctx.tab.table : ctx.tab.title;
}

function keyLabel(entry: WaxEntry): string {
  return entry.pk_values.length > 0 ? entry.pk_values.map(cellKeyText).join(', ') : String(entry.row_offset + 1);
}

function wholeKeys(entry: WaxEntry): ShownValue[] {
  if (entry.pk_values.some((v) => isClipped(v))) throw new ClippedValueError('A key value');
  return entry.pk_values;
}

function deleteTarget(ctx: SaveContext, entry: WaxEntry): WaxTarget | null {
  if (ctx.tab.kind === 'data') {
    if (!ctx.tab.table) return null;
    return { schema: writeSchema(ctx) ?? '', table: ctx.tab.table, pk_columns: ctx.keyColumns };
  }
  return entry.target ?? null;
}

export function insertSql(ctx: SaveContext, entry: WaxEntry): string {
  const table = qualifiedName(ctx.dialect, writeSchema(ctx), ctx.tab.table ?? '');
  if (entry.cells.length === 0) {
    return ctx.dialect === 'mysql' ? `INSERT INTO ${table} () VALUES ();` : `INSERT INTO ${table} DEFAULT VALUES;`;
  }
  return buildCopyText({
    format: 'SQL',
    engine: ctx.dialect,
    headers: entry.cells.map((c) => c.column),
    rows: [entry.cells.map((c) => c.value)],
    table: { schema: writeSchema(ctx), name: ctx.tab.table },
  });
}

export function deleteSql(dialect: Dialect, target: WaxTarget, keys: ShownValue[]): string {
  const where = target.pk_columns
    .map((column, i) => `${quoteIdentifier(dialect, column)} = ${sqlLiteral(dialect, keys[i])}`)
    .join(' AND ');
  return `DELETE FROM ${qualifiedName(dialect, target.schema, target.table)} WHERE ${where};`;
}

/** The update request of one changed cell, or null when the result gives no way to address it. */
export function cellRequest(
  ctx: SaveContext,
  entry: WaxEntry,
  cell: WaxCell,
  forPreview = false,
): Record<string, unknown> | null {
  const { tab } = ctx;
  const base = { connection_id: tab.connectionId, column: cell.column, value: cell.value };
  if (tab.kind === 'query') {
    if (entry.target) {
      return {
        ...base,
        database: entry.target.database ?? tab.database,
        schema: entry.target.schema,
        table: entry.target.table,
        pk_columns: entry.target.pk_columns,
        pk_values: wholeKeys(entry),
      };
    }
    const queryId = entry.query_id ?? ctx.currentQueryId;
    if (!queryId) return null;
    return { ...base, database: tab.database ?? null, query_id: queryId, row_offset: entry.row_offset };
  }
  if (!tab.table) return null;
  return {
    ...base,
    database: tab.database ?? null,
    schema: forPreview ? writeSchema(ctx) : tab.schema,
    table: tab.table,
    pk_columns: ctx.keyColumns,
    pk_values: wholeKeys(entry),
  };
}

function notEditable(ctx: SaveContext): string {
  const reason = ctx.editability?.reason;
  return reason ? `Not editable: ${reason}` : 'Not editable';
}

/**
 * Runs the entries in order, one command per change, each awaited before the next. Stops at the first
 * failure and answers its error; what ran before it has left the wax.
 */
export async function runSave(
  ctx: SaveContext,
  entries: WaxEntry[],
  commands: SaveCommands,
  hooks: SaveHooks,
): Promise<{ applied: number; error: unknown | null }> {
  let applied = 0;
  try {
    for (const entry of entries) {
      if (entry.kind === 'new') {
        if (ctx.tab.kind !== 'data' || !ctx.tab.table) throw new Error('New rows require a Data tab.');
        await commands.insertRow({
          connection_id: ctx.tab.connectionId,
          database: ctx.tab.database,
          schema: writeSchema(ctx),
          table: ctx.tab.table,
          columns: entry.cells.map((c) => c.column),
          values: entry.cells.map((c) => c.value as CellValue),
        });
        hooks.applied(entry);
        applied += 1;
        if (ctx.inTransaction) hooks.log(insertSql(ctx, entry));
        continue;
      }
      if (entry.kind === 'deleted') {
        const target = deleteTarget(ctx, entry);
        if (!target || target.pk_columns.length === 0) {
          throw new Error('Deletes require an editable table with a primary key.');
        }
        const keys = wholeKeys(entry);
        const deleted = await commands.deleteRows({
          connection_id: ctx.tab.connectionId,
          database: target.database ?? ctx.tab.database,
          schema: target.schema,
          table: target.table,
          pk_columns: target.pk_columns,
          pk_rows: [keys],
        });
        if (deleted < 1) throw new Error(ROW_NOT_FOUND);
        hooks.applied(entry);
        applied += 1;
        if (ctx.inTransaction) hooks.log(deleteSql(ctx.dialect, target, keys));
        continue;
      }
      for (const cell of entry.cells) {
        const request = cellRequest(ctx, entry, cell);
        if (!request) {
          hooks.status(notEditable(ctx));
          return { applied, error: null };
        }
        const preview = await commands.previewUpdate(request);
        hooks.status('Applying change…');
        const answer = await commands.applyUpdate(request);
        if (answer?.rows_affected !== 1) throw new Error(ROW_NOT_FOUND);
        hooks.applied(entry, cell.name);
        applied += 1;
        if (ctx.inTransaction) hooks.log(terminated(preview.sql));
      }
    }
  } catch (error) {
    return { applied, error };
  }
  return { applied, error: null };
}

/** The back end previews an UPDATE without its semicolon; every line of the preview and the log ends with one. */
const terminated = (sql: string) => (sql.trimEnd().endsWith(';') ? sql.trimEnd() : `${sql.trimEnd()};`);

/** The SQL the wax stands for, in saving order, one statement per line. */
export async function buildSqlPreview(
  ctx: SaveContext,
  entries: WaxEntry[],
  previewUpdate: SaveCommands['previewUpdate'],
): Promise<string> {
  const lines: string[] = [];
  for (const entry of entries) {
    if (entry.kind === 'new') {
      if (ctx.tab.kind === 'data') lines.push(insertSql(ctx, entry));
      continue;
    }
    if (entry.kind === 'deleted') {
      const target = deleteTarget(ctx, entry);
      lines.push(target ? deleteSql(ctx.dialect, target, wholeKeys(entry)) : 'Deletion target is unavailable.');
      continue;
    }
    for (const cell of entry.cells) {
      const request = cellRequest(ctx, entry, cell, true);
      if (!request) throw new Error(notEditable(ctx));
      lines.push(terminated((await previewUpdate(request)).sql));
    }
  }
  return lines.join('\n');
}

export function changeLines(ctx: SaveContext, entries: WaxEntry[]): ChangeLine[] {
  const table = tableLabel(ctx);
  const lines: ChangeLine[] = [];
  for (const entry of entries) {
    if (entry.kind === 'new') lines.push({ kind: 'new', text: `New row in ${table}` });
    else if (entry.kind === 'deleted') lines.push({ kind: 'del', text: `Delete ${table} #${keyLabel(entry)}` });
    else
      for (const cell of entry.cells) lines.push({ kind: 'edit', text: `${table} #${keyLabel(entry)} · ${cell.name}` });
  }
  return lines;
}

/** The question before a save, or null when the save runs at once. */
export function saveQuestion(ctx: SaveContext, entries: WaxEntry[], careful: boolean): ConfirmOptions | null {
  const counts = waxCounts(entries);
  if (counts.deletions === 0 && !careful) return null;
  const base: ConfirmOptions = {
    title: ctx.inTransaction ? 'Apply these changes?' : 'Save to the database?',
    subtitle: countsText(counts),
    changes: changeLines(ctx, entries),
  };
  if (counts.deletions > 0) {
    const n = counts.deletions;
    return {
      ...base,
      danger: true,
      tone: 'danger',
      noteIcon: 'alert',
      message: createElement(
        Fragment,
        null,
        createElement('b', null, `${n === 1 ? `${n} row is` : `${n} rows are`} deleted for good.`),
        ' ',
        ctx.inTransaction ? 'You can still roll the transaction back.' : 'This cannot be undone after saving.',
      ),
      acknowledgement: 'I understand the deleted rows cannot be brought back',
      confirmLabel: 'Delete and save',
    };
  }
  return {
    ...base,
    icon: 'shield',
    noteIcon: 'shield',
    message: 'Careful mode is on for this connection, so every save asks first.',
    confirmLabel: ctx.inTransaction ? 'Apply in transaction' : 'Save to database',
  };
}
