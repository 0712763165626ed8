// The workspace's answer to a committed search from anywhere (the search bar, the header's field, the
// shelf's saved queries, quick open): open a saved query, jump to a table named exactly, run a
// read-only SELECT, or filter and search the active tab.
import { useConnectionsStore } from '../stores/connectionsStore';
import { reportStatus } from '../stores/status';
import type { SchemaTable } from '../transport';
import { browseController, openSqlTab, openTableTab, snapshotOf } from '../workspace/operations';
import { emptyFilter, toFilterSpec, type FilterSpec, type ScreenFilter } from '../workspace/resultWindow';
import { isDataTab, shownSlot, tabsStore } from '../workspace/tabsStore';
import { viewStore } from '../workspace/viewStore';
import { parseSearch } from './searchLanguage';

export type WorkspaceSearch = string | { text: string; name: string };

const activeTab = () => {
  const state = tabsStore.getState();
  return state.tabs.find((t) => t.id === state.activeTabId);
};

/** The tables whose name, schema.name or database.schema.name is the text, regardless of case. */
export function tablesNamed(tables: SchemaTable[], text: string, database: string | null): SchemaTable | null {
  const wanted = text.trim().toLowerCase();
  if (wanted === '') return null;
  const hits = tables.filter((t) =>
    [t.name, `${t.schema}.${t.name}`, `${t.database}.${t.schema}.${t.name}`].some(
      (name) => name.toLowerCase() === wanted,
    ),
  );
  const inDatabase = database ? hits.filter((t) => t.database?.toLowerCase() === database.toLowerCase()) : [];
  if (inDatabase.length === 1) return inDatabase[0];
  return hits.length === 1 ? hits[0] : null;
}

/** Stores a tab's filter; a data tab then loads its first page with it. Answers the load's failure text. */
export async function applyTabFilter(tabId: string, filter: ScreenFilter): Promise<string | null> {
  viewStore.getState().patchTab('filterByTab', tabId, filter);
  const tab = tabsStore.getState().tabs.find((t) => t.id === tabId);
  if (!isDataTab(tab)) return null;
  await browseController.loadPage(tabId, { filter, offset: 0 });
  const slot = shownSlot(tabsStore.getState(), tabId);
  return slot?.status === 'failed' ? (slot.error?.message ?? 'Could not load the rows') : null;
}

/** The loaded-row filter of a query tab, as the search field sets it while typing. */
export function setLoadedRowFilter(tabId: string | undefined, filter: FilterSpec | null): void {
  const id = tabId ?? tabsStore.getState().activeTabId;
  if (id) viewStore.getState().patchTab('loadedFilterByTab', id, filter);
}

export function handleWorkspaceSearch(detail: WorkspaceSearch): void {
  if (detail !== null && typeof detail === 'object') {
    openSqlTab(detail.text, detail.name, false);
    return;
  }
  const text = String(detail ?? '');
  if (text.trim() === '') return;
  const tab = activeTab();
  const connectionId = tab?.connectionId ?? useConnectionsStore.getState().selectedConnectionId;
  const snapshot = snapshotOf(connectionId);
  if (snapshot && connectionId) {
    const tables = snapshot.databases.flatMap((d) =>
      d.schemas.flatMap((s) =>
        s.tables.map((t) => ({ ...t, database: t.database || d.name, schema: t.schema || s.name })),
      ),
    );
    const table = tablesNamed(tables, text, tab?.database ?? null);
    if (table) {
      openTableTab({ name: table.name, schema: table.schema, database: table.database }, connectionId);
      return;
    }
  }
  let parsed;
  try {
    parsed = parseSearch(text, tab ? (shownSlot(tabsStore.getState(), tab.id)?.columns ?? []) : []);
  } catch (error) {
    reportStatus(error instanceof Error ? error.message : String(error));
    return;
  }
  if (parsed.kind === 'query') {
    openSqlTab(parsed.sql);
    return;
  }
  if (!tab || !(isDataTab(tab) || tab.kind === 'query')) return;
  const filter = viewStore.getState().filterByTab[tab.id] ?? emptyFilter();
  const next: ScreenFilter =
    parsed.kind === 'filter'
      ? { ...filter, rules: [...filter.rules, parsed.rule], row_search: null }
      : { ...filter, row_search: parsed.text };
  if (isDataTab(tab)) {
    void applyTabFilter(tab.id, next);
  } else if (parsed.kind === 'filter') {
    viewStore.getState().patchTab('filterByTab', tab.id, next);
  } else {
    setLoadedRowFilter(tab.id, toFilterSpec({ combinator: 'and', rules: [], row_search: parsed.text }));
  }
}
