// The rules of the row editor and the new-row form: field texts, NULL inference, which columns the
// database fills, and the changes or new row the typed fields stand for.
import type { CellValue } from '../transport';
import { isClipped, type ShownValue } from '../values/cellText';
import type { Dialect } from '../values/sqlText';
import { convertEditText, type EditColumn } from '../values/editConversion';

/** Whether a text reads well in a one-line field; a longer or multi-line one gets a tall text field. */
export function fitsOneLine(text: string): boolean {
  return text.length < 80 && !/[\r\n]/.test(text);
}

export function fieldText(value: ShownValue | undefined): string {
  if (!value || value.type === 'Null' || value.type === 'Bytes') return '';
  if (value.type === 'Bool') return value.value ? 'true' : 'false';
  return value.value;
}

/** A column the database fills when the new row leaves it out. */
export function filledByDatabase(dialect: Dialect, column: EditColumn, keyColumns: string[]): boolean {
  if ((column.default_value ?? '') !== '') return true;
  if (!(keyColumns.length === 1 && keyColumns[0] === column.name && column.type_kind === 'Number')) return false;
  const type = (column.type_name ?? '').toLowerCase();
  if (dialect === 'sqlite') return type === 'integer';
  return (
    (type.includes('int') || type.includes('serial')) &&
    !['decimal', 'numeric', 'float', 'double', 'real', 'money'].some((word) => type.includes(word))
  );
}

export function newRowPlaceholder(
  dialect: Dialect,
  column: EditColumn,
  keyColumns: string[],
  nullToggled: boolean,
): string | undefined {
  if (nullToggled) return 'NULL';
  if ((column.default_value ?? '') !== '') return 'Database default';
  if (filledByDatabase(dialect, column, keyColumns)) return 'Auto';
  if (column.nullable) return 'NULL';
  return undefined;
}

export interface NewRowField {
  text: string;
  nullToggled: boolean;
  /** The user typed in the field at some point. */
  touched: boolean;
}

/** The new row's column names and values; throws the message of the first column that does not fit. */
export function buildNewRow(
  dialect: Dialect,
  columns: EditColumn[],
  keyColumns: string[],
  fields: Record<string, NewRowField>,
): { columns: string[]; values: CellValue[] } {
  const out = { columns: [] as string[], values: [] as CellValue[] };
  for (const column of columns) {
    if (!column.name) continue;
    const field = fields[column.name] ?? { text: '', nullToggled: false, touched: false };
    if (field.nullToggled) {
      if (!column.nullable) throw new Error(`${column.name} cannot be NULL.`);
      out.columns.push(column.name);
      out.values.push({ type: 'Null' });
      continue;
    }
    const textual = column.type_kind === 'Text' || column.type_kind === 'Other';
    const empty = textual ? field.text === '' : field.text.trim() === '';
    if (empty) {
      if (filledByDatabase(dialect, column, keyColumns)) continue;
      if (column.nullable) {
        out.columns.push(column.name);
        out.values.push({ type: 'Null' });
        continue;
      }
      if (textual && field.touched) {
        out.columns.push(column.name);
        out.values.push({ type: 'Text', value: '' });
        continue;
      }
      throw new Error(`Enter a value for ${column.name}.`);
    }
    out.columns.push(column.name);
    out.values.push(convertEditText(column, field.text, false));
  }
  return out;
}

export interface RowChange {
  col: number;
  name: string;
  value: CellValue;
  previous: ShownValue;
}

/**
 * The changed cells of a row: every editable column whose text or NULL state moved, converted, and
 * dropped again when it converts to the old value.
 */
export function rowChanges(
  columns: EditColumn[],
  resultColumns: { name: string }[],
  keyColumns: string[],
  values: (ShownValue | undefined)[],
  texts: Record<string, string>,
): RowChange[] {
  const changes: RowChange[] = [];
  resultColumns.forEach((rc, col) => {
    const column = columns.find((c) => c.name === rc.name);
    const old = values[col];
    if (
      !column ||
      keyColumns.includes(rc.name) ||
      column.type_kind === 'Bytes' ||
      old?.type === 'Bytes' ||
      isClipped(old)
    )
      return;
    const text = texts[rc.name] ?? fieldText(old);
    const wasNull = !old || old.type === 'Null';
    let isNull: boolean;
    if (text !== '') isNull = false;
    else if (wasNull) isNull = true;
    else isNull = Boolean(column.nullable) && column.type_kind !== 'Text';
    if (text === fieldText(old) && isNull === wasNull) return;
    const value = convertEditText(column, text, isNull);
    const previous = old ?? { type: 'Null' };
    if (JSON.stringify(value) === JSON.stringify(previous)) return;
    changes.push({ col, name: rc.name, value, previous });
  });
  return changes;
}
