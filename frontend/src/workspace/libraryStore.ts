// The query library of the selected connection's scope: the statements run and the saved queries. It
// keeps them in memory and in the local mirror of each scope; a scope's lists load again from the mirror
// whenever the selected connection changes.
import { create } from 'zustand';
import { isHistoryRemembered, isPersistenceEnabled } from '../persist/switches';
import { readStored, writeStored } from '../stores/storage';

export interface HistoryEntry {
  id: string;
  sql: string;
  ranAt: number;
}

export interface SavedQuery {
  id: string;
  name: string;
  sql: string;
  updatedAt: number;
  scope: 'connection' | 'all';
}

export const SHARED_SCOPE = 'all-connections';
const HISTORY_LIMIT = 80;
const SAVED_LIMIT = 200;
const STORED_SAVED_LIMIT = 100;

const historyKey = (scope: string) => `vennart.query.history.${scope}`;
const savedKey = (scope: string) => `vennart.query.saved.${scope}`;

function readList<T>(key: string, keep: (item: Record<string, unknown>) => T | null): T[] {
  try {
    const parsed = JSON.parse(readStored(key) ?? '[]');
    if (!Array.isArray(parsed)) return [];
    return parsed.map((item) => (item && typeof item === 'object' ? keep(item) : null)).filter((x): x is T => x !== null);
  } catch {
    return [];
  }
}

export function readLocalHistory(scope: string): HistoryEntry[] {
  return readList(historyKey(scope), (e) =>
    typeof e.id === 'string' && typeof e.sql === 'string' && typeof e.ranAt === 'number'
      ? { id: e.id, sql: e.sql, ranAt: e.ranAt }
      : null,
  );
}

export function readLocalSaved(scope: string, kind: SavedQuery['scope']): SavedQuery[] {
  return readList(savedKey(scope), (e) =>
    typeof e.id === 'string' && typeof e.name === 'string' && typeof e.sql === 'string'
      ? { id: e.id, name: e.name, sql: e.sql, updatedAt: typeof e.updatedAt === 'number' ? e.updatedAt : 0, scope: kind }
      : null,
  );
}

function writeHistory(scope: string, list: HistoryEntry[]): void {
  if (!isPersistenceEnabled() || !isHistoryRemembered()) return;
  writeStored(historyKey(scope), JSON.stringify(list));
}

function writeSaved(scope: string, list: SavedQuery[]): void {
  if (!isPersistenceEnabled()) return;
  const stored = list.slice(0, STORED_SAVED_LIMIT).map(({ id, name, sql, updatedAt }) => ({ id, name, sql, updatedAt }));
  writeStored(savedKey(scope), JSON.stringify(stored));
}

const byNewest = (a: SavedQuery, b: SavedQuery) => b.updatedAt - a.updatedAt;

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
  const storeSaved = (list: SavedQuery[]) => {
    const scope = get().scopeKey;
    if (scope) writeSaved(scope, list.filter((q) => q.scope === 'connection'));
    writeSaved(SHARED_SCOPE, list.filter((q) => q.scope === 'all'));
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
      const saved = [...readLocalSaved(scope, 'connection'), ...readLocalSaved(SHARED_SCOPE, 'all')].sort(byNewest);
      set({ scopeKey: scope, history: readLocalHistory(scope), saved });
    },
    pushHistory: (text, scopeArg) => {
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
      writeHistory(scope, next);
      if (isCurrent) set({ history: next });
    },
    removeHistory: (id) => {
      const history = get().history.filter((e) => e.id !== id);
      set({ history });
      if (get().scopeKey) writeHistory(get().scopeKey!, history);
    },
    clearHistory: () => {
      set({ history: [] });
      if (get().scopeKey) writeHistory(get().scopeKey!, []);
    },
    saveNamed: (nameText, sqlText, kind = 'connection') => {
      const name = nameText.trim();
      const sql = sqlText.trim();
      if (!get().scopeKey || !name || !sql) return null;
      const existing = get().saved.find((q) => q.scope === kind && q.name === name);
      const entry: SavedQuery = { id: existing?.id ?? crypto.randomUUID(), name, sql, updatedAt: Date.now(), scope: kind };
      const saved = [entry, ...get().saved.filter((q) => q !== existing)].slice(0, SAVED_LIMIT);
      set({ saved });
      storeSaved(saved);
      return entry;
    },
    removeSaved: (id) => {
      const saved = get().saved.filter((q) => q.id !== id);
      set({ saved });
      storeSaved(saved);
    },
  };
});
