// The links that touch one table: its scope tables from the snapshot, the foreign keys of its schema
// kept when they start or end at it, and the details of it and its neighbours, four at a time.
import type { SchemaSnapshot } from '../transport';
import { tableKey, type DiagramColumn, type DiagramTable, type GraphNode, type LinkEdge } from './diagramGraph';

export interface ForeignKeyLink {
  name: string;
  from_schema?: string | null;
  from_table: string;
  from_columns: string[];
  to_schema?: string | null;
  to_table: string;
  to_columns: string[];
}

export interface LinkScope {
  database: string | null;
  schema: string | null;
}

export function scopeTables(snapshot: SchemaSnapshot | null | undefined, scope: LinkScope): DiagramTable[] {
  const out: DiagramTable[] = [];
  for (const db of snapshot?.databases ?? []) {
    for (const s of db.schemas) {
      for (const t of s.tables) {
        if (t.kind === 'view') continue;
        const database = t.database || db.name;
        const schema = t.schema || s.name;
        if (scope.database && database !== scope.database) continue;
        if (scope.schema && schema !== scope.schema) continue;
        out.push({ name: t.name, schema, database, kind: 'table' });
      }
    }
  }
  return out;
}

export function chooseTable(
  tables: DiagramTable[],
  wanted: { database: string | null; schema: string | null; name: string },
): DiagramTable | null {
  const key = tableKey(wanted);
  return (
    tables.find((t) => tableKey(t) === key) ??
    tables.find((t) => tableKey(t).toLowerCase() === key.toLowerCase()) ??
    null
  );
}

export function linkEdges(
  chosen: DiagramTable,
  links: ForeignKeyLink[],
): { edges: LinkEdge[]; neighbours: DiagramTable[] } {
  const all = links.map((link): LinkEdge => {
    const fromSchema = link.from_schema || chosen.schema;
    const from: DiagramTable = { name: link.from_table, schema: fromSchema, database: chosen.database, kind: 'table' };
    const to: DiagramTable = {
      name: link.to_table,
      schema: link.to_schema || fromSchema,
      database: chosen.database,
      kind: 'table',
    };
    return {
      id: [tableKey(from), link.name, tableKey(to)].join('::'),
      from,
      to,
      fk: {
        name: link.name,
        columns: link.from_columns,
        ref_schema: link.to_schema ?? null,
        ref_table: link.to_table,
        ref_columns: link.to_columns,
      },
    };
  });
  const key = tableKey(chosen);
  let edges = all.filter((e) => tableKey(e.from) === key || tableKey(e.to) === key);
  if (edges.length === 0) {
    const lower = key.toLowerCase();
    edges = all.filter((e) => tableKey(e.from).toLowerCase() === lower || tableKey(e.to).toLowerCase() === lower);
  }
  const collator = new Intl.Collator();
  edges.sort((a, b) =>
    collator.compare(`${a.from.name}.${a.fk.columns.join(',')}`, `${b.from.name}.${b.fk.columns.join(',')}`),
  );
  const neighbours = new Map<string, DiagramTable>();
  for (const e of edges) {
    for (const end of [e.from, e.to]) {
      const k = tableKey(end);
      if (k !== key && k.toLowerCase() !== key.toLowerCase()) neighbours.set(k, end);
    }
  }
  return { edges, neighbours: [...neighbours.values()] };
}

export interface LoadedNodes {
  nodes: GraphNode[];
  failures: { table: DiagramTable; text: string }[];
}

/** Details of every table, at most four requests at a time; a failure leaves a placeholder column. */
export async function loadNodes(
  tables: DiagramTable[],
  details: (table: DiagramTable) => Promise<{ columns: DiagramColumn[] }>,
  errorText: (e: unknown) => string,
): Promise<LoadedNodes> {
  const nodes: GraphNode[] = new Array(tables.length);
  const failures: { table: DiagramTable; text: string }[] = [];
  let next = 0;
  const worker = async () => {
    while (next < tables.length) {
      const i = next++;
      const table = tables[i];
      try {
        const columns = (await details(table)).columns;
        nodes[i] = { key: tableKey(table), table, columns: columns.length > 0 ? columns : [{ name: '(no columns)' }] };
      } catch (e) {
        failures.push({ table, text: errorText(e) });
        nodes[i] = { key: tableKey(table), table, columns: [{ name: '(could not be read)' }] };
      }
    }
  };
  await Promise.all(Array.from({ length: Math.min(4, tables.length) }, worker));
  const collator = new Intl.Collator();
  const label = (t: DiagramTable) => (t.schema ? `${t.schema}.${t.name}` : t.name);
  nodes.sort((a, b) => collator.compare(label(a.table), label(b.table)));
  return { nodes, failures };
}
