// The workspace pane: the header of the active tab with its "More actions" menu, then the tab itself,
// or the empty workspace.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { displayName, useConnectionsStore } from '../stores/connectionsStore';
import { useRootStore } from '../stores/rootStore';
import { onMac } from '../keys/shortcuts';
import { dispatchVennartEvent, onVennartEvent } from '../keys/windowEvents';
import { Button } from '../ui/Button';
import { cn } from '../ui/cn';
import { Icon } from '../ui/Icon';
import { PopupMenu, type MenuItem } from '../ui/PopupMenu';
import {
  closeTab,
  newQueryTab,
  openRelationshipsTab,
  openStructureTab,
  openTableTab,
  refreshActive,
} from '../workspace/operations';
import { viewStore } from '../workspace/viewStore';
import { QueryTabView } from './QueryTabView';
import { ResultArea } from './ResultArea';
import { DatabaseChooser } from '../shelf/DatabaseChooser';
import type { SchemaSnapshot } from '../transport';
import { needsChooser, schemaStore } from '../workspace/schemaStore';
import { isDataTab, shownSlot, tabsStore, type WorkspaceTab } from '../workspace/tabsStore';
import { TransactionChip } from '../transaction/TransactionDialog';
import { InsertRowButton } from '../wax/gridEditing';
import { StructureView } from '../structure/StructureView';
import { RelationshipsView } from '../links/RelationshipsView';
import { dropTableFromStructure } from '../structure/NewTableDialog';
import { structureStore } from '../structure/structureStore';
import { FilterBuilder, FilterControls, HeaderSearchField, SearchField, useSearchBar } from '../search/SearchBar';
import { openExportDialog } from '../transfer/exportHost';

function MoreActions({ tab }: { tab: WorkspaceTab | null }) {
  const anchor = useRef<HTMLButtonElement>(null);
  const [open, setOpen] = useState(false);
  const inTx = useConnectionsStore((s) => (tab ? Boolean(s.open.get(tab.connectionId)?.in_transaction) : false));
  const slot = tabsStore((s) => (tab ? shownSlot(s, tab.id) : null));
  const resultReady = Boolean(
    tab && (isDataTab(tab) || (tab.kind === 'query' && slot && slot.columns.length > 0 && !slot.error)),
  );
  const resultTitle = resultReady ? undefined : "Open a table's data or run a query to use this";
  const structureDetails = structureStore((s) => (tab ? Boolean(s.byTab[tab.id]?.details) : false));
  const items: MenuItem[] = [
    { label: 'Export rows…', onSelect: () => openExportDialog() },
    {
      label: 'Copy as…',
      disabled: !resultReady,
      title: resultTitle,
      onSelect: () => dispatchVennartEvent('vennart:result-action', 'copy'),
    },
    {
      label: 'Row as JSON',
      disabled: !resultReady,
      title: resultTitle,
      onSelect: () => dispatchVennartEvent('vennart:result-action', 'json'),
    },
    {
      label: 'Edit a cell in full…',
      disabled: !resultReady,
      title: resultTitle,
      onSelect: () => dispatchVennartEvent('vennart:result-action', 'cell'),
    },
    { label: '', separator: true },
    {
      label: inTx ? 'Transaction open…' : 'Begin transaction',
      onSelect: () => dispatchVennartEvent('vennart:review-transaction'),
    },
    {
      label: 'Files · import, export, backup…',
      onSelect: () => useRootStore.getState().set({ filesDialogOpen: true }),
    },
    { label: 'Refresh', onSelect: refreshActive },
    ...(tab?.kind === 'structure' && structureDetails
      ? [
          { label: '', separator: true },
          { label: 'Drop table…', danger: true, onSelect: () => void dropTableFromStructure(tab) },
        ]
      : []),
  ];
  return (
    <>
      <button
        ref={anchor}
        type="button"
        aria-label="More actions"
        onClick={() => setOpen(true)}
        className="grid size-9 place-items-center rounded-full text-mute hover:bg-hover hover:text-ink"
      >
        <Icon name="more" />
      </button>
      {open && <PopupMenu anchor={anchor.current} items={items} label="More actions" onClose={() => setOpen(false)} />}
    </>
  );
}

const TABLE_VIEWS = ['Rows', 'Columns', 'Links', 'Source'] as const;

/** Rows, Columns, Links and Source of one table; the tab's kind says which one is showing. */
function ViewSwitch({ tab }: { tab: WorkspaceTab }) {
  const sourcePreferred = viewStore((s) => s.sourcePreferred);
  const current = isDataTab(tab)
    ? 'Rows'
    : tab.kind === 'relationships'
      ? 'Links'
      : sourcePreferred
        ? 'Source'
        : 'Columns';
  const choose = (view: (typeof TABLE_VIEWS)[number]) => {
    if (!tab.table) return;
    const table = { name: tab.table, schema: tab.schema, database: tab.database };
    if (view === 'Rows') openTableTab(table, tab.connectionId);
    else if (view === 'Links') openRelationshipsTab(table);
    else openStructureTab(table, { source: view === 'Source' });
  };
  return (
    <div role="group" aria-label="Table view" className="flex gap-1">
      {TABLE_VIEWS.map((view) => {
        return (
          <button
            key={view}
            type="button"
            aria-pressed={view === current}
            onClick={() => choose(view)}
            className={cn(
              'h-7 rounded-full border px-3 text-xs disabled:opacity-40',
              view === current ? 'border-accent bg-soft text-accent' : 'border-line hover:bg-hover',
            )}
          >
            {view}
          </button>
        );
      })}
    </div>
  );
}

function TableHeader({ tab, search }: { tab: WorkspaceTab; search: ReactNode }) {
  const label = useConnectionsStore((s) => displayName(s, tab.connectionId));
  const [rowCount, setRowCount] = useState<string | null>(null);
  useEffect(() => {
    setRowCount(null);
    return onVennartEvent('vennart:row-count', (detail) => {
      if (detail.tabId === tab.id) setRowCount(detail.text);
    });
  }, [tab.id]);
  // SQLite names its one database and its schema both "main": the place is said once.
  const place = [tab.database, tab.schema !== tab.database ? tab.schema : null].filter((p): p is string => Boolean(p));
  const crumbs = [label !== 'Not connected' ? label : null, ...place].filter((p): p is string => Boolean(p));
  const line =
    tab.kind === 'query'
      ? crumbs.join(' · ')
      : [crumbs.length >= 2 ? crumbs[crumbs.length - 1] : null, isDataTab(tab) ? rowCount : null]
          .filter(Boolean)
          .join(' · ');
  return (
    <header className="flex items-start gap-3 px-4 pb-2 pt-3">
      <div className="min-w-0 flex-1">
        <div className="flex items-center gap-3">
          <h1 className="truncate text-xl font-semibold">
            {tab.kind === 'query' ? tab.title || 'Query' : (tab.table ?? tab.title)}
          </h1>
          {isDataTab(tab) && <InsertRowButton tabId={tab.id} />}
        </div>
        <div className="flex items-center gap-2 text-xs text-mute">
          <button
            type="button"
            aria-label="Choose database and schema"
            title={`Choose a database (${onMac() ? '⌘' : 'Ctrl'} ⇧ D)`}
            onClick={() => dispatchVennartEvent('vennart:choose-database')}
            className="rounded-full border border-line px-2 py-0.5 hover:bg-hover"
          >
            {place.join(' · ') || crumbs.join(' / ') || 'Database'}
          </button>
          <span aria-label="Table summary">{line}</span>
        </div>
        {search}
      </div>
      <button
        type="button"
        aria-label="Close tab"
        title="Close tab"
        onClick={() => void closeTab(tab.id)}
        className="grid size-9 place-items-center rounded-full text-mute hover:bg-hover hover:text-ink"
      >
        <Icon name="x" />
      </button>
      <TransactionChip connectionId={tab.connectionId} />
      <MoreActions tab={tab} />
    </header>
  );
}

/** The header of a data or query tab, holding that tab's search bar. */
function SearchingHeader({ tab }: { tab: WorkspaceTab }) {
  const bar = useSearchBar(tab);
  return (
    <>
      <TableHeader tab={tab} search={<SearchField bar={bar} />} />
      <div className="flex flex-wrap items-center gap-2 px-4 pb-2">
        {tab.kind !== 'query' && <ViewSwitch tab={tab} />}
        <FilterControls bar={bar} />
      </div>
      <FilterBuilder bar={bar} />
    </>
  );
}

function TabHeader({ tab }: { tab: WorkspaceTab }) {
  if (isDataTab(tab) || tab.kind === 'query') return <SearchingHeader key={tab.id} tab={tab} />;
  return (
    <>
      <TableHeader tab={tab} search={<HeaderSearchField key={tab.id} />} />
      <div className="px-4 pb-2">
        <ViewSwitch tab={tab} />
      </div>
    </>
  );
}

export function WorkspacePanel() {
  const tab = tabsStore((s) => s.tabs.find((t) => t.id === s.activeTabId) ?? null);
  const selected = useConnectionsStore((s) => s.selectedConnectionId);
  const snapshot = useRootStore((s) =>
    selected ? ((s.schema.get(selected)?.snapshot as SchemaSnapshot | null) ?? null) : null,
  );
  const focus = schemaStore((s) => (selected ? (s.focusByConnection[selected] ?? null) : null));
  const chooser = selected && snapshot && needsChooser(snapshot, focus);
  const paneFocus = useRootStore((s) => s.paneFocus);
  const region = useRef<HTMLElement>(null);
  useEffect(() => {
    if (paneFocus === 'workspace' && region.current && !region.current.contains(document.activeElement)) {
      region.current.focus({ preventScroll: true });
    }
  }, [paneFocus]);
  return (
    <main
      ref={region}
      tabIndex={-1}
      aria-label="Workspace"
      onPointerDown={() => useRootStore.getState().set({ paneFocus: 'workspace' })}
      className="flex min-w-0 flex-1 flex-col overflow-hidden rounded-[28px] border border-line bg-sheet shadow-tablet outline-none"
    >
      {chooser ? (
        <DatabaseChooser connectionId={selected!} snapshot={snapshot!} dismissible={false} onClose={() => undefined} />
      ) : tab ? (
        <>
          <TabHeader tab={tab} />
          {tab.kind === 'query' ? (
            <QueryTabView key={tab.id} tab={tab} />
          ) : tab.kind === 'structure' ? (
            <StructureView key={tab.id} tab={tab} />
          ) : tab.kind === 'relationships' ? (
            <RelationshipsView key={tab.id} tab={tab} />
          ) : (
            <ResultArea key={tab.id} tab={tab} />
          )}
        </>
      ) : (
        <div className="grid flex-1 place-items-center text-center">
          <div className="max-w-sm">
            <h2 className="text-lg font-semibold">Open a table or New Query</h2>
            <p className="mt-1 text-sm text-mute">
              Select a table in Schema to browse data, or start a SQL editor. Query tabs open only when you ask.
            </p>
            <Button
              className="mt-4"
              primary
              title={`New Query (${onMac() ? '⌘' : 'Ctrl+'}N)`}
              onClick={() => newQueryTab()}
            >
              + New Query
            </Button>
          </div>
        </div>
      )}
    </main>
  );
}
