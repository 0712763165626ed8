// The backup and restore dialogs' decisions, kept apart from their screens.
import { baseName, isSqliteFile, joinPath } from '../kit';

export type BackupKind = 'logical_sql' | 'sqlite_file';
export type RestoreDestination = 'current' | 'new';

export function backupExtension(kind: BackupKind): string {
  return kind === 'sqlite_file' ? 'db' : 'sql';
}

/** The connection's name as a file name, then today's date (UTC). */
export function defaultBackupName(connectionName: string, now: Date = new Date()): string {
  const stem = connectionName
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '');
  return `${stem || 'backup'}-${now.toISOString().slice(0, 10)}`;
}

export function backupPath(folder: string, fileName: string, kind: BackupKind): string {
  return joinPath(folder, `${fileName.trim()}.${backupExtension(kind)}`);
}

export function backupRequest(args: {
  connectionId: string;
  path: string;
  kind: BackupKind;
  includeRows: boolean;
  overwrite: boolean;
}): Record<string, unknown> {
  return {
    connection_id: args.connectionId,
    path: args.path,
    mode: args.kind,
    include_data: args.kind === 'sqlite_file' ? true : args.includeRows,
    include_schema: true,
    overwrite: args.overwrite,
  };
}

/** The name the new database gets: the new file's name without its last extension. */
export function newDatabaseName(newPath: string): string {
  const trimmed = newPath.trim();
  if (trimmed === '') return 'restored';
  const name = baseName(trimmed).replace(/\.[^.]*$/, '');
  return name === '' ? 'restored' : name;
}

export function sqlRestoreRequest(connectionId: string, path: string, engine: string | null): Record<string, unknown> {
  return { connection_id: connectionId, path, stop_on_error: true, transaction: engine === 'mysql' ? 'off' : 'all' };
}

export function canRestore(args: {
  busy: boolean;
  replaceShown: boolean;
  backupPath: string;
  destination: RestoreDestination;
  acknowledged: boolean;
  newPath: string;
}): boolean {
  if (args.busy || args.replaceShown || args.backupPath === '') return false;
  if (args.destination === 'current') return args.acknowledged;
  return isSqliteFile(args.backupPath) && args.newPath.trim() !== '';
}
