// The three kinds of query data in their front-end forms, how each is cleaned when read from a copy, and
// their wire forms for the back end's store.

export interface StoredQueryTab {
  id: string;
  title: string;
  sql: string;
  cleanSql: string;
  titleLocked: boolean;
}

export interface TabsState {
  tabs: StoredQueryTab[];
  activeTabId: string | null;
}

export interface HistoryRecord {
  id: string;
  sql: string;
  ranAt: number;
}

export interface SavedRecord {
  id: string;
  name: string;
  sql: string;
  updatedAt: number;
}

export const HISTORY_LIMIT = 80;
export const SAVED_LIMIT = 100;

type Bag = Record<string, unknown>;

const isBag = (value: unknown): value is Bag => typeof value === 'object' && value !== null;

// The back end keeps times as whole non-negative milliseconds.
const millis = (value: unknown): number =>
  typeof value === 'number' && Number.isFinite(value) ? Math.max(0, Math.floor(value)) : 0;

const idOf = (value: unknown): string => (typeof value === 'string' && value !== '' ? value : crypto.randomUUID());

export const emptyTabsState = (): TabsState => ({ tabs: [], activeTabId: null });

/** A tabs state from anywhere, cleaned: tabs without a text id or SQL go, a blank title reads "Query". */
export function sanitiseTabsState(value: unknown): TabsState {
  if (!isBag(value) || !Array.isArray(value.tabs)) return emptyTabsState();
  const tabs: StoredQueryTab[] = [];
  for (const item of value.tabs as unknown[]) {
    if (!isBag(item) || typeof item.id !== 'string' || typeof item.sql !== 'string') continue;
    const title = typeof item.title === 'string' && item.title.trim() !== '' ? item.title : 'Query';
    const cleanSql = typeof item.cleanSql === 'string' ? item.cleanSql : item.sql;
    tabs.push({ id: item.id, title, sql: item.sql, cleanSql, titleLocked: Boolean(item.titleLocked) });
  }
  return { tabs, activeTabId: typeof value.activeTabId === 'string' ? value.activeTabId : null };
}

export function sanitiseHistory(value: unknown): HistoryRecord[] {
  if (!Array.isArray(value)) return [];
  const kept: HistoryRecord[] = [];
  for (const item of value) {
    if (kept.length === HISTORY_LIMIT) break;
    if (!isBag(item) || typeof item.sql !== 'string' || item.sql.trim() === '') continue;
    kept.push({ id: idOf(item.id), sql: item.sql, ranAt: millis(item.ranAt) });
  }
  return kept;
}

export function sanitiseSaved(value: unknown): SavedRecord[] {
  if (!Array.isArray(value)) return [];
  const kept: SavedRecord[] = [];
  for (const item of value) {
    if (kept.length === SAVED_LIMIT) break;
    if (!isBag(item) || typeof item.name !== 'string' || typeof item.sql !== 'string') continue;
    kept.push({ id: idOf(item.id), name: item.name, sql: item.sql, updatedAt: millis(item.updatedAt) });
  }
  return kept;
}

export const tabsToWire = (state: TabsState) => ({
  tabs: state.tabs.map((t) => ({
    id: t.id,
    title: t.title,
    sql: t.sql,
    clean_sql: t.cleanSql,
    title_locked: t.titleLocked,
  })),
  active_tab_id: state.activeTabId,
});

export function tabsFromWire(value: unknown): TabsState {
  const wire = isBag(value) ? value : {};
  const tabs = Array.isArray(wire.tabs)
    ? wire.tabs.map((t: unknown) => {
        const tab = isBag(t) ? t : {};
        return {
          id: tab.id,
          title: tab.title,
          sql: tab.sql,
          cleanSql: tab.clean_sql ?? tab.sql,
          titleLocked: tab.title_locked,
        };
      })
    : wire.tabs;
  return sanitiseTabsState({ tabs, activeTabId: wire.active_tab_id ?? null });
}

export const historyToWire = (entries: readonly HistoryRecord[]) =>
  entries.map((e) => ({ id: e.id, sql: e.sql, ran_at: millis(e.ranAt) }));

export const historyFromWire = (value: unknown): HistoryRecord[] =>
  sanitiseHistory(
    Array.isArray(value) ? value.map((e) => (isBag(e) ? { id: e.id, sql: e.sql, ranAt: e.ran_at } : e)) : value,
  );

export const savedToWire = (entries: readonly SavedRecord[]) =>
  entries.map((q) => ({ id: q.id, name: q.name, sql: q.sql, updated_at: millis(q.updatedAt) }));

export const savedFromWire = (value: unknown): SavedRecord[] =>
  sanitiseSaved(
    Array.isArray(value)
      ? value.map((q) => (isBag(q) ? { id: q.id, name: q.name, sql: q.sql, updatedAt: q.updated_at } : q))
      : value,
  );
