// Which editing overlay of the result is open (cell viewer, value editor, row viewer, row editor, new-row
// form) and the result it works on, captured when it opened: the columns, the row with its wax values,
// the key columns, and where full values come from.
import { create } from 'zustand';
import type { ColumnMeta } from '../transport';
import type { FullValueOrigin } from '../fullvalue/fullValues';
import type { ShownValue } from '../values/cellText';
import type { EditColumn } from '../values/editConversion';

export interface ResultRow {
  offset: number;
  values: ShownValue[];
}

export interface EditingResult {
  tabId: string;
  columns: ColumnMeta[];
  /** The panels' column descriptions: the table's columns on a data tab, else the result's. */
  editColumns: EditColumn[];
  keyColumns: string[];
  origin: FullValueOrigin | null;
  editable: boolean;
  /** Result columns that may be written (null: all). */
  writable: Set<string> | null;
  table: string | null;
  engine: string | null;
}

export type EditingOverlay =
  | { kind: 'viewer' | 'editor'; result: EditingResult; row: ResultRow; stored: ShownValue | undefined; col: number }
  | { kind: 'row-editor'; result: EditingResult; row: ResultRow }
  | { kind: 'new-row'; result: EditingResult }
  | { kind: 'row-viewer'; result: EditingResult; rows: ResultRow[]; index: number };

interface EditingState {
  overlay: EditingOverlay | null;
  open: (overlay: EditingOverlay) => void;
  close: () => void;
}

export const editingStore = create<EditingState>()((set) => ({
  overlay: null,
  open: (overlay) => set({ overlay }),
  close: () => set({ overlay: null }),
}));

/** "{column} = {value}" per key column, for context lines and titles. */
export function keyPairs(result: EditingResult, row: ResultRow, text: (v: ShownValue | undefined) => string): string[] {
  return result.keyColumns.map((k) => `${k} = ${text(row.values[result.columns.findIndex((c) => c.name === k)])}`);
}

export function keyValuesOf(result: EditingResult, row: ResultRow): ShownValue[] | null {
  const values: ShownValue[] = [];
  for (const k of result.keyColumns) {
    const at = result.columns.findIndex((c) => c.name === k);
    if (at < 0) return null;
    values.push(row.values[at] ?? { type: 'Null' });
  }
  return values;
}
