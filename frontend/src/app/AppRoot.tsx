// The single top-level component: it owns the connections, runs their lifecycle, routes the
// window-wide keys and hosts every dialog.
import { Suspense, useEffect } from 'react';
import { loadOnFirstUse } from '../ui/firstUse';
import { ConnectionEditor } from '../connection/ConnectionEditor';
import { routeMainKey, routeSecondKey, type KeyContext } from '../keys/keyRouting';
import { onMac } from '../keys/shortcuts';
import { dispatchVennartEvent, onVennartEvent } from '../keys/windowEvents';
import { QuickOpenHost } from '../search/QuickOpen';
import { handleWorkspaceSearch, setLoadedRowFilter } from '../search/workspaceSearch';
import type { FilterSpec } from '../workspace/resultWindow';
import { settingsStore } from '../stores/settings';
import { UpdateDialog } from '../update/UpdateDialog';
import { scheduleLaunchUpdateCheck } from '../update/updateStore';
import { askBeforeWindowCloses } from '../transport/bridge';
import { IconSprite } from '../ui/Icon';
import { ConfirmDialog, PromptDialog } from '../ui/ConfirmDialog';
import { cancelPending, confirmPending, promptCancelled, promptConfirmed, secondaryPending } from '../stores/confirm';
import { displayName, useConnectionsStore } from '../stores/connectionsStore';
import { closeQuestion } from './closeQuestion';
import { ErrorBoundary } from './ErrorBoundary';
import {
  cycleConnections,
  editProfile,
  loadProfilesAtStart,
  loadSchema,
  newConnection,
  reconnectConnection,
  saveProfileFromEditor,
} from '../workspace/flows';
import { ReconnectDialog } from './ReconnectDialog';
import { useRootStore } from '../stores/rootStore';
import { reportStatus } from '../stores/status';
import { StatusRegion } from './StatusRegion';
import { WelcomeDialog } from './WelcomeDialog';
import { cancelRun, closeTab, newQueryTab, openTableTab, runAll, runCurrentFromKeys } from '../workspace/operations';
import { tabsStore } from '../workspace/tabsStore';
import { viewStore } from '../workspace/viewStore';
import { WorkspaceFrame } from './WorkspaceFrame';
import { ConnectionPicker } from '../shelf/ConnectionPicker';
import { EditingOverlays } from '../editing/EditingOverlays';
import { TransactionDialog } from '../transaction/TransactionDialog';
import { NewTableHost } from '../structure/NewTableDialog';
import { ExportHost, openExportDialog } from '../transfer/exportHost';
import { entryCountForTabs, waxStore } from '../workspace/waxStore';
import { migrateLocalQueryData } from '../persist/migration';

const SettingsDialog = loadOnFirstUse(() => import('../settings/SettingsDialog'));
const ImportBackupDialog = loadOnFirstUse(() => import('../files/ImportBackupDialog'));

const DIALOGS = '[role="dialog"], [role="alertdialog"]';

function keyContext(event: KeyboardEvent): KeyContext {
  const target = event.target instanceof Element ? event.target : null;
  const active = document.activeElement;
  return {
    mac: onMac(),
    dialogOpen: document.querySelector(DIALOGS) !== null,
    targetInDialog: Boolean(target?.closest(DIALOGS)),
    targetInCodeEditor: Boolean(target?.closest('.cm-editor')),
    targetIsTextEntry:
      active instanceof HTMLInputElement ||
      active instanceof HTMLTextAreaElement ||
      (active instanceof HTMLElement && active.isContentEditable),
    quickOpenOpen: useRootStore.getState().quickOpenOpen,
    hasSelectedConnection: useConnectionsStore.getState().selectedConnectionId !== null,
  };
}

function useKeyListeners(): void {
  useEffect(() => {
    const main = (event: KeyboardEvent) => {
      const action = routeMainKey(event, keyContext(event));
      if (!action) return;
      switch (action.kind) {
        case 'cycle':
          cycleConnections(action.direction);
          break;
        case 'paneFocus':
          useRootStore.getState().set({ paneFocus: action.pane });
          break;
        case 'toggleShelf':
          settingsStore.getState().toggleConnectionsCollapsed();
          break;
        case 'openSettings':
          settingsStore.getState().setSettingsDialogOpen(true);
          break;
        case 'quickOpen':
          if (useConnectionsStore.getState().selectedConnectionId === null) {
            reportStatus('Connect a database to search tables');
            break;
          }
          useRootStore.getState().set({ quickOpenOpen: true });
          break;
        case 'closeQuickOpen':
          useRootStore.getState().set({ quickOpenOpen: false });
          break;
        case 'runCurrent':
          void runCurrentFromKeys();
          break;
        case 'runAll':
          void runAll();
          break;
        case 'cancelRun': {
          const tabId = tabsStore.getState().activeTabId;
          const running =
            viewStore.getState().runAllTab !== null ||
            (tabId !== null &&
              tabsStore
                .getState()
                .slotsForTab(tabId)
                .some((slot) => slot.status === 'running'));
          if (!running) return;
          void cancelRun();
          break;
        }
        case 'newQueryTab':
          newQueryTab();
          break;
        case 'closeTab': {
          const tabId = tabsStore.getState().activeTabId;
          if (!tabId) return;
          void closeTab(tabId);
          break;
        }
        case 'focusEditor':
          viewStore.getState().set({ editorFocusSerial: viewStore.getState().editorFocusSerial + 1 });
          break;
        default:
          return;
      }
      event.preventDefault();
    };
    const second = (event: KeyboardEvent) => {
      const action = routeSecondKey(event, keyContext(event));
      if (!action) return;
      event.preventDefault();
      const selected = useConnectionsStore.getState().selectedConnectionId;
      if (action.kind === 'newConnection') newConnection();
      else if (action.kind === 'chooseDatabase') dispatchVennartEvent('vennart:choose-database');
      else if (action.kind === 'refreshSchema' && selected) void loadSchema(selected, true);
    };
    window.addEventListener('keydown', main);
    window.addEventListener('keydown', second);
    return () => {
      window.removeEventListener('keydown', main);
      window.removeEventListener('keydown', second);
    };
  }, []);
}

function closeSettings(): void {
  settingsStore.getState().setSettingsDialogOpen(false);
  useRootStore.getState().set({ settingsSection: null });
}

const closeFiles = () => useRootStore.getState().set({ filesDialogOpen: false });

function Overlays() {
  const connectionDialogOpen = settingsStore((s) => s.connectionDialogOpen);
  const welcomeOpen = settingsStore((s) => s.welcomeOpen);
  const showWelcome = settingsStore((s) => s.showWelcome);
  const editorTarget = useRootStore((s) => s.editorTarget);
  const confirmRequest = useRootStore((s) => s.confirmRequest);
  const promptRequest = useRootStore((s) => s.promptRequest);
  const reconnectDialogShown = useRootStore((s) => s.reconnectDialogShown);
  const reconnecting = useRootStore((s) => s.reconnecting);
  const reconnectSucceeded = useRootStore((s) => s.reconnectSucceeded);
  const reconnectTarget = useRootStore((s) => s.reconnectTarget);
  const settingsDialogOpen = settingsStore((s) => s.settingsDialogOpen);
  const settingsSection = useRootStore((s) => s.settingsSection);
  const filesDialogOpen = useRootStore((s) => s.filesDialogOpen);
  const selected = useConnectionsStore((s) => s.selectedConnectionId);
  const name = useConnectionsStore((s) => displayName(s, s.selectedConnectionId));
  const settings = settingsStore.getState();
  const waxCount = waxStore(() =>
    selected
      ? entryCountForTabs(
          tabsStore
            .getState()
            .tabs.filter((t) => t.connectionId === selected)
            .map((t) => t.id),
        )
      : 0,
  );
  const hideReconnect = () => useRootStore.getState().set({ reconnectDialogShown: false, reconnectSucceeded: false });

  return (
    <>
      {reconnectDialogShown && selected && (
        <ReconnectDialog
          name={name}
          waxCount={waxCount}
          reconnecting={reconnecting}
          online={reconnectSucceeded}
          onHide={hideReconnect}
          onEdit={() => {
            const record = useConnectionsStore.getState().open.get(selected);
            const profile = useConnectionsStore.getState().profiles.find((p) => p.id === record?.profile_id);
            hideReconnect();
            if (profile) editProfile(profile);
          }}
          onReconnect={() => void reconnectConnection(reconnectTarget ?? selected)}
        />
      )}
      {connectionDialogOpen && (
        <ConnectionEditor
          key={editorTarget?.id ?? 'new'}
          profile={editorTarget}
          onClose={() => {
            settings.setConnectionDialogOpen(false);
            useRootStore.getState().set({ editorTarget: null });
          }}
          onSave={saveProfileFromEditor}
        />
      )}
      {welcomeOpen && (
        <WelcomeDialog
          showOnStartup={showWelcome}
          onShowOnStartup={(on) => settings.setShowWelcome(on)}
          onClose={() => settings.setWelcomeOpen(false)}
          onAllShortcuts={() => {
            settings.setWelcomeOpen(false);
            useRootStore.getState().set({ settingsSection: 'Shortcuts' });
            settings.setSettingsDialogOpen(true);
          }}
        />
      )}
      {confirmRequest && (
        <ConfirmDialog
          options={confirmRequest}
          onConfirm={confirmPending}
          onCancel={cancelPending}
          onSecondary={secondaryPending}
        />
      )}
      {promptRequest && <PromptDialog options={promptRequest} onConfirm={promptConfirmed} onCancel={promptCancelled} />}
      {settingsDialogOpen && (
        <Suspense fallback={null}>
          <SettingsDialog
            section={settingsSection}
            onClose={closeSettings}
            onWelcome={() => {
              closeSettings();
              settings.setWelcomeOpen(true);
            }}
          />
        </Suspense>
      )}
      {filesDialogOpen && selected && (
        <Suspense fallback={null}>
          <ImportBackupDialog
            key={selected}
            connectionId={selected}
            initial={{ scene: 'hub' }}
            onOpenExport={(source) => {
              closeFiles();
              openExportDialog(source);
            }}
            onOpenTable={(table) =>
              openTableTab({ name: table.name, schema: table.schema, database: table.database }, selected)
            }
            onClose={closeFiles}
            onStatus={reportStatus}
          />
        </Suspense>
      )}
      <UpdateDialog />
      <EditingOverlays />
      <TransactionDialog />
      <NewTableHost />
      <QuickOpenHost />
      <ExportHost />
    </>
  );
}

function Screens() {
  const selected = useConnectionsStore((s) => s.selectedConnectionId);
  const pickerOpen = settingsStore((s) => s.connectionPickerOpen);
  useEffect(() => {
    if (settingsStore.getState().connectionPickerOpen) settingsStore.setState({ connectionPickerOpen: false });
  }, [selected]);
  return selected && !pickerOpen ? <WorkspaceFrame /> : <ConnectionPicker />;
}

/** Searches committed anywhere reach the workspace here. */
function useSearchEvents(): void {
  useEffect(() => {
    const stopSearch = onVennartEvent('vennart:workspace-search', handleWorkspaceSearch);
    const stopLoaded = onVennartEvent('vennart:loaded-row-search', (detail) =>
      setLoadedRowFilter(detail?.tabId, (detail?.filter as FilterSpec | null) ?? null),
    );
    return () => {
      stopSearch();
      stopLoaded();
    };
  }, []);
}

/**
 * Closing or reloading asks first when it would lose work. The window's shell asks the page before it
 * closes and shows the question itself; a browser shows its own generic one on leaving the page.
 */
function useCloseQuestion(): void {
  useEffect(() => {
    const question = () => closeQuestion(useConnectionsStore.getState(), waxStore.getState());
    const ask = (event: BeforeUnloadEvent) => {
      const text = question();
      if (text === null) return;
      event.preventDefault();
      event.returnValue = text;
    };
    window.addEventListener('beforeunload', ask);
    const stopShellAsking = askBeforeWindowCloses(question);
    return () => {
      window.removeEventListener('beforeunload', ask);
      stopShellAsking();
    };
  }, []);
}

export function AppRoot() {
  useKeyListeners();
  useSearchEvents();
  useCloseQuestion();
  useEffect(() => {
    const stopLaunchCheck = scheduleLaunchUpdateCheck();
    void migrateLocalQueryData();
    void loadProfilesAtStart();
    return stopLaunchCheck;
  }, []);

  return (
    <div className="flex h-full flex-col">
      <IconSprite />
      <ErrorBoundary label="workspace">
        <Screens />
      </ErrorBoundary>
      <StatusRegion />
      <ErrorBoundary label="dialog" floating>
        <Overlays />
      </ErrorBoundary>
    </div>
  );
}
