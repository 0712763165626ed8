import { describe, expect, it } from 'vitest';
import type { CellValue, JobFinished, SchemaSnapshot } from '../transport';
import {
  badCells,
  chosenSchema,
  importTarget,
  mappingChoices,
  previewCounts,
  schemaChoices,
  targetTable,
  type PreviewColumn,
} from './csvImport';
import { sqlRunDoneText } from './sqlFile';

const table = (name: string, schema: string, database: string) => ({ name, schema, database, kind: 'table' });

describe('the CSV import', () => {
  const twoDatabases: SchemaSnapshot = {
    fetched_at_ms: 0,
    incomplete: false,
    pending_databases: [],
    databases: [
      {
        name: 'shop',
        schemas: [{ name: 'public', tables: [table('orders', 'public', 'shop'), table('items', 'public', 'shop')] }],
      },
      { name: 'audit', schemas: [{ name: 'log', tables: [] }] },
    ],
  };
  const sqlite: SchemaSnapshot = {
    fetched_at_ms: 0,
    incomplete: false,
    pending_databases: [],
    databases: [{ name: 'main', schemas: [{ name: '', tables: [table('t', '', 'main')] }] }],
  };

  it('offers one choice per schema, labelled with its database only when there are several', () => {
    expect(schemaChoices(twoDatabases).map((c) => [c.key, c.label])).toEqual([
      ['shop\u0000public', 'shop.public'],
      ['audit\u0000log', 'audit.log'],
    ]);
    const [main] = schemaChoices(sqlite);
    expect([main.label, main.schema]).toEqual(['main', null]);
    expect(importTarget('existing', 't', main, false)).toEqual({
      mode: 'existing',
      table: 't',
      schema: null,
      database: null,
    });
    const log = chosenSchema(schemaChoices(twoDatabases), 'audit\u0000log');
    expect(importTarget('create', 'new_t', log, true)).toEqual({
      mode: 'create',
      table: 'new_t',
      schema: 'log',
      database: 'audit',
    });
  });

  it.each([
    ['existing', 'items', 'items'],
    ['existing', 'gone', 'orders'],
    ['create', 'items', 'imported'],
  ] as const)('in %s mode with %s chosen the target is %s', (mode, chosen, target) => {
    const schema = chosenSchema(schemaChoices(twoDatabases), '');
    expect(targetTable(mode, schema, chosen, '  imported ')).toBe(target);
  });

  const columns: PreviewColumn[] = [
    { source: 'id', target: 'id', type_name: 'INTEGER', type_kind: 'Number' },
    { source: 'paid', target: 'paid_at', type_name: 'TEXT', type_kind: 'Time' },
    { source: 'note', target: '', type_name: 'TEXT', type_kind: 'Number' },
  ];
  const num = (value: string): CellValue => ({ type: 'Number', value });
  const time = (value: string): CellValue => ({ type: 'Time', value });

  it('counts a sample row with a bad number or date once, by its first bad cell, and skips unmapped columns', () => {
    const sample: CellValue[][] = [
      [num('1'), time('2024-01-02'), num('x')],
      [num('two'), time('never'), { type: 'Null' }],
      [num('3'), time('not a date'), num('3')],
    ];
    expect(badCells(columns, sample).map((b) => [b.row, b.column.target, b.value, b.kind])).toEqual([
      [1, 'id', 'two', 'number'],
      [2, 'paid_at', 'not a date', 'date'],
    ]);
    expect(previewCounts(1000, 3, 2)).toEqual({ found: 1000, approximate: true, bad: 2, toImport: 998 });
    expect(previewCounts(null, 3, 2)).toEqual({ found: 3, approximate: false, bad: 2, toImport: 1 });
    // Five records, one with a quoted field over two lines: six lines, but the sample holds all five.
    expect(previewCounts(6, 5, 0, 20)).toEqual({ found: 5, approximate: false, bad: 0, toImport: 5 });
    expect(previewCounts(1000, 20, 1, 20)).toEqual({ found: 1000, approximate: true, bad: 1, toImport: 999 });
  });

  it('maps to the table columns, or to the file columns for a new table, keeping a target that is not among them', () => {
    expect(mappingChoices('existing', ['id', 'name'], columns, 'paid_at')).toEqual(['id', 'name', 'paid_at']);
    expect(mappingChoices('create', [], columns, '')).toEqual(['id', 'paid', 'note']);
  });
});

describe('the outcome of a SQL file run', () => {
  const progress = (done: number, total?: number) => ({
    job_id: 'j',
    kind: 'import_sql' as const,
    phase: 'done',
    rows_done: 0,
    statements_done: done,
    bytes_done: 0,
    total_hint: total,
  });
  const clean: JobFinished = { job_id: 'j', ok: true };
  const skipped: JobFinished = {
    job_id: 'j',
    ok: true,
    error: {
      code: 'Engine',
      message: '1 statement failed; the first (sql statement 3): no such table: nope',
      engine_code: null,
      hint: 'sql statement 3',
    },
  };

  it.each([
    [progress(10, 10), clean, '10 statements ran without errors · 42 ms'],
    [null, clean, 'The script ran without errors · 42 ms'],
    [progress(9, 10), skipped, '9 of 10 statements ran; 1 failed · 42 ms'],
  ])('%j ending %j says "%s"', (p, finished, text) => {
    expect(sqlRunDoneText(p, null, finished, 42)).toBe(text);
  });
});
