// The full-value cache, where a cell's full value comes from, and fetching and bulk loading through the
// bridge, with the commands recorded as they are sent.
import { beforeEach, describe, expect, it } from 'vitest';
import type { CellValue } from '../transport';
import type { ShownValue } from '../values/cellText';
import {
  cacheKey,
  fetchFullValue,
  FullCellCancelled,
  FullValueCache,
  fullValueCache,
  fullValueSource,
  loadFullValues,
  UNAVAILABLE_HERE,
  UNAVAILABLE_NO_KEY,
  UNAVAILABLE_RERUN,
} from './fullValues';

const text = (value: string): CellValue => ({ type: 'Text', value });
const clipped = (value: string, len = 100_000): ShownValue => ({ type: 'Text', value, clip: { len } });

describe('FullValueCache', () => {
  it('drops the least recently used entries past its capacity, reading refreshes an entry', () => {
    const cache = new FullValueCache(10);
    cache.set('a', text('aaaa'));
    cache.set('b', text('bbbb'));
    cache.get('a');
    cache.set('c', text('cccc'));
    expect([cache.get('a'), cache.get('b'), cache.get('c')]).toEqual([text('aaaa'), undefined, text('cccc')]);
    expect(cache.weight).toBe(8);
  });

  it('replaces an entry of the same key and never stores a value heavier than the capacity', () => {
    const cache = new FullValueCache(16);
    cache.set('a', text('x'.repeat(10)));
    cache.set('a', text('y'.repeat(4)));
    cache.set('n', { type: 'Null' });
    expect(cache.weight).toBe(12);
    cache.set('big', { type: 'Bytes', base64: 'A'.repeat(17), len: 12 });
    expect(cache.get('big')).toBeUndefined();
    expect(cache.weight).toBe(12);
  });
});

describe('fullValueSource', () => {
  const columns = [{ name: 'id' }, { name: 'body' }];
  const table = { kind: 'table' as const, connectionId: 'c', database: null, schema: 'public', table: 't' };
  it.each([
    ['no origin', null, ['id'], 0, [text('1')], 1, UNAVAILABLE_HERE],
    ['no such column', table, ['id'], 0, [text('1')], 5, UNAVAILABLE_HERE],
    ['a query of unknown id', { kind: 'query' as const, queryId: null }, [], 0, [], 1, UNAVAILABLE_RERUN],
    ['a new row of a query', { kind: 'query' as const, queryId: 'q' }, [], -1, [], 1, UNAVAILABLE_RERUN],
    ['a new row of a table', table, ['id'], -1, [text('1')], 1, UNAVAILABLE_NO_KEY],
    ['a table without key', table, [], 0, [text('1')], 1, UNAVAILABLE_NO_KEY],
    ['a clipped key', table, ['id'], 0, [clipped('1')], 1, UNAVAILABLE_NO_KEY],
    ['a key outside the result', table, ['uid'], 0, [text('1')], 1, UNAVAILABLE_NO_KEY],
  ])('reports %s as unavailable', (_, origin, keys, offset, values, col, reason) => {
    expect(fullValueSource(origin, columns, keys, { offset, values }, col)).toEqual({ unavailable: reason });
  });

  it('keys a table cell by its table, column and key values', () => {
    const source = fullValueSource(table, columns, ['id'], { offset: 3, values: [text('7')] }, 1);
    expect('target' in source && cacheKey(source.target)).toBe('t|c||public|t|body|id=Text:7');
    expect(cacheKey({ kind: 'query', queryId: 'q', row: 2, col: 1 })).toBe('q|q|2|1');
  });
});

interface Sent {
  command: string;
  args: Record<string, unknown>;
}

function shell(answer: (command: string, args: Record<string, unknown>) => Promise<unknown>): Sent[] {
  const sent: Sent[] = [];
  window.__VENNART__ = {
    invoke: (command, args) => {
      sent.push({ command, args: args ?? {} });
      return answer(command, args ?? {});
    },
  };
  return sent;
}

beforeEach(() => fullValueCache.clear());

describe('fetching', () => {
  it('serves a second fetch from the cache and strips the preview mark', async () => {
    const sent = shell(async () => ({ value: { ...text('whole'), clip: { len: 5 } } }));
    const target = { kind: 'query' as const, queryId: 'q', row: 0, col: 1 };
    expect(await fetchFullValue(target)).toEqual(text('whole'));
    expect(await fetchFullValue(target)).toEqual(text('whole'));
    expect(sent).toHaveLength(1);
    expect(sent[0].args.request).toMatchObject({ query_id: 'q', row: 0, col: 1 });
    await fetchFullValue(target, undefined, true);
    expect(sent).toHaveLength(2);
  });

  it('cancels with one query_cancel for the fetch and ignores the late answer', async () => {
    let answer: (value: unknown) => void = () => undefined;
    const sent = shell((command) =>
      command === 'query_cancel' ? Promise.resolve(null) : new Promise((resolve) => (answer = resolve)),
    );
    const abort = new AbortController();
    const target = {
      kind: 'table' as const,
      connectionId: 'c',
      database: null,
      schema: null,
      table: 't',
      pk: [{ column: 'id', value: { ...text('1'), clip: { len: 1 } } as ShownValue }],
      column: 'b',
    };
    const fetching = fetchFullValue(target, abort.signal);
    abort.abort();
    await expect(fetching).rejects.toBeInstanceOf(FullCellCancelled);
    answer({ value: text('late') });
    const fetch = sent[0].args.request as Record<string, unknown>;
    expect(fetch.pk).toEqual([{ column: 'id', value: text('1') }]);
    expect(sent.filter((s) => s.command === 'query_cancel')).toEqual([
      { command: 'query_cancel', args: { queryId: fetch.client_query_id } },
    ]);
    expect(fullValueCache.weight).toBe(0);
  });

  it('does not cache a value larger than 64 MiB', async () => {
    const huge = 'x'.repeat(64 * 1024 * 1024 + 1);
    const sent = shell(async () => ({ value: text(huge) }));
    const target = { kind: 'query' as const, queryId: 'q', row: 0, col: 0 };
    await fetchFullValue(target);
    await fetchFullValue(target);
    expect(sent).toHaveLength(2);
  });
});

describe('loadFullValues', () => {
  const source = (r: number, c: number) => ({ target: { kind: 'query' as const, queryId: 'q', row: r % 2, col: c } });

  it('fetches each distinct cell once, at most four at a time, and shares untouched rows', async () => {
    let running = 0;
    let most = 0;
    const sent = shell(async (_, args) => {
      running += 1;
      most = Math.max(most, running);
      await new Promise((r) => setTimeout(r, 5));
      running -= 1;
      const req = args.request as { row: number; col: number };
      return { value: text(`full ${req.row}:${req.col}`) };
    });
    const plain = [text('a'), text('b'), text('c'), text('d'), text('e'), text('f')];
    const rows = [
      plain.map((v, c) => (c > 0 ? clipped('p') : v)),
      plain.map((v, c) => (c > 0 ? clipped('p') : v)),
      plain,
      plain.map((v, c) => (c > 0 ? clipped('p') : v)),
    ];
    const out = await loadFullValues(rows, source);
    expect(sent).toHaveLength(10);
    expect(most).toBeLessThanOrEqual(4);
    expect(out[2]).toBe(rows[2]);
    expect(out[3][5]).toEqual(text('full 1:5'));
    expect(out[0][0]).toBe(rows[0][0]);
  });

  it.each([
    [
      'an unavailable source',
      [[clipped('p')]],
      () => ({ unavailable: UNAVAILABLE_NO_KEY }),
      'Cannot use this value: the full value is unavailable (no primary key).',
    ],
    [
      'too many values',
      Array.from({ length: 501 }, () => [clipped('p')]),
      source,
      '501 large values are too many to load here. Export them from the database instead.',
    ],
  ])('refuses %s before fetching', async (_, rows, sourceOf, message) => {
    const sent = shell(async () => ({ value: text('x') }));
    await expect(loadFullValues(rows, sourceOf)).rejects.toThrow(message);
    expect(sent).toEqual([]);
  });
});
