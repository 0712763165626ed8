// The saved profiles and the open connections. `open` keeps insertion order: it drives cycling and the
// choice of a neighbour when the selected connection closes.
import { create } from 'zustand';
import type { ConnectionInfo, ConnectionSummary } from '../transport';

export interface ConnectionsState {
  profiles: ConnectionSummary[];
  open: Map<string, ConnectionInfo>;
  openLabels: Map<string, string>;
  selectedConnectionId: string | null;
  connectingProfileId: string | null;
  setProfiles: (profiles: ConnectionSummary[]) => void;
  setSelectedConnectionId: (id: string | null) => void;
  setConnectingProfileId: (id: string | null) => void;
  setOpenMeta: (record: ConnectionInfo, label?: string) => void;
  removeOpen: (id: string) => void;
  absorbOpen: (record: ConnectionInfo, label?: string, replacedId?: string) => string[];
}

export interface AbsorbResult {
  open: Map<string, ConnectionInfo>;
  openLabels: Map<string, string>;
  selectedConnectionId: string | null;
  dropped: string[];
}

/**
 * Merges a freshly opened or reconnected record. Dropped are the entries (other than the new id) that
 * the record replaces or that belong to its profile; the first dropped entry's place goes to the new
 * record, so a reopened connection keeps its position.
 */
export function absorb(
  state: Pick<ConnectionsState, 'open' | 'openLabels' | 'selectedConnectionId'>,
  record: ConnectionInfo,
  label?: string,
  replacedId?: string,
): AbsorbResult {
  const newId = record.connection_id;
  const isDropped = (id: string, info: ConnectionInfo) =>
    id !== newId && (id === replacedId || (Boolean(record.profile_id) && info.profile_id === record.profile_id));

  const open = new Map<string, ConnectionInfo>();
  const dropped: string[] = [];
  let placed = false;
  for (const [id, info] of state.open) {
    if (isDropped(id, info)) {
      dropped.push(id);
      if (!placed) {
        open.set(newId, record);
        placed = true;
      }
    } else if (id === newId) {
      if (!placed) {
        open.set(newId, record);
        placed = true;
      }
    } else {
      open.set(id, info);
    }
  }
  if (!placed) open.set(newId, record);

  const openLabels = new Map(state.openLabels);
  if (!openLabels.has(newId)) {
    const inherited = dropped.map((id) => state.openLabels.get(id)).find((l) => l !== undefined);
    if (inherited !== undefined) openLabels.set(newId, inherited);
  }
  for (const id of dropped) openLabels.delete(id);
  if (label !== undefined) openLabels.set(newId, label);

  const selectedConnectionId =
    state.selectedConnectionId !== null && dropped.includes(state.selectedConnectionId)
      ? newId
      : state.selectedConnectionId;
  return { open, openLabels, selectedConnectionId, dropped };
}

export const useConnectionsStore = create<ConnectionsState>()((set, get) => ({
  profiles: [],
  open: new Map(),
  openLabels: new Map(),
  selectedConnectionId: null,
  connectingProfileId: null,
  setProfiles: (profiles) => set({ profiles }),
  setSelectedConnectionId: (selectedConnectionId) => set({ selectedConnectionId }),
  setConnectingProfileId: (connectingProfileId) => set({ connectingProfileId }),
  setOpenMeta: (record, label) => {
    const open = new Map(get().open);
    open.set(record.connection_id, record);
    const openLabels = new Map(get().openLabels);
    if (label !== undefined) openLabels.set(record.connection_id, label);
    set({ open, openLabels });
  },
  removeOpen: (id) => {
    const open = new Map(get().open);
    open.delete(id);
    const openLabels = new Map(get().openLabels);
    openLabels.delete(id);
    set({ open, openLabels });
  },
  absorbOpen: (record, label, replacedId) => {
    const result = absorb(get(), record, label, replacedId);
    set({ open: result.open, openLabels: result.openLabels, selectedConnectionId: result.selectedConnectionId });
    return result.dropped;
  },
}));

export const connectionsStore = useConnectionsStore;

// ---- derived values ----

export function displayName(
  state: Pick<ConnectionsState, 'open' | 'openLabels' | 'profiles'>,
  connectionId: string | null,
): string {
  if (connectionId === null) return 'Not connected';
  const label = state.openLabels.get(connectionId);
  if (label !== undefined) return label;
  const record = state.open.get(connectionId);
  const profile = record?.profile_id ? state.profiles.find((p) => p.id === record.profile_id) : undefined;
  return profile?.name || record?.engine || 'Connection';
}

const TLS_LABELS: Record<string, string> = {
  none: 'TLS off',
  encrypted_unverified: 'TLS (unverified)',
  encrypted_verified: 'TLS verified',
};

export function connectionMetaLine(record: ConnectionInfo, profile: ConnectionSummary | undefined): string {
  const parts: string[] = [];
  if (profile?.host) parts.push(profile.host);
  const kind = record.flavor || record.engine;
  if (kind) parts.push(kind);
  if (record.tunnel) parts.push(`ssh→:${record.tunnel.local_port}`);
  else if (record.tls?.state && TLS_LABELS[record.tls.state]) parts.push(TLS_LABELS[record.tls.state]);
  return parts.join(' · ');
}

export function connectionScope(state: Pick<ConnectionsState, 'open'>, connectionId: string): string {
  const record = state.open.get(connectionId);
  return record?.profile_id ? record.profile_id : `live:${connectionId}`;
}

/** Cycling: forward from nothing picks the first, backward the last. */
export function cycleTarget(openIds: string[], selected: string | null, direction: 1 | -1): string | null {
  if (openIds.length === 0) return null;
  const index = selected === null ? -1 : openIds.indexOf(selected);
  if (index < 0) return direction === 1 ? openIds[0] : openIds[openIds.length - 1];
  const next = openIds[(index + direction + openIds.length) % openIds.length];
  return next === selected ? null : next;
}

/** The id after `id` in opening order, else the one before, else none. */
export function neighbourOf(openIds: string[], id: string): string | null {
  const i = openIds.indexOf(id);
  if (i < 0) return null;
  return openIds[i + 1] ?? openIds[i - 1] ?? null;
}
