import { describe, expect, it } from 'vitest';
import { closeQuestion } from './closeQuestion';
import type { ConnectionInfo, ConnectionSummary } from '../transport';
import type { WaxEntry } from '../workspace/waxStore';

const record = (connection_id: string, profile_id: string | undefined, in_transaction = false): ConnectionInfo => ({
  connection_id,
  profile_id: profile_id as string,
  engine: 'sqlite',
  server_version: '3',
  in_transaction,
});
const profile = (id: string, name: string) => ({ id, name }) as ConnectionSummary;
const edit = (row_offset: number, cells: number): WaxEntry =>
  ({
    kind: 'modified',
    row_offset,
    cells: Array.from({ length: cells }, (_, i) => ({ name: `c${i}` })),
  }) as unknown as WaxEntry;

const connections = (records: ConnectionInfo[], labels: [string, string][] = []) => ({
  open: new Map(records.map((r) => [r.connection_id, r] as const)),
  openLabels: new Map(labels),
  profiles: [profile('p1', 'Shop')],
});

describe('the question before the window closes', () => {
  it('asks nothing when every edit is saved and every connection has its profile', () => {
    expect(closeQuestion(connections([record('a', 'p1')]), { byTab: {} })).toBeNull();
  });

  it('names pending edits over all tabs, open transactions and connections made without saving', () => {
    const byTab = { t1: new Map([[0, edit(0, 2)]]), t2: new Map([[3, edit(3, 1)]]) };
    const text = closeQuestion(connections([record('a', 'p1', true), record('b', 'gone')], [['b', 'Scratch']]), {
      byTab,
    });
    expect(text).toBe(
      '3 pending edits are not saved. Shop has an open transaction; its changes are rolled back. ' +
        'Scratch was connected without saving it; it and its query text are gone after a restart. Close anyway?',
    );
    expect(closeQuestion(connections([record('a', 'p1')]), { byTab: { t: new Map([[0, edit(0, 1)]]) } })).toBe(
      '1 pending edit is not saved. Close anyway?',
    );
  });
});
