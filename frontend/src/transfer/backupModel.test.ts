import { describe, expect, it } from 'vitest';
import {
  backupPath,
  backupRequest,
  canRestore,
  defaultBackupName,
  newDatabaseName,
  sqlRestoreRequest,
} from './backupModel';

describe('backup', () => {
  const day = new Date('2026-03-09T23:30:00Z');
  it.each([
    ['Sales DB (EU)', 'sales-db-eu-2026-03-09'],
    ['  --Ünïcode  shop--', 'n-code-shop-2026-03-09'],
    ['()', 'backup-2026-03-09'],
    ['', 'backup-2026-03-09'],
  ])('proposes a file name for %j', (name, proposed) => {
    expect(defaultBackupName(name, day)).toBe(proposed);
  });

  it('writes a script or a file copy, the copy always with its rows', () => {
    expect(backupPath('/tmp/b/', ' shop ', 'logical_sql')).toBe('/tmp/b/shop.sql');
    expect(backupPath('/tmp/b', 'shop', 'sqlite_file')).toBe('/tmp/b/shop.db');
    expect(
      backupRequest({ connectionId: 'c', path: '/p.db', kind: 'sqlite_file', includeRows: false, overwrite: true }),
    ).toEqual({
      connection_id: 'c',
      path: '/p.db',
      mode: 'sqlite_file',
      include_data: true,
      include_schema: true,
      overwrite: true,
    });
    expect(
      backupRequest({ connectionId: 'c', path: '/p.sql', kind: 'logical_sql', includeRows: false, overwrite: false }),
    ).toMatchObject({
      include_data: false,
      overwrite: false,
    });
  });
});

describe('restore', () => {
  it('runs a script in one transaction except on MySQL, always stopping at the first error', () => {
    expect(sqlRestoreRequest('c', '/b.sql', 'mysql')).toEqual({
      connection_id: 'c',
      path: '/b.sql',
      stop_on_error: true,
      transaction: 'off',
    });
    expect(sqlRestoreRequest('c', '/b.sql', 'postgres').transaction).toBe('all');
    expect(sqlRestoreRequest('c', '/b.sql', 'sqlite').transaction).toBe('all');
  });

  it.each([
    ['/tmp/new/shop copy.sqlite3', 'shop copy'],
    ['/tmp/new/archive', 'archive'],
    ['  ', 'restored'],
  ])('names the new database after %j', (path, name) => {
    expect(newDatabaseName(path)).toBe(name);
  });

  const ready = {
    busy: false,
    replaceShown: false,
    backupPath: '/b/shop.db',
    destination: 'current' as const,
    acknowledged: true,
    newPath: '',
  };
  it.each([
    [{}, true],
    [{ acknowledged: false }, false],
    [{ busy: true }, false],
    [{ replaceShown: true }, false],
    [{ backupPath: '' }, false],
    [{ destination: 'new', newPath: '/n/new.db' }, true],
    [{ destination: 'new', newPath: ' ' }, false],
    [{ destination: 'new', backupPath: '/b/shop.sql', newPath: '/n/new.db' }, false],
    [{ backupPath: '/b/shop.sql' }, true],
  ] as const)('Restore with %j is allowed: %s', (patch, allowed) => {
    expect(canRestore({ ...ready, ...patch })).toBe(allowed);
  });
});
