// The window frame while a connection is selected: the shelf and the workspace. It also keeps the
// workspace in step with the connections: the selected connection's tabs, focus and library, and the
// tabs of connections that closed.
import { useEffect, useRef } from 'react';
import { connectionScope, useConnectionsStore } from '../stores/connectionsStore';
import { ErrorBoundary } from './ErrorBoundary';
import { useRootStore } from '../stores/rootStore';
import { Shelf } from '../shelf/Shelf';
import { settingsStore } from '../stores/settings';
import type { SchemaSnapshot } from '../transport';
import { libraryStore } from '../workspace/libraryStore';
import { activateTab, browseController, dropConnectionTabs } from '../workspace/operations';
import { chooseFocus, readRememberedFocus, rememberFocus, schemaStore } from '../workspace/schemaStore';
import { restoreWorkspace, saveWorkspace, watchWorkspaceChanges } from '../workspace/savedWorkspace';
import { tabsStore } from '../workspace/tabsStore';
import { WorkspacePanel } from './WorkspacePanel';

function useWorkspaceSync(): void {
  const selected = useConnectionsStore((s) => s.selectedConnectionId);
  const open = useConnectionsStore((s) => s.open);
  const snapshot = useRootStore((s) =>
    selected ? (s.schema.get(selected)?.snapshot as SchemaSnapshot | null | undefined) : null,
  );

  // Selecting a connection saves the one selected before, then shows the new one's remembered tab, its
  // focus and its library, and puts back its stored tabs the first time in this run.
  const previous = useRef<string | null>(null);
  useEffect(() => {
    const before = previous.current;
    if (before && before !== selected && useConnectionsStore.getState().open.has(before)) saveWorkspace(before);
    previous.current = selected;
    const schema = schemaStore.getState();
    const focus = schema.focusFor(selected);
    schema.setConnectionFocus(null, focus);
    libraryStore.getState().hydrate(selected ? connectionScope(useConnectionsStore.getState(), selected) : null);
    if (!selected) return;
    const tabs = tabsStore.getState();
    const active = tabs.tabs.find((t) => t.id === tabs.activeTabId);
    if (active?.connectionId !== selected) {
      const remembered = tabs.activeTabByConnection[selected];
      const next = tabs.tabs.find((t) => t.id === remembered) ?? tabs.tabs.find((t) => t.connectionId === selected);
      if (next) activateTab(next.id);
      else tabs.setActiveTabId(null);
    }
    void restoreWorkspace(selected);
  }, [selected]);

  useEffect(() => watchWorkspaceChanges(), []);

  // A fresh snapshot whose databases the focus does not name gets a focus of its own.
  useEffect(() => {
    if (!selected || !snapshot) return;
    const schema = schemaStore.getState();
    const focus = schema.focusFor(selected);
    const names = (name: string | null | undefined) =>
      snapshot.databases.some((d) => d.name.toLowerCase() === (name ?? '').toLowerCase());
    if (focus?.database && names(focus.database)) return;
    const record = useConnectionsStore.getState().open.get(selected);
    const profile = useConnectionsStore.getState().profiles.find((p) => p.id === record?.profile_id);
    const chosen = chooseFocus(
      snapshot,
      record?.profile_id ? readRememberedFocus(record.profile_id) : null,
      record?.database ?? profile?.database ?? null,
    );
    schema.setConnectionFocus(selected, chosen);
    if (chosen && record?.profile_id) rememberFocus(record.profile_id, chosen);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- a snapshot is new when its fetch time is: the focus is chosen once per fetch
  }, [selected, snapshot?.fetched_at_ms]);

  // Tabs of a connection that is no longer open go with it.
  useEffect(() => {
    const gone = new Set(
      tabsStore
        .getState()
        .tabs.map((t) => t.connectionId)
        .filter((id) => !open.has(id)),
    );
    for (const id of gone) {
      void dropConnectionTabs(id);
      schemaStore.getState().clearConnection(id);
    }
  }, [open]);

  // The loader follows the page-size and stream settings on the active data tab.
  useEffect(() => browseController.watchSettings(settingsStore, () => tabsStore.getState().activeTabId), []);
}

export function WorkspaceFrame() {
  useWorkspaceSync();
  return (
    <div className="flex min-h-0 flex-1 gap-1 p-2">
      <Shelf />
      <ErrorBoundary label="workspace">
        <WorkspacePanel />
      </ErrorBoundary>
    </div>
  );
}
