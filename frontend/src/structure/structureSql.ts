// The SQL each structure dialog shows under "This will run", per dialect, with the change set of an edited
// column and the generated names of indexes and links. The back end builds the statement it runs from the
// request; each preview is that statement followed by ";", held to it by the shared structure SQL cases.
import { quoteIdentifier, type Dialect } from '../values/sqlText';

export interface DetailColumn {
  name: string;
  type_name?: string | null;
  type_kind?: string | null;
  nullable: boolean;
  primary_key: boolean;
  default_value?: string | null;
}

export interface DetailIndex {
  name: string;
  unique: boolean;
  columns: string[];
}

export interface DetailForeignKey {
  name: string;
  columns: string[];
  ref_schema?: string | null;
  ref_table: string;
  ref_columns: string[];
}

export interface TableDetails {
  table: { name: string; schema?: string | null; database?: string | null; kind: string };
  columns: DetailColumn[];
  indexes: DetailIndex[];
  foreign_keys: DetailForeignKey[];
}

export interface EditedColumn {
  primary_key: boolean;
  name: string;
  type_name: string;
  nullable: boolean;
  default_value: string;
}

export interface ColumnChanges {
  type_name?: string;
  nullable?: boolean;
  default_value?: string;
  primary_key?: boolean;
}

export const TYPE_SUGGESTIONS: Record<Dialect, string[]> = {
  postgres: ['int8', 'int4', 'text', 'varchar(255)', 'numeric', 'boolean', 'timestamp', 'date', 'uuid', 'jsonb'],
  mysql: [
    'bigint',
    'int',
    'text',
    'varchar(255)',
    'decimal(10,2)',
    'tinyint(1)',
    'datetime',
    'date',
    'char(36)',
    'json',
  ],
  sqlite: ['INTEGER', 'TEXT', 'REAL', 'NUMERIC', 'BLOB'],
};

export const ON_DELETE_ACTIONS = [
  { value: 'NO ACTION', label: 'Refuse the delete' },
  { value: 'CASCADE', label: 'Delete this row too' },
  { value: 'SET NULL', label: 'Empty this column' },
  { value: 'RESTRICT', label: 'Refuse, strictly' },
] as const;

export function fnv1a(bytes: Uint8Array): string {
  let hash = 0x811c9dc5;
  for (const byte of bytes) {
    hash ^= byte;
    hash = Math.imul(hash, 0x01000193) >>> 0;
  }
  return hash.toString(16).padStart(8, '0');
}

const encoder = new TextEncoder();

/**
 * A generated name the database accepts: PostgreSQL keeps 63 bytes, MySQL 64 characters. A longer name
 * keeps the longest whole-character prefix that leaves room for "_" and the hash of the whole name.
 */
export function limitGeneratedName(dialect: Dialect, name: string): string {
  if (dialect === 'sqlite') return name;
  const size = (text: string) => (dialect === 'postgres' ? encoder.encode(text).length : [...text].length);
  const limit = dialect === 'postgres' ? 63 : 64;
  if (size(name) <= limit) return name;
  let prefix = '';
  for (const char of name) {
    if (size(prefix + char) > limit - 9) break;
    prefix += char;
  }
  return `${prefix}_${fnv1a(encoder.encode(name))}`;
}

export function defaultIndexName(dialect: Dialect, table: string, columns: string[]): string {
  return limitGeneratedName(dialect, `${table}_${columns.length > 0 ? columns.join('_') : 'col'}_idx`);
}

export function defaultLinkName(dialect: Dialect, table: string, column: string | null): string {
  return limitGeneratedName(dialect, `${table}_${column || 'column'}_fkey`);
}

/** Edited state of a column, made when it is first changed. */
export function editedColumn(column: DetailColumn): EditedColumn {
  return {
    primary_key: column.primary_key,
    name: column.name,
    type_name: column.type_name || column.type_kind || '',
    nullable: column.nullable,
    default_value: column.default_value ?? '',
  };
}

export function columnChanges(old: DetailColumn, edited: EditedColumn): ColumnChanges {
  const changes: ColumnChanges = {};
  if (edited.type_name.trim() !== (old.type_name ?? '')) changes.type_name = edited.type_name.trim();
  if (edited.nullable !== old.nullable) changes.nullable = edited.nullable;
  if (edited.default_value.trim() !== (old.default_value ?? '').trim())
    changes.default_value = edited.default_value.trim();
  if (edited.primary_key !== old.primary_key) changes.primary_key = edited.primary_key;
  return changes;
}

export const hasChanges = (changes: ColumnChanges) => Object.keys(changes).length > 0;

/**
 * A structure request's table as the back end's statement names it: PostgreSQL in "public" unless a schema
 * is given, MySQL in the given database, SQLite never qualified.
 */
export function structureTable(dialect: Dialect, schema: string | null | undefined, table: string): string {
  const q = (name: string) => quoteIdentifier(dialect, name);
  if (dialect === 'postgres') return `${q(schema ?? 'public')}.${q(table)}`;
  if (dialect === 'mysql' && schema) return `${q(schema)}.${q(table)}`;
  return q(table);
}

export function addColumnSql(
  dialect: Dialect,
  t: string,
  column: { name: string; type_name: string; not_null: boolean; default_value: string },
): string {
  const name = quoteIdentifier(dialect, column.name.trim() || 'column');
  const type = column.type_name.trim() || 'text';
  const defaultValue = column.default_value.trim();
  const notNull = column.not_null ? ' NOT NULL' : '';
  const defaultClause = defaultValue ? ` DEFAULT ${defaultValue}` : '';
  // MySQL takes NOT NULL before the default, the others after it.
  const suffix = dialect === 'mysql' ? notNull + defaultClause : defaultClause + notNull;
  return `ALTER TABLE ${t} ADD COLUMN ${name} ${type}${suffix};`;
}

/** No CASCADE: the server refuses the drop while other objects depend on the column, and names them. */
export function dropColumnSql(dialect: Dialect, t: string, column: string): string {
  return `ALTER TABLE ${t} DROP COLUMN ${quoteIdentifier(dialect, column.trim())};`;
}

/** The name of the constraint that makes this column the key, for dropping it. */
export function primaryKeyName(details: Pick<TableDetails, 'indexes' | 'table'>, column: string): string {
  const index = details.indexes.find(
    (i) =>
      i.unique &&
      i.columns.length === 1 &&
      i.columns[0] === column &&
      (i.name.toLowerCase().endsWith('pkey') || i.name.toLowerCase() === 'primary'),
  );
  return index?.name ?? `${details.table.name}_pkey`;
}

export function alterColumnSql(
  dialect: Dialect,
  t: string,
  details: Pick<TableDetails, 'indexes' | 'table'>,
  old: DetailColumn,
  changes: ColumnChanges,
): string[] {
  const c = quoteIdentifier(dialect, old.name);
  const oldDefault = (old.default_value ?? '').trim();
  if (dialect === 'postgres') {
    const alter = (clause: string) => `ALTER TABLE ${t} ALTER COLUMN ${c} ${clause};`;
    const lines: string[] = [];
    if (changes.type_name !== undefined) {
      if (oldDefault) lines.push(alter('DROP DEFAULT'));
      lines.push(alter(`TYPE ${changes.type_name} USING ${c}::${changes.type_name}`));
      if (oldDefault && changes.default_value === undefined) lines.push(alter(`SET DEFAULT ${oldDefault}`));
    }
    if (changes.nullable !== undefined) lines.push(alter(changes.nullable ? 'DROP NOT NULL' : 'SET NOT NULL'));
    if (changes.default_value !== undefined) {
      lines.push(alter(changes.default_value === '' ? 'DROP DEFAULT' : `SET DEFAULT ${changes.default_value}`));
    }
    if (changes.primary_key === true) lines.push(`ALTER TABLE ${t} ADD PRIMARY KEY (${c});`);
    if (changes.primary_key === false) {
      lines.push(`ALTER TABLE ${t} DROP CONSTRAINT ${quoteIdentifier(dialect, primaryKeyName(details, old.name))};`);
    }
    return lines;
  }
  if (dialect === 'mysql') {
    const clauses: string[] = [];
    if (changes.type_name !== undefined || changes.nullable !== undefined || changes.default_value !== undefined) {
      const type = changes.type_name ?? (old.type_name || old.type_kind || '');
      const nullable = changes.primary_key === true ? false : (changes.nullable ?? old.nullable ?? true);
      const defaultValue = changes.default_value !== undefined ? changes.default_value : oldDefault;
      clauses.push(
        `MODIFY COLUMN ${c} ${type} ${nullable ? 'NULL' : 'NOT NULL'}` +
          (defaultValue ? ` DEFAULT ${defaultValue}` : ''),
      );
    }
    if (changes.primary_key === true) clauses.push(`ADD PRIMARY KEY (${c})`);
    if (changes.primary_key === false) clauses.push('DROP PRIMARY KEY');
    return clauses.length > 0 ? [`ALTER TABLE ${t}\n  ${clauses.join(',\n  ')};`] : [];
  }
  return [];
}

export function columnChangeNote(dialect: Dialect, changes: ColumnChanges): string | null {
  if (!hasChanges(changes)) return null;
  if (dialect === 'mysql') {
    if (changes.type_name !== undefined || changes.nullable !== undefined || changes.default_value !== undefined) {
      return 'MySQL rewrites the whole column definition. AUTO_INCREMENT, comment, character set and ON UPDATE are read from the column and kept as they are.';
    }
    if (changes.primary_key === true) {
      return 'MySQL makes a primary key column NOT NULL by itself. Saving fails if any row is empty in this column.';
    }
    if (changes.primary_key === false) {
      return 'If this column is AUTO_INCREMENT, MySQL needs it to stay a key, so the save is refused until another index starts with it.';
    }
  }
  if (dialect === 'postgres') return 'Runs as one transaction: if any step fails, nothing changes.';
  return null;
}

export function createIndexSql(dialect: Dialect, t: string, name: string, columns: string[], unique: boolean): string {
  const shownName = quoteIdentifier(dialect, name.trim() || 'index');
  const list = columns.length > 0 ? columns.map((c) => quoteIdentifier(dialect, c.trim())).join(', ') : '…';
  return `CREATE ${unique ? 'UNIQUE INDEX' : 'INDEX'} ${shownName} ON ${t} (${list});`;
}

/** PostgreSQL names the index in the table's schema, MySQL on its table, SQLite by itself. */
export function dropIndexSql(dialect: Dialect, t: string, schema: string | null, name: string): string {
  if (dialect === 'mysql') return `DROP INDEX ${quoteIdentifier(dialect, name.trim())} ON ${t};`;
  return `DROP INDEX ${dialect === 'postgres' ? structureTable(dialect, schema, name.trim()) : quoteIdentifier(dialect, name.trim())};`;
}

/** The referenced table is in the table's own schema unless another is chosen; NO ACTION is written out. */
export function addLinkSql(
  dialect: Dialect,
  t: string,
  schema: string | null,
  link: {
    name: string;
    column: string | null;
    refSchema: string | null;
    refTable: string | null;
    refColumns: string[];
    onDelete: string | null;
  },
): string {
  const column = link.column ? quoteIdentifier(dialect, link.column.trim()) : '…';
  const refTable = link.refTable ? structureTable(dialect, link.refSchema ?? schema, link.refTable) : '…';
  const refColumns =
    link.refColumns.length > 0 ? link.refColumns.map((c) => quoteIdentifier(dialect, c.trim())).join(', ') : '…';
  const action = (link.onDelete ?? '').trim().toUpperCase() || 'NO ACTION';
  return (
    `ALTER TABLE ${t} ADD CONSTRAINT ${quoteIdentifier(dialect, link.name.trim())}` +
    ` FOREIGN KEY (${column}) REFERENCES ${refTable} (${refColumns}) ON DELETE ${action};`
  );
}

export function dropLinkSql(dialect: Dialect, t: string, name: string): string {
  const clause = dialect === 'mysql' ? 'DROP FOREIGN KEY' : 'DROP CONSTRAINT';
  return `ALTER TABLE ${t} ${clause} ${quoteIdentifier(dialect, name.trim())};`;
}

/** On MySQL a table's database plays the schema's part in every structure request. */
export function structureSchema(dialect: Dialect, database: string | null, schema: string | null): string {
  if (dialect === 'mysql' && database) return database;
  return schema ?? '';
}

/** Refuses a change to a PostgreSQL database other than the one the connection is on. */
export function siblingGuard(
  dialect: Dialect,
  tabDatabase: string | null,
  connectionDatabase: string | null,
): string | null {
  if (dialect === 'postgres' && tabDatabase && tabDatabase !== connectionDatabase) {
    return `Open a connection directly to ${tabDatabase} before changing its structure.`;
  }
  return null;
}
