import { beforeEach, describe, expect, it } from 'vitest';
import { libraryStore } from './libraryStore';
import { relativeTime } from './QueryLibraryDialog';

describe('query library', () => {
  beforeEach(() => {
    localStorage.clear();
    libraryStore.getState().hydrate('p1');
  });

  it('merges only immediate repeats and keeps 80 entries', () => {
    const lib = libraryStore.getState();
    lib.pushHistory('select 1');
    lib.pushHistory(' select 1 ');
    expect(libraryStore.getState().history).toHaveLength(1);
    lib.pushHistory('select 2');
    lib.pushHistory('select 1');
    expect(libraryStore.getState().history.map((e) => e.sql)).toEqual(['select 1', 'select 2', 'select 1']);
    for (let i = 0; i < 100; i++) lib.pushHistory(`select ${i + 10}`);
    expect(libraryStore.getState().history).toHaveLength(80);
    libraryStore.getState().hydrate('p1');
    expect(libraryStore.getState().history[0].sql).toBe('select 109');
  });

  it('replaces a saved query of the same name and kind, keeping its id', () => {
    const lib = libraryStore.getState();
    const first = lib.saveNamed('Weekly', 'select 1', 'connection')!;
    lib.saveNamed('Other', 'select 2', 'connection');
    const again = lib.saveNamed(' Weekly ', 'select 3', 'connection')!;
    lib.saveNamed('Weekly', 'select 4', 'all');
    expect(again.id).toBe(first.id);
    const saved = libraryStore.getState().saved;
    expect(saved.map((q) => [q.name, q.scope, q.sql])).toEqual([
      ['Weekly', 'all', 'select 4'],
      ['Weekly', 'connection', 'select 3'],
      ['Other', 'connection', 'select 2'],
    ]);
    libraryStore.getState().hydrate('p2');
    expect(libraryStore.getState().saved.map((q) => q.scope)).toEqual(['all']);
  });

  it.each([
    [0.5, 'Just now'],
    [1, '1 minute ago'],
    [90, '1 hour ago'],
    [36 * 60, 'Yesterday'],
    [3 * 24 * 60, '3 days ago'],
    [20 * 24 * 60, '2 weeks ago'],
    [100 * 24 * 60, '3 months ago'],
    [800 * 24 * 60, '2 years ago'],
  ])('a run %s minutes ago shows "%s"', (minutes, text) => {
    const now = 1_700_000_000_000;
    expect(relativeTime(now - minutes * 60_000, now)).toBe(text);
  });
});
