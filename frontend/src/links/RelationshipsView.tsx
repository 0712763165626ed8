// A relationships tab: the links that touch one table, as a diagram (loaded on first use) or as a list.
import { lazy, Suspense, useEffect, useMemo, useState } from 'react';
import { useRootStore } from '../stores/rootStore';
import { api, errorText } from '../transport';
import type { SchemaSnapshot } from '../transport';
import { Button } from '../ui/Button';
import { SegmentedControl, SelectInput } from '../ui/forms';
import { Icon } from '../ui/Icon';
import { StateCard } from '../ui/StateCard';
import { openRelationshipsTab, openTableTab } from '../workspace/operations';
import type { WorkspaceTab } from '../workspace/tabsStore';
import { tableKey, type DiagramTable, type GraphNode, type LinkEdge } from './diagramGraph';
import { chooseTable, linkEdges, loadNodes, scopeTables, type ForeignKeyLink } from './linkGraph';

const loadCanvas = () => import('./ErDiagramCanvas');
const ErDiagramCanvas = lazy(loadCanvas);

interface Loaded {
  chosen: DiagramTable;
  edges: LinkEdge[];
  nodes: GraphNode[];
  failures: { table: DiagramTable; text: string }[];
}

const Drawing = () => (
  <StateCard icon="thread" pulse title="Drawing the threads" text="Working out how your tables connect." />
);

export function RelationshipsView({ tab }: { tab: WorkspaceTab }) {
  const snapshot = useRootStore((s) => s.schema.get(tab.connectionId)?.snapshot as SchemaSnapshot | null | undefined);
  const scope = useMemo(() => ({ database: tab.database, schema: tab.schema }), [tab.database, tab.schema]);
  const tables = useMemo(() => scopeTables(snapshot, scope), [snapshot, scope]);
  const [mode, setMode] = useState<'Diagram' | 'List'>('Diagram');
  const [retry, setRetry] = useState(0);
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);

  // The diagram's code (with the layout library) loads while the links do.
  useEffect(() => {
    if (mode === 'Diagram') void loadCanvas().catch(() => undefined);
  }, [mode]);

  useEffect(() => {
    setLoaded(null);
    setError(null);
    if (!tab.table || tables.length === 0) {
      setLoading(false);
      return;
    }
    const chosen = chooseTable(tables, { database: tab.database, schema: tab.schema, name: tab.table });
    if (!chosen) {
      setLoading(false);
      return;
    }
    let live = true;
    setLoading(true);
    (async () => {
      try {
        const links = (await api.listForeignKeys(
          tab.connectionId,
          chosen.database,
          chosen.schema,
        )) as unknown as ForeignKeyLink[];
        const { edges, neighbours } = linkEdges(chosen, links);
        const { nodes, failures } = await loadNodes(
          [chosen, ...neighbours],
          (t) =>
            api.tableDetails(tab.connectionId, t.schema, t.name, t.database) as unknown as Promise<{
              columns: GraphNode['columns'];
            }>,
          errorText,
        );
        if (live) setLoaded({ chosen, edges, nodes, failures });
      } catch (e) {
        if (live) setError(errorText(e));
      } finally {
        if (live) setLoading(false);
      }
    })();
    return () => {
      live = false;
    };
  }, [tab.connectionId, tab.table, tab.database, tab.schema, tables, retry]);

  const open = (t: { name: string; schema?: string | null; database?: string | null }) =>
    openTableTab({ name: t.name, schema: t.schema ?? null, database: t.database ?? null }, tab.connectionId);

  let body: React.ReactNode;
  if (!tab.table) {
    body = (
      <StateCard icon="thread" title="Pick a table to see its links" text="Links are shown for one table at a time.">
        <SelectInput
          aria-label="Table"
          className="mt-3"
          value=""
          options={[
            { value: '', label: 'Choose a table' },
            ...tables.map((t) => ({ value: tableKey(t), label: `${t.schema}.${t.name}` })),
          ]}
          onChange={(key) => {
            const t = tables.find((x) => tableKey(x) === key);
            if (t) openRelationshipsTab({ name: t.name, schema: t.schema, database: t.database });
          }}
        />
      </StateCard>
    );
  } else if (loading) {
    body = <Drawing />;
  } else if (error) {
    body = (
      <StateCard icon="alert" title="Could not read the links" text={error}>
        <Button className="mt-3" onClick={() => setRetry((n) => n + 1)}>
          Retry
        </Button>
      </StateCard>
    );
  } else if (tables.length === 0) {
    body = <StateCard icon="table" title="No tables yet" text="Create a table and its links will be drawn here." />;
  } else if (loaded && loaded.edges.length === 0 && loaded.failures.length === 0) {
    body = (
      <StateCard
        icon="thread"
        title={`No links for ${tab.table}`}
        text="Nothing points at this table and it points at nothing. Add a link from a column to see a thread."
      />
    );
  } else if (loaded && loaded.edges.length > 0) {
    body =
      mode === 'Diagram' ? (
        <Suspense fallback={<Drawing />}>
          <ErDiagramCanvas nodes={loaded.nodes} edges={loaded.edges} onOpen={(node) => open(node.table)} />
        </Suspense>
      ) : (
        <table className="w-full text-[13px]">
          <thead className="text-left text-xs text-mute">
            <tr>
              <th className="py-1.5 font-semibold">Constraint</th>
              <th className="font-semibold">From</th>
              <th />
              <th className="font-semibold">Points to</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {loaded.edges.map((e) => (
              <tr key={e.id} className="border-t border-line/60">
                <td className="py-2 font-medium">{e.fk.name}</td>
                <td className="font-mono text-xs">
                  {e.from.name}.{e.fk.columns.join(', ')}
                </td>
                <td>
                  <Icon name="right" className="size-3.5 text-mute" />
                </td>
                <td className="font-mono text-xs">
                  {e.to.name}.{e.fk.ref_columns.join(', ')}
                </td>
                <td className="text-right">
                  <Button small quiet onClick={() => open(e.to)}>
                    Open {e.to.name}
                  </Button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      );
  }

  const failures = loaded?.failures ?? [];
  const names = failures
    .slice(0, 3)
    .map((f) => f.table.name)
    .join(', ');
  return (
    <div className="soft-scroll min-h-0 flex-1 overflow-y-auto px-6 py-4">
      <div className="mb-3 flex items-end gap-3">
        <div className="flex-1">
          <h2 className="text-base font-semibold">{tab.table ? `Links for ${tab.table}` : 'Links'}</h2>
          <div className="text-xs text-mute">Each thread joins a column to the row it points at.</div>
        </div>
        <SegmentedControl
          label="Link view"
          items={['Diagram', 'List'] as ('Diagram' | 'List')[]}
          active={mode}
          onChange={setMode}
        />
      </div>
      {failures.length > 0 && (
        <div role="alert" className="mb-3 flex items-start gap-3 rounded-2xl bg-wax p-4 text-[13px] text-waxink">
          <div className="flex-1">
            <div className="font-semibold">
              Could not read {failures.length} {failures.length === 1 ? 'table' : 'tables'}
            </div>
            {names}
            {failures.length > 3 ? ' and more' : ''}: {failures[0].text}
            {failures.length === 1 ? '. Links for it may be missing.' : '. Links for them may be missing.'}
          </div>
          <Button small onClick={() => setRetry((n) => n + 1)}>
            Retry
          </Button>
        </div>
      )}
      {body}
    </div>
  );
}
