// What the data grid asks of the editing side: the wax laid over its rows, what a double-click opens,
// marking the selected rows deleted, opening a row, and the wax bar at the bottom of the table area.
import { useMemo, useSyncExternalStore } from 'react';
import { useConnectionsStore } from '../stores/connectionsStore';
import { askConfirm } from '../stores/confirm';
import { dispatchVennartEvent } from '../keys/windowEvents';
import type { ColumnMeta } from '../transport';
import { Button } from '../ui/Button';
import { Icon } from '../ui/Icon';
import { isLargeValue, type ShownValue } from '../values/cellText';
import { fullValueSource, loadFullValues } from '../fullvalue/fullValues';
import type { EditColumn } from '../values/editConversion';
import { editingStore, keyValuesOf, type EditingResult, type ResultRow } from '../workspace/editingStore';
import { engineOf } from '../workspace/operations';
import { isDataTab, shownSlot, tabsStore } from '../workspace/tabsStore';
import { viewStore } from '../workspace/viewStore';
import {
  discardWax,
  editabilityOf,
  keyColumnsOf,
  markRowsDeleted,
  onSavingChange,
  readOnlyText,
  saveActiveWax,
  tabById,
  waxSaving,
} from './waxActions';
import { overlayWax, type OverlayRow, type WaxOverlay } from './waxOverlay';
import { pendingCount, waxStore, type WaxEntry } from '../workspace/waxStore';

const NO_ENTRIES: WaxEntry[] = [];

export function useWaxEntries(tabId: string | null): WaxEntry[] {
  const wax = waxStore((s) => (tabId ? s.byTab[tabId] : undefined));
  return useMemo(() => (wax ? waxStore.getState().listForTab(tabId!) : NO_ENTRIES), [wax, tabId]);
}

/** The grid's loaded rows with the tab's wax over them. */
export function useGridWax<R extends OverlayRow>(
  tabId: string | null,
  rows: R[],
  columns: ColumnMeta[],
  keyColumns: string[],
  firstQueryId: string | null,
): WaxOverlay<R> {
  const entries = useWaxEntries(tabId);
  return useMemo(
    () => overlayWax(rows, entries, columns, keyColumns, firstQueryId),
    [rows, entries, columns, keyColumns, firstQueryId],
  );
}

/** Whether a side panel (row editor or new-row form) inspects a row of this tab, so the grid leaves room for it. */
export function useInspecting(tabId: string | null): boolean {
  return editingStore(
    (s) =>
      Boolean(tabId) &&
      (s.overlay?.kind === 'row-editor' || s.overlay?.kind === 'new-row') &&
      s.overlay.result.tabId === tabId,
  );
}

export function useWaxSaving(): boolean {
  return useSyncExternalStore(onSavingChange, waxSaving.get);
}

/** The result of a tab as the editing overlays need it. */
export function editingResult(tabId: string, columns: ColumnMeta[]): EditingResult | null {
  const tab = tabById(tabId);
  if (!tab) return null;
  const data = isDataTab(tab);
  const keyColumns = keyColumnsOf(tab);
  const details = viewStore.getState().detailsByTab[tab.id];
  const editability = editabilityOf(tab.id);
  const detailColumns = new Map((details?.columns ?? []).map((c) => [c.name, c]));
  const editColumns: EditColumn[] = data
    ? (details?.columns ?? columns).map((c) => {
        const meta = columns.find((m) => m.name === c.name);
        return {
          name: c.name,
          type_name: c.type_name ?? meta?.type_name,
          type_kind: meta?.type_kind ?? (c as { type_kind?: string }).type_kind ?? 'Other',
          nullable: c.nullable ?? meta?.nullable ?? true,
          primary_key: keyColumns.includes(c.name),
          default_value: (c as { default_value?: string | null }).default_value ?? null,
        };
      })
    : columns.map((c) => ({
        name: c.name,
        type_name: c.type_name,
        type_kind: c.type_kind,
        nullable: c.nullable === true,
        primary_key: keyColumns.includes(c.name),
      }));
  const slot = shownSlot(tabsStore.getState(), tab.id);
  return {
    tabId: tab.id,
    columns: columns.map((c) =>
      data && detailColumns.has(c.name) ? { ...c, nullable: detailColumns.get(c.name)!.nullable ?? c.nullable } : c,
    ),
    editColumns,
    keyColumns,
    origin: data
      ? tab.table
        ? {
            kind: 'table',
            connectionId: tab.connectionId,
            database: tab.database,
            schema: tab.schema,
            table: tab.table,
          }
        : null
      : tab.kind === 'query'
        ? { kind: 'query', queryId: slot?.query_id ?? null }
        : null,
    editable: data ? keyColumns.length > 0 : editability?.updatable === true,
    writable:
      !data && editability?.column_map
        ? new Set(
            editability.column_map
              .filter((m) => m.writable)
              .map((m) => columns[m.result_index]?.name)
              .filter(Boolean),
          )
        : null,
    table: data ? (tab.table ?? null) : (editability?.base_table?.name ?? null),
    engine: engineOf(tab.connectionId),
  };
}

const canEditCell = (result: EditingResult, column: ColumnMeta, deleted: boolean) =>
  result.editable && (result.writable === null || result.writable.has(column.name)) && !deleted;

const binaryText = (column: ColumnMeta) => `${column.name} holds binary data and cannot be edited here.`;

/**
 * A double-click on a cell: the viewer for a large value that cannot be edited here, else the editor.
 * Answers the grid's toast text when a binary cell cannot be edited.
 */
export function openCell(
  tabId: string,
  columns: ColumnMeta[],
  row: ResultRow,
  col: number,
  deleted: boolean,
): string | null {
  const result = editingResult(tabId, columns);
  const column = columns[col];
  if (!result || !column) return null;
  const value = row.values[col];
  const canEdit = canEditCell(result, column, deleted);
  if (isLargeValue(value) && value?.type !== 'Bytes' && !canEdit) {
    editingStore.getState().open({ kind: 'viewer', result, row, stored: value, col });
    return null;
  }
  if (!canEdit) return readOnlyCellText(tabId, result, column, deleted);
  if (column.type_kind === 'Bytes' || value?.type === 'Bytes') return binaryText(column);
  editingStore.getState().open({ kind: 'editor', result, row, stored: value, col });
  return null;
}

/** What a double-click on a cell that cannot be edited says instead of doing nothing. */
function readOnlyCellText(tabId: string, result: EditingResult, column: ColumnMeta, deleted: boolean): string {
  if (deleted) return 'This row is marked for deletion in the wax; undo that to edit it.';
  if (result.editable) return `${column.name} cannot be edited here.`;
  const tab = tabById(tabId);
  if (tab && isDataTab(tab)) return `${tab.table ?? 'This table'} has no primary key, so its rows are read-only.`;
  return readOnlyText(editabilityOf(tabId)?.reason ?? undefined);
}

/** "Edit a cell in full…" on the focused cell; answers the grid's toast text when it cannot open. */
export function editFocusedCell(
  tabId: string,
  columns: ColumnMeta[],
  row: ResultRow | undefined,
  col: number | null,
  deleted: boolean,
): string | null {
  if (!row || col === null) return 'Click a cell first, then choose Edit a cell in full.';
  const column = columns[col];
  if (!column) return 'This result is read-only.';
  const result = editingResult(tabId, columns);
  if (!result || !canEditCell(result, column, deleted)) return `${column.name} cannot be edited here.`;
  if (column.type_kind === 'Bytes' || row.values[col]?.type === 'Bytes') return binaryText(column);
  editingStore.getState().open({ kind: 'editor', result, row, stored: row.values[col], col });
  return null;
}

/** Space on a focused large value, and the "Cell value" result action. */
export function viewCell(tabId: string, columns: ColumnMeta[], row: ResultRow, col: number): void {
  const result = editingResult(tabId, columns);
  if (result) editingStore.getState().open({ kind: 'viewer', result, row, stored: row.values[col], col });
}

/** A row's open button: the row editor of an editable result. */
export function openRow(tabId: string, columns: ColumnMeta[], row: ResultRow): void {
  const result = editingResult(tabId, columns);
  if (result) editingStore.getState().open({ kind: 'row-editor', result, row });
}

export function openNewRow(tabId: string, columns: ColumnMeta[]): void {
  const result = editingResult(tabId, columns);
  if (result) editingStore.getState().open({ kind: 'new-row', result });
}

/** "Delete" in the selection bar: asks, then marks the selected rows in the wax. */
export async function deleteRows(tabId: string, columns: ColumnMeta[], rows: ResultRow[]): Promise<boolean> {
  const result = editingResult(tabId, columns);
  if (!result) return false;
  const n = rows.length;
  const confirmed = await askConfirm({
    title: `Mark ${n} ${n === 1 ? 'row' : 'rows'} for deletion?`,
    subtitle: 'They stay in wax until you save.',
    confirmLabel: 'Mark in wax',
    confirmIcon: 'trash',
    danger: true,
  });
  if (!confirmed) return false;
  const keyed = rows
    .map((row) => ({ rowOffset: row.offset, pkValues: keyValuesOf(result, row) }))
    .filter((r): r is { rowOffset: number; pkValues: ShownValue[] } => r.pkValues !== null);
  markRowsDeleted(tabId, keyed);
  return true;
}

export function canDeleteRows(tabId: string | null, columns: ColumnMeta[]): boolean {
  if (!tabId) return false;
  const result = editingResult(tabId, columns);
  return Boolean(result?.editable && result.keyColumns.length > 0);
}

/** The wax bar: the tab's pending-edit count with Review, Discard and Save. */
export function WaxBar({ tabId }: { tabId: string | null }) {
  const entries = useWaxEntries(tabId);
  const saving = useWaxSaving();
  const connectionId = tabId ? tabById(tabId)?.connectionId : undefined;
  const inTx = useConnectionsStore((s) => (connectionId ? s.open.get(connectionId)?.in_transaction === true : false));
  if (!tabId || entries.length === 0) return null;
  const n = pendingCount(entries);
  return (
    <div
      role="region"
      aria-label="Wax"
      className="flex items-center gap-3 rounded-full border border-waxline bg-wax px-4 py-1.5 text-[13px] text-waxink shadow-tablet"
    >
      <Icon name="pencil" className="size-4" />
      <div className="leading-tight">
        <div className="font-semibold">
          {n} {n === 1 ? 'change' : 'changes'} in wax
        </div>
        <div className="text-xs">
          {inTx ? 'Applied inside your open transaction' : 'Nothing is saved to your database yet'}
        </div>
      </div>
      <Button small quiet onClick={() => dispatchVennartEvent('vennart:review-wax')}>
        Review
      </Button>
      <Button small quiet disabled={saving} onClick={() => discardWax(tabId)}>
        Discard
      </Button>
      <Button small kind="ink" busy={saving} disabled={saving} data-wax-save onClick={() => void saveActiveWax()}>
        {inTx ? 'Apply in transaction' : 'Save to database'}
      </Button>
    </div>
  );
}

/** "Insert row" beside a data tab's title: the new-row form for the table. */
export function InsertRowButton({ tabId }: { tabId: string }) {
  const columns = tabsStore((s) => shownSlot(s, tabId)?.columns ?? NO_COLUMNS);
  return (
    <Button small onClick={() => openNewRow(tabId, columns)}>
      <Icon name="plus" className="size-3.5" /> Insert row
    </Button>
  );
}

const NO_COLUMNS: ColumnMeta[] = [];

/** The whole values behind the previews of some grid rows' columns, for copies. */
export async function loadGridFullValues(
  tabId: string,
  columns: ColumnMeta[],
  rows: ResultRow[],
  cols: number[],
): Promise<ResultRow[]> {
  const result = editingResult(tabId, columns);
  const loaded = await loadFullValues(
    rows.map((r) => cols.map((c) => r.values[c])),
    (i, j) => fullValueSource(result?.origin ?? null, columns, result?.keyColumns ?? [], rows[i], cols[j]),
  );
  return rows.map((row, i) => {
    const values = row.values.slice();
    cols.forEach((c, j) => (values[c] = loaded[i][j] as ShownValue));
    return { ...row, values };
  });
}

/** The row viewer over the displayed rows, at the focused row (else the first). */
export function toggleRowViewer(
  tabId: string,
  columns: ColumnMeta[],
  rows: ResultRow[],
  focusedOffset: number | null,
): void {
  const store = editingStore.getState();
  if (store.overlay?.kind === 'row-viewer') {
    store.close();
    return;
  }
  const result = editingResult(tabId, columns);
  if (!result) return;
  const index = Math.max(
    0,
    rows.findIndex((r) => r.offset === focusedOffset),
  );
  store.open({ kind: 'row-viewer', result, rows, index });
}

/** Space on the grid: the cell viewer for a focused large value, else the row viewer. */
export function gridSpace(
  tabId: string,
  columns: ColumnMeta[],
  rows: ResultRow[],
  focusedOffset: number | null,
  focusedCol: number | null,
): void {
  const row = rows.find((r) => r.offset === focusedOffset);
  const value = row && focusedCol !== null ? row.values[focusedCol] : undefined;
  if (row && focusedCol !== null && isLargeValue(value) && value?.type !== 'Bytes')
    viewCell(tabId, columns, row, focusedCol);
  else toggleRowViewer(tabId, columns, rows, focusedOffset);
}
