// Which rows the grid shows and in what order: the loaded-row filter, the client sort with exact decimal
// order, and the page of a client-paged result.
import type { ColumnMeta, ResultPage } from '../transport';
import { cellCompareText, cellSearchText, cellSortKey, type ShownValue } from '../values/cellText';
import { fuzzyMatch } from '../workspace/fuzzyMatch';
import type { FilterSpec } from '../workspace/resultWindow';

export interface GridRow {
  offset: number;
  values: ShownValue[];
}

interface Decimal {
  negative: boolean;
  zero: boolean;
  /** Position of the first significant digit relative to the point. */
  magnitude: number;
  digits: string;
}

const DECIMAL = /^\s*([+-]?)(\d*)(?:\.(\d*))?(?:[eE]([+-]?\d+))?\s*$/;

function parseDecimal(text: string): Decimal | null {
  const m = DECIMAL.exec(text);
  if (!m || (m[2] === '' && (m[3] ?? '') === '')) return null;
  const whole = m[2];
  const fraction = m[3] ?? '';
  const exponent = m[4] ? Number(m[4]) : 0;
  if (!Number.isFinite(exponent)) return null;
  const all = whole + fraction;
  const firstSignificant = all.search(/[1-9]/);
  if (firstSignificant < 0) return { negative: false, zero: true, magnitude: 0, digits: '' };
  const digits = all.slice(firstSignificant).replace(/0+$/, '');
  return { negative: m[1] === '-', zero: false, magnitude: whole.length - firstSignificant + exponent, digits };
}

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });
const plainCollator = new Intl.Collator();

/** Exact order of two decimal texts; texts that are not decimals compare as strings. */
export function compareDecimal(a: string, b: string): number {
  return compareParsed(a, parseDecimal(a), b, parseDecimal(b));
}

function compareParsed(a: string, x: Decimal | null, b: string, y: Decimal | null): number {
  if (!x || !y) return plainCollator.compare(a, b);
  const sign = (d: Decimal) => (d.zero ? 0 : d.negative ? -1 : 1);
  if (sign(x) !== sign(y)) return sign(x) < sign(y) ? -1 : 1;
  if (x.zero && y.zero) return 0;
  let result = 0;
  if (x.magnitude !== y.magnitude) result = x.magnitude < y.magnitude ? -1 : 1;
  else {
    const n = Math.max(x.digits.length, y.digits.length);
    for (let i = 0; i < n && result === 0; i++) {
      const dx = x.digits.charCodeAt(i) || 48;
      const dy = y.digits.charCodeAt(i) || 48;
      if (dx !== dy) result = dx < dy ? -1 : 1;
    }
  }
  return x.negative ? -result : result;
}

function compareValues(row: ShownValue, ruleValue: ShownValue): number {
  if (row.type === 'Number') return compareDecimal(cellCompareText(row), cellCompareText(ruleValue));
  if (row.type === 'Time' && ruleValue.type === 'Time') {
    const a = Date.parse(row.value);
    const b = Date.parse(ruleValue.value);
    if (!Number.isNaN(a) && !Number.isNaN(b)) return a - b;
  }
  return plainCollator.compare(cellCompareText(row), cellCompareText(ruleValue));
}

function likeToRegExp(pattern: string, flags: string): RegExp {
  let source = '';
  for (let i = 0; i < pattern.length; i++) {
    const c = pattern[i];
    if (c === '\\' && i + 1 < pattern.length) source += pattern[++i].replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
    else if (c === '%') source += '[\\s\\S]*';
    else if (c === '_') source += '[\\s\\S]';
    else source += c.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  }
  return new RegExp(`^${source}$`, flags);
}

export function rowMatches(values: ShownValue[], columns: ColumnMeta[], filter: FilterSpec): boolean {
  if (filter.row_search && filter.row_search.trim() !== '') {
    const search = filter.row_search;
    if (!values.some((v) => fuzzyMatch(cellSearchText(v), search) !== null)) return false;
  }
  if (filter.rules.length === 0) return true;
  const results = filter.rules.map((rule) => {
    const index = columns.findIndex((c) => c.name === rule.column);
    if (index < 0) return false;
    const value = values[index] ?? { type: 'Null' };
    if (rule.op === 'is_null') return value.type === 'Null';
    if (rule.op === 'not_null') return value.type !== 'Null';
    if (value.type === 'Null') return false;
    if (rule.op === 'in' || rule.op === 'not_in') {
      const list = (rule.values ?? []) as ShownValue[];
      if (rule.op === 'not_in' && list.some((v) => v.type === 'Null')) return false;
      const found = list.some((v) => v.type !== 'Null' && compareValues(value, v) === 0);
      return rule.op === 'in' ? found : !found;
    }
    const ruleValue = rule.value as ShownValue | null;
    if (!ruleValue || ruleValue.type === 'Null') return false;
    const text = cellCompareText(value);
    const wanted = cellCompareText(ruleValue);
    switch (rule.op) {
      case 'eq':
        return compareValues(value, ruleValue) === 0;
      case 'ne':
        return compareValues(value, ruleValue) !== 0;
      case 'lt':
        return compareValues(value, ruleValue) < 0;
      case 'lte':
        return compareValues(value, ruleValue) <= 0;
      case 'gt':
        return compareValues(value, ruleValue) > 0;
      case 'gte':
        return compareValues(value, ruleValue) >= 0;
      case 'contains':
        return text.includes(wanted);
      case 'like':
        return likeToRegExp(wanted, '').test(text);
      case 'ilike':
        return likeToRegExp(wanted.toLowerCase(), '').test(text.toLowerCase());
      default:
        return false;
    }
  });
  return filter.combinator === 'or' ? results.some(Boolean) : results.every(Boolean);
}

// A decimal of at most 15 significant digits reads as a double without losing its order against any
// other such decimal, so those compare as numbers; longer ones keep the exact digit comparison.
const SHORT_DECIMAL = /^[+-]?\d+(\.\d+)?$/;

function orderPreservingNumber(text: string): number {
  if (!SHORT_DECIMAL.test(text)) return NaN;
  let digits = 0;
  let significant = false;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c < 48 || c > 57) continue;
    if (c !== 48) significant = true;
    if (significant) digits += 1;
  }
  return digits <= 15 ? Number(text) : NaN;
}

export function sortRows(
  rows: GridRow[],
  columnIndex: number,
  kind: ColumnMeta['type_kind'] | undefined,
  dir: 'asc' | 'desc',
): GridRow[] {
  const keys = rows.map((row) => cellSortKey(row.values[columnIndex]));
  const order = rows.map((_, i) => i);
  const numeric = kind === 'Number';
  const sign = dir === 'asc' ? 1 : -1;
  // Each key is read once, not at every comparison.
  const fast = numeric ? Float64Array.from(keys, orderPreservingNumber) : new Float64Array(0);
  const decimals = numeric ? keys.map((k, i) => (Number.isNaN(fast[i]) ? parseDecimal(k) : null)) : [];
  order.sort((i, j) => {
    const a = keys[i];
    const b = keys[j];
    const aNull = a === 'NULL';
    const bNull = b === 'NULL';
    if (aNull || bNull) {
      if (aNull && bNull) return 0;
      // NULL comes first ascending and last descending.
      return (aNull ? -1 : 1) * sign;
    }
    if (!numeric) return sign * collator.compare(a, b);
    const x = fast[i];
    const y = fast[j];
    if (x === x && y === y) return sign * (x < y ? -1 : x > y ? 1 : 0);
    return sign * compareParsed(a, decimals[i] ?? parseDecimal(a), b, decimals[j] ?? parseDecimal(b));
  });
  return order.map((i) => rows[i]);
}

export function loadedRows(pages: ResultPage[]): GridRow[] {
  const rows: GridRow[] = [];
  for (const page of pages) {
    page.rows.forEach((values, i) => rows.push({ offset: page.row_offset + i, values: values as ShownValue[] }));
  }
  return rows;
}
