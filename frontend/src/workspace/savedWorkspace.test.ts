import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useConnectionsStore } from '../stores/connectionsStore';
import type { ConnectionInfo } from '../transport';
import { readViews, restoreWorkspace, saveWorkspace, watchWorkspaceChanges } from './savedWorkspace';
import { tabsStore } from './tabsStore';

// A stored-state load can be held back, as a slow back end would.
const slow = vi.hoisted(() => ({ hold: null as Promise<void> | null }));
vi.mock('../persist/scopeData', async (importOriginal) => {
  const real = await importOriginal<typeof import('../persist/scopeData')>();
  return {
    ...real,
    loadTabsState: async (scope: string) => {
      const answer = await real.loadTabsState(scope);
      if (slow.hold) await slow.hold;
      return answer;
    },
  };
});

const record = (id: string, profile: string): ConnectionInfo => ({
  connection_id: id,
  profile_id: profile,
  engine: 'sqlite',
  server_version: '3',
  in_transaction: false,
});

function openConnection(id: string, profile: string) {
  const open = new Map(useConnectionsStore.getState().open);
  open.set(id, record(id, profile));
  useConnectionsStore.setState({ open, selectedConnectionId: id });
}

describe('saved workspace', () => {
  let stop: () => void;
  beforeEach(() => {
    tabsStore.setState({
      tabs: [],
      activeTabId: null,
      activeTabByConnection: {},
      resultsByTab: {},
      activeSlotByTab: {},
    });
    useConnectionsStore.setState({ open: new Map(), selectedConnectionId: null });
    stop = watchWorkspaceChanges();
  });
  afterEach(() => stop());

  it('reads at most 50 valid views and names a relationships view after its table', () => {
    const view = (i: number) => ({ id: `table:c:::t${i}`, kind: 'data', title: `t${i}`, table: `t${i}` });
    const views = [
      { id: 'x', kind: 'chart', title: 'x', table: 'x' },
      { id: 'y', kind: 'data', title: 'y', table: '' },
      { id: 'relationships:c:::orders', kind: 'relationships', title: 'anything', table: 'orders' },
      ...Array.from({ length: 60 }, (_, i) => view(i)),
    ];
    localStorage.setItem('vennart.workspace.views.p1', JSON.stringify({ activeTabId: 'x', views }));
    const read = readViews('p1');
    expect(read.views).toHaveLength(50);
    expect(read.views[0]).toMatchObject({ kind: 'relationships', title: 'Links · orders' });
    expect(read.views[49].table).toBe('t48');
    localStorage.setItem('vennart.workspace.views.p1', '{"views": 3}');
    expect(readViews('p1').views).toEqual([]);
  });

  it('puts back the query tabs of a profile with their context, its table views, and the active tab', async () => {
    openConnection('c1', 'p1');
    const s = tabsStore.getState();
    s.upsertTab({
      id: 'q1',
      kind: 'query',
      title: 'Orders',
      connectionId: 'c1',
      database: 'main',
      schema: null,
      sql: 'select 1',
      cleanSql: 'select 1',
      titleLocked: true,
    });
    s.upsertTab({
      id: 'q2',
      kind: 'query',
      title: 'Query 2',
      connectionId: 'c1',
      database: null,
      schema: null,
      sql: 'select 2;',
      cleanSql: 'select 1;',
    });
    s.upsertTab({
      id: 'structure:c1::main:orders',
      kind: 'structure',
      title: 'orders · structure',
      connectionId: 'c1',
      database: null,
      schema: 'main',
      table: 'orders',
    });
    s.setActiveTabId('q1');
    await restoreWorkspace('c1');
    saveWorkspace('c1');

    // Closing the connection saves it and forgets that it was restored; the next one restores again.
    useConnectionsStore.setState({ open: new Map(), selectedConnectionId: null });
    tabsStore.setState({ tabs: [], activeTabId: null, activeTabByConnection: {} });
    openConnection('c2', 'p1');
    await restoreWorkspace('c2');
    const restored = tabsStore.getState().tabs;
    expect(
      restored
        .filter((t) => t.kind === 'query')
        .map((t) => [t.id, t.connectionId, t.title, t.sql, t.cleanSql, t.database]),
    ).toEqual([
      ['q1', 'c2', 'Orders', 'select 1', 'select 1', 'main'],
      ['q2', 'c2', 'Query 2', 'select 2;', 'select 1;', null],
    ]);
    expect(restored[0].titleLocked).toBe(true);
    expect(restored[2]).toMatchObject({
      id: 'structure:c2::main:orders',
      kind: 'structure',
      title: 'orders · structure',
    });
    expect(tabsStore.getState().activeTabId).toBe('q1');
  });

  it('writes nothing while query persistence is off', async () => {
    localStorage.setItem('vennart.settings.queryPersistenceEnabled', '0');
    openConnection('c3', 'p3');
    tabsStore
      .getState()
      .upsertTab({ id: 'q3', kind: 'query', title: 'Q', connectionId: 'c3', database: null, schema: null, sql: 'x' });
    await restoreWorkspace('c3');
    saveWorkspace('c3');
    expect(Object.keys(localStorage).filter((k) => k.includes('p3'))).toEqual([]);
  });

  it('leaves the focus on a tab opened while the stored tabs were still loading', async () => {
    openConnection('c4', 'p4');
    tabsStore
      .getState()
      .upsertTab({ id: 'q4', kind: 'query', title: 'Q', connectionId: 'c4', database: null, schema: null, sql: 'x' });
    await restoreWorkspace('c4');
    saveWorkspace('c4');
    useConnectionsStore.setState({ open: new Map(), selectedConnectionId: null });
    tabsStore.setState({ tabs: [], activeTabId: null, activeTabByConnection: {} });

    let release = () => {};
    slow.hold = new Promise((resolve) => (release = resolve));
    openConnection('c5', 'p4');
    const restoring = restoreWorkspace('c5');
    expect(tabsStore.getState().activeTabId).toBe('q4');
    tabsStore.getState().upsertTab({
      id: 'table:c5:::items',
      kind: 'data',
      title: 'items',
      connectionId: 'c5',
      database: null,
      schema: null,
      table: 'items',
    });
    release();
    await restoring;
    slow.hold = null;
    expect(tabsStore.getState().tabs.map((t) => t.id)).toEqual(['q4', 'table:c5:::items']);
    expect(tabsStore.getState().activeTabId).toBe('table:c5:::items');
  });
});
