// The wax: each tab's pending changes (changed cells of stored rows, new rows, rows marked for deletion),
// kept in the window's memory until they are saved or discarded. A tab's map is replaced on every
// change, never changed in place, so subscribers see each change.
import { create } from 'zustand';
import type { CellValue } from '../transport';
import { ClippedValueError, isClipped, type ShownValue } from '../values/cellText';

export type WaxKind = 'modified' | 'new' | 'deleted';

/** The base table a query result's row belongs to. */
export interface WaxTarget {
  /** The table's database where the server named it, which then wins over the tab's. */
  database?: string;
  schema: string;
  table: string;
  pk_columns: string[];
}

export interface WaxCell {
  /** The result column's name: the cell's identity in the entry. */
  name: string;
  /** The column to write: the base table's column for a query result, else the result column. */
  column: string;
  value: ShownValue;
  previous: ShownValue;
}

export interface WaxEntry {
  kind: WaxKind;
  row_offset: number;
  pk_values: ShownValue[];
  /** In the order their columns were first changed. */
  cells: WaxCell[];
  query_id?: string | null;
  target?: WaxTarget | null;
}

export interface RowRef {
  rowOffset: number;
  pkValues: ShownValue[];
  queryId?: string | null;
  target?: WaxTarget | null;
}

type TabWax = Map<number, WaxEntry>;

export interface WaxState {
  byTab: Record<string, TabWax>;
  stageCell: (
    tabId: string,
    row: RowRef,
    name: string,
    column: string,
    value: ShownValue,
    previous: ShownValue,
  ) => void;
  stageDeleted: (tabId: string, rows: RowRef[]) => void;
  stageInserted: (tabId: string, columns: string[], values: CellValue[]) => number;
  removeChange: (tabId: string, rowOffset: number, name?: string) => void;
  undoChange: (tabId: string, rowOffset: number, name?: string) => void;
  discardTab: (tabId: string) => void;
  clearTab: (tabId: string) => void;
  listForTab: (tabId: string) => WaxEntry[];
}

export const CONFLICT_EDIT = 'Apply or discard pending edits before editing another result at this row position.';
export const CONFLICT_DELETE = 'Apply or discard pending edits before deleting another result at this row position.';

const sameKeys = (a: ShownValue[], b: ShownValue[]) => JSON.stringify(a) === JSON.stringify(b);
const sameQuery = (a: string | null | undefined, b: string | null | undefined) => (a ?? null) === (b ?? null);

/** Stored rows by ascending offset, then new rows in the order they were added. */
export function orderedEntries(wax: TabWax | undefined): WaxEntry[] {
  if (!wax) return [];
  const entries = [...wax.values()];
  const stored = entries.filter((e) => e.row_offset >= 0).sort((a, b) => a.row_offset - b.row_offset);
  const added = entries.filter((e) => e.row_offset < 0).sort((a, b) => b.row_offset - a.row_offset);
  return [...stored, ...added];
}

/** Changed cells of modified entries, plus one per new and one per deleted entry. */
export function pendingCount(entries: WaxEntry[]): number {
  return entries.reduce((n, e) => n + (e.kind === 'modified' ? e.cells.length : 1), 0);
}

export interface WaxCounts {
  edits: number;
  added: number;
  deletions: number;
}

export function waxCounts(entries: WaxEntry[]): WaxCounts {
  const counts = { edits: 0, added: 0, deletions: 0 };
  for (const e of entries) {
    if (e.kind === 'modified') counts.edits += e.cells.length;
    else if (e.kind === 'new') counts.added += 1;
    else counts.deletions += 1;
  }
  return counts;
}

/** "2 edits · 1 new · 1 deletion", or "No changes". */
export function countsText({ edits, added, deletions }: WaxCounts): string {
  const parts: string[] = [];
  if (edits > 0) parts.push(`${edits} ${edits === 1 ? 'edit' : 'edits'}`);
  if (added > 0) parts.push(`${added} new`);
  if (deletions > 0) parts.push(`${deletions} ${deletions === 1 ? 'deletion' : 'deletions'}`);
  return parts.length > 0 ? parts.join(' · ') : 'No changes';
}

function refuseClipped(name: string, ...values: ShownValue[]): void {
  if (values.some((v) => isClipped(v))) throw new ClippedValueError(name);
}

export const waxStore = create<WaxState>()((set, get) => {
  const write = (tabId: string, wax: TabWax) => {
    const byTab = { ...get().byTab };
    if (wax.size === 0) delete byTab[tabId];
    else byTab[tabId] = wax;
    set({ byTab });
  };

  return {
    byTab: {},

    stageCell: (tabId, row, name, column, value, previous) => {
      const wax = new Map(get().byTab[tabId] ?? []);
      const queryId = row.queryId ?? null;
      let match: WaxEntry | undefined;
      if (row.pkValues.length > 0) {
        match = [...wax.values()].find(
          (e) => e.kind !== 'new' && sameQuery(e.query_id, queryId) && sameKeys(e.pk_values, row.pkValues),
        );
      }
      const here = wax.get(row.rowOffset);
      if (
        !match &&
        here &&
        here.kind !== 'new' &&
        (!sameQuery(here.query_id, queryId) || !sameKeys(here.pk_values, row.pkValues))
      ) {
        throw new Error(CONFLICT_EDIT);
      }
      const entry: WaxEntry = match ??
        here ?? {
          kind: 'modified',
          row_offset: row.rowOffset,
          pk_values: row.pkValues,
          cells: [],
          query_id: queryId,
          target: row.target ?? null,
        };
      const existing = entry.cells.find((c) => c.name === name);
      refuseClipped(name, value, existing ? existing.previous : previous);
      if (entry.kind === 'deleted') return;
      const cell: WaxCell = { name, column, value, previous: existing ? existing.previous : previous };
      const cells = existing ? entry.cells.map((c) => (c.name === name ? cell : c)) : [...entry.cells, cell];
      wax.set(entry.row_offset, {
        ...entry,
        pk_values: row.pkValues.length > 0 ? row.pkValues : entry.pk_values,
        cells,
      });
      write(tabId, wax);
    },

    stageDeleted: (tabId, rows) => {
      const wax = new Map(get().byTab[tabId] ?? []);
      for (const row of rows) {
        const here = wax.get(row.rowOffset);
        if (here?.kind === 'new') {
          wax.delete(row.rowOffset);
          continue;
        }
        if (here && (!sameQuery(here.query_id, row.queryId) || !sameKeys(here.pk_values, row.pkValues))) {
          throw new Error(CONFLICT_DELETE);
        }
        wax.set(row.rowOffset, {
          kind: 'deleted',
          row_offset: row.rowOffset,
          pk_values: row.pkValues,
          cells: here?.cells ?? [],
          query_id: row.queryId ?? null,
          target: row.target ?? null,
        });
      }
      write(tabId, wax);
    },

    stageInserted: (tabId, columns, values) => {
      if (columns.length !== values.length) throw new Error('Columns and values must have the same length.');
      const wax = new Map(get().byTab[tabId] ?? []);
      const lowest = Math.min(0, ...wax.keys());
      const offset = lowest - 1;
      wax.set(offset, {
        kind: 'new',
        row_offset: offset,
        pk_values: [],
        cells: columns.map((column, i) => ({ name: column, column, value: values[i], previous: { type: 'Null' } })),
      });
      write(tabId, wax);
      return offset;
    },

    removeChange: (tabId, rowOffset, name) => {
      const current = get().byTab[tabId];
      const entry = current?.get(rowOffset);
      if (!current || !entry) return;
      const wax = new Map(current);
      if (name !== undefined && entry.kind === 'modified') {
        const cells = entry.cells.filter((c) => c.name !== name);
        if (cells.length > 0) wax.set(rowOffset, { ...entry, cells });
        else wax.delete(rowOffset);
      } else {
        wax.delete(rowOffset);
      }
      write(tabId, wax);
    },

    undoChange: (tabId, rowOffset, name) => {
      const entry = get().byTab[tabId]?.get(rowOffset);
      if (entry?.kind === 'deleted' && entry.cells.length > 0) {
        const wax = new Map(get().byTab[tabId]);
        wax.set(rowOffset, { ...entry, kind: 'modified' });
        write(tabId, wax);
        return;
      }
      get().removeChange(tabId, rowOffset, name);
    },

    discardTab: (tabId) => write(tabId, new Map()),
    clearTab: (tabId) => write(tabId, new Map()),
    listForTab: (tabId) => orderedEntries(get().byTab[tabId]),
  };
});

/** Query ids the tab's wax still names: their queries must not be disposed. */
export function waxQueryIds(tabId: string): Set<string> {
  const ids = new Set<string>();
  for (const entry of waxStore.getState().byTab[tabId]?.values() ?? []) if (entry.query_id) ids.add(entry.query_id);
  return ids;
}

/** Entries over all the given tabs: the reconnect banner's count. */
export function entryCountForTabs(tabIds: string[]): number {
  const byTab = waxStore.getState().byTab;
  return tabIds.reduce((n, id) => n + (byTab[id]?.size ?? 0), 0);
}
