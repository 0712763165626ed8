// The "New table" designer's rules: where the table goes, which names are allowed, when it may be created,
// and the CREATE TABLE it stands for.
import { qualifiedName, quoteIdentifier, type Dialect } from '../values/sqlText';

export interface NewTableColumn {
  name: string;
  type_name: string;
  primary_key: boolean;
  not_null: boolean;
}

export const DEFAULT_TYPES: Record<Dialect, { id: string; text: string }> = {
  postgres: { id: 'int8', text: 'text' },
  mysql: { id: 'bigint', text: 'varchar(255)' },
  sqlite: { id: 'INTEGER', text: 'TEXT' },
};

export function initialColumns(dialect: Dialect): NewTableColumn[] {
  const types = DEFAULT_TYPES[dialect];
  return [
    { name: 'id', type_name: types.id, primary_key: true, not_null: true },
    { name: 'name', type_name: types.text, primary_key: false, not_null: false },
  ];
}

export const isValidName = (name: string) => /^[A-Za-z_][A-Za-z0-9_]*$/.test(name);

export interface NewTableTarget {
  /** The schema (MySQL: the database) the request names, or null. */
  target: string | null;
  /** Why the dialog cannot create here, when it cannot. */
  blocked: string | null;
}

export function newTableTarget(
  dialect: Dialect,
  context: { database: string | null; schema: string | null },
  connectionDatabase: string | null,
): NewTableTarget {
  const trimmed = (text: string | null | undefined) => (text ?? '').trim() || null;
  if (dialect === 'mysql') return { target: trimmed(context.database) ?? trimmed(connectionDatabase), blocked: null };
  if (dialect === 'postgres') {
    const db = trimmed(context.database);
    const conn = trimmed(connectionDatabase);
    const blocked =
      db && conn && db !== conn ? `Open a connection directly to ${db} before creating a table there.` : null;
    return { target: trimmed(context.schema), blocked };
  }
  return { target: null, blocked: null };
}

export function shownTarget(dialect: Dialect, target: string | null): string | null {
  if (dialect === 'postgres') return target ?? 'public';
  if (dialect === 'mysql') return target;
  return null;
}

export function createTableSql(
  dialect: Dialect,
  shown: string | null,
  table: string,
  columns: NewTableColumn[],
): string {
  const name = qualifiedName(dialect, shown, table.trim() || 'new_table');
  const fallbackType = dialect === 'sqlite' ? 'TEXT' : 'text';
  const lines = columns.map(
    (c) =>
      `  ${quoteIdentifier(dialect, c.name.trim() || 'column')} ${c.type_name.trim() || fallbackType}` +
      (c.not_null ? ' NOT NULL' : ''),
  );
  const keys = columns.filter((c) => c.primary_key).map((c) => quoteIdentifier(dialect, c.name.trim() || 'column'));
  if (keys.length > 0) lines.push(`  PRIMARY KEY (${keys.join(', ')})`);
  return `CREATE TABLE ${name} (\n${lines.join(',\n')}\n);`;
}

export function canCreateTable(table: string, columns: NewTableColumn[]): boolean {
  if (!isValidName(table.trim()) || columns.length === 0) return false;
  const names = columns.map((c) => c.name.trim());
  if (!names.every(isValidName)) return false;
  if (!columns.every((c) => c.type_name.trim() !== '')) return false;
  return new Set(names).size === names.length;
}
