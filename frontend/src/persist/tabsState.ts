// The query tabs of one scope as the workspace saves and restores them. They are kept in the scope's
// local copy; nothing is written while query persistence is switched off.
import { readStored, writeStored } from '../stores/storage';
import { TABS_PREFIX } from './clearing';
import { isPersistenceEnabled } from './switches';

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

const EMPTY: TabsState = { tabs: [], activeTabId: null };

/** A tabs state from anywhere, cleaned: tabs without a text id or SQL go, a blank title reads "Query". */
export function sanitiseTabsState(value: unknown): TabsState {
  const state = value as { tabs?: unknown; activeTabId?: unknown } | null;
  if (!state || typeof state !== 'object' || !Array.isArray(state.tabs)) return EMPTY;
  const tabs: StoredQueryTab[] = [];
  for (const item of state.tabs as Record<string, unknown>[]) {
    if (!item || typeof item.id !== 'string' || typeof item.sql !== 'string') continue;
    const title = typeof item.title === 'string' && item.title.trim() !== '' ? item.title : 'Query';
    const cleanSql = typeof item.cleanSql === 'string' ? item.cleanSql : item.sql;
    tabs.push({ id: item.id, title, sql: item.sql, cleanSql, titleLocked: Boolean(item.titleLocked) });
  }
  return { tabs, activeTabId: typeof state.activeTabId === 'string' ? state.activeTabId : null };
}

export function readLocalTabsState(scope: string): TabsState {
  try {
    return sanitiseTabsState(JSON.parse(readStored(TABS_PREFIX + scope) ?? 'null'));
  } catch {
    return EMPTY;
  }
}

export async function loadTabsState(scope: string): Promise<TabsState> {
  return readLocalTabsState(scope);
}

export function saveTabsState(scope: string, state: TabsState): void {
  if (!isPersistenceEnabled()) return;
  writeStored(TABS_PREFIX + scope, JSON.stringify(state));
}
