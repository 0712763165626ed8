// The wax's staging rules and the save order, with the commands recorded in the order they are sent.
import { beforeEach, describe, expect, it } from 'vitest';
import type { CellValue, ColumnMeta } from '../transport';
import { editingStore, type ResultRow } from '../workspace/editingStore';
import { tabsStore } from '../workspace/tabsStore';
import { viewStore } from '../workspace/viewStore';
import { editFocusedCell } from './gridEditing';
import type { ShownValue } from '../values/cellText';
import { buildSqlPreview, ROW_NOT_FOUND, runSave, saveQuestion, type SaveContext } from './waxSave';
import { CONFLICT_DELETE, CONFLICT_EDIT, pendingCount, waxStore } from '../workspace/waxStore';

const T = 'tab-1';
const num = (n: number): CellValue => ({ type: 'Number', value: String(n) });
const text = (value: string): CellValue => ({ type: 'Text', value });
const clipped: ShownValue = { type: 'Text', value: 'abc', clip: { len: 5000 } };
const wax = () => waxStore.getState();
const row = (rowOffset: number, key: number, queryId: string | null = null) => ({
  rowOffset,
  pkValues: [num(key)],
  queryId,
});

beforeEach(() => waxStore.setState({ byTab: {} }));

describe('staging', () => {
  it('keeps the first previous value, and undoing the only cell drops the entry', () => {
    wax().stageCell(T, row(0, 1), 'name', 'name', text('b'), text('a'));
    wax().stageCell(T, row(0, 1), 'name', 'name', text('c'), text('b'));
    expect(wax().listForTab(T)[0].cells).toEqual([
      { name: 'name', column: 'name', value: text('c'), previous: text('a') },
    ]);
    wax().undoChange(T, 0, 'name');
    expect(wax().byTab[T]).toBeUndefined();
  });

  it('brings the edits back when a deletion of an edited row is undone', () => {
    wax().stageCell(T, row(2, 7), 'name', 'name', text('b'), text('a'));
    wax().stageDeleted(T, [row(2, 7)]);
    expect(wax().listForTab(T)[0].kind).toBe('deleted');
    expect(pendingCount(wax().listForTab(T))).toBe(1);
    wax().undoChange(T, 2);
    expect(wax().listForTab(T)[0]).toMatchObject({ kind: 'modified', cells: [{ name: 'name', value: text('b') }] });
  });

  it('removes an unsaved new row when it is deleted', () => {
    const offset = wax().stageInserted(T, ['name'], [text('x')]);
    expect(offset).toBe(-1);
    expect(wax().stageInserted(T, [], [])).toBe(-2);
    wax().stageDeleted(T, [{ rowOffset: -1, pkValues: [] }]);
    expect(
      wax()
        .listForTab(T)
        .map((e) => e.row_offset),
    ).toEqual([-2]);
  });

  it('changes the entry whose keys match, even at another offset', () => {
    wax().stageCell(T, row(3, 9), 'a', 'a', text('1'), text('0'));
    wax().stageCell(T, row(10, 9), 'b', 'b', text('2'), text('0'));
    const entries = wax().listForTab(T);
    expect(entries).toHaveLength(1);
    expect(entries[0].row_offset).toBe(3);
    expect(entries[0].cells.map((c) => c.name)).toEqual(['a', 'b']);
  });

  it.each([
    ['another key', () => wax().stageCell(T, row(0, 2), 'a', 'a', text('x'), text('y')), CONFLICT_EDIT],
    ['another query', () => wax().stageCell(T, row(0, 1, 'q2'), 'a', 'a', text('x'), text('y')), CONFLICT_EDIT],
    ['a deletion of another key', () => wax().stageDeleted(T, [row(5, 5), row(0, 2)]), CONFLICT_DELETE],
  ])('refuses %s at a taken row position and leaves the wax as it was', (_, act, message) => {
    wax().stageCell(T, row(0, 1, null), 'a', 'a', text('x'), text('y'));
    const before = wax().byTab[T];
    expect(act).toThrow(message);
    expect(wax().byTab[T]).toBe(before);
  });

  it('refuses previews and mismatched new rows', () => {
    expect(() => wax().stageCell(T, row(0, 1), 'body', 'body', clipped, text('a'))).toThrow(/body is only a preview/);
    expect(() => wax().stageCell(T, row(0, 1), 'body', 'body', text('a'), clipped)).toThrow(/preview/);
    expect(() => wax().stageInserted(T, ['a', 'b'], [text('x')])).toThrow(
      'Columns and values must have the same length.',
    );
    expect(wax().byTab[T]).toBeUndefined();
  });

  it('orders stored rows by offset, then new rows as added, and counts cells', () => {
    wax().stageInserted(T, ['a'], [text('n1')]);
    wax().stageCell(T, row(5, 5), 'a', 'a', text('x'), text('y'));
    wax().stageCell(T, row(1, 1), 'a', 'a', text('x'), text('y'));
    wax().stageCell(T, row(1, 1), 'b', 'b', text('x'), text('y'));
    wax().stageInserted(T, ['a'], [text('n2')]);
    expect(
      wax()
        .listForTab(T)
        .map((e) => e.row_offset),
    ).toEqual([1, 5, -1, -2]);
    expect(pendingCount(wax().listForTab(T))).toBe(5);
  });
});

interface Sent {
  command: string;
  request: Record<string, unknown>;
}

function recorder(fail: Partial<Record<string, number>> = {}, answers: Partial<Record<string, unknown>> = {}) {
  const sent: Sent[] = [];
  const counts: Record<string, number> = {};
  const call = (command: string, answer: unknown) => async (request: Record<string, unknown>) => {
    counts[command] = (counts[command] ?? 0) + 1;
    sent.push({ command, request });
    if (fail[command] === counts[command]) throw new Error(`${command} failed`);
    return (command in answers ? answers[command] : answer) as never;
  };
  return {
    sent,
    commands: {
      previewUpdate: call('preview_update', { sql: 'UPDATE …' }),
      applyUpdate: call('apply_update', { rows_affected: 1 }),
      insertRow: call('insert_row', 1),
      deleteRows: call('delete_rows', 1),
    },
  };
}

const dataCtx = (over: Partial<SaveContext> = {}): SaveContext => ({
  tab: { kind: 'data', connectionId: 'c1', database: 'shop', schema: 'public', table: 'items', title: 'items' },
  dialect: 'postgres',
  keyColumns: ['id'],
  currentQueryId: null,
  editability: null,
  inTransaction: false,
  ...over,
});

async function save(ctx: SaveContext, rec: ReturnType<typeof recorder>) {
  const logged: string[] = [];
  const outcome = await runSave(ctx, wax().listForTab(T), rec.commands, {
    applied: (entry, name) => wax().removeChange(T, entry.row_offset, name),
    log: (sql) => logged.push(sql),
    status: () => undefined,
  });
  return { ...outcome, logged };
}

describe('saving', () => {
  it('runs the cells of a row in first-changed order, each previewed first, then the deletion', async () => {
    wax().stageCell(T, row(0, 1), 'b', 'b', text('2'), text('0'));
    wax().stageCell(T, row(0, 1), 'a', 'a', text('1'), text('0'));
    wax().stageDeleted(T, [row(4, 4)]);
    const rec = recorder();
    const outcome = await save(dataCtx(), rec);
    expect(outcome).toMatchObject({ applied: 3, error: null });
    expect(rec.sent.map((s) => `${s.command}:${s.request.column ?? ''}`)).toEqual([
      'preview_update:b',
      'apply_update:b',
      'preview_update:a',
      'apply_update:a',
      'delete_rows:',
    ]);
    expect(rec.sent[1].request).toEqual({
      connection_id: 'c1',
      database: 'shop',
      schema: 'public',
      table: 'items',
      pk_columns: ['id'],
      pk_values: [num(1)],
      column: 'b',
      value: text('2'),
    });
    expect(rec.sent[4].request).toMatchObject({ pk_columns: ['id'], pk_rows: [[num(4)]] });
    expect(wax().byTab[T]).toBeUndefined();
  });

  it("writes a query tab's edits and deletions to the database the server named, not the tab's", async () => {
    const target = { database: 'other', schema: 'other', table: 't', pk_columns: ['id'] };
    wax().stageCell(T, { ...row(0, 1, 'q1'), target }, 'v', 'v', num(9), num(1));
    wax().stageDeleted(T, [{ ...row(1, 2, 'q1'), target }]);
    const rec = recorder();
    const ctx = dataCtx({
      tab: { kind: 'query', connectionId: 'c1', database: 'shop', schema: null, table: null, title: 'Query' },
      dialect: 'mysql',
    });
    expect(await save(ctx, rec)).toMatchObject({ applied: 2, error: null });
    expect(rec.sent.map((s) => [s.command, s.request.database, s.request.schema])).toEqual([
      ['preview_update', 'other', 'other'],
      ['apply_update', 'other', 'other'],
      ['delete_rows', 'other', 'other'],
    ]);
  });

  it('stops at a failing second command, with the first change out of the wax and the rest in it', async () => {
    wax().stageCell(T, row(0, 1), 'a', 'a', text('1'), text('0'));
    wax().stageCell(T, row(1, 2), 'a', 'a', text('1'), text('0'));
    wax().stageCell(T, row(2, 3), 'a', 'a', text('1'), text('0'));
    const outcome = await save(dataCtx(), recorder({ apply_update: 2 }));
    expect(outcome.applied).toBe(1);
    expect(String(outcome.error)).toContain('apply_update failed');
    expect(
      wax()
        .listForTab(T)
        .map((e) => e.row_offset),
    ).toEqual([1, 2]);
  });

  it.each([
    [
      'an update that touched no row',
      () => wax().stageCell(T, row(0, 1), 'a', 'a', text('1'), text('0')),
      { apply_update: { rows_affected: 0 } },
    ],
    ['a deletion that found no row', () => wax().stageDeleted(T, [row(0, 1)]), { delete_rows: 0 }],
  ])('refuses %s as a failure and keeps the entry', async (_, stage, answers) => {
    stage();
    const outcome = await save(dataCtx(), recorder({}, answers));
    expect((outcome.error as Error).message).toBe(ROW_NOT_FOUND);
    expect(wax().listForTab(T)).toHaveLength(1);
  });

  it.each([
    ['postgres', 'INSERT INTO "public"."items" DEFAULT VALUES;'],
    ['mysql', 'INSERT INTO `shop`.`items` () VALUES ();'],
  ] as const)('inserts a row of defaults with empty lists and logs it on %s', async (dialect, logged) => {
    wax().stageInserted(T, [], []);
    const rec = recorder();
    const outcome = await save(dataCtx({ dialect, inTransaction: true }), rec);
    expect(rec.sent[0]).toMatchObject({ command: 'insert_row', request: { columns: [], values: [] } });
    expect(outcome.logged).toEqual([logged]);
  });

  it('logs what it applied inside a transaction', async () => {
    wax().stageInserted(T, ['name'], [text("O'Neil")]);
    wax().stageDeleted(T, [row(3, 3)]);
    const outcome = await save(dataCtx({ inTransaction: true }), recorder());
    expect(outcome.logged).toEqual([
      'DELETE FROM "public"."items" WHERE "id" = 3;',
      `INSERT INTO "public"."items" ("name") VALUES ('O''Neil');`,
    ]);
  });

  it('addresses query rows by their target, else by the query and offset, and refuses new rows there', async () => {
    const target = { schema: 'public', table: 'items', pk_columns: ['id'] };
    wax().stageCell(T, { ...row(0, 1, 'q1'), target }, 'label', 'name', text('x'), text('y'));
    wax().stageCell(T, { rowOffset: 1, pkValues: [], queryId: 'q1' }, 'n', 'n', text('x'), text('y'));
    wax().stageInserted(T, ['a'], [text('x')]);
    const rec = recorder();
    const ctx = dataCtx({
      tab: { kind: 'query', connectionId: 'c1', database: null, schema: null, table: null, title: 'Query 1' },
    });
    const outcome = await save(ctx, rec);
    expect(rec.sent[1].request).toMatchObject({
      schema: 'public',
      table: 'items',
      column: 'name',
      pk_values: [num(1)],
    });
    expect(rec.sent[3].request).toEqual({
      connection_id: 'c1',
      database: null,
      query_id: 'q1',
      row_offset: 1,
      column: 'n',
      value: text('x'),
    });
    expect((outcome.error as Error).message).toBe('New rows require a Data tab.');
  });

  it('ends every line of the SQL preview with a semicolon, updates included', async () => {
    wax().stageCell(T, row(0, 1), 'a', 'a', text('1'), text('0'));
    wax().stageDeleted(T, [row(3, 3)]);
    const rec = recorder({}, { preview_update: { sql: 'UPDATE "public"."items" SET "a" = \'1\' WHERE "id" = 1' } });
    const lines = (await buildSqlPreview(dataCtx(), wax().listForTab(T), rec.commands.previewUpdate)).split('\n');
    expect(lines).toEqual([
      'UPDATE "public"."items" SET "a" = \'1\' WHERE "id" = 1;',
      'DELETE FROM "public"."items" WHERE "id" = 3;',
    ]);
  });

  it('refuses a key value that is only a preview instead of sending it', async () => {
    wax().stageDeleted(T, [{ rowOffset: 0, pkValues: [clipped] }]);
    const rec = recorder();
    const outcome = await save(dataCtx(), rec);
    expect(String(outcome.error)).toMatch(/only a preview/);
    expect(rec.sent).toEqual([]);
    await expect(buildSqlPreview(dataCtx(), wax().listForTab(T), rec.commands.previewUpdate)).rejects.toThrow(
      /preview/,
    );
  });

  it('asks first with deletions or in careful mode, and not otherwise', () => {
    wax().stageCell(T, row(0, 1), 'a', 'a', text('1'), text('0'));
    expect(saveQuestion(dataCtx(), wax().listForTab(T), false)).toBeNull();
    expect(saveQuestion(dataCtx({ inTransaction: true }), wax().listForTab(T), true)).toMatchObject({
      title: 'Apply these changes?',
      subtitle: '1 edit',
      confirmLabel: 'Apply in transaction',
      changes: [{ kind: 'edit', text: 'items #1 · a' }],
    });
    wax().stageDeleted(T, [row(2, 2), row(3, 3)]);
    wax().stageInserted(T, [], []);
    expect(saveQuestion(dataCtx(), wax().listForTab(T), false)).toMatchObject({
      title: 'Save to the database?',
      subtitle: '1 edit · 1 new · 2 deletions',
      confirmLabel: 'Delete and save',
      acknowledgement: 'I understand the deleted rows cannot be brought back',
      danger: true,
    });
  });
});

describe('"Edit a cell in full…" on the focused cell', () => {
  const columns: ColumnMeta[] = [
    { name: 'id', type_name: 'INTEGER', type_kind: 'Number' },
    { name: 'name', type_name: 'TEXT', type_kind: 'Text' },
    { name: 'photo', type_name: 'BLOB', type_kind: 'Bytes' },
  ];
  const shown: ResultRow = { offset: 0, values: [num(1), text('Ada'), { type: 'Bytes', base64: 'AA==', len: 1 }] };
  beforeEach(() => {
    editingStore.getState().close();
    tabsStore.setState({
      tabs: [
        { id: 'data', kind: 'data', title: 't', connectionId: 'c', database: null, schema: null, table: 't' },
        { id: 'query', kind: 'query', title: 'Query', connectionId: 'c', database: null, schema: null },
      ],
    });
    viewStore.getState().patchTab('detailsByTab', 'data', {
      columns: [{ name: 'id', primary_key: true }, { name: 'name' }, { name: 'photo' }],
    });
  });

  it.each<[string, string, ResultRow | undefined, number | null, boolean, string | null]>([
    ['no focused row', 'data', undefined, null, false, 'Click a cell first, then choose Edit a cell in full.'],
    [
      'a focused row without a cell',
      'data',
      shown,
      null,
      false,
      'Click a cell first, then choose Edit a cell in full.',
    ],
    ['a binary cell', 'data', shown, 2, false, 'photo holds binary data and cannot be edited here.'],
    ['an editable cell', 'data', shown, 1, false, null],
    ['a read-only result', 'query', shown, 1, false, 'name cannot be edited here.'],
    ['no such column', 'query', shown, 5, false, 'This result is read-only.'],
  ])('%s', (_, tabId, row, col, deleted, toast) => {
    expect(editFocusedCell(tabId, columns, row, col, deleted)).toBe(toast);
    expect(editingStore.getState().overlay?.kind ?? null).toBe(toast === null ? 'editor' : null);
  });

  it('refuses a row marked deleted', () => {
    expect(editFocusedCell('data', columns, shown, 1, true)).toBe('name cannot be edited here.');
  });
});
