// The language of the search field: a single read-only SELECT runs as a query, "column op value" adds a
// filter rule, anything else is searched as text. The builder's operators, labels and checks live here
// too, so the field and the builder agree on what a column allows.
import type { CellValue, ColumnMeta } from '../transport';
import {
  toCellValue,
  type FilterOp,
  type FilterRule,
  type ScreenFilter,
  type ScreenRule,
} from '../workspace/resultWindow';

export type SearchColumn = Pick<ColumnMeta, 'name'> & { type_kind?: ColumnMeta['type_kind'] | null };

export type ParsedSearch =
  { kind: 'query'; sql: string } | { kind: 'filter'; rule: FilterRule } | { kind: 'text'; text: string };

export class SearchParseError extends Error {}

export const READ_ONLY_ONLY =
  'Only a single read-only SELECT can run from search. Use the SQL editor for anything else.';

const TEXT_OPS: FilterOp[] = [
  'eq',
  'ne',
  'gt',
  'gte',
  'lt',
  'lte',
  'contains',
  'like',
  'ilike',
  'in',
  'not_in',
  'is_null',
  'not_null',
];
const ORDERED_OPS: FilterOp[] = ['eq', 'ne', 'gt', 'gte', 'lt', 'lte', 'in', 'not_in', 'is_null', 'not_null'];

/** The operators a column's type kind allows, in menu order. */
export function operatorsFor(kind: string | null | undefined): FilterOp[] {
  switch (kind) {
    case 'Number':
    case 'Time':
    case 'Other':
      return ORDERED_OPS;
    case 'Bool':
      return ['eq', 'ne', 'is_null', 'not_null'];
    case 'Bytes':
    case 'Null':
      return ['is_null', 'not_null'];
    default:
      return TEXT_OPS;
  }
}

export const OPERATOR_LABELS: Record<FilterOp, string> = {
  eq: 'is',
  ne: 'is not',
  gt: 'over',
  gte: 'at least',
  lt: 'under',
  lte: 'at most',
  contains: 'contains',
  like: 'matches LIKE',
  ilike: 'matches ILIKE',
  in: 'is one of',
  not_in: 'is not one of',
  is_null: 'is empty',
  not_null: 'is not empty',
};

export const isNullTest = (op: FilterOp) => op === 'is_null' || op === 'not_null';
export const isListOp = (op: FilterOp) => op === 'in' || op === 'not_in';

const READ_ONLY_STARTS = [
  /^select\s+\S/i,
  /^with\s+(?:recursive\s+)?[\w"`]+\s*(?:\([^)]*\)\s*)?as\s+(?:(?:not\s+)?materialized\s+)?\(/i,
  /^explain\s+(?:(?:analyze|verbose)\s+|\([^)]*\)\s*)*(?:select|with)\b/i,
];

/** Text that starts like a read-only statement (it may still be something else). */
export function looksReadOnly(text: string): boolean {
  const trimmed = text.trim().replace(/;+$/, '').trim();
  return READ_ONLY_STARTS.some((start) => start.test(trimmed));
}

const isWordChar = (c: string | undefined) => c !== undefined && /[\p{L}\p{N}_]/u.test(c);

/** Comments, strings, quoted names and dollar quotes made harmless; null when one is left open. */
function maskSql(text: string): string | null {
  let out = '';
  let i = 0;
  const n = text.length;
  while (i < n) {
    const c = text[i];
    if (c === '-' && text[i + 1] === '-') {
      const end = text.indexOf('\n', i);
      out += ' ';
      if (end < 0) break;
      i = end;
      continue;
    }
    if (c === '/' && text[i + 1] === '*') {
      let depth = 1;
      let j = i + 2;
      while (j < n && depth > 0) {
        if (text[j] === '/' && text[j + 1] === '*') {
          depth++;
          j += 2;
        } else if (text[j] === '*' && text[j + 1] === '/') {
          depth--;
          j += 2;
        } else j++;
      }
      if (depth > 0) return null;
      out += ' ';
      i = j;
      continue;
    }
    if (c === "'") {
      const before = text[i - 1];
      const escapes = (before === 'e' || before === 'E') && !isWordChar(text[i - 2]) && text[i - 2] !== '$';
      let j = i + 1;
      let closed = false;
      while (j < n) {
        if (escapes && text[j] === '\\') j += 2;
        else if (text[j] === "'" && text[j + 1] === "'") j += 2;
        else if (text[j] === "'") {
          closed = true;
          j++;
          break;
        } else j++;
      }
      if (!closed) return null;
      out += "''";
      i = j;
      continue;
    }
    if (c === '"' || c === '`') {
      let j = i + 1;
      let closed = false;
      while (j < n) {
        if (text[j] === c && text[j + 1] === c) j += 2;
        else if (text[j] === c) {
          closed = true;
          j++;
          break;
        } else j++;
      }
      if (!closed) return null;
      out += '""';
      i = j;
      continue;
    }
    if (c === '$' && !isWordChar(text[i - 1]) && text[i - 1] !== '$') {
      const tag = /^\$[A-Za-z_]*\$/.exec(text.slice(i));
      if (tag) {
        const end = text.indexOf(tag[0], i + tag[0].length);
        if (end < 0) return null;
        out += "''";
        i = end + tag[0].length;
        continue;
      }
    }
    out += c;
    i++;
  }
  return out;
}

const WRITING_WORDS = /\b(?:insert|update|delete|merge|call|drop|alter|create|truncate|grant|revoke|into)\b/i;

/** One statement that only reads: no second statement and no writing word outside strings and comments. */
export function isSingleReadOnlySelect(text: string): boolean {
  const trimmed = text.trim();
  if (!looksReadOnly(trimmed)) return false;
  const masked = maskSql(trimmed);
  if (masked === null) return false;
  const body = masked.replace(/[;\s]+$/, '').trim();
  if (body === '' || body.includes(';')) return false;
  if (!/^(?:select|with|explain)\b/i.test(body)) return false;
  return !WRITING_WORDS.test(body);
}

const NUMBER = /^[+-]?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?$/;
export const isNumberText = (text: string) => NUMBER.test(text.trim());

const COMPARISON = /^\s*("(?:[^"]|"")*"|[\p{L}\p{N}_]+)\s*(!=|>=|<=|=|>|<|:|~)\s*([\s\S]+)$/u;

const OPS_BY_SIGN: Record<string, FilterOp> = {
  '=': 'eq',
  '!=': 'ne',
  '>': 'gt',
  '>=': 'gte',
  '<': 'lt',
  '<=': 'lte',
  ':': 'contains',
  '~': 'contains',
};

/** A filter value typed the way the back end compares it: text for contains, else by the column's kind. */
export function typedValue(text: string, op: FilterOp, kind: string | null | undefined): CellValue {
  return toCellValue(text, op === 'contains' ? 'text' : (kind ?? 'text'));
}

function unquote(value: string): string {
  const single = /^'((?:[^']|'')*)'$/.exec(value);
  if (single) return single[1].replace(/''/g, "'");
  const double = /^"([^"]*)"$/.exec(value);
  return double ? double[1] : value;
}

/** What a committed search text means against the result's columns; throws `SearchParseError`. */
export function parseSearch(input: string, columns: readonly SearchColumn[]): ParsedSearch {
  const text = input.trim();
  if (looksReadOnly(text)) {
    if (!isSingleReadOnlySelect(text)) throw new SearchParseError(READ_ONLY_ONLY);
    return { kind: 'query', sql: text };
  }
  const match = COMPARISON.exec(text);
  if (!match) return { kind: 'text', text };
  const [, rawColumn, sign, rawValue] = match;
  const wanted = rawColumn.startsWith('"') ? rawColumn.slice(1, -1).replace(/""/g, '"') : rawColumn;
  const column = columns.find((c) => c.name.toLowerCase() === wanted.toLowerCase());
  if (!column) return { kind: 'text', text };
  const kind = column.type_kind ?? null;
  const op = OPS_BY_SIGN[sign];
  if (op === 'contains' && kind && kind !== 'Text' && kind !== 'Json') {
    throw new SearchParseError(`${column.name} is not a text column; use = instead of ${sign}.`);
  }
  const valueText = rawValue.replace(/\s+$/, '');
  if ((op === 'eq' || op === 'ne') && valueText.toLowerCase() === 'null') {
    return { kind: 'filter', rule: { column: column.name, op: op === 'eq' ? 'is_null' : 'not_null', value: null } };
  }
  const value = unquote(valueText);
  if (kind === 'Number' && op !== 'contains' && !isNumberText(value))
    throw new SearchParseError(`${column.name} requires a number.`);
  return { kind: 'filter', rule: { column: column.name, op, value: typedValue(value, op, kind) } };
}

/** The text a rule's value shows as: the value itself, lists joined by ", ". */
export function ruleValueText(rule: Pick<ScreenRule, 'op' | 'value' | 'values'>): string {
  const one = (v: unknown): string => {
    if (v === null || v === undefined) return '';
    if (typeof v === 'object' && 'type' in (v as object)) {
      const cell = v as { type: string; value?: unknown; base64?: string };
      if (cell.type === 'Null') return '';
      return cell.type === 'Bytes' ? (cell.base64 ?? '') : String(cell.value ?? '');
    }
    return String(v);
  };
  if (isListOp(rule.op)) {
    const values =
      rule.values && rule.values.length > 0
        ? rule.values
        : rule.value !== undefined && rule.value !== null
          ? [rule.value]
          : [];
    return values.map(one).join(', ');
  }
  return one(rule.value);
}

// ---- the filter builder ----

export interface DraftCondition {
  column: string;
  op: FilterOp;
  value: string;
}

export const emptyDraft = (columns: readonly SearchColumn[]): DraftCondition => ({
  column: columns[0]?.name ?? '',
  op: 'eq',
  value: '',
});

/** The applied rules as builder lines, or one empty line. */
export function draftsFromFilter(
  filter: ScreenFilter | null | undefined,
  columns: readonly SearchColumn[],
): DraftCondition[] {
  const rules = filter?.rules ?? [];
  if (rules.length === 0) return [emptyDraft(columns)];
  return rules.map((rule) => ({
    column: rule.column,
    op: rule.op,
    value: isNullTest(rule.op) ? '' : ruleValueText(rule),
  }));
}

const hasInput = (draft: DraftCondition) => isNullTest(draft.op) || draft.value.trim() !== '';
const listParts = (value: string) =>
  value
    .split(',')
    .map((part) => part.trim())
    .filter((part) => part !== '');

/** The builder's lines as a filter, or the first line's failure. The applied row search is kept. */
export function filterFromDrafts(
  drafts: readonly DraftCondition[],
  combinator: 'and' | 'or',
  columns: readonly SearchColumn[],
  rowSearch: string | null | undefined,
): { filter: ScreenFilter } | { error: string } {
  const kindOf = (name: string) => columns.find((c) => c.name === name)?.type_kind ?? null;
  for (const draft of drafts) {
    if (!draft.column || !hasInput(draft)) continue;
    const kind = kindOf(draft.column);
    if (!operatorsFor(kind).includes(draft.op)) {
      return { error: `${draft.column} cannot be filtered with "${OPERATOR_LABELS[draft.op]}".` };
    }
    if (kind === 'Number' && !isNullTest(draft.op)) {
      const values = isListOp(draft.op) ? listParts(draft.value) : [draft.value.trim()];
      if (values.some((v) => !isNumberText(v))) return { error: `${draft.column} requires a number.` };
    }
  }
  const rules: FilterRule[] = [];
  for (const draft of drafts) {
    if (!draft.column) continue;
    const kind = kindOf(draft.column);
    if (isNullTest(draft.op)) {
      rules.push({ column: draft.column, op: draft.op, value: null });
    } else if (draft.value.trim() === '') {
      continue;
    } else if (isListOp(draft.op)) {
      const parts = listParts(draft.value);
      if (parts.length === 0) continue;
      rules.push({
        column: draft.column,
        op: draft.op,
        value: null,
        values: parts.map((p) => typedValue(p, draft.op, kind)),
      });
    } else {
      const value = kind === 'Number' ? draft.value.trim() : draft.value;
      rules.push({ column: draft.column, op: draft.op, value: typedValue(value, draft.op, kind) });
    }
  }
  const search = rowSearch?.trim() ?? '';
  return { filter: { combinator, rules, row_search: search === '' ? null : search } };
}
