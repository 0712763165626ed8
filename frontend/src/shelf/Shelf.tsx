// The shelf: the connection switcher, the tables of the selected connection, its query tabs and saved
// queries, and the footer actions.
import { useEffect, useMemo, useRef, useState } from 'react';
import { connectionMetaLine, displayName, useConnectionsStore } from '../stores/connectionsStore';
import { closeOpenConnection, editProfile, loadSchema, selectConnection } from '../workspace/flows';
import { useRootStore } from '../stores/rootStore';
import { connectionKeySpecs, connectionSwitcherHint, onMac, shortcutLabel } from '../keys/shortcuts';
import { dispatchVennartEvent } from '../keys/windowEvents';
import { settingsStore } from '../stores/settings';
import type { SchemaSnapshot } from '../transport';
import { BusyOverlay } from '../ui/busy';
import { cn } from '../ui/cn';
import { quietTextAttributes } from '../ui/forms';
import { Icon } from '../ui/Icon';
import { PopupMenu, type MenuItem } from '../ui/PopupMenu';
import { libraryStore } from '../workspace/libraryStore';
import {
  activateTab,
  newQueryTab,
  openRelationshipsTab,
  openStructureTab,
  openTableQuery,
  openTableTab,
} from '../workspace/operations';
import { databaseLoading, needsChooser, schemaStore, scopedSnapshot } from '../workspace/schemaStore';
import { KeyCaps } from '../ui/KeyCaps';
import { isDataTab, tabsStore } from '../workspace/tabsStore';
import { activeTableKey, buildTableList, LIST_STEP, showMoreLabel, type TableEntry } from './tableList';
import { applyFocus, DatabaseChooser } from './DatabaseChooser';
import { BrowseDatabaseDialog } from './BrowseDatabaseDialog';

const NOT_YET = 'Not available yet';

function useSelected() {
  const id = useConnectionsStore((s) => s.selectedConnectionId);
  const record = useConnectionsStore((s) => (id ? s.open.get(id) : undefined));
  const profile = useConnectionsStore((s) => s.profiles.find((p) => p.id === record?.profile_id));
  const label = useConnectionsStore((s) => displayName(s, id));
  return { id, record, profile, label };
}

function ConnectionSwitcher() {
  const { id, record, profile, label } = useSelected();
  const openIds = useConnectionsStore((s) => [...s.open.keys()].join('\n'));
  const labels = useConnectionsStore((s) => [...s.open.keys()].map((k) => displayName(s, k)).join('\n'));
  const anchor = useRef<HTMLButtonElement>(null);
  const [menu, setMenu] = useState(false);
  const mac = onMac();
  const specs = connectionKeySpecs(mac);
  const ids = openIds ? openIds.split('\n') : [];
  const names = labels.split('\n');
  const items: MenuItem[] = [
    ...ids.map((cid, i) => ({ label: names[i], checked: cid === id, onSelect: () => selectConnection(cid) })),
    { label: '', separator: true },
    { label: 'Manage connections…', onSelect: () => settingsStore.setState({ connectionPickerOpen: true }) },
    { label: 'Connection settings…', disabled: !profile, onSelect: () => profile && editProfile(profile) },
    { label: 'Close connection', disabled: !id, onSelect: () => id && void closeOpenConnection(id) },
  ];
  return (
    <>
      <button
        ref={anchor}
        type="button"
        aria-label="Connections"
        title={`Connections · Previous: ${shortcutLabel(specs.previous.keys, mac)} · Next: ${shortcutLabel(specs.next.keys, mac)}`}
        data-connection-id={id ?? undefined}
        onClick={() => setMenu(true)}
        className="flex w-full items-center gap-2 rounded-2xl border border-line bg-sheet px-2 py-2 text-left hover:bg-hover"
      >
        <span className="grid size-8 shrink-0 place-items-center rounded-xl bg-soft text-sm font-semibold text-accent">
          {label.slice(0, 1).toUpperCase()}
        </span>
        <span className="min-w-0 flex-1">
          <span className="flex items-center gap-2">
            <span className="block min-w-0 flex-1 break-words text-sm font-semibold">{label}</span>
            {ids.length > 1 && <span className="shrink-0 text-[10px] text-mute">{connectionSwitcherHint(mac)}</span>}
          </span>
          {record && (
            <span className="flex items-center gap-1 text-xs text-mute" title={connectionMetaLine(record, profile)}>
              <span className="inline-block size-1.5 shrink-0 rounded-full bg-ok" />
              <span className="min-w-0 truncate">{connectionMetaLine(record, profile)}</span>
            </span>
          )}
        </span>
        <Icon name="down" className="text-mute" />
      </button>
      {menu && (
        <PopupMenu
          anchor={anchor.current}
          items={items}
          minWidth={224}
          label="Connections"
          onClose={() => setMenu(false)}
        />
      )}
    </>
  );
}

function TableRow({
  entry,
  selected,
  onOpen,
  onMenu,
}: {
  entry: TableEntry;
  selected: boolean;
  onOpen: () => void;
  onMenu: (e: React.MouseEvent) => void;
}) {
  return (
    <li>
      <button
        type="button"
        title={entry.isView ? 'Open view' : 'Open table'}
        aria-current={selected || undefined}
        onClick={onOpen}
        onContextMenu={onMenu}
        className={cn(
          'flex h-8 w-full items-center gap-2 rounded-xl px-2 text-left text-[13px]',
          selected ? 'bg-soft text-accent' : 'hover:bg-hover',
        )}
      >
        <Icon name={entry.isView ? 'eye' : 'table'} className="size-3.5 shrink-0 text-mute" />
        <span className="truncate">{entry.label}</span>
      </button>
    </li>
  );
}

function EmptyCard({
  title,
  text,
  action,
}: {
  title: string;
  text: string;
  action?: { label: string; onClick: () => void };
}) {
  return (
    <div className="px-2 py-4 text-center">
      <div className="text-sm font-medium">{title}</div>
      <div className="mt-1 text-xs text-mute">{text}</div>
      {action && (
        <button type="button" onClick={action.onClick} className="mt-2 text-xs font-medium text-accent hover:underline">
          {action.label}
        </button>
      )}
    </div>
  );
}

function SchemaSection() {
  const { id, record, profile } = useSelected();
  const entry = useRootStore((s) => (id ? s.schema.get(id) : undefined));
  const filter = schemaStore((s) => s.filter);
  const focus = schemaStore((s) => (id ? (s.focusByConnection[id] ?? null) : null));
  const [lastClicked, setLastClicked] = useState('');
  const activeKey = useActiveTableKey() || lastClicked;
  const [limits, setLimits] = useState<Record<string, number>>({});
  const [collapsed, setCollapsed] = useState<Record<string, boolean>>({});
  const [menu, setMenu] = useState<{ entry: TableEntry; x: number; y: number } | null>(null);
  const [choosing, setChoosing] = useState(false);
  const [browsing, setBrowsing] = useState(false);
  useEffect(() => {
    const onShelf = (show: (on: boolean) => void) => () => {
      if (!settingsStore.getState().connectionsCollapsed) show(true);
    };
    const choose = onShelf(setChoosing);
    const browse = onShelf(setBrowsing);
    window.addEventListener('vennart:choose-database', choose);
    window.addEventListener('vennart:browse-database', browse);
    return () => {
      window.removeEventListener('vennart:choose-database', choose);
      window.removeEventListener('vennart:browse-database', browse);
    };
  }, []);
  const snapshot = (entry?.snapshot as SchemaSnapshot | null) ?? null;
  const chooser = needsChooser(snapshot, focus);
  const scoped = useMemo(
    () => (snapshot && !chooser ? scopedSnapshot(snapshot, focus) : null),
    [snapshot, chooser, focus],
  );
  const groups = useMemo(() => (scoped ? buildTableList(scoped, filter) : []), [scoped, filter]);
  const loading = Boolean(entry?.loading);
  const loadingDb = schemaStore((s) => databaseLoading(s, id));
  void record;
  void profile;

  // A database not read yet loads from the list only while no other one is loading.
  const loadDatabase = (name: string) => {
    if (!id || loadingDb) return;
    void applyFocus(id, { database: name, schema: focus?.schema ?? null });
  };

  const open = (e: TableEntry) => {
    setLastClicked(e.key);
    if (e.table.database)
      schemaStore.getState().setConnectionFocus(id, { database: e.table.database, schema: focus?.schema ?? null });
    openTableTab({ name: e.table.name, schema: e.table.schema, database: e.table.database });
  };

  let body;
  if (!id) {
    body = (
      <EmptyCard
        title="Connect to browse"
        text="Open a connection and its tables appear on the shelf."
        action={{ label: 'Open connections', onClick: () => settingsStore.setState({ connectionPickerOpen: true }) }}
      />
    );
  } else if (!snapshot && loading) {
    body = <EmptyCard title="Loading the schema" text="Reading tables and views. Your last view stays on screen." />;
  } else if (!snapshot) {
    body = (
      <EmptyCard
        title="No schema loaded"
        text={entry?.error?.message || 'Nothing came back yet. Try reading it again.'}
        action={{ label: 'Refresh', onClick: () => void loadSchema(id, true) }}
      />
    );
  } else if (chooser) {
    body = (
      <EmptyCard
        title="Choose a database"
        text="This server has several. Pick one to see its tables."
        action={{ label: 'Choose…', onClick: () => dispatchVennartEvent('vennart:choose-database') }}
      />
    );
  } else {
    const pending = scoped?.pending_databases ?? [];
    body = (
      <>
        {scoped?.incomplete && (
          <EmptyCard
            title="Only part of the schema loaded"
            text={
              pending.length > 0
                ? `Some objects were hidden by permissions or timed out: ${pending.join(', ')}.`
                : 'Some objects were hidden by permissions or timed out.'
            }
            action={{ label: 'Read again', onClick: () => void loadSchema(id, true) }}
          />
        )}
        {groups.every((g) => g.entries.length === 0 && !g.pending) ? (
          filter.trim() ? (
            <EmptyCard title="Nothing matches" text="No table fits this search. Clear it to see everything." />
          ) : (
            <EmptyCard title="No tables here" text="This schema is empty. Create the first table." />
          )
        ) : (
          groups.map((group) => {
            const limit = limits[group.name] ?? LIST_STEP;
            const more = showMoreLabel(group.entries.length, limit);
            const isCollapsed =
              groups.length > 1 && (collapsed[group.name] ?? (group.pending || group.entries.length === 0));
            return (
              <div key={group.name}>
                {groups.length > 1 && (
                  <button
                    type="button"
                    onClick={() => {
                      if (id) void applyFocus(id, { database: group.name, schema: null });
                      if (!group.pending) setCollapsed({ ...collapsed, [group.name]: !isCollapsed });
                    }}
                    className="flex h-8 w-full items-center gap-2 rounded-xl px-2 text-left text-xs font-semibold text-mute hover:bg-hover"
                  >
                    <Icon name="db" className="size-3.5" />
                    <span className="flex-1 truncate">{group.name}</span>
                    <span>{loadingDb === group.name ? 'loading…' : group.pending ? 'load' : group.entries.length}</span>
                  </button>
                )}
                {group.pending && (groups.length === 1 || !isCollapsed) && (
                  <button
                    type="button"
                    disabled={loadingDb === group.name}
                    onClick={() => loadDatabase(group.name)}
                    className="mt-1 w-full rounded-xl px-2 py-1.5 text-left text-xs font-medium text-accent hover:bg-hover disabled:opacity-60"
                  >
                    {loadingDb === group.name ? 'Loading tables…' : 'Load tables in this database'}
                  </button>
                )}
                {!isCollapsed && (
                  <ul>
                    {group.entries.slice(0, limit).map((e) => (
                      <TableRow
                        key={e.key}
                        entry={e}
                        selected={e.key === activeKey || activeKey.endsWith(`:${e.table.schema}:${e.table.name}`)}
                        onOpen={() => open(e)}
                        onMenu={(ev) => {
                          ev.preventDefault();
                          setMenu({ entry: e, x: ev.clientX, y: ev.clientY });
                        }}
                      />
                    ))}
                  </ul>
                )}
                {!isCollapsed && more && (
                  <button
                    type="button"
                    onClick={() => setLimits({ ...limits, [group.name]: limit + LIST_STEP })}
                    className="mt-1 w-full rounded-xl px-2 py-1.5 text-left text-xs font-medium text-accent hover:bg-hover"
                  >
                    {more}
                  </button>
                )}
              </div>
            );
          })
        )}
      </>
    );
  }

  return (
    <section aria-label="Schema" className="flex min-h-0 flex-1 flex-col gap-2">
      <div className="flex items-center gap-1 px-1">
        <h2 className="flex-1 text-xs font-semibold uppercase tracking-wide text-mute">Tables</h2>
        {snapshot && (
          <button
            type="button"
            aria-label="Browse the database"
            title="Browse the database"
            onClick={() => dispatchVennartEvent('vennart:browse-database')}
            className="grid size-7 place-items-center rounded-full text-mute hover:bg-hover"
          >
            <Icon name="expand" className="size-3.5" />
          </button>
        )}
        <button
          type="button"
          aria-label="Refresh tables"
          title="Refresh tables"
          disabled={!id || loading}
          onClick={() => id && void loadSchema(id, true)}
          className="grid size-7 place-items-center rounded-full text-mute hover:bg-hover disabled:opacity-40"
        >
          <Icon name="refresh" className={cn('size-3.5', loading && 'animate-spin')} />
        </button>
      </div>
      {snapshot && (
        <>
          <button
            type="button"
            aria-label="Choose a database"
            onClick={() => dispatchVennartEvent('vennart:choose-database')}
            className="flex h-8 items-center gap-2 rounded-xl border border-line px-2 text-left text-xs hover:bg-hover"
          >
            <Icon name="db" className="size-3.5 text-mute" />
            <span className="flex-1 truncate">{focus?.database ?? 'Choose a database'}</span>
            <span className="shrink-0 text-[10px] text-mute">
              <KeyCaps keys="mod ⇧ D" />
            </span>
          </button>
          <div className="relative">
            <input
              {...quietTextAttributes}
              type="search"
              aria-label="Filter tables"
              placeholder="Filter"
              value={filter}
              onChange={(e) => schemaStore.getState().setFilter(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Escape' && filter !== '') {
                  e.preventDefault();
                  e.stopPropagation();
                  schemaStore.getState().setFilter('');
                }
              }}
              className="h-8 w-full rounded-xl border border-line bg-sheet px-2 pr-8 text-[13px] outline-none focus:border-accent"
            />
            {filter !== '' && (
              <button
                type="button"
                aria-label="Clear filter"
                onClick={() => schemaStore.getState().setFilter('')}
                className="absolute right-1 top-1 grid size-6 place-items-center rounded-full text-mute hover:bg-hover"
              >
                <Icon name="x" className="size-3" />
              </button>
            )}
          </div>
        </>
      )}
      <div
        role="region"
        aria-label="Tables"
        aria-busy={(loading && Boolean(snapshot)) || Boolean(loadingDb) || undefined}
        className="soft-scroll relative min-h-0 flex-1 overflow-y-auto"
      >
        {body}
        <BusyOverlay
          busy={Boolean((loading && snapshot) || loadingDb)}
          label={loadingDb ? `Opening ${loadingDb}…` : 'Refreshing tables…'}
        />
      </div>
      {browsing && id && snapshot && (
        <BrowseDatabaseDialog connectionId={id} snapshot={snapshot} onClose={() => setBrowsing(false)} />
      )}
      {choosing && id && snapshot && !chooser && (
        <DatabaseChooser connectionId={id} snapshot={snapshot} dismissible onClose={() => setChoosing(false)} />
      )}
      {menu && (
        <PopupMenu
          at={{ x: menu.x, y: menu.y }}
          minWidth={200}
          onClose={() => setMenu(null)}
          items={[
            { label: menu.entry.isView ? 'Open view' : 'Open rows', onSelect: () => open(menu.entry) },
            {
              label: 'Open structure',
              onSelect: () =>
                openStructureTab({
                  name: menu.entry.table.name,
                  schema: menu.entry.table.schema,
                  database: menu.entry.table.database,
                }),
            },
            {
              label: 'New query',
              onSelect: () =>
                openTableQuery({
                  name: menu.entry.table.name,
                  schema: menu.entry.table.schema,
                  database: menu.entry.table.database,
                }),
            },
            {
              label: 'Relationships',
              onSelect: () =>
                openRelationshipsTab({
                  name: menu.entry.table.name,
                  schema: menu.entry.table.schema,
                  database: menu.entry.table.database,
                }),
            },
          ]}
        />
      )}
    </section>
  );
}

function useActiveTableKey(): string {
  const connectionId = useConnectionsStore((s) => s.selectedConnectionId);
  return tabsStore((s) => {
    const active = s.tabs.find((t) => t.id === s.activeTabId && t.connectionId === connectionId);
    // Another connection's tab names a table of another database, even when the names match.
    const own = s.tabs.filter((t) => t.connectionId === connectionId);
    // Every view of a table (rows, columns, links) shows that table.
    const table = active?.table ? active : [...own].reverse().find((t) => isDataTab(t));
    return table?.table ? activeTableKey(table.database, table.schema, table.table) : '';
  });
}

function QueriesNav() {
  const id = useConnectionsStore((s) => s.selectedConnectionId);
  const allTabs = tabsStore((s) => s.tabs);
  const queryTabs = useMemo(() => allTabs.filter((t) => t.connectionId === id && t.kind === 'query'), [allTabs, id]);
  const activeTabId = tabsStore((s) => s.activeTabId);
  const saved = libraryStore((s) => s.saved);
  return (
    <nav aria-label="Queries" className="flex max-h-[35%] flex-col gap-0.5 overflow-y-auto">
      <h2 className="px-1 text-xs font-semibold uppercase tracking-wide text-mute">Queries</h2>
      <ul>
        {queryTabs.map((t) => (
          <li key={t.id}>
            <button
              type="button"
              aria-current={t.id === activeTabId ? 'page' : undefined}
              onClick={() => activateTab(t.id)}
              className={cn(
                'flex h-8 w-full items-center gap-2 rounded-xl px-2 text-left text-[13px]',
                t.id === activeTabId ? 'bg-soft text-accent' : 'hover:bg-hover',
              )}
            >
              <Icon name="code" className="size-3.5 shrink-0 text-mute" />
              <span className="truncate">{t.title}</span>
            </button>
          </li>
        ))}
        {saved.map((q) => (
          <li key={q.id}>
            <button
              type="button"
              onClick={() => dispatchVennartEvent('vennart:workspace-search', { text: q.sql, name: q.name })}
              className="flex h-8 w-full items-center gap-2 rounded-xl px-2 text-left text-[13px] hover:bg-hover"
            >
              <Icon name="bookmark" className="size-3.5 shrink-0 text-mute" />
              <span className="truncate">{q.name}</span>
            </button>
          </li>
        ))}
      </ul>
      <button
        type="button"
        onClick={() => newQueryTab()}
        className="flex h-8 items-center gap-2 rounded-xl px-2 text-left text-[13px] text-accent hover:bg-hover"
      >
        <Icon name="plus" className="size-3.5" />
        New query
      </button>
    </nav>
  );
}

function FooterButton({
  icon,
  label,
  onClick,
  disabled,
}: {
  icon: string;
  label: string;
  onClick?: () => void;
  disabled?: boolean;
}) {
  return (
    <button
      type="button"
      aria-label={label}
      title={disabled ? NOT_YET : label}
      disabled={disabled}
      onClick={onClick}
      className="grid size-9 place-items-center rounded-full text-mute hover:bg-hover hover:text-ink disabled:opacity-40"
    >
      <Icon name={icon} />
    </button>
  );
}

export function Shelf() {
  const collapsed = settingsStore((s) => s.connectionsCollapsed);
  const theme = settingsStore((s) => s.theme);
  const mac = onMac();
  useEffect(() => {
    const reopen = (event: Event) => {
      if (!settingsStore.getState().connectionsCollapsed || (event as CustomEvent).detail?.replay) return;
      settingsStore.getState().setConnectionsCollapsed(false);
      const name = event.type as 'vennart:choose-database' | 'vennart:browse-database';
      requestAnimationFrame(() => requestAnimationFrame(() => dispatchVennartEvent(name, { replay: true })));
    };
    window.addEventListener('vennart:choose-database', reopen);
    window.addEventListener('vennart:browse-database', reopen);
    return () => {
      window.removeEventListener('vennart:choose-database', reopen);
      window.removeEventListener('vennart:browse-database', reopen);
    };
  }, []);
  return (
    <aside
      aria-label="Shelf"
      className={cn('hidden shrink-0 flex-col gap-3 px-2 pb-1 pt-2 md:flex', collapsed ? 'w-16' : 'w-[272px]')}
    >
      <div className="flex h-10 items-center gap-2" data-drag-region>
        <Icon name="logo" className="size-6 text-btn" />
        {!collapsed && <span className="flex-1 text-base font-semibold">vennart</span>}
        <button
          type="button"
          aria-label={collapsed ? 'Expand shelf' : 'Collapse shelf'}
          title={`${collapsed ? 'Expand shelf' : 'Collapse shelf'} (${shortcutLabel('mod B', mac)})`}
          onClick={() => settingsStore.getState().toggleConnectionsCollapsed()}
          className="grid size-8 place-items-center rounded-full text-mute hover:bg-hover"
        >
          <Icon name="sidebyside" />
        </button>
      </div>
      {!collapsed && (
        <>
          <ConnectionSwitcher />
          <SchemaSection />
          <QueriesNav />
        </>
      )}
      <div className="mt-auto flex items-center gap-1">
        <FooterButton icon="plus" label="New table" onClick={() => settingsStore.getState().setCreateTableOpen(true)} />
        <FooterButton
          icon="tray"
          label="Import, export and backup"
          onClick={() => useRootStore.getState().set({ filesDialogOpen: true })}
        />
        <FooterButton
          icon={theme === 'dark' ? 'sun' : 'moon'}
          label="Switch theme"
          onClick={() => settingsStore.getState().toggleTheme()}
        />
        <FooterButton
          icon="sliders"
          label="Settings"
          onClick={() => settingsStore.getState().setSettingsDialogOpen(true)}
        />
      </div>
    </aside>
  );
}
