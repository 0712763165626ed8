import { describe, expect, it } from 'vitest';
import type { SchemaSnapshot } from '../transport';
import {
  filterFromDrafts,
  isSingleReadOnlySelect,
  parseSearch,
  READ_ONLY_ONLY,
  SearchParseError,
  type ParsedSearch,
  type SearchColumn,
} from './searchLanguage';
import { buildQuickItems, quickOpenMatch, rankQuickItems, type QuickActions } from './quickOpenItems';
import { tablesNamed } from './workspaceSearch';

const columns: SearchColumn[] = [
  { name: 'id', type_kind: 'Number' },
  { name: 'Status', type_kind: 'Text' },
  { name: 'paid', type_kind: 'Bool' },
  { name: 'placed at', type_kind: 'Time' },
  { name: 'meta', type_kind: 'Json' },
];

const parse = (text: string): ParsedSearch | string => {
  try {
    return parseSearch(text, columns);
  } catch (error) {
    expect(error).toBeInstanceOf(SearchParseError);
    return (error as Error).message;
  }
};

const rule = (column: string, op: string, value: unknown) => ({ kind: 'filter', rule: { column, op, value } });
const text = (t: string) => ({ kind: 'text', text: t });

describe('parseSearch', () => {
  it.each<[string, unknown]>([
    // every operator, with the column as the result writes it
    ['status = paid', rule('Status', 'eq', { type: 'Text', value: 'paid' })],
    ['STATUS != paid', rule('Status', 'ne', { type: 'Text', value: 'paid' })],
    ['id > 5', rule('id', 'gt', { type: 'Number', value: '5' })],
    ['id>=5', rule('id', 'gte', { type: 'Number', value: '5' })],
    ['id < -1.5e3', rule('id', 'lt', { type: 'Number', value: '-1.5e3' })],
    ['id <= .5', rule('id', 'lte', { type: 'Number', value: '.5' })],
    ['status : aid', rule('Status', 'contains', { type: 'Text', value: 'aid' })],
    ['meta ~ "x"', rule('meta', 'contains', { type: 'Text', value: 'x' })],
    ['"placed at" > 2024-01-01', rule('placed at', 'gt', { type: 'Text', value: '2024-01-01' })],
    ['paid = yes', rule('paid', 'eq', { type: 'Bool', value: true })],
    // null tests and quoting
    ['status = NULL', rule('Status', 'is_null', null)],
    ['id != null', rule('id', 'not_null', null)],
    ["status = 'it''s'", rule('Status', 'eq', { type: 'Text', value: "it's" })],
    ["status = 'null'", rule('Status', 'eq', { type: 'Text', value: 'null' })],
    ['status = two words  ', rule('Status', 'eq', { type: 'Text', value: 'two words' })],
    // text searches: no known column, no operator, no value
    ['  nobody = 5 ', text('nobody = 5')],
    ['alice', text('alice')],
    ['status =', text('status =')],
    // failures
    ['id = ten', 'id requires a number.'],
    ["id = '1x'", 'id requires a number.'],
    ['id : 5', 'id is not a text column; use = instead of :.'],
    ['paid ~ t', 'paid is not a text column; use = instead of ~.'],
    ['select * from t; drop table t', READ_ONLY_ONLY],
    ['select * into copy from t', READ_ONLY_ONLY],
    ["select 'open", READ_ONLY_ONLY],
    // queries
    ['  select 1;  ', { kind: 'query', sql: 'select 1;' }],
    ["select * from t where note = 'a;b'", { kind: 'query', sql: "select * from t where note = 'a;b'" }],
  ])('%j', (input, expected) => {
    expect(parse(input)).toEqual(expected);
  });
});

describe('the read-only SELECT rule', () => {
  it.each<[string, boolean]>([
    ['SELECT 1', true],
    ['select * from t;;', true],
    ['WITH x AS (select 1) select * from x', true],
    ['with recursive r(n) as not materialized (select 1) select * from r', true],
    ['explain analyze select 1', true],
    ['explain (format json) with a as (select 1) select * from a', true],
    ['select "into" from t -- insert later', true],
    ['select $body$; delete $body$ as x', true],
    ["select E'it\\'s; into'", true],
    ['select /* outer /* inner */ drop */ 1', true],
    ['select 1; select 2', false],
    ['with d as (delete from t returning *) select * from d', false],
    ['select * from t for update', false],
    ['select /* open', false],
    ['select "open', false],
    ['select $a$ open', false],
    ['update t set a = 1', false],
    ['selectx', false],
  ])('%j → %s', (sql, ok) => {
    expect(isSingleReadOnlySelect(sql)).toBe(ok);
  });
});

describe('filterFromDrafts', () => {
  it('checks every line before building, then skips what holds nothing', () => {
    expect(filterFromDrafts([{ column: 'paid', op: 'gt', value: '1' }], 'and', columns, null)).toEqual({
      error: 'paid cannot be filtered with "over".',
    });
    expect(filterFromDrafts([{ column: 'id', op: 'in', value: '1, two' }], 'and', columns, null)).toEqual({
      error: 'id requires a number.',
    });
    expect(
      filterFromDrafts(
        [
          { column: 'id', op: 'in', value: ' 1, ,2 ' },
          { column: 'Status', op: 'in', value: ' , ' },
          { column: 'Status', op: 'eq', value: '   ' },
          { column: 'meta', op: 'is_null', value: 'ignored' },
          { column: '', op: 'eq', value: 'x' },
          { column: 'id', op: 'gte', value: ' 3 ' },
        ],
        'or',
        columns,
        '  kept ',
      ),
    ).toEqual({
      filter: {
        combinator: 'or',
        row_search: 'kept',
        rules: [
          {
            column: 'id',
            op: 'in',
            value: null,
            values: [
              { type: 'Number', value: '1' },
              { type: 'Number', value: '2' },
            ],
          },
          { column: 'meta', op: 'is_null', value: null },
          { column: 'id', op: 'gte', value: { type: 'Number', value: '3' } },
        ],
      },
    });
  });
});

const noop = () => undefined;
const actions: QuickActions = {
  openTable: noop,
  pickDatabase: noop,
  openSavedQuery: noop,
  switchProfile: noop,
  browseDatabase: noop,
  newQuery: noop,
  createTable: null,
  openConnections: noop,
  switchTheme: noop,
  openSettings: noop,
};

function snapshotOf(tables: string[]): SchemaSnapshot {
  return {
    fetched_at_ms: 0,
    incomplete: false,
    pending_databases: [],
    databases: [
      {
        name: 'shop',
        schemas: [
          {
            name: 'public',
            tables: tables.map((name) => ({ name, schema: 'public', database: 'shop', kind: 'table' })),
          },
        ],
      },
      { name: 'archive', schemas: [] },
    ],
  };
}

describe('quick open', () => {
  it.each<[string, string, string, number | null, number[]]>([
    ['ord', 'orders', 'shop · public', 1, [0, 1, 2]],
    ['ord', 'users_orders', 'shop · public', 9, [6, 7, 8]],
    ['ORD', 'Orders', '', 1, [0, 1, 2]],
    ['o d', 'so fad', '', 7, [1, 2, 5]],
    ['shop pub', 'orders', 'shop · public', 50, []],
    ['zz', 'orders', 'shop · public', null, []],
    ['  ', 'anything', '', 0, []],
  ])('%j against %j (%j) scores %s', (query, label, detail, score, positions) => {
    const match = quickOpenMatch(query, { label, detail });
    expect(match?.score ?? null).toBe(score);
    if (match) expect(match.positions).toEqual(positions);
  });

  it('orders groups, ranks by score within them and cuts each group to its cap', () => {
    const tables = Array.from({ length: 200 }, (_, i) => `t${String(i).padStart(3, '0')}`);
    const items = buildQuickItems(
      {
        snapshot: snapshotOf([...tables, 'users_orders', 'orders']),
        focusDatabase: 'shop',
        saved: [{ id: 's1', name: 'orders by day', sql: 'select *\n  from orders' }],
        profiles: [{ id: 'p1', name: 'Local', engine: 'sqlite', database: null }],
        currentProfileId: 'p1',
        mac: false,
      },
      actions,
    );
    const all = rankQuickItems(items, '', null);
    expect(all.rows.filter((r) => r.item.group === 'Tables')).toHaveLength(80);
    expect(all.cut).toBe(122);
    expect(all.rows.map((r) => r.item.group)).toEqual([
      ...Array(80).fill('Tables'),
      'Databases',
      'Databases',
      'Queries',
      'Connections',
      ...Array(5).fill('Actions'),
    ]);
    const dbs = all.rows.filter((r) => r.item.group === 'Databases').map((r) => [r.item.detail, r.item.current]);
    expect(dbs).toEqual([
      ['202 tables · public', true],
      ['Tables not loaded yet', false],
    ]);
    expect(all.rows.find((r) => r.item.group === 'Queries')?.item.detail).toBe('select * from orders');
    expect(all.rows.find((r) => r.item.label === 'New query')?.item.keys).toBe('Ctrl N');

    const ord = rankQuickItems(items, 'ord', null);
    expect(ord.rows.slice(0, 2).map((r) => r.item.label)).toEqual(['orders', 'users_orders']);
    expect(ord.counts).toMatchObject({ Tables: 2, Queries: 1 });
    expect(rankQuickItems(items, 'ord', 'Queries').rows.map((r) => r.item.label)).toEqual(['orders by day']);
  });
});

describe('tablesNamed', () => {
  const t = (database: string, schema: string, name: string) => ({ database, schema, name, kind: 'table' });
  const tables = [
    t('shop', 'public', 'orders'),
    t('shop', 'sales', 'orders'),
    t('archive', 'public', 'orders'),
    t('shop', 'public', 'Users'),
  ];
  it.each<[string, string | null, string | null]>([
    ['users', null, 'shop.public.Users'],
    [' SALES.Orders ', null, 'shop.sales.orders'],
    ['archive.public.orders', 'shop', 'archive.public.orders'],
    ['orders', 'archive', 'archive.public.orders'],
    ['orders', 'shop', null],
    ['orders', null, null],
    ['order', null, null],
  ])('%j in %j', (text, database, found) => {
    const table = tablesNamed(tables, text, database);
    expect(table ? `${table.database}.${table.schema}.${table.name}` : null).toBe(found);
  });
});
