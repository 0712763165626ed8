// Opens the export dialog for the selected connection and hands it what the active tab shows. The
// dialog itself loads on first use.
import { Suspense } from 'react';
import { loadOnFirstUse } from '../ui/firstUse';
import { create } from 'zustand';
import { useConnectionsStore } from '../stores/connectionsStore';
import { useRootStore } from '../stores/rootStore';
import { reportStatus } from '../stores/status';
import type { SchemaSnapshot } from '../transport';
import { toFilterSpec } from '../workspace/resultWindow';
import { isDataTab, shownSlot, tabsStore } from '../workspace/tabsStore';
import { viewStore } from '../workspace/viewStore';
import type { ExportInputs, ExportSourceChoice, TableRef } from './exportModel';

const ExportDialog = loadOnFirstUse(() => import('./ExportDialog'));

interface ExportRequest {
  initialSource?: ExportSourceChoice;
  initialStep?: number;
  /** Rises with every opening, so that the dialog starts afresh each time. */
  serial: number;
}

const useExportDialogStore = create<{ request: ExportRequest | null }>()(() => ({ request: null }));

export function openExportDialog(initialSource?: ExportSourceChoice, initialStep?: number): void {
  const serial = (useExportDialogStore.getState().request?.serial ?? 0) + 1;
  useExportDialogStore.setState({ request: { initialSource, initialStep, serial } });
}

function closeExportDialog(): void {
  useExportDialogStore.setState({ request: null });
}

export function snapshotTables(snapshot: SchemaSnapshot | null): TableRef[] {
  if (!snapshot) return [];
  return snapshot.databases.flatMap((db) =>
    db.schemas.flatMap((schema) =>
      schema.tables.map((t) => ({ database: t.database || db.name, schema: t.schema || schema.name, table: t.name })),
    ),
  );
}

/** What the active tab of the connection shows, as the export dialog's inputs. */
export function exportInputsFor(connectionId: string): ExportInputs {
  const tabs = tabsStore.getState();
  const tab = tabs.tabs.find((t) => t.id === tabs.activeTabId && t.connectionId === connectionId) ?? null;
  const slot = tab ? shownSlot(tabs, tab.id) : null;
  const snapshot = (useRootStore.getState().schema.get(connectionId)?.snapshot as SchemaSnapshot | null) ?? null;
  const inputs: ExportInputs = {
    connectionId,
    queryId: null,
    table: null,
    tableFilter: null,
    schemaTables: snapshotTables(snapshot),
    rowCount: null,
  };
  if (tab && isDataTab(tab) && tab.table) {
    inputs.table = { database: tab.database, schema: tab.schema, table: tab.table };
    inputs.tableFilter = toFilterSpec(viewStore.getState().filterByTab[tab.id]);
    inputs.rowCount = slot?.count?.kind === 'exact' ? slot.count.n : null;
  } else if (tab?.kind === 'query' && slot?.query_id) {
    inputs.queryId = slot.query_id;
    inputs.rowCount = slot.row_count;
  }
  return inputs;
}

export function ExportHost() {
  const request = useExportDialogStore((s) => s.request);
  const selected = useConnectionsStore((s) => s.selectedConnectionId);
  if (!request || !selected) return null;
  return (
    <Suspense fallback={null}>
      <ExportDialog
        key={request.serial}
        {...exportInputsFor(selected)}
        initialSource={request.initialSource}
        initialStep={request.initialStep}
        onClose={closeExportDialog}
        onStatus={reportStatus}
      />
    </Suspense>
  );
}
