import { describe, expect, it } from 'vitest';
import type { SchemaSnapshot } from '../transport';
import { resolveQueryContext } from '../workspace/queryContext';
import { chooseFocus, needsChooser, scopedSnapshot } from '../workspace/schemaStore';
import { buildTableList, showMoreLabel } from './tableList';

const table = (name: string, schema: string, database = 'shop', kind = 'table') => ({ name, schema, database, kind });

const snapshot: SchemaSnapshot = {
  fetched_at_ms: 1,
  incomplete: false,
  databases: [
    {
      name: 'shop',
      schemas: [
        {
          name: 'public',
          tables: [
            table('order_status', 'public', 'shop', 'view'),
            table('orders', 'public'),
            table('customers', 'public'),
          ],
        },
        { name: 'billing', tables: [table('invoices', 'billing')] },
      ],
    },
    { name: 'archive', schemas: [] },
  ],
  pending_databases: ['archive'],
};

describe('table list', () => {
  it('prefixes schemas on a multi-schema database, keeps the snapshot order with tables before views', () => {
    const [shop, archive] = buildTableList(snapshot, '');
    expect(shop.entries.map((e) => e.label)).toEqual([
      'public.orders',
      'public.customers',
      'billing.invoices',
      'public.order_status',
    ]);
    expect(archive).toMatchObject({ name: 'archive', pending: true, entries: [] });
  });

  it('orders by fuzzy score under a filter and drops the prefix when the filter names a schema', () => {
    expect(buildTableList(snapshot, 'ord')[0].entries.map((e) => e.label)).toEqual([
      'public.orders',
      'public.order_status',
    ]);
    expect(buildTableList(snapshot, 'billing')[0].entries.map((e) => e.label)).toEqual(['invoices']);
    expect(buildTableList(snapshot, 'xyz')).toEqual([]);
  });

  it.each([
    [1234, 500, 'Show 500 more · 734 not shown'],
    [1234, 1000, 'Show 234 more · 234 not shown'],
    [1234, 1500, null],
    [500, 500, null],
  ])('%s entries shown up to %s: %s', (total, limit, label) => {
    expect(showMoreLabel(total, limit)).toBe(label);
  });
});

describe('database focus', () => {
  it('asks for a database on a server with several and none chosen', () => {
    expect(needsChooser(snapshot, null)).toBe(true);
    expect(needsChooser(snapshot, { database: 'SHOP', schema: null })).toBe(false);
    expect(needsChooser(snapshot, { database: 'gone', schema: null })).toBe(true);
  });

  it('chooses the remembered focus, else the only database, else the connection own one', () => {
    expect(chooseFocus(snapshot, { database: 'Shop', schema: 'BILLING' }, null)).toEqual({
      database: 'shop',
      schema: 'billing',
    });
    expect(chooseFocus(snapshot, { database: 'shop', schema: 'nope' }, null)).toEqual({
      database: 'shop',
      schema: null,
    });
    expect(chooseFocus(snapshot, null, 'archive')).toEqual({ database: 'archive', schema: null });
    expect(chooseFocus(snapshot, null, null)).toBeNull();
  });

  it('scopes the snapshot to the focus database and schema', () => {
    const scoped = scopedSnapshot(snapshot, { database: 'shop', schema: 'billing' });
    expect(scoped.databases.map((d) => [d.name, d.schemas.map((s) => s.name)])).toEqual([['shop', ['billing']]]);
    expect(scoped.pending_databases).toEqual([]);
  });
});

describe('resolveQueryContext', () => {
  it('runs in the schema the shelf filter names, else in the focus', () => {
    const named = resolveQueryContext(snapshot, ' Billing ', {});
    expect([named.database, named.schema, named.defaultSchema, named.tables]).toEqual([
      'shop',
      'billing',
      'billing',
      ['invoices'],
    ]);
    const focused = resolveQueryContext(snapshot, '', { focusDatabase: 'shop', focusSchema: 'public' });
    expect([focused.database, focused.schema]).toEqual(['shop', 'public']);
    expect(Object.keys(focused.completionSchema)).toEqual(['public']);
    const bare = resolveQueryContext(null, '', { tabDatabase: 'x', connectionDatabase: 'y' });
    expect([bare.database, bare.schema]).toEqual(['x', null]);
  });
});
