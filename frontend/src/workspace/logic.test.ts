import { describe, expect, it } from 'vitest';
import type { CellValue, ResultPage } from '../transport';
import { fuzzyMatch, fuzzyScore } from './fuzzyMatch';
import {
  appendToWindow,
  clampPageIndex,
  knownRowCount,
  pageCount,
  rowCountLabel,
  toCellValue,
  toFilterSpec,
  type RowCount,
} from './resultWindow';
import { splitStatements, statementAtCursor, UNTERMINATED } from './statements';

describe('fuzzyMatch', () => {
  it.each([
    ['orders', 'orders', 0],
    ['orders', 'ord', 1000],
    ['orders', 'ders', 2002],
    ['order_status', 'os', 3004],
    ['order_status', 'ordst', 4002],
    ['OrderStatus', 'os', 3004],
    ['orders', '  ', 0],
    ['orders', 'xyz', null],
    ['___', 'a', null],
  ])('%s against %s scores %s', (candidate, query, score) => {
    expect(fuzzyMatch(candidate, query)?.score ?? null).toBe(score);
  });

  it('returns the matched candidate positions and takes the best of several candidates', () => {
    expect(fuzzyMatch('order_status', 'os')?.positions).toEqual([0, 6]);
    expect(fuzzyScore(['nothing', 'orders'], 'ord')).toBe(1000);
    expect(fuzzyScore(['nothing'], 'ord')).toBeNull();
  });
});

const texts = (sql: string, engine?: string) => splitStatements(sql, engine).map((s) => s.text);

describe('splitStatements', () => {
  it.each<[string, string, string | undefined, string[]]>([
    [
      'semicolons in strings and identifiers',
      `select ';'; select "a;b"; select 'it''s;'`,
      'postgres',
      [`select ';'`, `select "a;b"`, `select 'it''s;'`],
    ],
    [
      'dollar quotes',
      'create function f() returns int as $body$ select 1; $body$ language sql; select 2',
      'postgres',
      ['create function f() returns int as $body$ select 1; $body$ language sql', 'select 2'],
    ],
    ['anonymous dollar quotes', 'do $$ begin; end $$; select 1', 'postgres', ['do $$ begin; end $$', 'select 1']],
    ['a dollar inside a word is no quote', 'select a$b; select 2', 'postgres', ['select a$b', 'select 2']],
    ['E-strings take backslash escapes', `select E'a\\';b'; select 2`, 'postgres', [`select E'a\\';b'`, 'select 2']],
    ['a word ending in e is no E-string', `select some'x\\'; select 2`, 'postgres', [`select some'x\\'`, 'select 2']],
    [
      'nested block comments',
      'select 1 /* a /* b; */ c; */; select 2',
      'postgres',
      ['select 1 /* a /* b; */ c; */', 'select 2'],
    ],
    ['comments only', '-- nothing;\n/* here; */ ;', 'postgres', []],
    [
      '-- followed by a letter is a comment under PostgreSQL',
      'select 1 --x;\n; select 2',
      'postgres',
      ['select 1 --x;', 'select 2'],
    ],
    [
      '-- followed by a letter is no comment under MySQL',
      'select 1 --x; select 2',
      'mysql',
      ['select 1 --x', 'select 2'],
    ],
    [
      '-- followed by a blank is a comment under MySQL',
      'select 1 -- x; y\n; select 2',
      'mariadb',
      ['select 1 -- x; y', 'select 2'],
    ],
    ['# is a comment under MySQL', '# a; b\nselect 1; select 2', 'mysql', ['# a; b\nselect 1', 'select 2']],
    ['# is no comment under PostgreSQL', 'select 1 # 2; select 3', 'postgres', ['select 1 # 2', 'select 3']],
    ['backslash escapes in MySQL strings', `select 'a\\';b'; select 2`, 'mysql', [`select 'a\\';b'`, 'select 2']],
    ['MySQL comments do not nest', 'select 1 /* a /* b */; select 2', 'mysql', ['select 1 /* a /* b */', 'select 2']],
    ['backquoted identifiers', 'select `a;b`; select 2', 'sqlite', ['select `a;b`', 'select 2']],
  ])('%s', (_name, sql, engine, expected) => {
    expect(texts(sql, engine)).toEqual(expected);
  });

  it.each([
    [`select 'open`, 'postgres'],
    ['select "open', 'sqlite'],
    ['select $x$ open', 'postgres'],
    ['select 1 /* open', 'mysql'],
    ['select 1 /* a /* b */', 'postgres'],
  ])('fails on the unterminated %s', (sql, engine) => {
    expect(() => splitStatements(sql, engine)).toThrow(UNTERMINATED);
  });

  it('keeps an open line comment and gives offsets of the first character and the semicolon', () => {
    expect(splitStatements('  select 1;\nselect 2 -- tail', 'postgres')).toEqual([
      { text: 'select 1', from: 2, to: 10 },
      { text: 'select 2 -- tail', from: 12, to: 28 },
    ]);
  });

  it('finds the statement at the cursor', () => {
    const sql = 'select 1;\nselect 2;\n';
    expect(statementAtCursor(sql, 3)).toBe('select 1');
    expect(statementAtCursor(sql, 8)).toBe('select 1');
    expect(statementAtCursor(sql, 9)).toBe('select 2');
    expect(statementAtCursor(sql, 12)).toBe('select 2');
    expect(statementAtCursor(sql, sql.length)).toBe('select 2');
    expect(statementAtCursor('-- only', 0)).toBe('');
  });
});

const page = (rowOffset: number, rows: number, cell: CellValue = { type: 'Text', value: 'x' }): ResultPage => ({
  query_id: 'q',
  page_index: 0,
  columns: [],
  rows: Array.from({ length: rows }, () => [cell]),
  row_offset: rowOffset,
  truncated: false,
  exhausted: false,
  duration_ms: 1,
  rows_affected: null,
  notices: [],
});

describe('result window', () => {
  it('ignores a page already held with rows but appends an empty one at the same offset', () => {
    const held = { pages: [page(0, 5)], evicted: 0 };
    expect(appendToWindow(held, page(0, 5))).toBe(held);
    expect(appendToWindow({ pages: [page(0, 0)], evicted: 0 }, page(0, 0)).pages).toHaveLength(2);
  });

  it('evicts the oldest pages beyond the row limit and counts them', () => {
    let w = { pages: [] as ResultPage[], evicted: 0 };
    for (const offset of [0, 20_000, 40_000]) w = appendToWindow(w, page(offset, 20_000));
    expect(w.pages.map((p) => p.row_offset)).toEqual([20_000, 40_000]);
    expect(w.evicted).toBe(20_000);
  });

  it('evicts by weight but never the newest page', () => {
    const heavy = { type: 'Text', value: 'y'.repeat(1000) } as CellValue;
    let w = appendToWindow({ pages: [page(0, 10)], evicted: 0 }, page(10, 10, heavy), 50_000, 5000);
    expect(w.pages.map((p) => p.row_offset)).toEqual([10]);
    expect(w.evicted).toBe(10);
    w = appendToWindow({ pages: [], evicted: 0 }, page(0, 10, heavy), 50_000, 10);
    expect(w.pages).toHaveLength(1);
  });

  it.each<[RowCount | null, number, boolean, RowCount]>([
    [null, 25, true, { kind: 'exact', n: 25 }],
    [{ kind: 'estimate', n: 1_000_000 }, 25, false, { kind: 'estimate', n: 1_000_000 }],
    [{ kind: 'exact', n: 10 }, 25, false, { kind: 'at_least', n: 26 }],
    [{ kind: 'exact', n: 100 }, 25, false, { kind: 'exact', n: 100 }],
    [null, 25, false, { kind: 'at_least', n: 26 }],
    [null, 0, false, { kind: 'unknown' }],
    [{ kind: 'unknown' }, 0, false, { kind: 'unknown' }],
  ])('knownRowCount(%j, %s, %s)', (previous, end, exhausted, expected) => {
    expect(knownRowCount(previous, end, exhausted)).toEqual(expected);
  });

  it.each<[RowCount, string]>([
    [{ kind: 'exact', n: 1_234_567 }, '1,234,567'],
    [{ kind: 'at_least', n: 26 }, '26+'],
    [{ kind: 'estimate', n: 1500 }, '~1,500'],
    [{ kind: 'unknown' }, '?'],
  ])('rowCountLabel(%j) is %s', (count, label) => {
    expect(rowCountLabel(count)).toBe(label);
  });

  it('counts and clamps pages only for exact counts', () => {
    expect(pageCount({ kind: 'exact', n: 0 }, 25)).toBe(1);
    expect(pageCount({ kind: 'at_least', n: 99 }, 25)).toBeNull();
    expect(clampPageIndex(9.7, 25, { kind: 'exact', n: 60 })).toBe(2);
    expect(clampPageIndex(Number.NaN, 25, null)).toBe(0);
    expect(clampPageIndex(9.7, 25, { kind: 'at_least', n: 60 })).toBe(9);
  });
});

describe('toFilterSpec', () => {
  it.each([
    ['no filter', null, null],
    ['blank search and no rules', { rules: [], row_search: '   ' }, null],
    ['a trimmed search', { rules: [], row_search: ' paid ' }, { combinator: 'and', rules: [], row_search: 'paid' }],
    [
      'in with a single value',
      { combinator: 'or', rules: [{ column: 'id', op: 'in', value: 5 }], row_search: null },
      {
        combinator: 'or',
        rules: [{ column: 'id', op: 'in', value: null, values: [{ type: 'Text', value: '5' }] }],
        row_search: null,
      },
    ],
    [
      'in with neither',
      { rules: [{ column: 'id', op: 'not_in' }], row_search: null },
      { combinator: 'and', rules: [{ column: 'id', op: 'not_in', value: null, values: [] }], row_search: null },
    ],
    [
      'is_null drops its value',
      { rules: [{ column: 'a', op: 'is_null', value: 'x' }], row_search: null },
      { combinator: 'and', rules: [{ column: 'a', op: 'is_null', value: null }], row_search: null },
    ],
    [
      'a cell value is rebuilt',
      { rules: [{ column: 'a', op: 'eq', value: { type: 'Number', value: 3 } }], row_search: null },
      {
        combinator: 'and',
        rules: [{ column: 'a', op: 'eq', value: { type: 'Number', value: '3' } }],
        row_search: null,
      },
    ],
  ])('%s', (_name, filter, expected) => {
    expect(toFilterSpec(filter as never)).toEqual(expected);
  });

  it.each([
    ['Yes', 'BOOL', { type: 'Bool', value: true }],
    ['off', 'bool', { type: 'Bool', value: false }],
    ['2', 'number', { type: 'Number', value: '2' }],
    [3, undefined, { type: 'Text', value: '3' }],
    [undefined, undefined, { type: 'Null' }],
  ])('toCellValue(%j, %s)', (value, hint, expected) => {
    expect(toCellValue(value, hint)).toEqual(expected);
  });
});
