// Loading and saving one scope's query tabs, history and saved queries: from and to the back end's
// encrypted store inside the shell, with the scope's copy (see mirror.ts) as the fallback when a load
// fails, and from and to local storage alone outside the shell. Saves honour the two switches and are
// never waited for.
import { invokeCommand, isInsideShell } from '../transport/bridge';
import { HISTORY_PREFIX, readMirror, removeMirror, SAVED_PREFIX, TABS_PREFIX, writeMirror } from './mirror';
import { migrateLocalQueryData } from './migration';
import {
  HISTORY_LIMIT,
  historyFromWire,
  historyToWire,
  SAVED_LIMIT,
  savedFromWire,
  savedToWire,
  sanitiseHistory,
  sanitiseSaved,
  sanitiseTabsState,
  tabsFromWire,
  tabsToWire,
  type HistoryRecord,
  type SavedRecord,
  type TabsState,
} from './records';
import { sendSave } from './saveQueue';
import { isHistoryRemembered, isPersistenceEnabled } from '../stores/switches';

export const readLocalTabsState = (scope: string): TabsState => sanitiseTabsState(readMirror(TABS_PREFIX + scope));
export const readLocalHistory = (scope: string): HistoryRecord[] => sanitiseHistory(readMirror(HISTORY_PREFIX + scope));
export const readLocalSaved = (scope: string): SavedRecord[] => sanitiseSaved(readMirror(SAVED_PREFIX + scope));

async function load<T>(command: string, scope: string, fromWire: (value: unknown) => T, key: string, local: () => T): Promise<T> {
  if (!isInsideShell()) return local();
  await migrateLocalQueryData();
  try {
    const loaded = fromWire(await invokeCommand(command, { scope }));
    writeMirror(key, loaded);
    return loaded;
  } catch {
    return local();
  }
}

export const loadTabsState = (scope: string): Promise<TabsState> =>
  load('query_persist_load_tabs', scope, tabsFromWire, TABS_PREFIX + scope, () => readLocalTabsState(scope));

export const loadHistory = (scope: string): Promise<HistoryRecord[]> =>
  load('query_persist_load_history', scope, historyFromWire, HISTORY_PREFIX + scope, () => readLocalHistory(scope));

export const loadSaved = (scope: string): Promise<SavedRecord[]> =>
  load('query_persist_load_saved', scope, savedFromWire, SAVED_PREFIX + scope, () => readLocalSaved(scope));

export function saveTabsState(scope: string, state: TabsState): void {
  if (!isPersistenceEnabled()) return;
  const cleaned: TabsState = {
    tabs: state.tabs.map(({ id, title, sql, cleanSql, titleLocked }) => ({ id, title, sql, cleanSql, titleLocked: Boolean(titleLocked) })),
    activeTabId: state.activeTabId,
  };
  writeMirror(TABS_PREFIX + scope, cleaned);
  if (isInsideShell()) sendSave('tabs', scope, 'query_persist_save_tabs', { scope, tabsState: tabsToWire(cleaned) });
}

export function saveHistory(scope: string, entries: readonly HistoryRecord[]): void {
  if (entries.length === 0) {
    removeMirror(HISTORY_PREFIX + scope);
    if (isInsideShell()) sendSave('history', scope, 'query_persist_save_history', { scope, entries: [] });
    return;
  }
  if (!isPersistenceEnabled() || !isHistoryRemembered()) return;
  const kept = entries.slice(0, HISTORY_LIMIT);
  writeMirror(HISTORY_PREFIX + scope, kept);
  if (isInsideShell()) sendSave('history', scope, 'query_persist_save_history', { scope, entries: historyToWire(kept) });
}

/** Entries may carry fields of the caller's own; the local copy keeps them, the back end gets the four. */
export function saveSaved<T extends SavedRecord>(scope: string, entries: readonly T[]): void {
  if (!isPersistenceEnabled()) return;
  const kept = entries.slice(0, SAVED_LIMIT);
  writeMirror(SAVED_PREFIX + scope, kept);
  if (isInsideShell()) sendSave('saved', scope, 'query_persist_save_saved', { scope, entries: savedToWire(kept) });
}
