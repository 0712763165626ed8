import { describe, expect, it } from 'vitest';
import { classifyLoss } from '../workspace/connectionLoss';
import { absorb, connectionMetaLine, cycleTarget, displayName, neighbourOf } from '../stores/connectionsStore';
import type { ConnectionInfo } from '../transport';

const info = (connection_id: string, profile_id?: string, extra: Partial<ConnectionInfo> = {}): ConnectionInfo => ({
  connection_id,
  profile_id: profile_id as string,
  engine: 'postgres',
  server_version: '15.8',
  in_transaction: false,
  ...extra,
});

const state = (records: ConnectionInfo[], labels: [string, string][] = [], selected: string | null = null) => ({
  open: new Map(records.map((r) => [r.connection_id, r] as const)),
  openLabels: new Map(labels),
  selectedConnectionId: selected,
});

describe('absorbing an opened connection', () => {
  it('puts a reopened profile in its old place and moves selection and label to the new id', () => {
    const before = state([info('a', 'p1'), info('b', 'p2'), info('c', 'p3')], [['b', 'typed name']], 'b');
    const r = absorb(before, info('b2', 'p2'));
    expect([...r.open.keys()]).toEqual(['a', 'b2', 'c']);
    expect(r.dropped).toEqual(['b']);
    expect(r.selectedConnectionId).toBe('b2');
    expect([...r.openLabels]).toEqual([['b2', 'typed name']]);
  });

  it('drops the replaced id and later duplicates of the profile, keeping the first place', () => {
    const before = state([info('x', 'p9'), info('old', 'p1'), info('dup', 'p1')]);
    const r = absorb(before, info('new', 'p1'), 'Label', 'old');
    expect([...r.open.keys()]).toEqual(['x', 'new']);
    expect(r.dropped).toEqual(['old', 'dup']);
    expect(r.openLabels.get('new')).toBe('Label');
  });

  it('replaces a record with the same id in place, and appends a new one', () => {
    const before = state([info('a', 'p1'), info('b', 'p2')]);
    expect(
      [...absorb(before, info('a', 'p1', { in_transaction: true })).open.values()].map((r) => r.in_transaction),
    ).toEqual([true, false]);
    const appended = absorb(before, info('c'));
    expect([...appended.open.keys()]).toEqual(['a', 'b', 'c']);
    expect(appended.dropped).toEqual([]);
  });
});

describe('moving between connections', () => {
  it.each<[string[], string | null, 1 | -1, string | null]>([
    [[], null, 1, null],
    [['a', 'b', 'c'], null, 1, 'a'],
    [['a', 'b', 'c'], 'gone', -1, 'c'],
    [['a', 'b', 'c'], 'c', 1, 'a'],
    [['a', 'b', 'c'], 'a', -1, 'c'],
    [['a'], 'a', 1, null],
  ])('cycling %j from %s by %d', (ids, selected, direction, target) => {
    expect(cycleTarget(ids, selected, direction)).toBe(target);
  });

  it('picks the next, else the previous neighbour', () => {
    expect(neighbourOf(['a', 'b', 'c'], 'b')).toBe('c');
    expect(neighbourOf(['a', 'b', 'c'], 'c')).toBe('b');
    expect(neighbourOf(['a'], 'a')).toBeNull();
  });
});

describe('naming a connection', () => {
  it('prefers the label, then the profile name, then the engine', () => {
    const s = {
      ...state([info('a', 'p1'), info('b', 'gone'), info('c', 'p1')], [['c', 'Scratch']]),
      profiles: [{ id: 'p1', name: 'Prod' }] as never[],
    };
    expect(displayName(s, 'a')).toBe('Prod');
    expect(displayName(s, 'b')).toBe('postgres');
    expect(displayName(s, 'c')).toBe('Scratch');
    expect(displayName(s, null)).toBe('Not connected');
  });

  it('writes the meta line with the tunnel in place of TLS', () => {
    const profile = { host: 'db.example' } as never;
    expect(connectionMetaLine(info('a', 'p', { tls: { state: 'encrypted_verified' } }), profile)).toBe(
      'db.example · postgres · TLS verified',
    );
    expect(
      connectionMetaLine(
        info('a', 'p', { flavor: 'mariadb', tunnel: { tunnel_id: 't', local_port: 40111 }, tls: { state: 'none' } }),
        profile,
      ),
    ).toBe('db.example · mariadb · ssh→:40111');
  });
});

describe('deciding a lost connection', () => {
  it.each([
    ['a syntax error', { code: 'Syntax', hint: null }, 'syntax error at or near "SELEC"', false, false],
    [
      'a syntax error on a tunnelled connection',
      { code: 'Syntax', hint: null },
      'relation "x" does not exist',
      false,
      false,
    ],
    [
      'the tunnel gone',
      { code: 'Connect', hint: 'ssh tunnel' },
      'SSH tunnel closed — connection dropped. Reconnect to continue.',
      true,
      true,
    ],
    [
      'a closed server connection',
      { code: 'Engine', hint: null },
      'server closed the connection unexpectedly',
      true,
      false,
    ],
    ['a MySQL loss', { code: 'Engine', hint: null }, 'MySQL server has gone away', true, false],
    ['a refused connection', { code: 'Connect', hint: 'db connect' }, 'Connection refused', true, false],
  ])('%s', (_name, error, text, lost, sshLike) => {
    expect(classifyLoss(error, text)).toEqual({ lost, sshLike });
  });
});
