// The query library of the selected connection's scope: the statements run and the saved queries. It
// keeps them in memory and stores them through the query persistence client; a scope's lists show its
// copy at once whenever the selected connection changes and are replaced by the back end's answer.
import { create } from 'zustand';
import type { HistoryRecord, SavedRecord } from '../persist/records';
import { loadHistory, loadSaved, readLocalHistory, readLocalSaved, saveHistory, saveSaved } from '../persist/scopeData';
import { settingsStore } from '../stores/settings';

export type HistoryEntry = HistoryRecord;

export interface SavedQuery extends SavedRecord {
  scope: 'connection' | 'all';
}

export const SHARED_SCOPE = 'all-connections';
const HISTORY_LIMIT = 80;
const SAVED_LIMIT = 200;

const withKind = (list: SavedRecord[], scope: SavedQuery['scope']): SavedQuery[] => list.map((q) => ({ ...q, scope }));

const byNewest = (a: SavedQuery, b: SavedQuery) => b.updatedAt - a.updatedAt;

function mergeSaved(own: SavedRecord[], shared: SavedRecord[]): SavedQuery[] {
  return [...withKind(own, 'connection'), ...withKind(shared, 'all')].sort(byNewest);
}

export interface LibraryState {
  scopeKey: string | null;
  history: HistoryEntry[];
  saved: SavedQuery[];
  hydrate: (scope: string | null) => void;
  pushHistory: (sql: string, scope?: string) => void;
  removeHistory: (id: string) => void;
  clearHistory: () => void;
  saveNamed: (name: string, sql: string, kind?: SavedQuery['scope']) => SavedQuery | null;
  removeSaved: (id: string) => void;
}

export const libraryStore = create<LibraryState>()((set, get) => {
  // Raised by every load and every change, so that a load's late answer never overwrites a change.
  let loads = 0;
  const storeSaved = (list: SavedQuery[]) => {
    const scope = get().scopeKey;
    if (scope)
      saveSaved(
        scope,
        list.filter((q) => q.scope === 'connection'),
      );
    saveSaved(
      SHARED_SCOPE,
      list.filter((q) => q.scope === 'all'),
    );
  };
  return {
    scopeKey: null,
    history: [],
    saved: [],
    hydrate: (scope) => {
      if (!scope) {
        set({ scopeKey: null, history: [], saved: [] });
        return;
      }
      const load = ++loads;
      set({
        scopeKey: scope,
        history: readLocalHistory(scope),
        saved: mergeSaved(readLocalSaved(scope), readLocalSaved(SHARED_SCOPE)),
      });
      void Promise.all([loadHistory(scope), loadSaved(scope), loadSaved(SHARED_SCOPE)]).then(
        ([history, own, shared]) => {
          if (get().scopeKey !== scope || loads !== load) return;
          set({ history, saved: mergeSaved(own, shared) });
        },
      );
    },
    pushHistory: (text, scopeArg) => {
      loads += 1;
      const scope = scopeArg ?? get().scopeKey;
      const sql = text.trim();
      if (!scope || sql === '') return;
      const isCurrent = scope === get().scopeKey;
      const list = isCurrent ? get().history : readLocalHistory(scope);
      const now = Date.now();
      const next =
        list[0] && list[0].sql.trim() === sql
          ? [{ ...list[0], ranAt: now }, ...list.slice(1)]
          : [{ id: crypto.randomUUID(), sql, ranAt: now }, ...list].slice(0, HISTORY_LIMIT);
      if (settingsStore.getState().rememberQueryHistory) saveHistory(scope, next);
      if (isCurrent) set({ history: next });
    },
    removeHistory: (id) => {
      loads += 1;
      const history = get().history.filter((e) => e.id !== id);
      set({ history });
      if (get().scopeKey) saveHistory(get().scopeKey!, history);
    },
    clearHistory: () => {
      loads += 1;
      set({ history: [] });
      if (get().scopeKey) saveHistory(get().scopeKey!, []);
    },
    saveNamed: (nameText, sqlText, kind = 'connection') => {
      loads += 1;
      const name = nameText.trim();
      const sql = sqlText.trim();
      if (!get().scopeKey || !name || !sql) return null;
      const existing = get().saved.find((q) => q.scope === kind && q.name === name);
      const entry: SavedQuery = {
        id: existing?.id ?? crypto.randomUUID(),
        name,
        sql,
        updatedAt: Date.now(),
        scope: kind,
      };
      const saved = [entry, ...get().saved.filter((q) => q !== existing)].slice(0, SAVED_LIMIT);
      set({ saved });
      storeSaved(saved);
      return entry;
    },
    removeSaved: (id) => {
      loads += 1;
      const saved = get().saved.filter((q) => q.id !== id);
      set({ saved });
      storeSaved(saved);
    },
  };
});
