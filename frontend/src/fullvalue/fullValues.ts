// Whole values behind the previews of a result: where one cell's full value comes from, fetching it
// (cancellable), keeping fetched values in one bounded cache for the whole page, and loading many at
// once for copies and literals.
import { api, errorText } from '../transport';
import type { CellValue } from '../transport';
import { isClipped, withCommas, type ShownValue } from '../values/cellText';

export type FullValueTarget =
  | { kind: 'query'; queryId: string; row: number; col: number }
  | {
      kind: 'table';
      connectionId: string;
      database: string | null;
      schema: string | null;
      table: string;
      pk: { column: string; value: ShownValue }[];
      column: string;
    };

export type FullValueOrigin =
  | { kind: 'table'; connectionId: string; database: string | null; schema: string | null; table: string }
  | { kind: 'query'; queryId: string | null };

export type FullValueSource = { target: FullValueTarget } | { unavailable: string };

export const UNAVAILABLE_HERE = 'Full value unavailable here';
export const UNAVAILABLE_RERUN = 'Full value unavailable (re-run the query)';
export const UNAVAILABLE_NO_KEY = 'Full value unavailable (no primary key)';

export class FullCellCancelled extends Error {
  constructor() {
    super('Cancelled');
    this.name = 'FullCellCancelled';
  }
}

/** Where the full value of one cell of a grid row comes from. */
export function fullValueSource(
  origin: FullValueOrigin | null | undefined,
  columns: { name: string }[],
  keyColumns: string[],
  row: { offset: number; values: (ShownValue | undefined)[] },
  col: number,
): FullValueSource {
  if (!origin || col < 0 || col >= columns.length) return { unavailable: UNAVAILABLE_HERE };
  if (origin.kind === 'query') {
    if (!origin.queryId || row.offset < 0) return { unavailable: UNAVAILABLE_RERUN };
    return { target: { kind: 'query', queryId: origin.queryId, row: row.offset, col } };
  }
  if (row.offset < 0 || keyColumns.length === 0) return { unavailable: UNAVAILABLE_NO_KEY };
  const pk: { column: string; value: ShownValue }[] = [];
  for (const key of keyColumns) {
    const at = columns.findIndex((c) => c.name === key);
    const value = at >= 0 ? row.values[at] : undefined;
    if (!value || isClipped(value)) return { unavailable: UNAVAILABLE_NO_KEY };
    pk.push({ column: key, value });
  }
  return {
    target: {
      kind: 'table',
      connectionId: origin.connectionId,
      database: origin.database,
      schema: origin.schema,
      table: origin.table,
      pk,
      column: columns[col].name,
    },
  };
}

function valueKey(value: ShownValue): string {
  if (value.type === 'Null') return '\u0000';
  if (value.type === 'Bytes') return `b${value.len}:${value.base64}`;
  if (value.type === 'Bool') return `Bool:${value.value}`;
  return `${value.type}:${value.value}`;
}

export function cacheKey(target: FullValueTarget): string {
  if (target.kind === 'query') return `q|${target.queryId}|${target.row}|${target.col}`;
  return [
    't',
    target.connectionId,
    target.database ?? '',
    target.schema ?? '',
    target.table,
    target.column,
    ...target.pk.map((k) => `${k.column}=${valueKey(k.value)}`),
  ].join('|');
}

export function valueWeight(value: CellValue): number {
  if (value.type === 'Null' || value.type === 'Bool') return 8;
  if (value.type === 'Bytes') return value.base64.length;
  return value.value.length;
}

/** Least recently used first out, bounded by the summed weight of its values. */
export class FullValueCache {
  private entries = new Map<string, CellValue>();
  private total = 0;

  constructor(readonly capacity: number) {}

  get(key: string): CellValue | undefined {
    const value = this.entries.get(key);
    if (value === undefined) return undefined;
    this.entries.delete(key);
    this.entries.set(key, value);
    return value;
  }

  set(key: string, value: CellValue): void {
    const weight = valueWeight(value);
    if (weight > this.capacity) return;
    this.delete(key);
    this.entries.set(key, value);
    this.total += weight;
    for (const [oldest, old] of this.entries) {
      if (this.total <= this.capacity) break;
      this.entries.delete(oldest);
      this.total -= valueWeight(old);
    }
  }

  delete(key: string): void {
    const old = this.entries.get(key);
    if (old === undefined) return;
    this.entries.delete(key);
    this.total -= valueWeight(old);
  }

  get weight(): number {
    return this.total;
  }

  clear(): void {
    this.entries.clear();
    this.total = 0;
  }
}

export const fullValueCache = new FullValueCache(64 * 1024 * 1024);

export function unclipped(value: ShownValue): CellValue {
  if (!('clip' in value)) return value;
  const copy = { ...value };
  delete copy.clip;
  return copy;
}

export async function fetchFullValue(target: FullValueTarget, signal?: AbortSignal, fresh = false): Promise<CellValue> {
  const key = cacheKey(target);
  if (!fresh) {
    const cached = fullValueCache.get(key);
    if (cached) return cached;
  }
  if (signal?.aborted) throw new FullCellCancelled();
  const clientQueryId = crypto.randomUUID();
  const call =
    target.kind === 'query'
      ? api.cellFetchByQuery({
          query_id: target.queryId,
          row: target.row,
          col: target.col,
          client_query_id: clientQueryId,
        })
      : api.cellFetch({
          connection_id: target.connectionId,
          database: target.database,
          schema: target.schema,
          table: target.table,
          pk: target.pk.map((k) => ({ column: k.column, value: unclipped(k.value) })),
          column: target.column,
          client_query_id: clientQueryId,
        });
  const answer = await new Promise<{ value: CellValue }>((resolve, reject) => {
    const onAbort = () => {
      api.queryCancel(clientQueryId).catch(() => undefined);
      reject(new FullCellCancelled());
    };
    signal?.addEventListener('abort', onAbort, { once: true });
    call.then(
      (a) => {
        signal?.removeEventListener('abort', onAbort);
        resolve(a);
      },
      (e) => {
        signal?.removeEventListener('abort', onAbort);
        reject(e);
      },
    );
  });
  const value = unclipped(answer.value);
  fullValueCache.set(key, value);
  return value;
}

const MAX_BULK = 500;

/** The rows with every clipped value replaced by its full value; untouched rows are shared. */
export async function loadFullValues(
  rows: (ShownValue | undefined)[][],
  sourceOf: (row: number, col: number) => FullValueSource,
  signal?: AbortSignal,
  concurrency = 4,
): Promise<(ShownValue | undefined)[][]> {
  const places: { row: number; col: number; key: string }[] = [];
  const targets = new Map<string, FullValueTarget>();
  rows.forEach((values, r) =>
    values.forEach((value, c) => {
      if (!isClipped(value)) return;
      const source = sourceOf(r, c);
      if ('unavailable' in source) {
        throw new Error(
          `Cannot use this value: ${source.unavailable.replace(/^Full value unavailable/, 'the full value is unavailable')}.`,
        );
      }
      const key = cacheKey(source.target);
      targets.set(key, source.target);
      places.push({ row: r, col: c, key });
    }),
  );
  if (places.length === 0) return rows;
  if (places.length > MAX_BULK) {
    throw new Error(
      `${withCommas(places.length)} large values are too many to load here. Export them from the database instead.`,
    );
  }
  const queue = [...targets.entries()];
  const loaded = new Map<string, CellValue>();
  let next = 0;
  const worker = async () => {
    while (next < queue.length) {
      if (signal?.aborted) throw new FullCellCancelled();
      const [key, target] = queue[next++];
      loaded.set(key, await fetchFullValue(target, signal));
    }
  };
  await Promise.all(Array.from({ length: Math.min(concurrency, queue.length) }, worker));
  const out = rows.slice();
  const copied = new Set<number>();
  for (const place of places) {
    if (!copied.has(place.row)) {
      out[place.row] = out[place.row].slice();
      copied.add(place.row);
    }
    out[place.row][place.col] = loaded.get(place.key);
  }
  return out;
}

export function fullValueErrorText(error: unknown): string {
  return errorText(error) || 'Could not load the value';
}
