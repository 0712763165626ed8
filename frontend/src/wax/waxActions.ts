// The root's entry points into the wax: staging one cell, several cells of a row, deletions and new rows
// from the active result, and saving the active tab's wax. Every outcome lands in the status line; a
// failed save is also drawn as a danger notice.
import { api, errorText } from '../transport';
import type { QueryEditability } from '../transport';
import { askConfirm } from '../stores/confirm';
import { useConnectionsStore } from '../stores/connectionsStore';
import { reportFailure, reportStatus } from '../stores/status';
import { dispatchVennartEvent } from '../keys/windowEvents';
import { settingsStore } from '../stores/settings';
import { transactionStore } from '../workspace/transactionStore';
import { ClippedValueError, isClipped, type ShownValue } from '../values/cellText';
import { dialectOf } from '../values/sqlText';
import { browseController, engineOf, runStatement } from '../workspace/operations';
import { isDataTab, shownSlot, tabsStore, type WorkspaceTab } from '../workspace/tabsStore';
import { tableKeyColumns, viewStore } from '../workspace/viewStore';
import { runSave, saveQuestion, type SaveContext } from './waxSave';
import { waxStore, type RowRef, type WaxTarget } from '../workspace/waxStore';

const activeTab = (): WorkspaceTab | undefined => {
  const state = tabsStore.getState();
  return state.tabs.find((t) => t.id === state.activeTabId);
};

export const tabById = (id: string): WorkspaceTab | undefined => tabsStore.getState().tabs.find((t) => t.id === id);

export const MULTIPLE_RESULTS_READ_ONLY = 'Multiple statement results are read-only; run one statement to edit rows';

/** A query tab holding several statement results edits none of them: each names other rows. */
export function editabilityOf(tabId: string): QueryEditability | null {
  const own = viewStore.getState().editabilityByTab[tabId] ?? null;
  const multiple = tabById(tabId)?.kind === 'query' && (tabsStore.getState().resultsByTab[tabId]?.length ?? 0) > 1;
  if (!multiple || !own) return own;
  return { ...own, updatable: false, reason: MULTIPLE_RESULTS_READ_ONLY };
}

const REASON_TEXTS: Record<string, string> = {
  not_select: 'only the rows of a SELECT can be edited',
  multi_relation: 'the rows come from more than one table',
  missing_pk: 'the table has no primary key',
  expression_column: 'the column is computed, not stored',
  read_only_conn: 'the connection is read-only',
  unknown: 'the source of the rows is not known',
};

/** Why a result's rows cannot be edited, in words. */
export function readOnlyText(reason: string | undefined): string {
  if (reason === MULTIPLE_RESULTS_READ_ONLY) return reason;
  return `These rows are read-only: ${REASON_TEXTS[reason ?? 'unknown'] ?? reason}.`;
}

/** The table's key columns on a data tab, else the editability record's. */
export function keyColumnsOf(tab: WorkspaceTab): string[] {
  if (isDataTab(tab)) {
    const state = viewStore.getState();
    return tableKeyColumns(state.detailsByTab[tab.id], state.pkByTab[tab.id]);
  }
  return editabilityOf(tab.id)?.pk_columns ?? [];
}

function queryTarget(tab: WorkspaceTab): { queryId: string | null; target: WaxTarget | null } {
  if (tab.kind !== 'query') return { queryId: null, target: null };
  const slot = shownSlot(tabsStore.getState(), tab.id);
  const editability = editabilityOf(tab.id);
  const base = editability?.base_table;
  return {
    queryId: slot?.query_id ?? null,
    target: base
      ? {
          database: base.database ?? undefined,
          schema: base.schema ?? undefined,
          table: base.name,
          pk_columns: editability?.pk_columns ?? [],
        }
      : null,
  };
}

function inTransaction(connectionId: string): boolean {
  return useConnectionsStore.getState().open.get(connectionId)?.in_transaction === true;
}

export function saveContext(tab: WorkspaceTab): SaveContext {
  return {
    tab: {
      kind: isDataTab(tab) ? 'data' : 'query',
      connectionId: tab.connectionId,
      database: tab.database,
      schema: tab.schema,
      table: tab.table ?? null,
      title: tab.title,
    },
    dialect: dialectOf(engineOf(tab.connectionId)),
    keyColumns: keyColumnsOf(tab),
    currentQueryId: shownSlot(tabsStore.getState(), tab.id)?.query_id ?? null,
    editability: editabilityOf(tab.id),
    inTransaction: inTransaction(tab.connectionId),
  };
}

export interface CellCommit {
  tabId: string;
  rowOffset: number;
  /** The column's position in the result and its name there. */
  col: number;
  name: string;
  pkValues: ShownValue[];
  value: ShownValue;
  previous: ShownValue;
}

/** Stages one cell from the value editor; throws what the editor shows. */
export function commitCell(commit: CellCommit): void {
  if (isClipped(commit.value) || isClipped(commit.previous)) throw new ClippedValueError(commit.name);
  const tab = tabById(commit.tabId);
  if (!tab) return;
  let column = commit.name;
  if (tab.kind === 'query') {
    const editability = editabilityOf(tab.id);
    if (!editability?.updatable) {
      reportStatus(readOnlyText(editability?.reason ?? undefined));
      return;
    }
    column = editability.column_map?.find((m) => m.result_index === commit.col)?.column ?? commit.name;
  }
  const { queryId, target } = queryTarget(tab);
  waxStore
    .getState()
    .stageCell(
      tab.id,
      { rowOffset: commit.rowOffset, pkValues: commit.pkValues, queryId, target },
      commit.name,
      column,
      commit.value,
      commit.previous,
    );
  reportStatus(`Staged edit · ${commit.name} (Apply to commit)`);
}

/** Stages several changed cells of one row from the row editor; throws what the panel shows. */
export function commitRowChanges(
  tabId: string,
  row: { rowOffset: number; pkValues: ShownValue[] },
  changes: { col: number; name: string; value: ShownValue; previous: ShownValue }[],
): void {
  const tab = tabById(tabId);
  if (!tab) return;
  const editability = editabilityOf(tab.id);
  const { queryId, target } = queryTarget(tab);
  const store = waxStore.getState();
  for (const change of changes) {
    const column =
      tab.kind === 'query'
        ? (editability?.column_map?.find((m) => m.result_index === change.col)?.column ?? change.name)
        : change.name;
    store.stageCell(
      tab.id,
      { rowOffset: row.rowOffset, pkValues: row.pkValues, queryId, target },
      change.name,
      column,
      change.value,
      change.previous,
    );
  }
  reportStatus(`Staged ${changes.length} change(s) · Apply to commit`);
}

/** Marks rows deleted from the selection bar or the row editor. */
export function markRowsDeleted(tabId: string, rows: { rowOffset: number; pkValues: ShownValue[] }[]): void {
  const tab = tabById(tabId);
  if (!tab) return;
  if (!isDataTab(tab) && !editabilityOf(tab.id)?.updatable) {
    reportStatus('Not editable');
    return;
  }
  if (rows.length === 0) {
    reportStatus('No rows selected');
    return;
  }
  if (keyColumnsOf(tab).length === 0) {
    reportStatus('Deletes require a primary key');
    return;
  }
  const { queryId, target } = queryTarget(tab);
  try {
    waxStore.getState().stageDeleted(
      tab.id,
      rows.map((r): RowRef => ({ ...r, queryId, target })),
    );
    reportStatus(`Marked ${rows.length} row(s) in wax — save to delete`);
  } catch (e) {
    reportFailure(errorText(e));
  }
}

export function addRow(tabId: string, columns: string[], values: ShownValue[]): void {
  waxStore.getState().stageInserted(tabId, columns, values);
  reportStatus('New row kept in wax — save to insert');
}

export function discardWax(tabId: string): void {
  waxStore.getState().discardTab(tabId);
  reportStatus('Discarded pending edits');
}

let saving = false;
export const waxSaving = { get: () => saving };
const savingListeners = new Set<() => void>();
function setSaving(on: boolean): void {
  saving = on;
  savingListeners.forEach((l) => l());
}
export function onSavingChange(listener: () => void): () => void {
  savingListeners.add(listener);
  return () => savingListeners.delete(listener);
}

async function reloadTab(tab: WorkspaceTab): Promise<void> {
  if (isDataTab(tab)) {
    await browseController.refresh(tab.id);
    return;
  }
  const sql = viewStore.getState().lastRunSql ?? tab.sql;
  if (sql) await runStatement(tab.id, tab.connectionId, sql, []);
}

/** "Save to database" / "Apply in transaction" of the wax bar and the panel. */
export async function saveActiveWax(): Promise<void> {
  const tab = activeTab();
  if (!tab || saving) return;
  const entries = waxStore.getState().listForTab(tab.id);
  if (entries.length === 0) return;
  if (!useConnectionsStore.getState().open.has(tab.connectionId)) {
    reportStatus('Reconnect before saving your wax.');
    return;
  }
  const ctx = saveContext(tab);
  const question = saveQuestion(ctx, entries, settingsStore.getState().readOnlyWarn);
  if (question) {
    const confirmed = await askConfirm({
      ...question,
      secondary: { label: 'Review first', action: () => dispatchVennartEvent('vennart:review-wax') },
    });
    if (!confirmed || saving) return;
  }
  setSaving(true);
  try {
    const outcome = await runSave(ctx, waxStore.getState().listForTab(tab.id), api, {
      applied: (entry, name) => waxStore.getState().removeChange(tab.id, entry.row_offset, name),
      log: (sql) => transactionStore.getState().append(tab.connectionId, sql),
      status: reportStatus,
    });
    if (outcome.error) {
      reportFailure(errorText(outcome.error));
      return;
    }
    if (waxStore.getState().listForTab(tab.id).length > 0) return;
    // The reload reports its own outcome; the save's comes last so that it stays in the status line.
    await reloadTab(tab).catch(() => undefined);
    reportStatus(`Saved ${outcome.applied} change(s)`);
  } finally {
    setSaving(false);
  }
}
