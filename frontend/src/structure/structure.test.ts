// The structure dialogs' previews and rules per dialect, the generated names and the new-table designer.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import type { Dialect } from '../values/sqlText';
import {
  addColumnSql,
  alterColumnSql,
  columnChangeNote,
  columnChanges,
  createIndexSql,
  defaultIndexName,
  dropColumnSql,
  dropIndexSql,
  dropLinkSql,
  addLinkSql,
  editedColumn,
  structureTable,
  limitGeneratedName,
  fnv1a,
  type DetailColumn,
} from './structureSql';
import { canCreateTable, createTableSql, initialColumns, newTableTarget, shownTarget } from './newTable';

const encoder = new TextEncoder();
const bytes = (s: string) => encoder.encode(s).length;

describe('generated names', () => {
  it.each([
    ['', '811c9dc5'],
    ['a', 'e40c292c'],
    ['foobar', 'bf9cf968'],
  ])('hashes %j with 32-bit FNV-1a', (text, hash) => {
    expect(fnv1a(encoder.encode(text))).toBe(hash);
  });

  it('keeps short names and every name on SQLite', () => {
    expect(limitGeneratedName('postgres', 'orders_customer_id_idx')).toBe('orders_customer_id_idx');
    expect(limitGeneratedName('sqlite', 'x'.repeat(300))).toBe('x'.repeat(300));
  });

  it.each([
    ['postgres', 'é'.repeat(40), 63, bytes],
    ['postgres', `${'t'.repeat(60)}_a_b_c_idx`, 63, bytes],
    ['mysql', 'é'.repeat(70), 64, (s: string) => [...s].length],
    ['mysql', '😀'.repeat(70), 64, (s: string) => [...s].length],
  ] as const)(
    'cuts a long %s name to whole characters and the hash of the whole name',
    (dialect, name, limit, size) => {
      const limited = limitGeneratedName(dialect, name);
      const suffix = `_${fnv1a(encoder.encode(name))}`;
      expect(limited.endsWith(suffix)).toBe(true);
      expect(size(limited)).toBeLessThanOrEqual(limit);
      const prefix = limited.slice(0, -suffix.length);
      expect(name.startsWith(prefix)).toBe(true);
      expect(size(prefix + [...name.slice(prefix.length)][0])).toBeGreaterThan(limit - 9);
    },
  );

  it('names an index on three columns of a 60-character table within 63 bytes', () => {
    const name = defaultIndexName('postgres', 't'.repeat(60), ['a', 'b', 'c']);
    expect(bytes(name)).toBeLessThanOrEqual(63);
    expect(name).toMatch(/_[0-9a-f]{8}$/);
    expect(defaultIndexName('postgres', 'items', [])).toBe('items_col_idx');
  });
});

const column = (over: Partial<DetailColumn> = {}): DetailColumn => ({
  name: 'price',
  type_name: 'int4',
  type_kind: 'Number',
  nullable: true,
  primary_key: false,
  default_value: '0',
  ...over,
});
const details = {
  table: { name: 'items', kind: 'table' },
  indexes: [{ name: 'items_pkey', unique: true, columns: ['id'] }],
};

describe('column changes', () => {
  it('sends only what changed; clearing the default sends an empty text', () => {
    const old = column();
    expect(columnChanges(old, editedColumn(old))).toEqual({});
    expect(columnChanges(old, { ...editedColumn(old), default_value: '' })).toEqual({ default_value: '' });
    expect(
      columnChanges(old, { ...editedColumn(old), type_name: ' int8 ', nullable: false, primary_key: true }),
    ).toEqual({
      type_name: 'int8',
      nullable: false,
      primary_key: true,
    });
  });

  it.each([
    [
      'postgres type change keeps the default around it',
      'postgres',
      column(),
      { type_name: 'numeric' },
      [
        'ALTER TABLE "items" ALTER COLUMN "price" DROP DEFAULT;',
        'ALTER TABLE "items" ALTER COLUMN "price" TYPE numeric USING "price"::numeric;',
        'ALTER TABLE "items" ALTER COLUMN "price" SET DEFAULT 0;',
      ],
    ],
    [
      'postgres nullability, default and key',
      'postgres',
      column({ default_value: null }),
      { nullable: false, default_value: '5', primary_key: true },
      [
        'ALTER TABLE "items" ALTER COLUMN "price" SET NOT NULL;',
        'ALTER TABLE "items" ALTER COLUMN "price" SET DEFAULT 5;',
        'ALTER TABLE "items" ADD PRIMARY KEY ("price");',
      ],
    ],
    [
      'postgres key dropped by its index name',
      'postgres',
      column({ name: 'id', primary_key: true }),
      { primary_key: false },
      ['ALTER TABLE "items" DROP CONSTRAINT "items_pkey";'],
    ],
    [
      'mysql rewrites the definition, not null as a key',
      'mysql',
      column(),
      { default_value: '', primary_key: true },
      ['ALTER TABLE `items`\n  MODIFY COLUMN `price` int4 NOT NULL,\n  ADD PRIMARY KEY (`price`);'],
    ],
    [
      'mysql keeps the old default',
      'mysql',
      column(),
      { nullable: false },
      ['ALTER TABLE `items`\n  MODIFY COLUMN `price` int4 NOT NULL DEFAULT 0;'],
    ],
    ['sqlite has none', 'sqlite', column(), { nullable: false }, []],
  ] as const)('%s', (_, dialect, old, changes, sql) => {
    expect(alterColumnSql(dialect, dialect === 'mysql' ? '`items`' : '"items"', details, old, changes)).toEqual(sql);
  });

  it.each([
    ['mysql', { nullable: false }, /^MySQL rewrites the whole column definition/],
    ['mysql', { primary_key: true }, /^MySQL makes a primary key column NOT NULL/],
    ['mysql', { primary_key: false }, /^If this column is AUTO_INCREMENT/],
    ['postgres', { primary_key: false }, /^Runs as one transaction/],
    ['sqlite', { nullable: true }, null],
    ['postgres', {}, null],
  ] as const)('notes a %s change %j', (dialect, changes, note) => {
    const text = columnChangeNote(dialect, changes);
    if (note === null) expect(text).toBeNull();
    else expect(text).toMatch(note);
  });
});

// The cases the back end's structure statement test reads too: a preview is the statement that runs.
interface SharedCase {
  name: string;
  command: string;
  request: Record<string, unknown> & { schema: string | null; table: string; name: string };
  sql: Record<Dialect, string | null>;
}
const shared = JSON.parse(
  readFileSync(resolve(__dirname, '../../../tests/fixtures/structure_sql_cases.json'), 'utf8'),
) as {
  cases: SharedCase[];
};

function preview(dialect: Dialect, command: string, r: SharedCase['request']): string {
  const t = structureTable(dialect, r.schema, r.table);
  const text = (key: string) => (r[key] as string | null) ?? '';
  const list = (key: string) => r[key] as string[];
  switch (command) {
    case 'add_column':
      return addColumnSql(dialect, t, {
        name: r.name,
        type_name: text('type_name'),
        not_null: Boolean(r.not_null),
        default_value: text('default_value'),
      });
    case 'drop_column':
      return dropColumnSql(dialect, t, r.name);
    case 'create_index':
      return createIndexSql(dialect, t, r.name, list('columns'), Boolean(r.unique));
    case 'drop_index':
      return dropIndexSql(dialect, t, r.schema, r.name);
    case 'add_foreign_key':
      return addLinkSql(dialect, t, r.schema, {
        name: r.name,
        column: list('columns')[0],
        refSchema: r.ref_schema as string | null,
        refTable: text('ref_table'),
        refColumns: list('ref_columns'),
        onDelete: r.on_delete as string | null,
      });
    case 'drop_constraint':
      return dropLinkSql(dialect, t, r.name);
  }
  throw new Error(`no preview for ${command}`);
}

describe('previews', () => {
  const runs = shared.cases.flatMap((c) =>
    (['postgres', 'mysql', 'sqlite'] as const).flatMap((dialect) => {
      const sql = c.sql[dialect];
      return sql === null ? [] : [[`${c.name} on ${dialect}`, dialect, c, sql] as const];
    }),
  );

  it('reads the shared cases', () => {
    expect(runs.length).toBeGreaterThanOrEqual(30);
  });

  it.each(runs)('%s shows the statement that runs', (_, dialect, c, sql) => {
    expect(preview(dialect, c.command, c.request)).toBe(`${sql};`);
  });

  it.each([
    ['index without columns', createIndexSql('sqlite', '"t"', '', [], false), 'CREATE INDEX "index" ON "t" (…);'],
    [
      'link still being chosen',
      addLinkSql('mysql', '`t`', 'db', {
        name: 'fk',
        column: null,
        refSchema: null,
        refTable: null,
        refColumns: [],
        onDelete: 'NO ACTION',
      }),
      'ALTER TABLE `t` ADD CONSTRAINT `fk` FOREIGN KEY (…) REFERENCES … (…) ON DELETE NO ACTION;',
    ],
  ])('%s', (_, sql, expected) => {
    expect(sql).toBe(expected);
  });
});

describe('new table', () => {
  const cols = initialColumns('postgres');

  it.each([
    ['the initial columns', 'invoices', cols, true],
    ['two columns named id', 'invoices', [cols[0], { ...cols[1], name: 'id' }], false],
    ['a column named 1st', 'invoices', [cols[0], { ...cols[1], name: '1st' }], false],
    ['a hyphenated table name', 'my-table', cols, false],
    ['a blank type', 'invoices', [{ ...cols[0], type_name: ' ' }], false],
    ['no columns', 'invoices', [], false],
  ])('%s → %s', (_, table, columns, allowed) => {
    expect(canCreateTable(table, columns)).toBe(allowed);
  });

  it('drops NOT NULL with the key, and qualifies with public on PostgreSQL while sending no schema', () => {
    const target = newTableTarget('postgres', { database: null, schema: null }, 'shop');
    expect(target).toEqual({ target: null, blocked: null });
    const off = [{ ...cols[0], primary_key: false, not_null: false }, cols[1]];
    expect(createTableSql('postgres', shownTarget('postgres', target.target), '', off)).toBe(
      'CREATE TABLE "public"."new_table" (\n  "id" int8,\n  "name" text\n);',
    );
    expect(
      createTableSql('sqlite', null, 't', [
        ...initialColumns('sqlite'),
        { name: '', type_name: '', primary_key: false, not_null: false },
      ]),
    ).toBe('CREATE TABLE "t" (\n  "id" INTEGER NOT NULL,\n  "name" TEXT,\n  "column" TEXT,\n  PRIMARY KEY ("id")\n);');
  });

  it.each([
    [
      'postgres',
      { database: 'other', schema: 'app' },
      'shop',
      { target: 'app', blocked: 'Open a connection directly to other before creating a table there.' },
    ],
    ['mysql', { database: ' ', schema: null }, 'shop', { target: 'shop', blocked: null }],
    ['mysql', { database: 'crm', schema: null }, 'shop', { target: 'crm', blocked: null }],
    ['sqlite', { database: 'main', schema: 'main' }, null, { target: null, blocked: null }],
  ] as const)('places a %s table from %j', (dialect, context, connectionDb, expected) => {
    expect(newTableTarget(dialect, context, connectionDb)).toEqual(expected);
  });
});
