// The database and schema a statement runs in, and the names the editor completes, worked out from the
// snapshot, the shelf's filter and focus, the tabs and the connection.
import type { SchemaSnapshot } from '../transport';
import { fuzzyMatch } from './fuzzyMatch';

export interface QueryContext {
  database: string | null;
  schema: string | null;
  tables: string[];
  completionSchema: Record<string, Record<string, never[]>>;
  defaultSchema: string | null;
}

export interface ContextHints {
  focusDatabase?: string | null;
  focusSchema?: string | null;
  tabDatabase?: string | null;
  tabSchema?: string | null;
  connectionDatabase?: string | null;
}

interface FlatTable {
  database: string;
  schema: string | null;
  name: string;
}

const present = (t: string | null | undefined) => (t && t.trim() !== '' ? t.trim() : null);
const lower = (t: string | null | undefined) => (t ?? '').toLowerCase();
const filterKey = (t: string) =>
  t
    .trim()
    .toLowerCase()
    .replace(/[^a-z0-9]/g, '');

function flatten(snapshot: SchemaSnapshot): FlatTable[] {
  const out: FlatTable[] = [];
  for (const db of snapshot.databases) {
    for (const schema of db.schemas) {
      for (const t of schema.tables) {
        out.push({ database: t.database || db.name, schema: t.schema || schema.name || null, name: t.name });
      }
    }
  }
  return out;
}

function defaultSchemaOf(tables: FlatTable[]): string | null {
  const schemas = [...new Set(tables.map((t) => t.schema || 'public'))];
  if (schemas.length === 1) return schemas[0];
  if (schemas.includes('public')) return 'public';
  return schemas[0] ?? null;
}

function fromTables(
  tables: FlatTable[],
  database: string | null,
  schema: string | null,
  defaultSchema?: string | null,
): QueryContext {
  const completionSchema: QueryContext['completionSchema'] = {};
  const seen = new Set<string>();
  const names: string[] = [];
  for (const t of tables) {
    const s = t.schema || 'public';
    (completionSchema[s] ??= {})[t.name] = [];
    if (!seen.has(lower(t.name))) {
      seen.add(lower(t.name));
      names.push(t.name);
    }
  }
  return {
    database,
    schema,
    tables: names,
    completionSchema,
    defaultSchema: defaultSchema !== undefined ? defaultSchema : defaultSchemaOf(tables),
  };
}

function withHints(
  all: FlatTable[],
  picked: FlatTable[],
  database: string | null,
  schema: string | null,
  hints: ContextHints,
  snapshot: SchemaSnapshot,
  defaultSchema?: string | null,
): QueryContext {
  let db = database;
  let sc = schema;
  if (db) {
    sc = sc ?? present(hints.focusSchema) ?? present(hints.tabSchema);
  } else {
    db =
      present(hints.focusDatabase) ??
      present(hints.tabDatabase) ??
      present(hints.connectionDatabase) ??
      (snapshot.databases.length === 1 ? snapshot.databases[0].name : null);
    sc = sc ?? present(hints.focusSchema) ?? present(hints.tabSchema);
  }
  if (!db && !sc) return fromTables(picked, database, schema, defaultSchema);
  const inDb = db ? all.filter((t) => lower(t.database) === lower(db)) : [];
  if (db && inDb.length > 0) {
    const narrowed = sc ? inDb.filter((t) => lower(t.schema) === lower(sc)) : inDb;
    return fromTables(narrowed, db, sc, sc ?? defaultSchemaOf(narrowed));
  }
  const base = fromTables(picked, db, sc, defaultSchema);
  return { ...base, defaultSchema: sc ?? base.defaultSchema };
}

export function resolveQueryContext(
  snapshot: SchemaSnapshot | null,
  filterText: string,
  hints: ContextHints,
): QueryContext {
  if (!snapshot) {
    const schema = present(hints.focusSchema) ?? present(hints.tabSchema);
    return {
      database: present(hints.focusDatabase) ?? present(hints.tabDatabase) ?? present(hints.connectionDatabase),
      schema,
      tables: [],
      completionSchema: {},
      defaultSchema: schema,
    };
  }
  const all = flatten(snapshot);
  const key = filterKey(filterText);
  if (key === '') return withHints(all, all, null, null, hints, snapshot);

  const pairs = new Map<string, { database: string; schema: string }>();
  for (const t of all) {
    if (t.schema && filterKey(t.schema) === key)
      pairs.set(`${t.database}\u0000${t.schema}`, { database: t.database, schema: t.schema });
  }
  if (pairs.size === 1) {
    const [{ database, schema }] = [...pairs.values()];
    const tables = all.filter((t) => t.database === database && lower(t.schema) === lower(schema));
    return fromTables(tables, database, schema, schema);
  }
  const db = snapshot.databases.find((d) => filterKey(d.name) === key);
  if (db) {
    const tables = all.filter((t) => t.database === db.name);
    const schemas = [...new Set(tables.map((t) => lower(t.schema)).filter(Boolean))];
    const only = schemas.length === 1 ? (tables.find((t) => t.schema)?.schema ?? null) : null;
    return fromTables(tables, db.name, only, only ?? defaultSchemaOf(tables));
  }
  const matched = all.filter(
    (t) =>
      fuzzyMatch(t.name, filterText) ||
      (t.schema && fuzzyMatch(t.schema, filterText)) ||
      fuzzyMatch(t.database, filterText),
  );
  if (matched.length === 0) return withHints(all, all, null, null, hints, snapshot);
  const schemas = [...new Set(matched.map((t) => t.schema))];
  const databases = [...new Set(matched.map((t) => t.database))];
  if (schemas.length === 1) {
    return withHints(
      all,
      matched,
      databases.length === 1 ? databases[0] : null,
      schemas[0],
      hints,
      snapshot,
      schemas[0],
    );
  }
  if (databases.length === 1)
    return withHints(all, matched, databases[0], null, hints, snapshot, defaultSchemaOf(matched));
  return withHints(all, matched, null, null, hints, snapshot);
}
