// Each connection's workspace across starts: its query tabs and the other tabs it had open (the views
// record), saved per scope shortly after every change and put back the first time the connection is
// selected in a run. A scope is saved only once it has finished loading ("hydrated"), so a half-done
// restore never overwrites what was stored.
import { connectionScope, useConnectionsStore } from '../stores/connectionsStore';
import { deletingProfiles } from '../stores/rootStore';
import { isPersistenceEnabled } from '../stores/switches';
import { WORKSPACE_VIEWS_PREFIX } from '../persist/mirror';
import type { TabsState } from '../persist/records';
import { loadTabsState, readLocalTabsState, saveTabsState } from '../persist/scopeData';
import { settingsStore } from '../stores/settings';
import { readStored, writeStored } from '../stores/storage';
import { activateTab, addRestoredDataTab, addTableView } from './operations';
import { schemaStore } from './schemaStore';
import { isDataTab, tabsStore, type TabKind, type WorkspaceTab } from './tabsStore';

export interface SavedView {
  id: string;
  kind: TabKind;
  title: string;
  database: string | null;
  schema: string | null;
  table: string;
}

export interface WorkspaceViews {
  activeTabId: string | null;
  queryContexts: Record<string, { database: string | null; schema: string | null }>;
  views: SavedView[];
}

const VIEW_KINDS: TabKind[] = ['data', 'table', 'structure', 'relationships'];
const VIEW_LIMIT = 50;
const SAVE_DELAY_MS = 250;
const EMPTY_VIEWS: WorkspaceViews = { activeTabId: null, queryContexts: {}, views: [] };

const text = (value: unknown): string | null => (typeof value === 'string' ? value : null);

/** The views record of a scope; anything missing or unreadable, and everything while persistence is
 * off, reads as empty. */
export function readViews(scope: string): WorkspaceViews {
  if (!isPersistenceEnabled()) return EMPTY_VIEWS;
  try {
    const record = JSON.parse(readStored(WORKSPACE_VIEWS_PREFIX + scope) ?? 'null') as Record<string, unknown> | null;
    if (!record || typeof record !== 'object' || !Array.isArray(record.views)) return EMPTY_VIEWS;
    const views: SavedView[] = [];
    for (const item of record.views as Record<string, unknown>[]) {
      if (views.length === VIEW_LIMIT) break;
      const kind = item?.kind as TabKind;
      const id = text(item?.id);
      const title = text(item?.title);
      const table = text(item?.table);
      if (id === null || title === null || !VIEW_KINDS.includes(kind) || !table) continue;
      views.push({
        id,
        kind,
        title: kind === 'relationships' ? `Links · ${table}` : title,
        database: text(item.database),
        schema: text(item.schema),
        table,
      });
    }
    const contexts = record.queryContexts && typeof record.queryContexts === 'object' ? record.queryContexts : {};
    const queryContexts: WorkspaceViews['queryContexts'] = {};
    for (const [id, ctx] of Object.entries(contexts as Record<string, Record<string, unknown>>)) {
      queryContexts[id] = { database: text(ctx?.database), schema: text(ctx?.schema) };
    }
    return { activeTabId: text(record.activeTabId), queryContexts, views };
  } catch {
    return EMPTY_VIEWS;
  }
}

// Scopes put back in this run, and those whose stored state has finished loading.
const restored = new Set<string>();
const hydrated = new Set<string>();
const loadsInFlight = new Set<string>();

const isHydrated = (scope: string) => hydrated.has(scope) && !deletingProfiles.has(scope);
const connections = () => useConnectionsStore.getState();

function scopeOf(connectionId: string): string | null {
  return connections().open.has(connectionId) ? connectionScope(connections(), connectionId) : null;
}

/** Writes the views record and the query tabs of one connection under its scope. */
export function saveWorkspace(connectionId: string, scope: string | null = scopeOf(connectionId)): void {
  if (!scope || !isHydrated(scope) || !isPersistenceEnabled()) return;
  const state = tabsStore.getState();
  const own = state.tabs.filter((t) => t.connectionId === connectionId);
  const queryTabs = own.filter((t) => t.kind === 'query');
  const active =
    own.find((t) => t.id === state.activeTabId) ?? own.find((t) => t.id === state.activeTabByConnection[connectionId]);
  const queryContexts: WorkspaceViews['queryContexts'] = {};
  for (const t of queryTabs) queryContexts[t.id] = { database: t.database, schema: t.schema };
  const record: WorkspaceViews = {
    activeTabId: active?.id ?? null,
    queryContexts,
    views: own
      .filter((t) => t.kind !== 'query' && t.table)
      .map((t) => ({
        id: t.id,
        kind: t.kind,
        title: t.title,
        database: t.database,
        schema: t.schema,
        table: t.table!,
      })),
  };
  writeStored(WORKSPACE_VIEWS_PREFIX + scope, JSON.stringify(record));
  const tabsState: TabsState = {
    tabs: queryTabs.map((t) => ({
      id: t.id,
      title: t.title,
      sql: t.sql ?? '',
      cleanSql: t.cleanSql ?? t.sql ?? '',
      titleLocked: Boolean(t.titleLocked),
    })),
    activeTabId: (active?.kind === 'query' ? active.id : queryTabs[0]?.id) ?? null,
  };
  saveTabsState(scope, tabsState);
}

/** Puts back a connection's stored tabs the first time it is selected in this run. */
export async function restoreWorkspace(connectionId: string): Promise<void> {
  const scope = scopeOf(connectionId);
  if (!scope) return;
  const hasQueryTab = tabsStore.getState().tabs.some((t) => t.connectionId === connectionId && t.kind === 'query');
  if (!settingsStore.getState().restoreWorkspace || hasQueryTab || restored.has(scope)) {
    restored.add(scope);
    if (!loadsInFlight.has(scope)) hydrated.add(scope);
    return;
  }
  restored.add(scope);
  const record = readViews(scope);
  const stillSelected = () => connections().selectedConnectionId === connectionId;
  let viewsAdded = false;
  const viewIds = new Map<string, string>();

  // The active tab as the last apply left it: when the person has picked another one before the stored
  // state's answer comes, that answer adds its tabs but leaves the focus on theirs.
  let leftActive: string | null | undefined;
  const apply = (stored: TabsState) => {
    if (!stillSelected()) return;
    const chosen = tabsStore.getState().activeTabId;
    try {
      putBack(stored, leftActive !== undefined && chosen !== leftActive ? chosen : null);
    } finally {
      leftActive = tabsStore.getState().activeTabId;
    }
  };
  const putBack = (stored: TabsState, chosen: string | null) => {
    const present = new Set(tabsStore.getState().tabs.map((t) => t.id));
    for (const tab of stored.tabs) {
      if (present.has(tab.id)) continue;
      const context = record.queryContexts[tab.id];
      tabsStore.getState().upsertTab({
        ...tab,
        kind: 'query',
        connectionId,
        database: context?.database ?? null,
        schema: context?.schema ?? null,
      });
    }
    if (!viewsAdded) {
      viewsAdded = true;
      for (const view of record.views) {
        const table = { name: view.table, schema: view.schema, database: view.database };
        const tab = isDataTab(view)
          ? addRestoredDataTab(connectionId, table)
          : addTableView(view.kind as 'structure' | 'relationships', connectionId, table);
        viewIds.set(view.id, tab);
      }
    }
    if (chosen !== null) {
      tabsStore.getState().setActiveTabId(chosen);
      return;
    }
    const storedIds = stored.tabs.map((t) => t.id);
    const target =
      (record.activeTabId ? viewIds.get(record.activeTabId) : undefined) ??
      (stored.activeTabId && storedIds.includes(stored.activeTabId) ? stored.activeTabId : undefined) ??
      storedIds[0] ??
      [...viewIds.values()][0];
    const tab: WorkspaceTab | undefined = tabsStore.getState().tabs.find((t) => t.id === target);
    if (!tab) return;
    activateTab(tab.id);
    if (tab.database)
      schemaStore.getState().setConnectionFocus(connectionId, { database: tab.database, schema: tab.schema });
  };

  apply(readLocalTabsState(scope));
  loadsInFlight.add(scope);
  try {
    apply(await loadTabsState(scope));
    if (stillSelected()) hydrated.add(scope);
    else restored.delete(scope);
  } catch {
    restored.delete(scope);
  } finally {
    loadsInFlight.delete(scope);
    scheduleSave();
  }
}

let timer: ReturnType<typeof setTimeout> | null = null;

function scheduleSave(): void {
  if (timer !== null) clearTimeout(timer);
  timer = setTimeout(() => {
    timer = null;
    const selected = connections().selectedConnectionId;
    if (selected) saveWorkspace(selected);
  }, SAVE_DELAY_MS);
}

/** Saves shortly after the tabs or connections change, and saves a connection's scope as it closes. */
export function watchWorkspaceChanges(): () => void {
  const stopTabs = tabsStore.subscribe((s, p) => {
    if (s.tabs !== p.tabs || s.activeTabId !== p.activeTabId) scheduleSave();
  });
  const stopConnections = useConnectionsStore.subscribe((s, p) => {
    if (s.open !== p.open) {
      for (const id of p.open.keys()) {
        if (s.open.has(id)) continue;
        // The tabs are still there: the workspace drops them only after the connection is gone.
        const scope = connectionScope(p, id);
        saveWorkspace(id, scope);
        restored.delete(scope);
        hydrated.delete(scope);
      }
    }
    if (s.open !== p.open || s.selectedConnectionId !== p.selectedConnectionId) scheduleSave();
  });
  return () => {
    stopTabs();
    stopConnections();
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
}
