import { describe, expect, it, vi } from 'vitest';
import { settingsStore } from '../stores/settings';
import { clearAllQueryData, clearHistoryEverywhere } from './clearing';
import { useStatusTone } from '../stores/status';

const seeded = [
  'vennart.query.tabs.p1',
  'vennart.query.history.p1',
  'vennart.query.history.all-connections',
  'vennart.query.saved.p2',
  'vennart.workspace.views.p1',
  'vennart.settings.rememberQueryHistory',
  'vennart.brand1.theme',
  'qorvex.query.history.p1',
];

function seed(): void {
  for (const key of seeded) window.localStorage.setItem(key, '[]');
}

function remaining(): string[] {
  return Object.keys(window.localStorage).sort();
}

function shell(answer: (name: string) => unknown) {
  const invoke = vi.fn(async (name: string) => answer(name));
  window.__VENNART__ = { invoke };
  return invoke;
}

const settle = () => new Promise((done) => setTimeout(done, 0));

describe('clearing stored query data', () => {
  const cases = [
    {
      action: 'clearHistoryEverywhere',
      clear: clearHistoryEverywhere,
      command: 'query_persist_clear_history',
      removed: 2,
      kept: seeded.filter((key) => !key.startsWith('vennart.query.history.')),
    },
    {
      action: 'clearAllQueryData',
      clear: clearAllQueryData,
      command: 'query_persist_clear_all',
      removed: 5,
      kept: ['vennart.settings.rememberQueryHistory', 'vennart.brand1.theme', 'qorvex.query.history.p1'],
    },
  ];

  it.each(cases)('$action removes its local keys, answers their count and clears the back end', async (c) => {
    seed();
    const invoke = shell(() => 0);
    expect(c.clear()).toBe(c.removed);
    expect(remaining()).toEqual([...c.kept].sort());
    await settle();
    expect(invoke.mock.calls).toEqual([[c.command, {}, undefined]]);
  });

  it.each(cases)('$action outside the shell works on local storage alone', (c) => {
    seed();
    expect(c.clear()).toBe(c.removed);
    expect(remaining()).toEqual([...c.kept].sort());
  });

  it.each(cases)('$action shows a refusal of the back end as a failure', async (c) => {
    shell(() => {
      throw { code: 'Internal', message: 'query persist decrypt failed', engine_code: null, hint: null };
    });
    const before = useStatusTone.getState().serial;
    expect(c.clear()).toBe(0);
    await settle();
    expect(settingsStore.getState().status).toMatch(/^Could not clear .*: query persist decrypt failed$/);
    expect(useStatusTone.getState()).toMatchObject({ tone: 'danger', serial: before + 1 });
  });
});
