// What a structure tab shows: its table's details (only the newest answer counts) and source, and the
// guard every change passes.
import { create } from 'zustand';
import { useConnectionsStore } from '../stores/connectionsStore';
import { loadSchema } from '../workspace/flows';
import { reportStatus } from '../stores/status';
import { api, errorText } from '../transport';
import { dialectOf } from '../values/sqlText';
import { engineOf } from '../workspace/operations';
import type { WorkspaceTab } from '../workspace/tabsStore';
import { siblingGuard, structureSchema, type TableDetails } from './structureSql';

export interface StructureState {
  details: TableDetails | null;
  loading: boolean;
  error: string | null;
  source: string | null;
  sourceLoading: boolean;
}

const EMPTY: StructureState = { details: null, loading: false, error: null, source: null, sourceLoading: false };

interface StructureStore {
  byTab: Record<string, StructureState>;
  patch: (tabId: string, patch: Partial<StructureState>) => void;
}

export const structureStore = create<StructureStore>()((set, get) => ({
  byTab: {},
  patch: (tabId, patch) => set({ byTab: { ...get().byTab, [tabId]: { ...(get().byTab[tabId] ?? EMPTY), ...patch } } }),
}));

export const structureOf = (tabId: string): StructureState => structureStore.getState().byTab[tabId] ?? EMPTY;

const sequences = new Map<string, number>();

export async function loadDetails(tab: WorkspaceTab): Promise<void> {
  if (!tab.table) return;
  const serial = (sequences.get(tab.id) ?? 0) + 1;
  sequences.set(tab.id, serial);
  const patch = structureStore.getState().patch;
  patch(tab.id, { loading: true, error: null });
  try {
    const details = (await api.tableDetails(
      tab.connectionId,
      tab.schema ?? '',
      tab.table,
      tab.database,
    )) as unknown as TableDetails;
    if (sequences.get(tab.id) === serial) patch(tab.id, { details, loading: false });
  } catch (e) {
    if (sequences.get(tab.id) === serial) patch(tab.id, { error: errorText(e), loading: false });
  }
}

export async function loadSource(tab: WorkspaceTab): Promise<void> {
  if (!tab.table) return;
  const patch = structureStore.getState().patch;
  patch(tab.id, { sourceLoading: true, source: null });
  try {
    const answer = await api.tableDdl(tab.connectionId, tab.schema ?? '', tab.table, tab.database);
    patch(tab.id, { source: answer.ddl, sourceLoading: false });
  } catch (e) {
    patch(tab.id, { source: errorText(e), sourceLoading: false });
  }
}

/** The dialect, request schema and the refusal of a PostgreSQL sibling database, for one tab. */
export function structureTarget(tab: WorkspaceTab) {
  const dialect = dialectOf(engineOf(tab.connectionId));
  const record = useConnectionsStore.getState().open.get(tab.connectionId);
  return {
    dialect,
    schema: structureSchema(dialect, tab.database, tab.schema),
    refusal: siblingGuard(dialect, tab.database, record?.database ?? null),
  };
}

/**
 * Runs one structure change: the sibling guard, the command, then the details again (and the schema
 * tree for column changes) and the status. A failure is thrown to the view, which shows it.
 */
export async function runStructureChange(
  tab: WorkspaceTab,
  command: () => Promise<unknown>,
  status: string,
  reloadSchema = false,
): Promise<void> {
  const refusal = structureTarget(tab).refusal;
  if (refusal) throw new Error(refusal);
  await command();
  await loadDetails(tab);
  if (reloadSchema) void loadSchema(tab.connectionId, true);
  reportStatus(status);
}
