import { beforeEach, describe, expect, it, vi } from 'vitest';

type Answer = (command: string, args: Record<string, unknown>) => unknown;

// A shell bridge whose answers the test decides; every call is recorded.
function shell(answer: Answer = () => null) {
  const invoke = vi.fn(async (command: string, args: Record<string, unknown> = {}) => answer(command, args));
  window.__VENNART__ = { invoke };
  return invoke;
}

const settle = () => new Promise((done) => setTimeout(done, 0));
const calls = (invoke: ReturnType<typeof shell>, command: string) =>
  invoke.mock.calls.filter(([name]) => name === command).map(([, args]) => args as Record<string, unknown>);

// Each test gets the client as a fresh page load has it: no move done yet, no copies in memory.
async function client() {
  vi.resetModules();
  return {
    data: await import('./scopeData'),
    clearing: await import('./clearing'),
    migration: await import('./migration'),
    status: await import('../stores/status'),
    settings: (await import('../stores/settings')).settingsStore,
  };
}

const tab = (id: string, sql: string) => ({ id, title: id, sql, cleanSql: sql, titleLocked: false });
const history = (n: number) => Array.from({ length: n }, (_, i) => ({ id: `h${i}`, sql: `select ${i}`, ranAt: i }));
const saved = (n: number) =>
  Array.from({ length: n }, (_, i) => ({ id: `s${i}`, name: `q${i}`, sql: `select ${i}`, updatedAt: i }));

beforeEach(() => localStorage.clear());

describe('the two switches outside the shell', () => {
  it.each([
    { persistence: '1', history: '1', stored: ['history', 'saved', 'tabs'] },
    { persistence: '1', history: '0', stored: ['saved', 'tabs'] },
    { persistence: '0', history: '1', stored: [] },
    { persistence: 'false', history: '1', stored: [] },
  ])(
    'persistence $persistence, history $history stores $stored',
    async ({ persistence, history: remember, stored }) => {
      localStorage.setItem('vennart.settings.queryPersistenceEnabled', persistence);
      localStorage.setItem('vennart.settings.rememberQueryHistory', remember);
      const { data } = await client();
      data.saveTabsState('p1', { tabs: [tab('t1', 'select 1')], activeTabId: 't1' });
      data.saveHistory('p1', history(2));
      data.saveSaved('p1', saved(2));
      const kinds = Object.keys(localStorage)
        .filter((key) => key.startsWith('vennart.query.'))
        .map((key) => key.split('.')[2])
        .sort();
      expect(kinds).toEqual(stored);
      expect(await data.loadHistory('p1')).toEqual(stored.includes('history') ? history(2) : []);
    },
  );

  it('an empty history clears the copy whatever the switches say', async () => {
    const { data } = await client();
    data.saveHistory('p1', history(3));
    localStorage.setItem('vennart.settings.queryPersistenceEnabled', '0');
    data.saveHistory('p1', []);
    expect(localStorage.getItem('vennart.query.history.p1')).toBeNull();
  });

  it('cleans what it reads and holds the lists to their limits', async () => {
    localStorage.setItem(
      'vennart.query.tabs.p1',
      JSON.stringify({ tabs: [{ id: 'a', title: '  ', sql: 'select 1' }, { id: 'b', title: 'B' }, 7], activeTabId: 3 }),
    );
    localStorage.setItem('vennart.query.history.p1', '{not json');
    const { data } = await client();
    expect(data.readLocalTabsState('p1')).toEqual({
      tabs: [{ id: 'a', title: 'Query', sql: 'select 1', cleanSql: 'select 1', titleLocked: false }],
      activeTabId: null,
    });
    expect(data.readLocalHistory('p1')).toEqual([]);
    data.saveHistory('p1', history(120));
    data.saveSaved('p1', saved(150));
    expect(data.readLocalHistory('p1')).toEqual(history(80));
    expect(data.readLocalSaved('p1')).toEqual(saved(100));
  });
});

describe('inside the shell', () => {
  it('loads through the back end, keeps no plain copy in local storage and falls back to the copy in memory', async () => {
    let failing = false;
    const invoke = shell((command) => {
      if (failing) throw { code: 'Internal', message: 'decrypt failed' };
      if (command === 'query_persist_migrate') return { migrated: true, already_done: false };
      if (command === 'query_persist_load_tabs')
        return { tabs: [{ id: 't1', title: 'Orders', sql: 'select 1', title_locked: true }], active_tab_id: null };
      if (command === 'query_persist_load_history') return [{ id: 'h1', sql: 'select 2', ran_at: 5 }];
      return null;
    });
    const { data } = await client();
    const loaded = await data.loadTabsState('p1');
    expect(loaded).toEqual({
      tabs: [{ id: 't1', title: 'Orders', sql: 'select 1', cleanSql: 'select 1', titleLocked: true }],
      activeTabId: null,
    });
    expect(await data.loadHistory('p1')).toEqual([{ id: 'h1', sql: 'select 2', ranAt: 5 }]);
    data.saveSaved('p1', saved(1));
    await settle();
    expect(calls(invoke, 'query_persist_save_saved')).toEqual([
      { scope: 'p1', entries: [{ id: 's0', name: 'q0', sql: 'select 0', updated_at: 0 }] },
    ]);
    expect(Object.keys(localStorage).filter((key) => key.startsWith('vennart.query.'))).toEqual([]);

    failing = true;
    expect(await data.loadTabsState('p1')).toEqual(loaded);
    expect(await data.loadSaved('p1')).toEqual(saved(1));
  });

  it('sends the saves of one scope one at a time, the newest last, and shows a failed save once', async () => {
    const answers: Array<() => void> = [];
    const invoke = shell((command, args) => {
      if (command !== 'query_persist_save_tabs') return { migrated: false, already_done: true };
      return new Promise<void>((done, fail) =>
        answers.push(() =>
          (args.tabsState as { tabs: unknown[] }).tabs.length === 2 ? fail({ message: 'disk full' }) : done(),
        ),
      );
    });
    const { data, status, settings } = await client();
    const state = (n: number) => ({ tabs: Array.from({ length: n }, (_, i) => tab(`t${i}`, 'x')), activeTabId: null });
    for (const n of [1, 2, 3, 4]) data.saveTabsState('p1', state(n));
    data.saveTabsState('p2', state(2));
    await settle();
    const sent = () =>
      calls(invoke, 'query_persist_save_tabs').map((a) => [a.scope, (a.tabsState as { tabs: unknown[] }).tabs.length]);
    expect(sent()).toEqual([
      ['p1', 1],
      ['p2', 2],
    ]);
    answers.shift()!();
    await settle();
    expect(sent()).toEqual([
      ['p1', 1],
      ['p2', 2],
      ['p1', 4],
    ]);

    const before = status.useStatusTone.getState().serial;
    answers.shift()!();
    await settle();
    data.saveTabsState('p2', state(2));
    await settle();
    answers.pop()!();
    await settle();
    expect(settings.getState().status).toBe('Could not save the query tabs: disk full');
    expect(status.useStatusTone.getState()).toMatchObject({ tone: 'danger', serial: before + 1 });
  });

  it('clears the back end only after the saves already on their way', async () => {
    let answerSave = () => {};
    const invoke = shell((command) =>
      command === 'query_persist_save_history' ? new Promise<void>((done) => (answerSave = done)) : null,
    );
    const { data, clearing } = await client();
    data.saveHistory('p1', history(2));
    data.saveHistory('p1', history(3));
    clearing.clearHistoryEverywhere();
    await settle();
    expect(invoke.mock.calls.map(([name]) => name)).toEqual(['query_persist_save_history']);
    answerSave();
    await settle();
    expect(invoke.mock.calls.map(([name]) => name)).toEqual([
      'query_persist_save_history',
      'query_persist_clear_history',
    ]);
  });

  it('forgets a scope in every copy and in the back end, and an empty scope not at all', async () => {
    const invoke = shell();
    localStorage.setItem('vennart.workspace.views.p1', '{}');
    localStorage.setItem('vennart.query.tabs.p1', '{}');
    localStorage.setItem('vennart.query.tabs.p2', '{}');
    const { clearing } = await client();
    clearing.forgetScope('');
    await settle();
    expect(invoke).not.toHaveBeenCalled();
    clearing.forgetScope('p1');
    await settle();
    expect(Object.keys(localStorage)).toEqual(['vennart.query.tabs.p2']);
    expect(invoke.mock.calls.map(([name, args]) => [name, args])).toEqual([
      ['query_persist_save_tabs', { scope: 'p1', tabsState: { tabs: [], active_tab_id: null } }],
      ['query_persist_save_history', { scope: 'p1', entries: [] }],
      ['query_persist_save_saved', { scope: 'p1', entries: [] }],
    ]);
  });
});

describe('the one-time move of local query data', () => {
  const seed = () => {
    localStorage.setItem(
      'vennart.query.tabs.p1',
      JSON.stringify({ tabs: [tab('t1', 'select 1'), { id: 'bad' }], activeTabId: 't1' }),
    );
    localStorage.setItem(
      'vennart.query.history.p1',
      JSON.stringify([{ id: 'h1', sql: 'select 2', ranAt: 9 }, { sql: ' ' }]),
    );
    localStorage.setItem(
      'vennart.query.saved.all-connections',
      JSON.stringify([{ id: 's1', name: 'n', sql: 'select 3', updatedAt: 4 }]),
    );
    localStorage.setItem('vennart.settings.rememberQueryHistory', '0');
  };

  it.each([
    { answer: { migrated: true, already_done: false }, keysLeft: 0, synced: true },
    { answer: { migrated: false, already_done: true }, keysLeft: 3, synced: true },
    { answer: 'refused', keysLeft: 3, synced: false },
  ])('answered $answer leaves $keysLeft local keys, synchronised: $synced', async ({ answer, keysLeft, synced }) => {
    seed();
    const invoke = shell((command) => {
      if (command !== 'query_persist_migrate') return null;
      if (answer === 'refused') throw { code: 'Internal', message: 'no key' };
      return answer;
    });
    const { migration } = await client();
    const first = migration.migrateLocalQueryData();
    expect(migration.migrateLocalQueryData()).toBe(first);
    await first;
    await migration.migrateLocalQueryData();
    expect(calls(invoke, 'query_persist_migrate')).toEqual([
      {
        request: {
          remember_history: false,
          tabs: [
            {
              scope: 'p1',
              state: {
                tabs: [{ id: 't1', title: 't1', sql: 'select 1', clean_sql: 'select 1', title_locked: false }],
                active_tab_id: 't1',
              },
            },
          ],
          history: [{ scope: 'p1', entries: [{ id: 'h1', sql: 'select 2', ran_at: 9 }] }],
          saved: [{ scope: 'all-connections', entries: [{ id: 's1', name: 'n', sql: 'select 3', updated_at: 4 }] }],
        },
      },
    ]);
    expect(Object.keys(localStorage).filter((key) => key.startsWith('vennart.query.'))).toHaveLength(keysLeft);
    expect(calls(invoke, 'query_persist_set_settings')).toEqual(
      synced ? [{ settings: { remember_history: false, persistence_enabled: true } }] : [],
    );
  });

  it('outside the shell settles at once and sends nothing', async () => {
    seed();
    const { migration } = await client();
    await migration.migrateLocalQueryData();
    expect(Object.keys(localStorage)).toHaveLength(4);
  });
});
