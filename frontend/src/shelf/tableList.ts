// The shelf's table list: the scoped databases with their tables and views, narrowed and ordered by
// the filter.
import type { SchemaSnapshot, SchemaTable } from '../transport';
import { fuzzyMatch, fuzzyScore } from '../workspace/fuzzyMatch';

export interface TableEntry {
  key: string;
  label: string;
  table: SchemaTable;
  isView: boolean;
}

export interface DatabaseGroup {
  name: string;
  entries: TableEntry[];
  pending: boolean;
}

const normal = (t: string) => t.toLowerCase().replace(/[^a-z0-9]/g, '');
export const activeTableKey = (database: string | null | undefined, schema: string | null | undefined, name: string) =>
  `${database ?? ''}:${schema ?? ''}:${name}`;
const isViewKind = (kind: string) => kind.toLowerCase().includes('view');

export function buildTableList(snapshot: SchemaSnapshot, filter: string): DatabaseGroup[] {
  const query = filter.trim();
  const schemaNames = new Set<string>();
  if (query) {
    for (const db of snapshot.databases) {
      for (const s of db.schemas)
        if (fuzzyMatch(s.name, query) && normal(s.name) === normal(query)) schemaNames.add(`${db.name}\u0000${s.name}`);
    }
  }
  const namesSchema = schemaNames.size === 1;
  const pendingNames = new Set(snapshot.pending_databases ?? []);
  const groups: DatabaseGroup[] = [];
  for (const db of snapshot.databases) {
    const dbMatches = !query || fuzzyMatch(db.name, query) !== null;
    const multiSchema = db.schemas.length > 1;
    const scored: { entry: TableEntry; score: number }[] = [];
    for (const schema of db.schemas) {
      for (const table of schema.tables) {
        const tableSchema = table.schema || schema.name;
        if (query && !dbMatches) {
          const hit = fuzzyScore([table.name, tableSchema, table.database || db.name], query);
          if (hit === null) continue;
        }
        const label = multiSchema && tableSchema && !namesSchema ? `${tableSchema}.${table.name}` : table.name;
        const score = query ? (fuzzyScore([label, table.name, tableSchema], query) ?? 99999) : 0;
        scored.push({
          entry: {
            key: activeTableKey(table.database || db.name, tableSchema, table.name),
            label,
            table: { ...table, schema: tableSchema, database: table.database || db.name },
            isView: isViewKind(table.kind ?? ''),
          },
          score,
        });
      }
    }
    const indexed = scored.map((s, i) => ({ ...s, i }));
    indexed.sort((a, b) => {
      if (query && a.score !== b.score) return a.score - b.score;
      if (a.entry.isView !== b.entry.isView) return a.entry.isView ? 1 : -1;
      if (query) return a.entry.label.localeCompare(b.entry.label);
      return a.i - b.i;
    });
    const entries = indexed.map((s) => s.entry);
    const pending = pendingNames.has(db.name) || (db.schemas.length === 0 && entries.length === 0);
    if (query && entries.length === 0 && !(pending && dbMatches)) continue;
    groups.push({ name: db.name, entries, pending });
  }
  return groups;
}

export const LIST_STEP = 500;

/** The "Show more" line under a database that holds more entries than are shown. */
export function showMoreLabel(total: number, limit: number): string | null {
  const rest = total - limit;
  if (rest <= 0) return null;
  return `Show ${Math.min(LIST_STEP, rest)} more · ${rest} not shown`;
}
