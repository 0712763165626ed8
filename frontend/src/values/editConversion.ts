// What a person typed for a column, turned into a value of the column's kind, or refused with a message
// that names the column. The value editor, the row editor and the new-row form all go through here.
import type { CellValue, ColumnMeta } from '../transport';

export interface EditColumn {
  name: string;
  type_name?: string | null;
  type_kind: ColumnMeta['type_kind'] | string;
  nullable?: boolean | null;
  primary_key?: boolean | null;
  default_value?: string | null;
}

const NUMBER = /^[+-]?(\d+(\.\d+)?|\.\d+)([eE][+-]?\d+)?$/;
const TIME_OF_DAY = /^([01]\d|2[0-3]):[0-5]\d(:[0-5]\d(\.\d+)?)?(Z|[+-]([01]\d|2[0-3])(:?[0-5]\d)?)?$/;
const ISO_DATE = /^\d{4}-\d{2}-\d{2}([T ]\d{2}:\d{2}(:\d{2}(\.\d+)?)?(Z|[+-]\d{2}(:?\d{2})?)?)?$/;

function validDate(year: number, month: number, day: number): boolean {
  const d = new Date(Date.UTC(year, month - 1, day));
  return d.getUTCFullYear() === year && d.getUTCMonth() === month - 1 && d.getUTCDate() === day;
}

/** A date or date-time: the ISO forms with a real calendar day, or a written date that names its year. */
function isDateText(text: string): boolean {
  if (ISO_DATE.test(text)) {
    const [y, m, d] = text.slice(0, 10).split('-').map(Number);
    if (!validDate(y, m, d)) return false;
    const time = text.slice(11);
    return time === '' || TIME_OF_DAY.test(time);
  }
  return /\d{4}/.test(text) && !Number.isNaN(Date.parse(text));
}

export function convertEditText(column: EditColumn, text: string, isNull: boolean): CellValue {
  if (isNull) {
    if (!column.nullable) throw new Error(`${column.name} cannot be NULL.`);
    return { type: 'Null' };
  }
  switch (column.type_kind) {
    case 'Number': {
      const trimmed = text.trim();
      if (!NUMBER.test(trimmed)) throw new Error(`${column.name} must be a valid number.`);
      return { type: 'Number', value: trimmed };
    }
    case 'Bool':
      if (text !== 'true' && text !== 'false') throw new Error(`${column.name} must be true or false.`);
      return { type: 'Bool', value: text === 'true' };
    case 'Json':
      try {
        JSON.parse(text);
      } catch {
        throw new Error(`${column.name} must be valid JSON.`);
      }
      return { type: 'Json', value: text };
    case 'Time': {
      const trimmed = text.trim();
      if (trimmed === '' || !(isDateText(trimmed) || TIME_OF_DAY.test(trimmed))) {
        throw new Error(`${column.name} must be a valid date or time.`);
      }
      return { type: 'Time', value: text };
    }
    case 'Bytes':
      throw new Error(`${column.name} cannot be edited as text.`);
    default:
      return { type: 'Text', value: text };
  }
}
