// The tables and links the relationship views show, and the key that names a table among them. Kept apart
// from the layout so that the views load the graph-layout library only with the diagram itself.

export interface DiagramTable {
  name: string;
  schema: string;
  database: string;
  kind: 'table';
}

export interface DiagramColumn {
  name: string;
  type_name?: string | null;
  type_kind?: string | null;
  primary_key?: boolean;
}

export interface GraphNode {
  key: string;
  table: DiagramTable;
  columns: DiagramColumn[];
}

export interface LinkEdge {
  id: string;
  from: DiagramTable;
  to: DiagramTable;
  fk: { name: string; columns: string[]; ref_schema: string | null; ref_table: string; ref_columns: string[] };
}

export const tableKey = (t: { database?: string | null; schema?: string | null; name: string }) =>
  [t.database ?? '', t.schema ?? '', t.name].join(':');
