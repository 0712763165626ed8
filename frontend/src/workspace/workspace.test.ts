import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { ConnectionInfo, ResultPage } from '../transport';
import { createBrowseController } from './browseController';
import { dataSlotId, RequestTracker, runningSlot, tabsStore } from './tabsStore';
import { useConnectionsStore } from '../stores/connectionsStore';
import { openRelationshipsTab, openSqlTab, openStructureTab, openTableTab } from './operations';

const TAB = 'table:c1:::orders';

function resetTabs() {
  tabsStore.setState({ tabs: [], activeTabId: null, activeTabByConnection: {}, resultsByTab: {}, activeSlotByTab: {} });
}

describe('tabsStore', () => {
  beforeEach(resetTabs);

  it('closing the active tab activates the next tab of its connection, else the one before', () => {
    const s = tabsStore.getState();
    for (const id of ['a', 'b', 'c'])
      s.upsertTab({ id, kind: 'query', title: id, connectionId: 'c1', database: null, schema: null });
    s.upsertTab({ id: 'x', kind: 'query', title: 'x', connectionId: 'c2', database: null, schema: null });
    s.setActiveTabId('b');
    s.removeTabState('b');
    expect(tabsStore.getState().activeTabId).toBe('c');
    s.removeTabState('c');
    expect(tabsStore.getState().activeTabId).toBe('a');
    expect(tabsStore.getState().activeTabByConnection).toEqual({ c1: 'a', c2: 'x' });
  });

  it('normalises slots from their pages and evicts through the page window', () => {
    const page = (offset: number, rows: number, exhausted = false): ResultPage => ({
      query_id: 'q',
      page_index: 0,
      columns: [{ name: 'a', type_name: 'int', type_kind: 'Number' }],
      rows: Array.from({ length: rows }, () => [{ type: 'Number', value: '1' }]),
      row_offset: offset,
      truncated: false,
      exhausted,
      duration_ms: 5,
      rows_affected: null,
      notices: [],
    });
    const s = tabsStore.getState();
    s.upsertTab({ id: 't', kind: 'query', title: 't', connectionId: 'c1', database: null, schema: null });
    s.replaceResultSlots('t', [{ ...runningSlot('query:t:0', 0, 'q'), status: 'completed', pages: [page(0, 30_000)] }]);
    s.appendPage('t', 'query:t:0', page(30_000, 30_000, true));
    const slot = tabsStore.getState().resultsByTab.t[0];
    expect(slot.row_count).toBe(30_000);
    expect(slot.evicted_rows).toBe(30_000);
    expect(slot.exhausted).toBe(true);
    expect(slot.columns.map((c) => c.name)).toEqual(['a']);
  });
});

function browsePage(offset: number, ids: number[]): ResultPage {
  return {
    query_id: `q${offset}`,
    page_index: 0,
    columns: [{ name: 'id', type_name: 'INTEGER', type_kind: 'Number' }],
    rows: ids.map((id) => [{ type: 'Number', value: String(id) }]),
    row_offset: 0,
    truncated: false,
    exhausted: false,
    duration_ms: 1,
    rows_affected: null,
    notices: [],
  };
}

describe('browseController', () => {
  beforeEach(() => {
    resetTabs();
    tabsStore.getState().upsertTab({
      id: TAB,
      kind: 'data',
      title: 'orders',
      connectionId: 'c1',
      database: null,
      schema: null,
      table: 'orders',
    });
  });

  function setup(total: number, settings = { pageSize: 25, streamResults: false }) {
    const browse = vi.fn(async (request: Record<string, unknown>) => {
      const after = request.after as { value: { value: string } }[] | undefined;
      const start = after ? Number(after[0].value.value) : (request.offset as number);
      const size = request.max_rows_page as number;
      const ids = Array.from({ length: Math.max(0, Math.min(size, total - start)) }, (_, i) => start + i + 1);
      const more = start + ids.length < total;
      return {
        query_id: `q-${request.client_query_id}`,
        has_more: more,
        ...(request.sort_column || ids.length === 0
          ? {}
          : { next_after: [{ column: 'id', value: { type: 'Number', value: String(ids[ids.length - 1]) } }] }),
        first_page: browsePage(start, ids),
      };
    });
    const count = vi.fn(async () => ({ kind: 'exact', n: total }));
    let n = 0;
    const controller = createBrowseController({
      api: {
        tableBrowse: browse as never,
        tableCount: count as never,
        queryCancel: vi.fn(async () => null),
        queryDispose: vi.fn(async () => null),
        queryGetEditability: vi.fn(async () => null),
      },
      tabs: tabsStore,
      settings: () => settings,
      tracker: new RequestTracker(),
      setStatus: () => undefined,
      setPageIndex: () => undefined,
      disposeSlots: async () => undefined,
      onEditability: () => undefined,
      recover: async () => 'ignored',
      toError: (e) => ({ code: 'Internal', message: String(e), engine_code: null, hint: null }),
      newId: () => `id${++n}`,
    });
    const slot = () => tabsStore.getState().resultsByTab[TAB]?.find((s) => s.slot_id === dataSlotId(TAB));
    return { controller, browse, count, slot };
  }

  it('continues an unsorted table by key and a sorted one by offset', async () => {
    const { controller, browse, slot } = setup(60);
    await controller.loadPage(TAB, { offset: 0 });
    await controller.goToPage(TAB, 1);
    expect(browse.mock.calls[1][0]).toMatchObject({
      offset: 0,
      after: [{ column: 'id', value: { type: 'Number', value: '25' } }],
    });
    expect(slot()?.pages[0].row_offset).toBe(25);

    await controller.loadPage(TAB, { sort: { column: 'id', dir: 'desc' }, offset: 0 });
    await controller.goToPage(TAB, 1);
    const last = browse.mock.calls[browse.mock.calls.length - 1][0];
    expect(last).toMatchObject({ offset: 25, sort_column: 'id', sort_dir: 'desc' });
    expect(last).not.toHaveProperty('after');
  });

  it('counts in the background and keeps the count for the same table and filter', async () => {
    const { controller, count, slot } = setup(60);
    await controller.loadPage(TAB, { offset: 0 });
    await vi.waitFor(() => expect(slot()?.count).toEqual({ kind: 'exact', n: 60 }));
    await controller.goToPage(TAB, 1);
    expect(slot()?.count).toEqual({ kind: 'exact', n: 60 });
    expect(count).toHaveBeenCalledTimes(1);
  });

  it('knows the exact count of a table that fits on one page without counting', async () => {
    const { controller, count, slot } = setup(12);
    await controller.loadPage(TAB, { offset: 0 });
    expect(slot()?.count).toEqual({ kind: 'exact', n: 12 });
    expect(count).not.toHaveBeenCalled();
  });

  it('goes back to the last page when asked for rows past the end', async () => {
    const { controller, count, slot } = setup(12);
    await controller.loadPage(TAB, { offset: 250 });
    expect(count).toHaveBeenCalledTimes(1);
    expect(slot()?.pages[0].row_offset).toBe(0);
    expect(slot()?.row_count).toBe(12);
  });

  it('loads the page holding the first shown row when the page size changes', async () => {
    const settings = { pageSize: 25, streamResults: false };
    const { controller, browse } = setup(200, settings);
    await controller.loadPage(TAB, { offset: 50, recount: true });
    settings.pageSize = 100;
    await controller.syncSettings(TAB);
    expect(browse.mock.calls[browse.mock.calls.length - 1][0]).toMatchObject({ offset: 0, max_rows_page: 100 });
  });
});

describe('opening table views and SQL tabs', () => {
  beforeEach(() => {
    resetTabs();
    useConnectionsStore.setState({
      open: new Map([
        [
          'c1',
          { connection_id: 'c1', engine: 'postgres', server_version: '15', in_transaction: false } as ConnectionInfo,
        ],
      ]),
      selectedConnectionId: 'c1',
    });
  });

  it('opens one structure and one relationships tab per table, the latter from the active table', () => {
    openTableTab({ name: 'orders', schema: 'shop', database: 'db' });
    openRelationshipsTab();
    openStructureTab({ name: 'orders', schema: 'shop', database: 'db' });
    openStructureTab({ name: 'orders', schema: 'shop', database: 'db' });
    const tabs = tabsStore.getState().tabs.map((t) => [t.id, t.kind, t.title]);
    expect(tabs).toEqual([
      ['table:c1:db:shop:orders', 'data', 'orders'],
      ['relationships:c1:db:shop:orders', 'relationships', 'Links · orders'],
      ['structure:c1:db:shop:orders', 'structure', 'orders · structure'],
    ]);
    expect(tabsStore.getState().activeTabId).toBe('structure:c1:db:shop:orders');
  });

  it('opens a SQL tab in the active tab database and schema, titled and locked unless plain "Query"', () => {
    openTableTab({ name: 'orders', schema: 'shop', database: 'db' });
    openSqlTab('select 1', 'Orders by day', false);
    openSqlTab('select 2', undefined, false);
    const [, first, second] = tabsStore.getState().tabs;
    expect([first.title, first.titleLocked, first.database, first.schema, first.sql]).toEqual([
      'Orders by day',
      true,
      'db',
      'shop',
      'select 1',
    ]);
    expect([second.title, second.titleLocked, second.database]).toEqual(['Query', false, 'db']);
    expect(tabsStore.getState().resultsByTab[second.id]).toBeUndefined();
  });
});
