// The transaction dialog's age line and the log kept beside the back end's flag.
import { describe, expect, it } from 'vitest';
import type { ConnectionInfo } from '../transport';
import { onlyReads, transactionAge, transactionStore } from '../workspace/transactionStore';

describe('transactionAge', () => {
  const minute = 60_000;
  it.each([
    [59_999, 'started just now'],
    [minute, 'started 1 minute ago'],
    [2 * minute, 'started 2 minutes ago'],
    [59 * minute + 59_000, 'started 59 minutes ago'],
    [60 * minute, 'started 1 hour ago'],
    [119 * minute, 'started 1 hour ago'],
    [120 * minute, 'started 2 hours ago'],
    [185 * minute, 'started 3 hours ago'],
  ])('%i ms → %s', (elapsed, text) => {
    expect(transactionAge(1_000_000, 1_000_000 + elapsed)).toBe(text);
  });
});

describe('transaction log', () => {
  it('drops the log and start of a connection no longer in a transaction', () => {
    const store = transactionStore.getState();
    store.reset('a', 5);
    store.reset('b', 6);
    store.append('a', 'UPDATE 1');
    store.append('b', 'UPDATE 2');
    const info = (id: string, in_transaction: boolean) =>
      [id, { connection_id: id, in_transaction } as ConnectionInfo] as const;
    transactionStore.getState().prune(new Map([info('a', true), info('b', false)]));
    expect(transactionStore.getState().logs).toEqual({ a: ['UPDATE 1'] });
    expect(transactionStore.getState().startedAt).toEqual({ a: 5 });
  });
});

describe('what the transaction log counts as applied', () => {
  it.each([
    ['SELECT * FROM orders', true, true],
    ['  -- look first\n/* then */ (select 1)', true, true],
    ['WITH t AS (SELECT 1) SELECT * FROM t', true, true],
    ['show tables', true, true],
    ['UPDATE orders SET total = 1 WHERE id = 2', false, false],
    ['DELETE FROM orders WHERE id = 2 RETURNING id', true, false],
    ['WITH gone AS (DELETE FROM orders RETURNING id) SELECT count(*) FROM gone', true, false],
    ['SELECT 1', false, false],
  ])('%s (columns: %s) only reads: %s', (sql, columns, reads) => {
    expect(onlyReads(sql, columns)).toBe(reads);
  });
});
