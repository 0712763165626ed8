import { describe, expect, it } from 'vitest';
import {
  buildExportRequest,
  buildExportSource,
  exportPath,
  initialSource,
  readyLine,
  writtenCount,
  rowLimitHint,
  rowsSourceLines,
  tableDisplayName,
  tableKey,
  type ExportInputs,
  type TableRef,
} from './exportModel';

const orders: TableRef = { database: 'shop', schema: 'public', table: 'orders' };
const archived: TableRef = { database: 'shop', schema: 'archive', table: 'orders' };
const users: TableRef = { database: null, schema: null, table: 'users' };
const list = [orders, archived, users];
const filter = {
  combinator: 'and',
  rules: [{ column: 'status', op: 'eq', value: { type: 'Text', value: 'paid' } }],
  row_search: null,
};

const inputs = (patch: Partial<ExportInputs>): ExportInputs => ({
  connectionId: 'c1',
  queryId: null,
  table: null,
  tableFilter: null,
  schemaTables: list,
  rowCount: null,
  ...patch,
});

describe('export source', () => {
  it.each([
    [{ queryId: 'q1' }, undefined, 'rows'],
    [{ table: orders }, undefined, 'rows'],
    [{}, undefined, 'bundle'],
    [{}, 'rows', 'bundle'],
    [{}, 'table', 'table'],
    [{ queryId: 'q1' }, 'bundle', 'bundle'],
  ] as const)('inputs %j asked %j start on %j', (patch, asked, source) => {
    expect(initialSource(inputs(patch), asked)).toBe(source);
  });

  it('sends the query, the filtered table, the chosen table or the selected tables in list order', () => {
    const state = (source: 'rows' | 'table' | 'bundle', selected: TableRef[]) => ({
      source,
      list,
      selected: new Set(selected.map(tableKey)),
      packaging: 'folder' as const,
    });
    expect(buildExportSource(inputs({ queryId: 'q1' }), state('rows', []))).toEqual({ type: 'query', query_id: 'q1' });
    expect(buildExportSource(inputs({ table: orders, tableFilter: filter }), state('rows', []))).toEqual({
      type: 'table',
      database: 'shop',
      schema: 'public',
      table: 'orders',
      filter,
    });
    expect(buildExportSource(inputs({ table: orders }), state('table', [archived]))).toEqual({
      type: 'table',
      database: 'shop',
      schema: 'archive',
      table: 'orders',
      filter: null,
    });
    expect(buildExportSource(inputs({}), state('bundle', [users, orders]))).toEqual({
      type: 'tables',
      tables: [
        { database: 'shop', schema: 'public', table: 'orders' },
        { database: null, schema: null, table: 'users' },
      ],
      bundle: 'folder',
    });
    expect(buildExportSource(inputs({ schemaTables: [] }), { ...state('bundle', []), list: [] })).toBeNull();
    expect(buildExportSource(inputs({ schemaTables: [] }), { ...state('table', []), list: [] })).toBeNull();
  });

  it('names tables of the same name by their schema', () => {
    expect(list.map((t) => tableDisplayName(t, list))).toEqual(['public.orders', 'archive.orders', 'users']);
  });
});

describe('export path and request', () => {
  it.each([
    ['report ', 'rows', 'csv', 'zip', '/tmp/out/report.csv'],
    ['report', 'table', 'json', 'zip', '/tmp/out/report.json'],
    ['all', 'bundle', 'csv', 'zip', '/tmp/out/all.zip'],
    ['all', 'bundle', 'csv', 'folder', '/tmp/out/all'],
    ['all', 'bundle', 'sql', 'sql_combined', '/tmp/out/all.sql'],
  ] as const)('%j as %s %s %s is written to %j', (name, source, format, packaging, path) => {
    expect(exportPath('/tmp/out/', name, source, format, packaging)).toBe(path);
  });

  it('keeps the typed name in the summary and sends CREATE TABLE only with SQL', () => {
    expect(
      readyLine({ rowCount: 1234, format: 'csv', source: 'rows', tableCount: 0, folder: '', fileName: 'report .csv' }),
    ).toBe(`${(1234).toLocaleString()} rows · CSV → report .csv · Choose a folder`);
    expect(
      readyLine({
        rowCount: null,
        format: 'sql',
        source: 'bundle',
        tableCount: 2,
        folder: '/tmp',
        fileName: 'all.zip',
      }),
    ).toBe('SQL · 2 tables → /tmp/all.zip');
    const switches = { csvHeader: false, formulaGuard: true, jsonPretty: true, includeDdl: true };
    const request = (format: 'csv' | 'sql') =>
      buildExportRequest({
        connectionId: 'c1',
        source: { type: 'query', query_id: 'q' },
        format,
        path: '/p',
        overwrite: true,
        switches,
        maxRows: null,
      });
    expect(request('csv').options).toEqual({
      csv_header: false,
      csv_formula_guard: true,
      json_pretty: true,
      sql_mode: 'insert',
      include_ddl: false,
      max_rows: null,
    });
    expect(request('sql')).toMatchObject({ connection_id: 'c1', overwrite: true, options: { include_ddl: true } });
  });

  it('promises no more than the export does', () => {
    expect(rowsSourceLines(inputs({ queryId: 'q1', rowCount: 3 }))).toEqual([
      '3 rows from the current query',
      'Every row the query returns, with long values in full.',
    ]);
    expect(rowsSourceLines(inputs({ table: orders, tableFilter: filter }))[1]).not.toMatch(/Exactly what you see/);
    expect(rowsSourceLines(inputs({ table: orders }))).toEqual([
      'Rows from orders',
      'Every row in the table, in the order you see them.',
    ]);
  });

  it.each([
    [null, 10, { text: 'No limit is set; the whole export is written.', over: false }],
    [5, 10, { text: 'This export has 10 rows; the file will stop at 5.', over: true }],
    [50, 10, { text: 'This export is below the limit.', over: false }],
    [50, null, { text: 'This export is below the limit.', over: false }],
  ])('row limit %j with %j rows', (limit, rows, hint) => {
    expect(rowLimitHint(limit, rows)).toEqual(hint);
  });
});

describe('what an export says it wrote', () => {
  const done = (patch: object) => ({
    job_id: 'j',
    kind: 'export' as const,
    phase: 'done',
    rows_done: 2,
    bytes_done: 0,
    ...patch,
  });
  it.each([
    // A bundle's last record counts its tables, not their rows.
    [done({ message: 'zip bundle', total_hint: 2 }), 32, '2 tables'],
    [done({ message: 'folder bundle', rows_done: 1, total_hint: 1 }), null, '1 table'],
    [done({ message: 'sql_combined', rows_done: 1032 }), null, `${(1032).toLocaleString()} rows`],
    [done({ message: 'query export', rows_done: 1 }), null, '1 rows'],
    [
      { job_id: 'j', kind: 'export' as const, phase: 'write', rows_done: 3000, bytes_done: 0 },
      10,
      `${(3000).toLocaleString()} rows`,
    ],
    [null, 25, '25 rows'],
    [null, null, null],
  ])('%j with %j shown rows reads %j', (progress, shown, text) => {
    expect(writtenCount(progress, shown)).toBe(text);
  });
});
