// The connection lifecycle the application root runs: connect, save from the editor, the profile
// actions, selecting and cycling, closing, schema loading, reconnecting and recovering a lost
// connection. Every command failure is caught here and reported; none escapes to the page.
import { api, ApiError, errorRecord, errorText } from '../transport';
import type { ConnectionInfo, ConnectionSummary, ConnectionUpsertRequest } from '../transport';
import { settingsStore } from '../stores/settings';
import { classifyLoss, looksLikeSsh } from './connectionLoss';
import { cycleTarget, neighbourOf, useConnectionsStore } from '../stores/connectionsStore';
import { askConfirm, requestConfirm, requestPrompt } from '../stores/confirm';
import {
  closingConnections,
  deletingProfiles,
  inFlightConnects,
  recoveryAttempted,
  useRootStore,
} from '../stores/rootStore';
import { reportFailure, reportStatus } from '../stores/status';
import type { Pane } from '../keys/keyRouting';
import { schemaStore } from './schemaStore';
import { tabsStore } from './tabsStore';
import { viewStore } from './viewStore';
import { forgetScope } from '../persist/clearing';

const connections = () => useConnectionsStore.getState();
const root = () => useRootStore.getState();
const setPane = (paneFocus: Pane) => root().set({ paneFocus });
const openIds = () => [...connections().open.keys()];

export type SaveMode = 'save' | 'save-connect' | 'connect-only';

export async function reloadProfiles(): Promise<ConnectionSummary[]> {
  const profiles = (await api.connectionList()) as ConnectionSummary[];
  connections().setProfiles(profiles);
  return profiles;
}

/** The first thing the root does: the saved profiles, then "Ready". */
export async function loadProfilesAtStart(): Promise<void> {
  try {
    await reloadProfiles();
    reportStatus('Ready');
  } catch (e) {
    reportFailure(errorText(e));
  }
}

// ---- schema ----

export async function loadSchema(connectionId: string, forced: boolean): Promise<boolean> {
  const entry = root().schema.get(connectionId);
  if (!entry?.snapshot) root().patchSchema(connectionId, { loading: true });
  try {
    const snapshot = forced ? await api.schemaRefresh(connectionId) : await api.schemaGet(connectionId);
    root().patchSchema(connectionId, { snapshot, error: null, loading: false });
    return true;
  } catch (e) {
    root().patchSchema(connectionId, { error: errorRecord(e), loading: false });
    reportFailure(errorText(e));
    return false;
  }
}

// ---- opening ----

/** Puts a freshly opened record in place and closes the connections it replaced on the back end. */
async function adoptOpened(info: ConnectionInfo, label?: string): Promise<void> {
  const dropped = connections().absorbOpen(info, label);
  await Promise.all(dropped.map((id) => api.connectionClose(id).catch(() => undefined)));
  for (const id of dropped) root().dropSchema(id);
  connections().setSelectedConnectionId(info.connection_id);
}

const versionOf = (info: ConnectionInfo) => info.server_version ?? info.engine;

export async function connectProfile(profileId: string): Promise<void> {
  const running = inFlightConnects.get(profileId);
  if (running) {
    await running;
    return;
  }
  const work = connectOnce(profileId);
  inFlightConnects.set(profileId, work);
  try {
    await work;
  } finally {
    inFlightConnects.delete(profileId);
  }
}

async function connectOnce(profileId: string): Promise<void> {
  const existing = [...connections().open.values()].find((r) => r.profile_id === profileId);
  if (existing) {
    connections().setSelectedConnectionId(existing.connection_id);
    setPane('schema');
    if (await loadSchema(existing.connection_id, false)) reportStatus(`Connected · ${versionOf(existing)}`);
    else await reconnectConnection(existing.connection_id);
    return;
  }
  connections().setConnectingProfileId(profileId);
  reportStatus('Connecting…');
  try {
    const info = (await api.connectionOpen(profileId)) as ConnectionInfo;
    await adoptOpened(info);
    const loaded = await loadSchema(info.connection_id, false);
    setPane('schema');
    if (loaded) reportStatus(`Connected · ${versionOf(info)}`);
    else await reconnectConnection(info.connection_id);
  } catch (e) {
    reportFailure(errorText(e));
  } finally {
    connections().setConnectingProfileId(null);
  }
}

/**
 * Removes a profile made only for one connect or one test. When that fails its password may still sit
 * in the keyring, so the failure is reported with the profile's name rather than swallowed.
 */
export async function deleteTemporaryProfile(id: string, name: string): Promise<boolean> {
  try {
    await api.connectionDelete(id);
    return true;
  } catch (e) {
    const shown = name.trim() || 'Untitled';
    reportFailure(
      `Could not remove the temporary connection “${shown}”: ${errorText(e)}. ` +
        'It is still in your connection list with anything typed for it; delete it there.',
    );
    return false;
  }
}

async function reloadProfilesQuietly(): Promise<void> {
  try {
    await reloadProfiles();
  } catch (e) {
    reportFailure(errorText(e));
  }
}

/**
 * The editor's save. Failures are thrown to the editor, which shows them; the temporary profile of a
 * "connect-only" save is deleted again whether the open worked or not.
 */
/** What the editor offers after a connection is made from the connection editor. */
export function sampleQuery(engine: string): string {
  if (engine === 'sqlite') return "SELECT name FROM sqlite_master WHERE type='table';";
  if (engine === 'postgres') return 'SELECT current_database(), current_user;';
  return 'SELECT DATABASE(), USER();';
}

export async function saveProfileFromEditor(record: ConnectionUpsertRequest, mode: SaveMode): Promise<void> {
  const password = record.password ? record.password : undefined;
  if (mode === 'connect-only') {
    const saved = (await api.connectionUpsert(record)) as ConnectionSummary;
    let info: ConnectionInfo;
    try {
      info = (await api.connectionOpen(saved.id, password)) as ConnectionInfo;
    } catch (e) {
      await deleteTemporaryProfile(saved.id, record.name);
      await reloadProfilesQuietly();
      throw e;
    }
    const removed = await deleteTemporaryProfile(saved.id, record.name);
    await reloadProfilesQuietly();
    root().set({ editorTarget: null });
    await adoptOpened(info, record.name);
    const loaded = await loadSchema(info.connection_id, false);
    viewStore.getState().set({ currentSql: sampleQuery(info.engine) });
    setPane('schema');
    if (loaded && removed) reportStatus(`Connected (unsaved) · ${record.name}`);
    return;
  }
  const saved = (await api.connectionUpsert(record)) as ConnectionSummary;
  await reloadProfiles();
  root().set({ editorTarget: null });
  if (mode === 'save') {
    reportStatus(`Saved · ${saved.name}`);
    return;
  }
  const info = (await api.connectionOpen(saved.id, password)) as ConnectionInfo;
  await adoptOpened(info);
  const loaded = await loadSchema(info.connection_id, false);
  viewStore.getState().set({ currentSql: sampleQuery(info.engine) });
  setPane('schema');
  if (loaded) reportStatus(`Connected · ${saved.name}`);
}

/**
 * Saves a connection to a SQLite file the program has just written (a restore into a new file) and
 * connects to it, so that the file is one click away and still listed after a restart.
 */
export async function openNewSqliteFile(name: string, path: string): Promise<void> {
  try {
    const saved = await api.connectionUpsert({ name, engine: 'sqlite', sqlite_path: path });
    await reloadProfiles();
    await connectProfile(saved.id);
  } catch (e) {
    reportFailure(errorText(e));
  }
}

// ---- profile actions ----

const closePicker = () => {
  if (settingsStore.getState().connectionPickerOpen) settingsStore.setState({ connectionPickerOpen: false });
};

export function newConnection(): void {
  closePicker();
  root().set({ editorTarget: null });
  settingsStore.getState().setConnectionDialogOpen(true);
}

export function editProfile(profile: ConnectionSummary): void {
  closePicker();
  root().set({ editorTarget: profile });
  settingsStore.getState().setConnectionDialogOpen(true);
}

export function renameProfile(profile: ConnectionSummary): void {
  closePicker();
  requestPrompt({
    title: 'Rename connection',
    description: 'Only the label changes. The server stays as it is.',
    label: 'Name',
    initialValue: profile.name,
    confirmLabel: 'Rename',
    disableUnchanged: true,
    action: async (text) => {
      const name = text.trim();
      if (!name || name === profile.name.trim()) return;
      try {
        await api.connectionRename(profile.id, name);
        await reloadProfiles();
        reportStatus(`Renamed · ${name}`);
      } catch (e) {
        reportFailure(errorText(e));
      }
    },
  });
}

export async function duplicateProfile(profile: ConnectionSummary): Promise<void> {
  try {
    const copy = (await api.connectionDuplicate(profile.id)) as ConnectionSummary;
    await reloadProfiles();
    reportStatus(`Duplicated · ${copy.name}`);
  } catch (e) {
    reportFailure(errorText(e));
  }
}

export async function togglePin(profile: ConnectionSummary): Promise<void> {
  try {
    await api.connectionSetPrefs({ id: profile.id, pinned: !profile.pinned });
    await reloadProfiles();
    reportStatus(`${profile.pinned ? 'Unpinned' : 'Pinned'} · ${profile.name}`);
  } catch (e) {
    reportFailure(errorText(e));
  }
}

export function deleteProfile(profile: ConnectionSummary): void {
  closePicker();
  requestConfirm({
    title: `Delete “${profile.name}”?`,
    subtitle: 'This removes it from Vennart.',
    message:
      'Your database is not touched. Vennart forgets the connection, its saved queries and the password in your keychain. This cannot be undone.',
    width: '30rem',
    cancelLabel: 'Keep it',
    confirmLabel: 'Delete connection',
    confirmIcon: 'trash',
    danger: true,
    requireText: profile.name,
    action: async () => {
      deletingProfiles.add(profile.id);
      const ids = [...connections().open.values()]
        .filter((r) => r.profile_id === profile.id)
        .map((r) => r.connection_id);
      for (const id of ids) {
        await closeProcedure(id, { ignoreBackEndFailure: true });
        recoveryAttempted.delete(id);
      }
      try {
        await api.connectionDelete(profile.id);
      } catch (e) {
        deletingProfiles.delete(profile.id);
        reportFailure(errorText(e));
        return;
      }
      forgetScope(profile.id);
      await reloadProfilesQuietly();
      reportStatus(`Deleted · ${profile.name}`);
    },
  });
}

// ---- selecting, cycling and closing ----

export function selectConnection(connectionId: string): void {
  connections().setSelectedConnectionId(connectionId);
  void loadSchema(connectionId, false);
  setPane('connections');
}

export function cycleConnections(direction: 1 | -1): void {
  const target = cycleTarget(openIds(), connections().selectedConnectionId, direction);
  if (target !== null) selectConnection(target);
}

/**
 * Closes one connection and drops what the page holds for it. A back-end failure stops the procedure
 * unless the caller ignores it (deleting a profile).
 */
export async function closeProcedure(connectionId: string, opts: { ignoreBackEndFailure: boolean }): Promise<void> {
  const neighbour = neighbourOf(openIds(), connectionId);
  const wasSelected = connections().selectedConnectionId === connectionId;
  closingConnections.add(connectionId);
  try {
    try {
      await api.connectionClose(connectionId);
    } catch (e) {
      if (!opts.ignoreBackEndFailure) throw e;
    }
    connections().removeOpen(connectionId);
    root().dropSchema(connectionId);
    if (wasSelected) connections().setSelectedConnectionId(neighbour);
    if (wasSelected && neighbour !== null) {
      void loadSchema(neighbour, false);
      setPane('connections');
    }
  } finally {
    closingConnections.delete(connectionId);
  }
}

export async function closeOpenConnection(connectionId: string): Promise<void> {
  const record = connections().open.get(connectionId);
  if (!record) return;
  if (record.in_transaction) {
    const confirmed = await askConfirm({
      title: 'Close this connection?',
      icon: 'alert',
      message: 'This connection has an open transaction. Uncommitted changes will be lost.',
      confirmLabel: 'Close connection',
      danger: true,
    });
    if (!confirmed) return;
  }
  try {
    await closeProcedure(connectionId, { ignoreBackEndFailure: false });
  } catch (e) {
    reportFailure(errorText(e));
    return;
  }
  recoveryAttempted.delete(connectionId);
  if (root().reconnectTarget === connectionId) root().set({ reconnectTarget: null });
}

// ---- reconnecting and recovery ----

function moveSchema(from: string, to: string): void {
  const entry = root().schema.get(from);
  if (entry) root().patchSchema(to, entry);
  root().dropSchema(from);
}

export async function reconnectConnection(connectionId: string): Promise<ConnectionInfo | null> {
  const record = connections().open.get(connectionId);
  if (!record || !record.profile_id) {
    reportFailure('Connection is not open');
    return null;
  }
  const hadTunnel = Boolean(record.tunnel);
  root().set({ reconnecting: true, reconnectSucceeded: false });
  reportStatus('Reconnecting…');
  try {
    let info: ConnectionInfo;
    try {
      info = (await api.connectionReconnect(connectionId)) as ConnectionInfo;
    } catch {
      info = (await api.connectionOpen(record.profile_id)) as ConnectionInfo;
    }
    const dropped = connections().absorbOpen(info, undefined, connectionId);
    if (info.connection_id !== connectionId) {
      // The workspace follows the connection to its new id before anything renders without it.
      tabsStore.getState().remapConnectionId(connectionId, info.connection_id);
      schemaStore.getState().remapConnectionId(connectionId, info.connection_id);
    }
    await Promise.all(
      dropped.filter((id) => id !== connectionId).map((id) => api.connectionClose(id).catch(() => undefined)),
    );
    if (info.connection_id !== connectionId) moveSchema(connectionId, info.connection_id);
    const loaded = await loadSchema(info.connection_id, true);
    recoveryAttempted.delete(connectionId);
    recoveryAttempted.delete(info.connection_id);
    root().set({ reconnectTarget: null });
    if (!loaded) return null;
    const tunnel = hadTunnel || Boolean(info.tunnel);
    reportStatus(`Reconnected · ${tunnel ? 'SSH tunnel restored · ' : ''}${versionOf(info)}`);
    root().set({ reconnectSucceeded: true });
    return info;
  } catch (e) {
    const text = errorText(e);
    root().dropSchema(connectionId);
    root().set({ reconnectTarget: connectionId, reconnectDialogShown: true });
    connections().setOpenMeta({ ...record, in_transaction: false, tunnel: record.tunnel ?? null });
    reportFailure(
      hadTunnel || looksLikeSsh(text)
        ? `SSH tunnel closed — ${text}. Click Reconnect to retry.`
        : `Connection closed — ${text}. Click Reconnect to retry.`,
    );
    return null;
  } finally {
    root().set({ reconnecting: false });
  }
}

export type Recovery = 'ignored' | 'offered' | 'recovered';

function offerReconnect(connectionId: string, message: string): Recovery {
  root().set({ reconnectTarget: connectionId, reconnectDialogShown: true, reconnectSucceeded: false });
  reportFailure(message);
  return 'offered';
}

/**
 * Called when a statement or a table page fails. A lost connection is decided from the error alone;
 * one inside a transaction is never reopened unasked, since reopening rolls the transaction back, and
 * the original error is always part of what the person sees.
 */
export async function recoverFromLoss(connectionId: string | null, error: unknown): Promise<Recovery> {
  if (!connectionId) return 'ignored';
  const record = connections().open.get(connectionId);
  if (!record || closingConnections.has(connectionId)) return 'ignored';
  const dto = error instanceof ApiError ? error : errorRecord(error);
  const original = errorText(error);
  const text = (dto as { message?: string }).message || original;
  const verdict = classifyLoss(dto as { code?: string; message?: string; hint?: string | null }, text);
  if (!verdict.lost) return 'ignored';
  const dropped = verdict.sshLike ? 'SSH tunnel closed — connection dropped' : 'Connection closed';
  if (recoveryAttempted.has(connectionId) || record.in_transaction) {
    const why = record.in_transaction ? ' Reconnecting ends the open transaction.' : '';
    return offerReconnect(connectionId, `${dropped}: ${original}. Click Reconnect to continue.${why}`);
  }
  recoveryAttempted.add(connectionId);
  const info = await reconnectConnection(connectionId);
  if (!info) return 'offered';
  reportFailure(`${original} — the connection was lost and has been reopened (${versionOf(info)}); run it again.`);
  return 'recovered';
}
