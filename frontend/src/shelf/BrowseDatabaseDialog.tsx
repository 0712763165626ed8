// "Browse the database": the focus-scoped tables in a list or a tree, with the chosen table's columns.
import { useEffect, useMemo, useState } from 'react';
import { displayName, useConnectionsStore } from '../stores/connectionsStore';
import { loadSchema } from '../workspace/flows';
import { api, errorText, type SchemaSnapshot, type SchemaTable } from '../transport';
import { Button } from '../ui/Button';
import { DialogFrame } from '../ui/DialogFrame';
import { quietTextAttributes, SegmentedControl } from '../ui/forms';
import { cn } from '../ui/cn';
import { Icon } from '../ui/Icon';
import { fuzzyScore } from '../workspace/fuzzyMatch';
import { openTableQuery, openTableTab } from '../workspace/operations';
import { schemaStore, scopedSnapshot } from '../workspace/schemaStore';
import type { TableDetails } from '../workspace/viewStore';

interface Group {
  label: string;
  tables: SchemaTable[];
}

const NOT_YET = 'Not available yet';
const isView = (t: SchemaTable) => (t.kind ?? '').toLowerCase().includes('view');

export function browseGroups(snapshot: SchemaSnapshot, search: string): Group[] {
  const many = snapshot.databases.length > 1;
  const groups: Group[] = [];
  for (const db of snapshot.databases) {
    for (const schema of db.schemas) {
      const tables = schema.tables.filter(
        (t) => fuzzyScore([t.name, t.schema || schema.name, t.kind], search) !== null,
      );
      if (tables.length === 0) continue;
      const label = many ? [db.name, schema.name].filter(Boolean).join(' · ') : schema.name || db.name;
      groups.push({
        label,
        tables: tables.map((t) => ({ ...t, schema: t.schema || schema.name, database: t.database || db.name })),
      });
    }
  }
  return groups;
}

export function BrowseDatabaseDialog({
  connectionId,
  snapshot,
  onClose,
}: {
  connectionId: string;
  snapshot: SchemaSnapshot;
  onClose: () => void;
}) {
  const label = useConnectionsStore((s) => displayName(s, connectionId));
  const focus = schemaStore((s) => s.focusByConnection[connectionId] ?? null);
  const [search, setSearch] = useState('');
  const [layout, setLayout] = useState<'List' | 'Tree'>('List');
  const [chosen, setChosen] = useState<SchemaTable | null>(null);
  const [details, setDetails] = useState<{ key: string; details?: TableDetails; error?: string } | null>(null);
  const groups = useMemo(() => browseGroups(scopedSnapshot(snapshot, focus), search), [snapshot, focus, search]);
  const all = groups.flatMap((g) => g.tables);
  const current =
    chosen && all.some((t) => t.name === chosen.name && t.schema === chosen.schema) ? chosen : (all[0] ?? null);
  const key = current ? `${current.database}:${current.schema}:${current.name}` : '';

  useEffect(() => {
    if (!current) return;
    let live = true;
    setDetails({ key });
    api
      .tableDetails(connectionId, current.schema ?? '', current.name, current.database)
      .then((d) => live && setDetails({ key, details: d as TableDetails }))
      .catch((e) => live && setDetails({ key, error: errorText(e) }));
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the key names the connection and the table
  }, [key]);

  const openRows = (t: SchemaTable) => {
    openTableTab({ name: t.name, schema: t.schema, database: t.database }, connectionId);
    onClose();
  };
  const newQuery = (t: SchemaTable) => {
    openTableQuery({ name: t.name, schema: t.schema, database: t.database });
    onClose();
  };
  const entry = (t: SchemaTable, withSchema: boolean) => (
    <li key={`${t.schema}.${t.name}`}>
      <button
        type="button"
        onClick={() => setChosen(t)}
        onDoubleClick={() => openRows(t)}
        aria-current={current === t || (current?.name === t.name && current?.schema === t.schema) || undefined}
        className={cn(
          'flex h-8 w-full items-center gap-2 rounded-xl px-2 text-left text-[13px]',
          current?.name === t.name && current?.schema === t.schema ? 'bg-soft text-accent' : 'hover:bg-hover',
        )}
      >
        {withSchema && t.schema && <span className="text-mute">{t.schema}.</span>}
        <span className="truncate">{t.name}</span>
        {isView(t) && <span className="ml-auto text-[10px] text-mute">view</span>}
      </button>
    </li>
  );
  const loaded = details?.key === key ? details : null;
  const pk = new Set((loaded?.details?.columns ?? []).filter((c) => c.primary_key).map((c) => c.name));

  return (
    <DialogFrame
      title="Browse the database"
      icon="db"
      wide
      width="56rem"
      description={
        [label, focus?.database].filter(Boolean).join(' · ') || 'Tables and views from your active connection.'
      }
      onClose={onClose}
      onKeyDown={(e) => {
        if (e.key === 'F5') {
          e.preventDefault();
          void loadSchema(connectionId, true);
        }
      }}
      footer={
        <>
          <span className="mr-auto text-xs text-mute">Press F5 to refresh</span>
          <Button primary onClick={onClose}>
            Done
          </Button>
        </>
      }
    >
      <div className="grid grid-cols-[19rem_1fr] gap-4">
        <div className="flex min-w-0 flex-col gap-2">
          <div className="flex gap-1">
            <input
              {...quietTextAttributes}
              data-ui="search"
              aria-label="Search tables"
              placeholder="Search tables…"
              value={search}
              onChange={(e) => setSearch(e.target.value)}
              className="h-9 min-w-0 flex-1 rounded-full border border-line bg-sheet px-3 text-sm outline-none focus:border-accent"
            />
            <button
              type="button"
              aria-label="Refresh schema (F5)"
              onClick={() => void loadSchema(connectionId, true)}
              className="grid size-9 place-items-center rounded-full text-mute hover:bg-hover"
            >
              <Icon name="refresh" className="size-3.5" />
            </button>
          </div>
          <SegmentedControl<'List' | 'Tree'>
            label="Layout"
            active={layout}
            items={['Tree', 'List']}
            onChange={setLayout}
          />
          <ul className="soft-scroll h-80 overflow-y-auto">
            {all.length === 0 && <li className="px-2 py-4 text-sm text-mute">No table called “{search}”</li>}
            {layout === 'List'
              ? all.map((t) => entry(t, true))
              : groups.map((g) => (
                  <li key={g.label}>
                    <details open>
                      <summary className="cursor-default px-2 py-1 text-xs font-semibold text-mute">
                        {g.label} · {g.tables.length}
                      </summary>
                      {(['tables', 'views'] as const).map((kind) => {
                        const part = g.tables.filter((t) => (kind === 'views') === isView(t));
                        return part.length === 0 ? null : (
                          <div key={kind}>
                            <div className="px-2 text-[10px] uppercase text-mute">{kind}</div>
                            <ul>{part.map((t) => entry(t, false))}</ul>
                          </div>
                        );
                      })}
                    </details>
                  </li>
                ))}
          </ul>
        </div>
        <div className="min-w-0">
          {current && (
            <>
              <div className="text-xs text-mute">{isView(current) ? 'view' : 'table'}</div>
              <div className="text-lg font-semibold">{current.name}</div>
              <div className="text-xs text-mute">
                {loaded?.details
                  ? `${loaded.details.columns?.length ?? 0} columns`
                  : isView(current)
                    ? 'A saved question over other tables'
                    : ''}
              </div>
              <div className="mt-2 flex flex-wrap gap-2">
                <Button small primary onClick={() => openRows(current)}>
                  Open rows
                </Button>
                <Button small disabled title={NOT_YET}>
                  Structure
                </Button>
                <Button small onClick={() => newQuery(current)}>
                  New query
                </Button>
                <Button small disabled title={NOT_YET}>
                  Relationships
                </Button>
              </div>
              <div className="soft-scroll mt-3 max-h-64 overflow-y-auto text-[13px]">
                {!loaded || (!loaded.details && !loaded.error) ? (
                  <div className="text-mute">Loading columns…</div>
                ) : loaded.error ? (
                  <div className="text-danger">{loaded.error}</div>
                ) : (
                  <ul>
                    {(loaded.details?.columns ?? []).map((c) => (
                      <li key={c.name} className="flex items-center gap-2 py-1">
                        {pk.has(c.name) && <Icon name="key" className="size-3 text-warn" />}
                        <span>{c.name}</span>
                        <span className="font-mono text-xs text-mute">{c.type_name}</span>
                      </li>
                    ))}
                  </ul>
                )}
              </div>
              <div className="mt-2 text-xs text-mute">Click to preview · double-click to open rows</div>
            </>
          )}
        </div>
      </div>
    </DialogFrame>
  );
}
