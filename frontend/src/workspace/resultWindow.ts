// The bounded window of fetched result pages, what is known of a row count, page arithmetic and the
// wire form of a filter.
import type { CellValue, ResultPage } from '../transport';
import { markClippedCells, withCommas } from '../values/cellText';

export const WINDOW_ROW_LIMIT = 50_000;
export const WINDOW_WEIGHT_LIMIT = 64 * 1024 * 1024;

export type FilterOp =
  'eq' | 'ne' | 'lt' | 'lte' | 'gt' | 'gte' | 'is_null' | 'not_null' | 'in' | 'not_in' | 'like' | 'ilike' | 'contains';

export interface ScreenRule {
  column: string;
  op: FilterOp;
  value?: unknown;
  values?: unknown[];
}

export interface ScreenFilter {
  combinator?: 'and' | 'or';
  rules: ScreenRule[];
  row_search: string | null;
}

export interface FilterRule {
  column: string;
  op: FilterOp;
  value: CellValue | null;
  values?: CellValue[];
}

export interface FilterSpec {
  combinator: 'and' | 'or';
  rules: FilterRule[];
  row_search: string | null;
}

export type RowCount = { kind: 'exact' | 'at_least' | 'estimate'; n: number } | { kind: 'unknown' };

export interface ResultWindow {
  pages: ResultPage[];
  evicted: number;
}

export const emptyFilter = (): ScreenFilter => ({ combinator: 'and', rules: [], row_search: null });

export function hasActiveFilter(filter: ScreenFilter | null | undefined): boolean {
  if (!filter) return false;
  return (filter.rules?.length ?? 0) > 0 || Boolean(filter.row_search && filter.row_search.trim() !== '');
}

export function toCellValue(value: unknown, hint?: string): CellValue {
  if (value === null || value === undefined) return { type: 'Null' };
  if (typeof value === 'object' && 'type' in (value as object)) {
    const v = value as { type: string; value?: unknown; base64?: unknown; len?: unknown };
    switch (v.type) {
      case 'Null':
        return { type: 'Null' };
      case 'Bool':
        return { type: 'Bool', value: Boolean(v.value) };
      case 'Bytes':
        return { type: 'Bytes', base64: v.base64 == null ? '' : String(v.base64), len: Number(v.len ?? 0) || 0 };
      case 'Number':
      case 'Text':
      case 'Time':
      case 'Json':
        return { type: v.type, value: v.value == null ? '' : String(v.value) };
    }
  }
  const text = String(value);
  const h = (hint ?? '').toLowerCase();
  if (h === 'number') return { type: 'Number', value: text };
  if (h === 'bool') return { type: 'Bool', value: /^(1|true|t|yes|on)$/i.test(text.trim()) };
  return { type: 'Text', value: text };
}

export function toFilterRule(rule: ScreenRule): FilterRule {
  const base = { column: String(rule.column), op: rule.op };
  if (rule.op === 'is_null' || rule.op === 'not_null') return { ...base, value: null };
  if (rule.op === 'in' || rule.op === 'not_in') {
    let values: unknown[] = [];
    if (rule.values && rule.values.length > 0) values = rule.values;
    else if (rule.value !== undefined && rule.value !== null && rule.value !== '' && rule.value !== 0)
      values = [rule.value];
    return { ...base, value: null, values: values.map((v) => toCellValue(v)) };
  }
  return { ...base, value: rule.value === undefined || rule.value === null ? null : toCellValue(rule.value) };
}

export function toFilterSpec(filter: ScreenFilter | null | undefined): FilterSpec | null {
  if (!filter || !hasActiveFilter(filter)) return null;
  const search = filter.row_search?.trim() ?? '';
  return {
    combinator: filter.combinator ?? 'and',
    rules: (filter.rules ?? []).map(toFilterRule),
    row_search: search === '' ? null : search,
  };
}

export function placePage(page: ResultPage, rowOffset: number, pageSize: number, hasMore?: boolean): ResultPage {
  const exhausted = typeof hasMore === 'boolean' ? !hasMore : page.rows.length < pageSize;
  return markClippedCells({ ...page, row_offset: rowOffset, truncated: false, exhausted });
}

export function loadedEnd(pages: ResultPage[]): number {
  const last = pages[pages.length - 1];
  return last ? last.row_offset + last.rows.length : 0;
}

const pageWeights = new WeakMap<ResultPage, number>();

export function pageWeight(page: ResultPage): number {
  const known = pageWeights.get(page);
  if (known !== undefined) return known;
  let weight = 0;
  for (const row of page.rows) {
    for (const cell of row) {
      if (cell.type === 'Null' || cell.type === 'Bool') weight += 4;
      else if (cell.type === 'Bytes') weight += cell.base64.length;
      else weight += (cell.value ?? '').length;
    }
  }
  pageWeights.set(page, weight);
  return weight;
}

export function appendToWindow(
  window: ResultWindow,
  page: ResultPage,
  rowLimit = WINDOW_ROW_LIMIT,
  weightLimit = WINDOW_WEIGHT_LIMIT,
): ResultWindow {
  if (window.pages.some((p) => p.row_offset === page.row_offset && p.rows.length > 0)) return window;
  const pages = [...window.pages, page];
  let evicted = window.evicted;
  let rows = pages.reduce((n, p) => n + p.rows.length, 0);
  let weight = pages.reduce((n, p) => n + pageWeight(p), 0);
  while ((rows > rowLimit || weight > weightLimit) && pages.length > 1) {
    const first = pages.shift()!;
    rows -= first.rows.length;
    weight -= pageWeight(first);
    evicted += first.rows.length;
  }
  return { pages, evicted };
}

export function knownRowCount(previous: RowCount | null | undefined, end: number, exhausted: boolean): RowCount {
  if (exhausted) return { kind: 'exact', n: end };
  if (previous && previous.kind !== 'unknown') {
    if (previous.n > end) return previous;
    return { kind: 'at_least', n: end + 1 };
  }
  return end > 0 ? { kind: 'at_least', n: end + 1 } : { kind: 'unknown' };
}

export function pageCount(count: RowCount | null | undefined, pageSize: number): number | null {
  if (!count || count.kind !== 'exact' || !(pageSize > 0)) return null;
  return Math.max(1, Math.ceil(count.n / pageSize));
}

export function clampPageIndex(index: number, pageSize: number, count: RowCount | null | undefined): number {
  let i = Number.isFinite(index) ? Math.max(0, Math.floor(index)) : 0;
  const pages = pageCount(count, pageSize);
  if (pages !== null) i = Math.min(i, pages - 1);
  return i;
}

export function pageIndexOf(rowOffset: number, pageSize: number): number {
  if (!(pageSize > 0)) return 0;
  return Math.max(0, Math.floor(rowOffset / pageSize));
}

export function lastPageIndex(total: number, pageSize: number): number | null {
  if (!Number.isFinite(total) || total < 0 || !(pageSize > 0)) return null;
  return Math.max(0, Math.ceil(total / pageSize) - 1);
}

export function clampResultPageIndex(index: number, pageSize: number, total: number): number {
  const i = Number.isFinite(index) ? Math.max(0, Math.floor(index)) : 0;
  const last = lastPageIndex(total, pageSize);
  return last === null ? i : Math.min(i, last);
}

export function rowCountLabel(count: RowCount | null | undefined): string {
  if (!count || count.kind === 'unknown') return '?';
  if (count.kind === 'exact') return withCommas(count.n);
  if (count.kind === 'at_least') return `${withCommas(count.n)}+`;
  return `~${withCommas(count.n)}`;
}

export interface TableTarget {
  connection_id: string;
  database: string | null;
  schema: string | null;
  table: string;
}

export function countRequest(target: TableTarget, filter: ScreenFilter | null, clientQueryId: string) {
  return {
    connection_id: target.connection_id,
    database: target.database ?? null,
    schema: target.schema ?? null,
    table: target.table,
    filter: toFilterSpec(filter),
    client_query_id: clientQueryId,
  };
}
