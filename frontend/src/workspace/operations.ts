// The workspace's operations: opening, activating and closing tabs, running statements into result
// slots, cancelling them and paging through them. Every answer carries the tab's tracker token, and an
// answer that comes too late is dropped and its back-end query disposed.
import { api, errorRecord } from '../transport';
import type { ConnectionInfo, ErrorRecord, QueryEditability, SchemaSnapshot } from '../transport';
import { settingsStore } from '../stores/settings';
import { useConnectionsStore } from '../stores/connectionsStore';
import { askConfirm } from '../stores/confirm';
import { loadSchema, recoverFromLoss } from './flows';
import { useRootStore } from '../stores/rootStore';
import { reportStatus } from '../stores/status';
import { dialectOf, quoteIdentifier } from '../values/sqlText';
import { withCommas } from '../values/cellText';
import { createBrowseController, type SortState } from './browseController';
import { answerColumns, runTabQuery, type LifecycleDeps, type QueryAnswer } from './queryLifecycle';
import { libraryStore } from './libraryStore';
import { resolveQueryContext, type QueryContext } from './queryContext';
import { emptyFilter, type ScreenFilter } from './resultWindow';
import { schemaStore } from './schemaStore';
import { splitStatements, SplitError } from './statements';
import {
  dataSlotId,
  isDataTab,
  querySlotId,
  requestTracker,
  runningSlot,
  shownSlot,
  tableTabId,
  tabsStore,
  type ResultSlot,
  type WorkspaceTab,
} from './tabsStore';
import { viewStore } from './viewStore';
import { onlyReads, transactionStore } from './transactionStore';
import { waxQueryIds, waxStore } from './waxStore';

const tabs = () => tabsStore.getState();
const views = () => viewStore.getState();
const connections = () => useConnectionsStore.getState();
const newId = () => crypto.randomUUID();

export const CANCELLED_ERROR = { code: 'Cancelled', message: 'Query cancelled', engine_code: null, hint: null };

function tabById(id: string | null | undefined): WorkspaceTab | undefined {
  return id ? tabs().tabs.find((t) => t.id === id) : undefined;
}

export function engineOf(connectionId: string | null | undefined): string {
  const record = connectionId ? connections().open.get(connectionId) : undefined;
  return record?.flavor === 'mariadb' ? 'mariadb' : (record?.engine ?? 'postgres');
}

export function snapshotOf(connectionId: string | null | undefined): SchemaSnapshot | null {
  if (!connectionId) return null;
  return (useRootStore.getState().schema.get(connectionId)?.snapshot as SchemaSnapshot | null) ?? null;
}

function connectionDatabase(connectionId: string): string | null {
  const record: ConnectionInfo | undefined = connections().open.get(connectionId);
  const profile = connections().profiles.find((p) => p.id === record?.profile_id);
  return (record?.database || profile?.database || '').trim() || null;
}

/** The tab whose database and schema a statement on this connection leans on. */
function tabHints(connectionId: string): { tabDatabase: string | null; tabSchema: string | null } {
  const active = tabById(tabs().activeTabId);
  const names = (t: WorkspaceTab | undefined) =>
    Boolean(t && t.connectionId === connectionId && (t.database || t.schema));
  const source = names(active) ? active : [...tabs().tabs].reverse().find(names);
  return { tabDatabase: source?.database ?? null, tabSchema: source?.schema ?? null };
}

export function queryContextFor(connectionId: string): QueryContext {
  const schema = schemaStore.getState();
  const focus = schema.focusFor(connectionId);
  return resolveQueryContext(snapshotOf(connectionId), schema.filter, {
    focusDatabase: focus?.database ?? null,
    focusSchema: focus?.schema ?? null,
    ...tabHints(connectionId),
    connectionDatabase: connectionDatabase(connectionId),
  });
}

// ---- result queries ----

export async function disposeTabResults(tabId: string): Promise<void> {
  // Queries the wax still names stay: their rows are saved through them.
  const kept = waxQueryIds(tabId);
  const ids = tabs()
    .slotsForTab(tabId)
    .map((s) => s.query_id)
    .filter((id): id is string => Boolean(id) && !kept.has(id!));
  await Promise.all(ids.map((id) => api.queryDispose(id).catch(() => undefined)));
}

function setEditability(tabId: string, editability: QueryEditability | null): void {
  views().patchTab('editabilityByTab', tabId, editability);
  if (editability?.updatable && editability.pk_columns?.length)
    views().patchTab('pkByTab', tabId, editability.pk_columns);
}

const lifecycle: LifecycleDeps = {
  api,
  tracker: requestTracker,
  tabExists: (tabId) => Boolean(tabById(tabId)),
  recover: recoverFromLoss,
};

export const browseController = createBrowseController({
  api,
  tabs: tabsStore,
  settings: () => settingsStore.getState(),
  tracker: requestTracker,
  setStatus: (text) => settingsStore.getState().setStatus(text),
  setPageIndex: (tabId, index) => views().patchTab('pageIndexByTab', tabId, index),
  disposeSlots: disposeTabResults,
  onEditability: setEditability,
  recover: recoverFromLoss,
  toError: errorRecord,
  newId,
});

async function loadTableDetails(
  tabId: string,
  connectionId: string,
  database: string | null,
  schema: string | null,
  table: string,
) {
  try {
    const details = (await api.tableDetails(connectionId, schema ?? '', table, database)) as never;
    if (tabById(tabId)) views().patchTab('detailsByTab', tabId, details);
  } catch {
    // the grid then goes without key and link information
  }
}

// ---- tabs ----

function focusWorkspace(): void {
  useRootStore.getState().set({ paneFocus: 'workspace' });
}

export function activateTab(id: string): void {
  const previous = tabs().activeTabId;
  if (previous && previous !== id && isDataTab(tabById(previous))) browseController.suspend(previous);
  tabs().setActiveTabId(id);
  const tab = tabById(id);
  if (!tab) return;
  if (tab.kind === 'query') views().set({ currentSql: tab.sql ?? '' });
  if (tab.kind !== 'structure') views().set({ sourcePreferred: false });
  if (isDataTab(tab) && previous !== id) {
    void browseController.resume(id).then(() => browseController.syncSettings(id));
  }
  if ((isDataTab(tab) || tab.kind === 'structure') && tab.table) {
    void loadTableDetails(tab.id, tab.connectionId, tab.database, tab.schema, tab.table);
  }
}

/** A table's structure or relationships tab, added when it is not open yet (its details load when it is
 * activated); answers its id. */
export function addTableView(kind: 'structure' | 'relationships', connectionId: string, table: TableRef): string {
  const id = tableTabId(kind, connectionId, table.database, table.schema, table.name);
  if (!tabById(id)) {
    tabs().upsertTab({
      id,
      kind,
      title: kind === 'structure' ? `${table.name} · structure` : `Links · ${table.name}`,
      connectionId,
      database: table.database ?? null,
      schema: table.schema ?? null,
      table: table.name,
    });
  }
  return id;
}

/** Activates a table's structure or relationships tab, creating it first when it is not open. */
function openTableView(kind: 'structure' | 'relationships', connectionId: string, table: TableRef): string {
  const id = addTableView(kind, connectionId, table);
  activateTab(id);
  focusWorkspace();
  return id;
}

/** The structure tab of a table on the selected connection, with its details loading. */
export function openStructureTab(table: TableRef, options: { source?: boolean } = {}): void {
  const connectionId = connections().selectedConnectionId;
  if (!connectionId) return;
  openTableView('structure', connectionId, table);
  views().set({ sourcePreferred: Boolean(options.source) });
}

/** The relationships tab of the given table, else of the active tab's table on the selected connection. */
export function openRelationshipsTab(table?: TableRef): void {
  const connectionId = connections().selectedConnectionId;
  if (!connectionId) return;
  const active = tabById(tabs().activeTabId);
  const target =
    table ??
    (active?.connectionId === connectionId && active.table
      ? { name: active.table, schema: active.schema, database: active.database }
      : null);
  if (target) openTableView('relationships', connectionId, target);
}

export interface TableRef {
  name: string;
  schema?: string | null;
  database?: string | null;
}

export function openTableTab(
  table: TableRef,
  connectionId = connections().selectedConnectionId,
  filter?: ScreenFilter,
): void {
  if (!connectionId) return;
  const database = table.database ?? null;
  const schema = table.schema ?? null;
  const id = tableTabId('table', connectionId, database, schema, table.name);
  const existing = tabById(id);
  const previous = tabs().activeTabId;
  if (previous && previous !== id && isDataTab(tabById(previous))) browseController.suspend(previous);
  views().set({ currentSql: `SELECT * FROM ${quoteIdentifier(dialectOf(engineOf(connectionId)), table.name)}` });
  focusWorkspace();
  if (existing) {
    tabs().setActiveTabId(id);
    if (filter) {
      views().patchTab('filterByTab', id, filter);
      void browseController.loadPage(id, { filter, offset: 0 });
    } else if (previous !== id) {
      void browseController.resume(id).then(() => browseController.syncSettings(id));
    }
    return;
  }
  addDataTab(connectionId, table, filter ?? emptyFilter());
}

/** Adds a table's data tab, which loads its first page with the filter and then the table details. */
function addDataTab(connectionId: string, table: TableRef, filter: ScreenFilter): string {
  const database = table.database ?? null;
  const schema = table.schema ?? null;
  const id = tableTabId('table', connectionId, database, schema, table.name);
  tabs().upsertTab({ id, kind: 'data', title: table.name, connectionId, database, schema, table: table.name });
  views().patchTab('filterByTab', id, filter);
  void browseController
    .loadPage(id, { filter, offset: 0 })
    .then(() => loadTableDetails(id, connectionId, database, schema, table.name));
  return id;
}

/** A data tab put back by a restore, with the empty filter; answers its id. */
export function addRestoredDataTab(connectionId: string, table: TableRef): string {
  const id = tableTabId('table', connectionId, table.database ?? null, table.schema ?? null, table.name);
  return tabById(id) ? id : addDataTab(connectionId, table, emptyFilter());
}

export function newQueryTab(
  sql?: string,
  title?: string,
  context?: { database?: string | null; schema?: string | null },
): void {
  const connectionId = connections().selectedConnectionId;
  if (!connectionId) {
    reportStatus('Connect to a database first');
    return;
  }
  const text = sql && sql.trim() !== '' ? sql : 'SELECT 1;';
  const count = tabs().tabs.filter((t) => t.connectionId === connectionId && t.kind === 'query').length;
  const given = title?.trim();
  const ctx = queryContextFor(connectionId);
  const database = context?.database?.trim() || ctx.database;
  const schema = context?.schema?.trim() || ctx.schema;
  const previous = tabs().activeTabId;
  if (previous && isDataTab(tabById(previous))) browseController.suspend(previous);
  tabs().upsertTab({
    id: newId(),
    kind: 'query',
    title: given || `Query ${count + 1}`,
    connectionId,
    database: database ?? null,
    schema: schema ?? null,
    sql: text,
    cleanSql: text,
    titleLocked: Boolean(given),
  });
  views().set({ currentSql: text, editorFocusSerial: views().editorFocusSerial + 1 });
  focusWorkspace();
}

export function openTableQuery(table: TableRef): void {
  const connectionId = connections().selectedConnectionId;
  if (!connectionId) return;
  const dialect = dialectOf(engineOf(connectionId));
  const schema = table.schema?.trim() ? `${quoteIdentifier(dialect, table.schema.trim())}.` : '';
  const sql = `SELECT * FROM ${schema}${quoteIdentifier(dialect, table.name)};`;
  newQueryTab(sql, table.name, { database: table.database, schema: table.schema });
}

/** A new query tab on the active tab's connection (else the selected one), in the active tab's database
 * and schema (else the current context's); runs the SQL at once unless asked not to. */
export function openSqlTab(sql: string, title = 'Query', run = true): void {
  const active = tabById(tabs().activeTabId);
  const connectionId = active?.connectionId ?? connections().selectedConnectionId;
  if (!connectionId) return;
  const context = active ? { database: active.database, schema: active.schema } : queryContextFor(connectionId);
  const previous = tabs().activeTabId;
  if (previous && isDataTab(tabById(previous))) browseController.suspend(previous);
  const id = newId();
  tabs().upsertTab({
    id,
    kind: 'query',
    title,
    connectionId,
    database: context.database ?? null,
    schema: context.schema ?? null,
    sql,
    cleanSql: sql,
    titleLocked: title !== 'Query',
  });
  views().set({ currentSql: sql });
  focusWorkspace();
  if (run) void runStatement(id, connectionId, sql, []);
}

/** Puts a library entry into the active query tab, else into a new one. */
export function openSqlFromLibrary(sql: string, title?: string): void {
  if (!connections().selectedConnectionId) return;
  const active = tabById(tabs().activeTabId);
  if (active?.kind === 'query') {
    tabs().patchTab(active.id, { sql, cleanSql: sql, ...(title ? { title, titleLocked: true } : {}) });
    views().set({ currentSql: sql, editorFocusSerial: views().editorFocusSerial + 1 });
    focusWorkspace();
    return;
  }
  newQueryTab(sql, title);
}

/** Writes the editor's text into the workspace and the active query tab. */
export function setCurrentSql(sql: string): void {
  views().set({ currentSql: sql });
  const active = tabById(tabs().activeTabId);
  if (active?.kind === 'query') tabs().patchTab(active.id, { sql });
}

/** Stops a tab's requests, cancels its running statements and disposes every query of its slots. */
async function forgetTab(id: string): Promise<void> {
  requestTracker.invalidate(id);
  browseController.cancel(id);
  browseController.forget(id);
  for (const slot of tabs().slotsForTab(id)) {
    if (!slot.query_id) continue;
    if (slot.status === 'running') await api.queryCancel(slot.query_id).catch(() => undefined);
    await api.queryDispose(slot.query_id).catch(() => undefined);
  }
  views().dropTab(id);
}

export async function closeTab(id: string): Promise<void> {
  const tab = tabById(id);
  if (!tab) return;
  const dirty =
    Boolean(waxStore.getState().byTab[id]) ||
    (tab.kind === 'query' && tab.cleanSql !== undefined && tab.sql !== tab.cleanSql);
  if (dirty) {
    const ok = await askConfirm({
      title: 'Close this tab?',
      message: 'This tab has unsaved changes. Close it and discard them?',
      confirmLabel: 'Discard and close',
      danger: true,
    });
    if (!ok) return;
  }
  waxStore.getState().discardTab(id);
  await forgetTab(id);
  tabs().removeTabState(id);
  const next = tabById(tabs().activeTabId);
  if (next) activateTab(next.id);
}

/** Before a connection closes: stop and forget every tab it has. */
export async function dropConnectionTabs(connectionId: string): Promise<void> {
  const own = tabs().tabs.filter((t) => t.connectionId === connectionId);
  for (const tab of own) await forgetTab(tab.id);
  tabs().removeTabsForConnection(connectionId);
}

// ---- running statements ----

export async function runStatement(
  tabId: string,
  connectionId: string,
  sql: string,
  kept: ResultSlot[],
  index = 0,
  partOfRunAll = false,
): Promise<boolean> {
  if (sql.trim() === '') {
    reportStatus('No SQL statement to run');
    return false;
  }
  const slotId = querySlotId(tabId, index);
  let queryId = '';
  let sqlAtStart: string | undefined;
  let inTransaction = false;
  let context: QueryContext | undefined;
  const failedSlot = (error: ErrorRecord): ResultSlot => ({
    ...runningSlot(slotId, index, null),
    status: 'failed',
    error,
  });
  const shown = await runTabQuery<QueryAnswer>(lifecycle, {
    tabId,
    connectionId,
    prepare: partOfRunAll ? undefined : () => disposeTabResults(tabId),
    start() {
      sqlAtStart = tabById(tabId)?.sql;
      queryId = newId();
      inTransaction = connections().open.get(connectionId)?.in_transaction === true;
      tabs().replaceResultSlots(tabId, [...kept, runningSlot(slotId, index, queryId)]);
      views().patchTab('pageIndexByTab', tabId, 0);
      if (!partOfRunAll) views().set({ runStartedAt: Date.now() });
      reportStatus('Running…');
      context = queryContextFor(connectionId);
    },
    async request() {
      const pageSize = settingsStore.getState().pageSize;
      return (await api.queryExecute(
        {
          connection_id: connectionId,
          sql,
          max_rows_page: Math.max(pageSize, 1000),
          max_rows_total: 100000,
          database: context!.database,
          schema: context!.schema,
        },
        queryId,
      )) as unknown as QueryAnswer;
    },
    interrupted(error) {
      // A cancelled run was already marked failed by the cancel itself.
      if (errorRecord(error).code !== 'Cancelled') return false;
      tabs().replaceResultSlots(tabId, [...kept, failedSlot(CANCELLED_ERROR)]);
      return true;
    },
    failed(error, outcome, current) {
      if (outcome === 'recovered') {
        tabs().replaceResultSlots(tabId, kept);
        return;
      }
      if (!current()) return;
      const record = errorRecord(error);
      tabs().replaceResultSlots(tabId, [...kept, failedSlot(record)]);
      if (outcome === 'ignored') reportStatus(record.message);
    },
    async show(answer) {
      const page = answer.first_page;
      tabs().replaceResultSlots(tabId, [
        ...kept,
        {
          ...runningSlot(slotId, index, answer.query_id),
          status: 'completed',
          columns: answerColumns(answer),
          pages: [page],
        },
      ]);
      reportStatus(`${page.duration_ms} ms · ${page.rows.length} rows`);
      if (inTransaction && !onlyReads(sql, page.columns.length > 0))
        transactionStore.getState().append(connectionId, sql);
      return true;
    },
    editability(editability) {
      views().patchTab('editabilityBySlot', slotId, editability);
      setEditability(tabId, editability);
      if (editability?.base_table) {
        const base = editability.base_table;
        void loadTableDetails(tabId, connectionId, base.database ?? context!.database, base.schema ?? null, base.name);
      }
    },
  });
  if (!shown) return false;

  const record = connections().open.get(connectionId);
  const scope = record?.profile_id ? record.profile_id : `live:${connectionId}`;
  libraryStore.getState().pushHistory(sql, scope);

  const tab = tabById(tabId);
  if (tab?.kind === 'query' && !partOfRunAll) {
    tabs().patchTab(tabId, {
      cleanSql: sqlAtStart ?? tab.sql,
      database: context!.database ?? tab.database ?? null,
      schema: context!.schema ?? tab.schema ?? null,
    });
  }
  return true;
}

function refusedForWax(tabId: string): boolean {
  if (!waxStore.getState().byTab[tabId]) return false;
  reportStatus('Save or discard the wax before running another query.');
  return true;
}

export async function runAll(): Promise<void> {
  const tab = tabById(tabs().activeTabId);
  if (!tab || tab.kind !== 'query' || views().runAllTab !== null) return;
  if (refusedForWax(tab.id)) return;
  const text = tab.sql ?? views().currentSql;
  let statements;
  try {
    statements = splitStatements(text, engineOf(tab.connectionId));
  } catch (error) {
    if (error instanceof SplitError) reportStatus(error.message);
    return;
  }
  if (statements.length === 0) {
    reportStatus('No SQL statements to run');
    return;
  }
  views().set({
    runAllTab: tab.id,
    runAllCancelled: false,
    lastRunSql: null,
    selectionLines: null,
    runStartedAt: Date.now(),
    statementCountAtStart: statements.length,
  });
  let everyOneRan = true;
  try {
    await disposeTabResults(tab.id);
    tabs().replaceResultSlots(tab.id, []);
    for (let i = 0; i < statements.length; i++) {
      if (views().runAllCancelled || !tabById(tab.id)) {
        everyOneRan = false;
        break;
      }
      const ok = await runStatement(tab.id, tab.connectionId, statements[i].text, tabs().slotsForTab(tab.id), i, true);
      if (!ok) {
        everyOneRan = false;
        break;
      }
    }
    const after = tabById(tab.id);
    if (after?.kind === 'query' && after.sql === text && everyOneRan && !views().runAllCancelled) {
      tabs().patchTab(tab.id, { cleanSql: text });
    }
  } finally {
    views().set({ runAllTab: null });
  }
}

/** Runs one statement (or a selection) on the active query tab; reloads a data tab. */
export async function runCurrent(sql?: string, selectionLines: [number, number] | null = null): Promise<void> {
  if (views().runAllTab !== null) return;
  const tab = tabById(tabs().activeTabId);
  if (!tab) {
    reportStatus('No active connection');
    return;
  }
  if (isDataTab(tab)) {
    void browseController.loadPage(tab.id, { offset: 0 });
    return;
  }
  if (tab.kind === 'structure' && tab.table) {
    void loadTableDetails(tab.id, tab.connectionId, tab.database, tab.schema, tab.table);
    return;
  }
  if (tab.kind !== 'query') return;
  if (refusedForWax(tab.id)) return;
  const text = sql ?? views().currentSql;
  if (text.trim() === '') {
    reportStatus('No SQL statement to run');
    return;
  }
  if (!connections().open.has(tab.connectionId)) {
    reportStatus('No active connection');
    return;
  }
  tabs().patchTab(tab.id, { sql: views().currentSql });
  views().set({ lastRunSql: sql ?? null, selectionLines, statementCountAtStart: null });
  await runStatement(tab.id, tab.connectionId, text, []);
}

let editorRun: (() => void) | null = null;

/** The editor's run-current action, while an editor is on screen. */
export function registerEditorRun(run: (() => void) | null): void {
  editorRun = run;
}

/** The Run button and mod+Enter outside the editor: the editor's current statement once the editor is
 * ready, else the whole editor text. */
export async function runCurrentFromKeys(): Promise<void> {
  const tab = tabById(tabs().activeTabId);
  if (tab?.kind === 'query' && editorRun) {
    editorRun();
    return;
  }
  await runCurrent();
}

export async function cancelRun(): Promise<void> {
  const tabId = views().runAllTab ?? tabs().activeTabId;
  if (!tabId) return;
  const slots = tabs().slotsForTab(tabId);
  if (views().runAllTab === null && !slots.some((s) => s.status === 'running')) return;
  views().set({ runAllCancelled: true });
  requestTracker.invalidate(tabId);
  browseController.cancel(tabId);
  const ids = slots.map((s) => s.query_id).filter((id): id is string => Boolean(id));
  tabs().replaceResultSlots(
    tabId,
    slots.map((s) => (s.status === 'running' ? { ...s, status: 'failed' as const, error: CANCELLED_ERROR } : s)),
  );
  reportStatus('Cancelled');
  await Promise.all(ids.map((id) => api.queryCancel(id).catch(() => undefined)));
}

// ---- paging a result ----

async function fetchNextPage(tabId: string, slot: ResultSlot): Promise<boolean> {
  if (!slot.query_id) return false;
  const token = requestTracker.peek(tabId);
  try {
    const page = await api.queryFetchPage(slot.query_id);
    const still = tabs()
      .slotsForTab(tabId)
      .find((s) => s.slot_id === slot.slot_id);
    if (token === undefined || !requestTracker.isCurrent(tabId, token) || still?.query_id !== slot.query_id)
      return false;
    tabs().appendPage(tabId, slot.slot_id, page);
    return true;
  } catch {
    return false;
  }
}

export async function loadMoreRows(): Promise<void> {
  const tab = tabById(tabs().activeTabId);
  if (!tab) return;
  const slot = shownSlot(tabs(), tab.id);
  if (!slot || slot.exhausted) return;
  if (isDataTab(tab)) return browseController.loadMore(tab.id);
  await fetchNextPage(tab.id, slot);
}

export async function goToResultPage(pageIndex: number): Promise<void> {
  if (!Number.isFinite(pageIndex) || pageIndex < 0) return;
  const tab = tabById(tabs().activeTabId);
  if (!tab) return;
  if (isDataTab(tab)) return browseController.goToPage(tab.id, pageIndex);
  const pageSize = settingsStore.getState().pageSize;
  for (let i = 0; i < 40; i++) {
    const slot = shownSlot(tabs(), tab.id);
    if (!slot?.query_id || slot.exhausted || slot.row_count >= (pageIndex + 1) * pageSize) break;
    if (!(await fetchNextPage(tab.id, slot))) break;
  }
  const slot = shownSlot(tabs(), tab.id);
  let index = Math.floor(pageIndex);
  // A far page the fetches did not reach (the end came first, or the bounded number of fetches ran out)
  // would show an empty grid with Next disabled: land on the last page the held rows fill instead.
  if (slot && (slot.exhausted || slot.row_count < index * pageSize + 1)) {
    const last = Math.max(0, Math.ceil(slot.row_count / pageSize) - 1);
    if (index > last && !slot.exhausted) {
      reportStatus(
        `Page ${withCommas(index + 1)} is beyond the ${withCommas(slot.row_count)} rows fetched so far; Next fetches more`,
      );
    }
    index = Math.min(index, last);
  }
  views().patchTab('pageIndexByTab', tab.id, index);
}

export function changePageSize(size: number, keep?: number): void {
  const tab = tabById(tabs().activeTabId);
  const clamped = Math.min(5000, Math.max(10, Math.round(size)));
  if (tab && isDataTab(tab)) {
    if (keep !== undefined && clamped !== settingsStore.getState().pageSize) browseController.pinPage(tab.id, keep);
    settingsStore.getState().setPageSize(size);
    return;
  }
  settingsStore.getState().setPageSize(size);
  if (!tab) return;
  const index = Math.max(0, keep ?? 0);
  views().patchTab('pageIndexByTab', tab.id, index);
  if (index > 0) void goToResultPage(index);
}

export function selectSlot(slotId: string): void {
  const tabId = tabs().activeTabId;
  if (!tabId) return;
  tabs().setActiveSlot(tabId, slotId);
  const editability = views().editabilityBySlot[slotId] ?? null;
  views().patchTab('editabilityByTab', tabId, editability);
  views().patchTab('pkByTab', tabId, editability?.updatable ? (editability.pk_columns ?? []) : []);
  views().patchTab('pageIndexByTab', tabId, 0);
}

export function sortActive(sort: SortState | null): void {
  const tab = tabById(tabs().activeTabId);
  if (!tab) return;
  views().patchTab('sortByTab', tab.id, sort);
  if (isDataTab(tab)) void browseController.loadPage(tab.id, { sort, offset: 0 });
}

export function refreshActive(): void {
  const tab = tabById(tabs().activeTabId);
  const connectionId = tab?.connectionId ?? connections().selectedConnectionId;
  if (!connectionId) return;
  if (tab && isDataTab(tab)) {
    void browseController.refresh(tab.id);
    if (tab.table) void loadTableDetails(tab.id, tab.connectionId, tab.database, tab.schema, tab.table);
    return;
  }
  if (tab?.kind === 'structure' && tab.table)
    void loadTableDetails(tab.id, tab.connectionId, tab.database, tab.schema, tab.table);
  void loadSchema(connectionId, true);
}

export { dataSlotId };
