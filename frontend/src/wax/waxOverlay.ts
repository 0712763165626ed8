// The wax laid over a result's stored rows: new rows first, then every stored row with its pending
// values, and a mark per row the wax touches.
import type { ColumnMeta } from '../transport';
import type { ShownValue } from '../values/cellText';
import type { WaxEntry, WaxKind } from '../workspace/waxStore';

export interface OverlayRow {
  offset: number;
  values: ShownValue[];
}

export interface WaxOverlay<R extends OverlayRow> {
  rows: R[];
  marks: Map<number, WaxKind>;
}

const NULL: ShownValue = { type: 'Null' };

/**
 * A wax entry belongs to a stored row with the same key values and, when the entry names a query, the
 * same query as the result; new rows match by offset. Rows the wax leaves alone are shared.
 */
export function overlayWax<R extends OverlayRow>(
  rows: R[],
  entries: WaxEntry[],
  columns: Pick<ColumnMeta, 'name'>[],
  keyColumns: string[],
  firstQueryId: string | null,
): WaxOverlay<R> {
  const marks = new Map<number, WaxKind>();
  if (entries.length === 0) return { rows, marks };
  const keyIndexes = keyColumns.map((k) => columns.findIndex((c) => c.name === k));
  const byKey = new Map<string, WaxEntry>();
  for (const entry of entries) {
    if (entry.kind === 'new' || entry.pk_values.length === 0) continue;
    if (entry.query_id && firstQueryId && entry.query_id !== firstQueryId) continue;
    byKey.set(JSON.stringify(entry.pk_values), entry);
  }
  const keyed = keyIndexes.length > 0 && keyIndexes.every((i) => i >= 0);
  // Entries without key values (or a result without its key columns) can only go by position.
  const byOffset = new Map(
    entries.filter((e) => e.kind !== 'new' && (!keyed || e.pk_values.length === 0)).map((e) => [e.row_offset, e]),
  );
  const added = entries
    .filter((e) => e.kind === 'new')
    .map((entry) => {
      marks.set(entry.row_offset, 'new');
      const values = columns.map((c) => entry.cells.find((cell) => cell.column === c.name)?.value ?? NULL);
      return { offset: entry.row_offset, values } as R;
    });
  const stored = rows.map((row) => {
    const entry =
      (keyed ? byKey.get(JSON.stringify(keyIndexes.map((i) => row.values[i]))) : undefined) ?? byOffset.get(row.offset);
    if (!entry) return row;
    marks.set(row.offset, entry.kind);
    if (entry.cells.length === 0) return row;
    const values = row.values.slice();
    for (const cell of entry.cells) {
      const at = columns.findIndex((c) => c.name === cell.name);
      if (at >= 0) values[at] = cell.value;
    }
    return { ...row, values };
  });
  return { rows: [...added, ...stored], marks };
}
