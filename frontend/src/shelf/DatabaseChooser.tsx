// "Choose a database": where the shelf looks first on a server with several databases. Choosing stores
// the focus for the connection, remembers it for the profile and loads a database not read yet.
import { useEffect, useMemo, useState } from 'react';
import { displayName, useConnectionsStore } from '../stores/connectionsStore';
import { useRootStore } from '../stores/rootStore';
import { reportFailure } from '../stores/status';
import { api, errorText, type SchemaSnapshot } from '../transport';
import { Button } from '../ui/Button';
import { DialogFrame } from '../ui/DialogFrame';
import { quietTextAttributes, SegmentedControl } from '../ui/forms';
import { cn } from '../ui/cn';
import { fuzzyMatch } from '../workspace/fuzzyMatch';
import { rememberFocus, schemaStore, type Focus } from '../workspace/schemaStore';

/** Stores the focus and loads its database when the snapshot has not read it yet. */
export async function applyFocus(connectionId: string, focus: Focus): Promise<void> {
  schemaStore.getState().setConnectionFocus(connectionId, focus);
  const record = useConnectionsStore.getState().open.get(connectionId);
  if (record?.profile_id) rememberFocus(record.profile_id, focus);
  const snapshot = useRootStore.getState().schema.get(connectionId)?.snapshot as SchemaSnapshot | null | undefined;
  const database = focus.database;
  if (!snapshot || !database) return;
  const held = snapshot.databases.find((d) => d.name === database);
  const pending =
    (snapshot.pending_databases ?? []).includes(database) || (held !== undefined && held.schemas.length === 0);
  const store = schemaStore.getState();
  if (!pending || store.isDatabaseLoading(connectionId, database)) return;
  store.setDatabaseLoading(connectionId, database, true);
  try {
    const next = await api.schemaLoadDatabase(connectionId, database);
    useRootStore.getState().patchSchema(connectionId, { snapshot: next, error: null, loading: false });
  } catch (error) {
    reportFailure(`Could not load ${database}: ${errorText(error)}`);
  } finally {
    schemaStore.getState().setDatabaseLoading(connectionId, database, false);
  }
}

export function DatabaseChooser({
  connectionId,
  snapshot,
  dismissible,
  onClose,
}: {
  connectionId: string;
  snapshot: SchemaSnapshot;
  dismissible: boolean;
  onClose: () => void;
}) {
  const label = useConnectionsStore((s) => displayName(s, connectionId));
  const engine = useConnectionsStore((s) => s.open.get(connectionId)?.engine);
  const focus = schemaStore((s) => s.focusByConnection[connectionId] ?? null);
  const [filter, setFilter] = useState('');
  const [highlight, setHighlight] = useState(0);
  const matching = useMemo(
    () => snapshot.databases.filter((d) => fuzzyMatch(d.name, filter) !== null),
    [snapshot, filter],
  );
  const chosen = matching[highlight] ?? null;
  const [schema, setSchema] = useState<string | null>(null);
  useEffect(() => setHighlight(0), [filter]);
  // eslint-disable-next-line react-hooks/exhaustive-deps -- the schema starts over when another database is chosen, not when its schema list is reloaded
  useEffect(() => setSchema(chosen?.schemas[0]?.name ?? null), [chosen?.name]);
  const postgres = engine === 'postgres';

  const choose = (name: string, schemaName: string | null) => {
    void applyFocus(connectionId, { database: name, schema: postgres ? schemaName : null });
    onClose();
  };
  const count = snapshot.databases.length;
  return (
    <DialogFrame
      title="Choose a database"
      icon="db"
      description={`${label} has ${count}. Pick where to look first.`}
      dismissible={dismissible}
      onClose={onClose}
      footer={
        <>
          <span className="mr-auto text-xs text-mute">↑ ↓ move · ↵ open</span>
          {dismissible && <Button onClick={onClose}>Cancel</Button>}
          <Button primary disabled={!chosen} onClick={() => chosen && choose(chosen.name, schema)}>
            Open
          </Button>
        </>
      }
    >
      <input
        {...quietTextAttributes}
        data-ui="input"
        aria-label="Filter databases"
        placeholder="Filter"
        value={filter}
        onChange={(e) => setFilter(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'ArrowDown') setHighlight((h) => Math.min(matching.length - 1, h + 1));
          else if (e.key === 'ArrowUp') setHighlight((h) => Math.max(0, h - 1));
          else if (e.key === 'Enter' && chosen) choose(chosen.name, schema);
          else return;
          e.preventDefault();
        }}
        className="mb-2 h-10 w-full rounded-xl border border-line bg-sheet px-3 text-sm outline-none focus:border-accent"
      />
      <ul role="listbox" aria-label="Databases" className="soft-scroll max-h-72 overflow-y-auto">
        {matching.length === 0 && <li className="px-3 py-4 text-center text-sm text-mute">No database called that.</li>}
        {matching.map((d, i) => (
          <li
            key={d.name}
            role="option"
            aria-selected={i === highlight}
            onClick={() => setHighlight(i)}
            onDoubleClick={() => choose(d.name, d.schemas[0]?.name ?? null)}
            className={cn('cursor-default rounded-xl px-3 py-2', i === highlight ? 'bg-soft' : 'hover:bg-hover')}
          >
            <div className="flex items-center gap-2 text-sm font-medium">
              {d.name}
              {focus?.database === d.name && (
                <span className="rounded-full bg-sheet px-2 text-[10px] text-accent">current</span>
              )}
            </div>
            <div className="text-xs text-mute">
              {d.schemas.length > 0 ? d.schemas.map((s) => s.name).join(', ') : 'Not loaded yet'} ·{' '}
              {d.schemas.reduce((n, s) => n + s.tables.length, 0)} tables
            </div>
          </li>
        ))}
      </ul>
      {postgres && chosen && chosen.schemas.length > 0 && schema && (
        <div className="mt-3">
          <div className="mb-1 text-sm font-medium">Schema</div>
          <SegmentedControl
            label="Schema"
            active={schema}
            items={chosen.schemas.map((s) => s.name)}
            onChange={setSchema}
          />
        </div>
      )}
    </DialogFrame>
  );
}
