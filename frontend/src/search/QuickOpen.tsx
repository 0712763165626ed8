// Quick open ("Duzizi"): one field that finds a table, database, saved query, connection or action of
// the selected connection, with a preview of the highlighted item. It keeps nothing between openings.
import * as Dialog from '@radix-ui/react-dialog';
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { useConnectionsStore } from '../stores/connectionsStore';
import { connectProfile, selectConnection } from '../workspace/flows';
import { useRootStore } from '../stores/rootStore';
import { onMac } from '../keys/shortcuts';
import { dispatchVennartEvent } from '../keys/windowEvents';
import { applyFocus } from '../shelf/DatabaseChooser';
import { settingsStore } from '../stores/settings';
import { api, type SchemaSnapshot } from '../transport';
import { cn } from '../ui/cn';
import { quietTextAttributes } from '../ui/forms';
import { Icon } from '../ui/Icon';
import { ColouredPieces } from '../ui/SqlBlock';
import { colourSql } from '../ui/colour';
import { libraryStore } from '../workspace/libraryStore';
import { newQueryTab, openTableTab } from '../workspace/operations';
import { schemaStore } from '../workspace/schemaStore';
import type { TableDetails } from '../workspace/viewStore';
import {
  buildQuickItems,
  CHIPS,
  GROUP_HEADINGS,
  GROUP_SINGULAR,
  rankQuickItems,
  type QuickGroup,
  type QuickItem,
} from './quickOpenItems';
import { isSingleReadOnlySelect, looksReadOnly } from './searchLanguage';

const ONLY_READ_ONLY = 'Only a single read-only SELECT runs from here. Open a query tab to run anything else.';
const PREVIEW_DELAY_MS = 120;

export function closeQuickOpen(): void {
  useRootStore.getState().set({ quickOpenOpen: false });
}

function useItems(connectionId: string): QuickItem[] {
  const snapshot = useRootStore(
    (s) => (s.schema.get(connectionId)?.snapshot as SchemaSnapshot | null | undefined) ?? null,
  );
  const focus = schemaStore((s) => s.focusByConnection[connectionId] ?? null);
  const saved = libraryStore((s) => s.saved);
  const profiles = useConnectionsStore((s) => s.profiles);
  const currentProfileId = useConnectionsStore((s) => s.open.get(connectionId)?.profile_id ?? null);
  return useMemo(
    () =>
      buildQuickItems(
        {
          snapshot,
          focusDatabase: focus?.database ?? null,
          saved,
          profiles: profiles.map((p) => ({ id: p.id, name: p.name, engine: p.engine, database: p.database ?? null })),
          currentProfileId,
          mac: onMac(),
        },
        {
          openTable: (t) => openTableTab({ name: t.name, schema: t.schema, database: t.database }, connectionId),
          pickDatabase: (name) => {
            schemaStore.getState().setFilter('');
            settingsStore.getState().setConnectionsCollapsed(false);
            useRootStore.getState().set({ paneFocus: 'schema' });
            void applyFocus(connectionId, { database: name, schema: null });
          },
          openSavedQuery: (sql, name) => dispatchVennartEvent('vennart:workspace-search', { text: sql, name }),
          switchProfile: (profileId) => {
            const open = [...useConnectionsStore.getState().open.values()].find((r) => r.profile_id === profileId);
            if (open) selectConnection(open.connection_id);
            else void connectProfile(profileId);
          },
          browseDatabase: () => dispatchVennartEvent('vennart:browse-database'),
          newQuery: () => newQueryTab(),
          createTable: () => settingsStore.getState().setCreateTableOpen(true),
          openConnections: () => settingsStore.setState({ connectionPickerOpen: true }),
          switchTheme: () => settingsStore.getState().toggleTheme(),
          openSettings: () => settingsStore.getState().setSettingsDialogOpen(true),
        },
      ),
    [snapshot, focus?.database, saved, profiles, currentProfileId, connectionId],
  );
}

function Label({ item, positions }: { item: QuickItem; positions: number[] }) {
  if (positions.length === 0) return <>{item.label}</>;
  const marked = new Set(positions);
  return (
    <>
      {[...item.label].map((ch, i) =>
        marked.has(i) ? (
          <b key={i} className="font-bold text-accent">
            {ch}
          </b>
        ) : (
          ch
        ),
      )}
    </>
  );
}

function Preview({ item, connectionId }: { item: QuickItem | null; connectionId: string }) {
  const [details, setDetails] = useState<{ key: string; details: TableDetails } | null>(null);
  useEffect(() => {
    const table = item?.table;
    if (!table) return;
    let stale = false;
    const timer = setTimeout(() => {
      api
        .tableDetails(connectionId, table.schema ?? '', table.name, table.database)
        .then((answer) => {
          if (!stale) setDetails({ key: item.key, details: answer as TableDetails });
        })
        .catch(() => undefined);
    }, PREVIEW_DELAY_MS);
    return () => {
      stale = true;
      clearTimeout(timer);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the item's key names its table
  }, [item?.key, connectionId]);
  if (!item) return null;
  const shown = details?.key === item.key ? details.details : null;
  const linkColumns = new Set((shown?.foreign_keys ?? []).flatMap((f) => f.columns ?? []));
  const firstLink = shown?.foreign_keys?.[0];
  return (
    <aside
      aria-live="polite"
      className="soft-scroll w-[17.5rem] shrink-0 overflow-y-auto border-l border-line px-4 py-3 text-[13px]"
    >
      <div className="text-[11px] font-semibold uppercase tracking-wide text-mute">{GROUP_SINGULAR[item.group]}</div>
      <div className="mt-1 break-words text-base font-semibold">{item.label}</div>
      <div className="text-xs text-mute">{item.detail}</div>
      {item.table ? (
        shown?.columns && (
          <>
            <ul className="mt-3 flex flex-col gap-1">
              {shown.columns.map((c) => (
                <li key={c.name} className="flex items-center gap-2">
                  {c.primary_key ? <Icon name="key" className="size-3 text-warn" /> : <span className="w-3" />}
                  <span className={cn('min-w-0 flex-1 truncate', linkColumns.has(c.name) && 'text-accent')}>
                    {c.name}
                  </span>
                  <span className="font-mono text-[11px] text-mute">{c.type_name}</span>
                </li>
              ))}
            </ul>
            {firstLink && (
              <div className="mt-3 text-xs text-mute">
                {(firstLink.columns ?? []).join(', ')} → {firstLink.ref_table}
              </div>
            )}
          </>
        )
      ) : item.sql ? (
        <pre className="mt-3 whitespace-pre-wrap break-words font-mono text-xs">
          <ColouredPieces pieces={colourSql(item.sql)} />
        </pre>
      ) : (
        item.description && <p className="mt-3 text-mute">{item.description}</p>
      )}
    </aside>
  );
}

function Palette({ connectionId }: { connectionId: string }) {
  const items = useItems(connectionId);
  const [query, setQuery] = useState('');
  const [group, setGroup] = useState<QuickGroup | null>(null);
  const [highlight, setHighlight] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const ranked = useMemo(() => rankQuickItems(items, query, group), [items, query, group]);
  const list = useRef<HTMLUListElement>(null);
  useEffect(() => {
    setHighlight(0);
    setError(null);
  }, [query, group]);
  useEffect(() => {
    list.current?.querySelector('[aria-selected="true"]')?.scrollIntoView({ block: 'nearest' });
  }, [highlight]);
  const rows = ranked.rows;
  const current = rows[highlight]?.item ?? null;

  const choose = () => {
    if (current) {
      closeQuickOpen();
      current.run();
      return;
    }
    if (query.trim() === '') {
      closeQuickOpen();
      return;
    }
    if (looksReadOnly(query) && !isSingleReadOnlySelect(query)) {
      setError(ONLY_READ_ONLY);
      return;
    }
    closeQuickOpen();
    dispatchVennartEvent('vennart:workspace-search', query);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const onChips = (event.target as Element).closest('[data-quick-chips]');
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      if (rows.length === 0) return;
      const step = event.key === 'ArrowDown' ? 1 : -1;
      setHighlight((h) => (h + step + rows.length) % rows.length);
    } else if (event.key === 'Enter' && !onChips) {
      event.preventDefault();
      choose();
    } else if (event.key === 'Escape') {
      event.preventDefault();
      if (query !== '') setQuery('');
      else closeQuickOpen();
    }
  };

  return (
    <Dialog.Root open onOpenChange={(open) => !open && closeQuickOpen()}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-40 bg-ink/35 backdrop-blur-[3px] dark:bg-black/60" />
        <Dialog.Content
          onKeyDown={onKeyDown}
          onEscapeKeyDown={(e) => e.preventDefault()}
          className="fixed left-1/2 top-[9vh] z-50 flex max-h-[82vh] w-[860px] max-w-[calc(100vw-32px)] -translate-x-1/2 flex-col overflow-hidden rounded-[28px] border border-line bg-sheet text-ink shadow-lift outline-none"
        >
          <Dialog.Title className="sr-only">Duzizi · go to anything</Dialog.Title>
          <Dialog.Description className="sr-only">
            Find a table, database, query, connection or action.
          </Dialog.Description>
          <header className="flex items-center gap-3 border-b border-line px-5 py-3">
            <Icon name="search" className="size-4 text-mute" />
            <input
              autoFocus
              data-ui="search"
              role="combobox"
              aria-expanded
              aria-controls="quick-open-results"
              aria-label="Go to a table, database, query, connection or action"
              placeholder="Where to?"
              value={query}
              onChange={(e) => setQuery(e.target.value)}
              className="min-w-0 flex-1 bg-transparent text-base outline-none placeholder:text-mute/70"
              {...quietTextAttributes}
            />
            <kbd className="text-xs text-mute">esc</kbd>
          </header>
          <div role="group" aria-label="Narrow down" data-quick-chips className="flex flex-wrap gap-1 px-5 py-2">
            {CHIPS.map((chip) => (
              <button
                key={chip.label}
                type="button"
                aria-pressed={group === chip.group}
                onClick={() => setGroup(chip.group)}
                className={cn(
                  'h-7 rounded-full border px-3 text-xs',
                  group === chip.group ? 'border-accent bg-soft text-accent' : 'border-line hover:bg-hover',
                )}
              >
                {chip.label} <span className="text-mute">{ranked.counts[chip.group ?? 'Everything'] ?? 0}</span>
              </button>
            ))}
          </div>
          <div className="flex h-[26rem] min-h-0 border-t border-line">
            <div className="soft-scroll min-w-0 flex-1 overflow-y-auto px-2 py-2">
              {rows.length === 0 ? (
                <div className="px-4 py-8 text-center text-sm">
                  <div className="font-semibold">Nothing called “{query}”</div>
                  <div className="mt-1 text-mute">
                    {error ?? (
                      <>
                        Try part of a table name, or press <kbd>↵</kbd> to search every loaded row for it.
                      </>
                    )}
                  </div>
                </div>
              ) : (
                <ul ref={list} id="quick-open-results" role="listbox" aria-label="Results">
                  {rows.map(({ item, match }, i) => {
                    const heading = i === 0 || rows[i - 1].item.group !== item.group;
                    const on = i === highlight;
                    return (
                      <li key={item.key} role="presentation">
                        {heading && (
                          <div className="px-3 pb-1 pt-2 text-[11px] font-semibold uppercase tracking-wide text-mute">
                            {GROUP_HEADINGS[item.group]}
                          </div>
                        )}
                        <div
                          role="option"
                          aria-selected={on}
                          onMouseMove={() => setHighlight(i)}
                          onClick={() => {
                            closeQuickOpen();
                            item.run();
                          }}
                          className={cn(
                            'flex cursor-pointer items-center gap-3 rounded-xl px-3 py-2 text-[13px]',
                            on ? 'bg-soft' : 'hover:bg-hover',
                          )}
                        >
                          {item.group === 'Connections' ? (
                            <span className="relative grid size-6 shrink-0 place-items-center rounded-full bg-bg text-xs font-semibold">
                              {item.label.slice(0, 1).toUpperCase()}
                              {item.current && (
                                <span className="absolute -right-0.5 -top-0.5 size-2 rounded-full bg-ok" />
                              )}
                            </span>
                          ) : (
                            <Icon name={item.icon} className="size-4 shrink-0 text-mute" />
                          )}
                          <span className="truncate font-medium">
                            <Label item={item} positions={match.positions} />
                          </span>
                          {item.view && (
                            <span className="rounded-full border border-line px-1.5 text-[10px] text-mute">view</span>
                          )}
                          <span className={cn('min-w-0 flex-1 truncate text-xs text-mute', item.sql && 'font-mono')}>
                            {item.detail}
                          </span>
                          {item.current && (
                            <span className="rounded-full bg-soft px-2 text-[10px] font-semibold text-accent">
                              Current
                            </span>
                          )}
                          {!on && item.keys && <kbd className="text-xs text-mute">{item.keys}</kbd>}
                          {on && <kbd className="text-xs text-accent">↵</kbd>}
                        </div>
                      </li>
                    );
                  })}
                  {ranked.cut > 0 && (
                    <li className="px-3 py-2 text-xs text-mute">{ranked.cut} more · keep typing to narrow it down</li>
                  )}
                </ul>
              )}
            </div>
            <Preview item={current} connectionId={connectionId} />
          </div>
          <footer className="flex items-center gap-4 border-t border-line px-5 py-2 text-xs text-mute">
            <span>
              <kbd>↑</kbd> <kbd>↓</kbd> move
            </span>
            <span>
              <kbd>↵</kbd> open
            </span>
            <span>
              <kbd>tab</kbd> filters
            </span>
            <span className="ml-auto font-semibold">Duzizi</span>
          </footer>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

/** The palette while it is asked for and a connection is selected. */
export function QuickOpenHost() {
  const open = useRootStore((s) => s.quickOpenOpen);
  const selected = useConnectionsStore((s) => s.selectedConnectionId);
  if (!open || !selected) return null;
  return <Palette connectionId={selected} />;
}
