// The shelf's table filter and each connection's database focus; snapshots themselves are kept by the
// application root beside the connections.
import { create } from 'zustand';
import { readStored, removeStored, writeStored } from '../stores/storage';
import type { SchemaSnapshot } from '../transport';

export interface Focus {
  database: string | null;
  schema: string | null;
}

export interface SchemaState {
  filter: string;
  focusDatabase: string | null;
  focusSchema: string | null;
  focusByConnection: Record<string, Focus | null>;
  /** Databases whose tables are being read, as connection id and name joined by a NUL. */
  loadingDatabases: string[];
  setFilter: (text: string) => void;
  setFocusDatabase: (text: string | null) => void;
  setConnectionFocus: (connectionId: string | null, focus: Partial<Focus> | null) => void;
  clearConnection: (connectionId: string) => void;
  remapConnectionId: (from: string, to: string) => void;
  focusFor: (connectionId: string | null) => Focus | null;
  setDatabaseLoading: (connectionId: string, database: string, loading: boolean) => void;
  isDatabaseLoading: (connectionId: string, database: string) => boolean;
}

const loadingKey = (connectionId: string, database: string) => `${connectionId}\u0000${database}`;

const blankToNull = (text: string | null | undefined) => {
  const t = (text ?? '').trim();
  return t === '' ? null : t;
};

export const schemaStore = create<SchemaState>()((set, get) => ({
  filter: '',
  focusDatabase: null,
  focusSchema: null,
  focusByConnection: {},
  loadingDatabases: [],
  setFilter: (filter) => set({ filter }),
  setFocusDatabase: (text) => set({ focusDatabase: blankToNull(text) }),
  setConnectionFocus: (connectionId, focus) => {
    const database = blankToNull(focus?.database);
    const schema = database ? blankToNull(focus?.schema) : null;
    const patch: Partial<SchemaState> = { focusDatabase: database, focusSchema: schema };
    if (connectionId) {
      patch.focusByConnection = { ...get().focusByConnection, [connectionId]: database ? { database, schema } : null };
    }
    set(patch);
  },
  clearConnection: (connectionId) => {
    const focusByConnection = { ...get().focusByConnection };
    delete focusByConnection[connectionId];
    set({ focusByConnection, focusDatabase: null, focusSchema: null });
  },
  remapConnectionId: (from, to) => {
    const focusByConnection = { ...get().focusByConnection };
    if (from in focusByConnection) {
      focusByConnection[to] = focusByConnection[from];
      delete focusByConnection[from];
    }
    set({ focusByConnection });
  },
  focusFor: (connectionId) => (connectionId ? (get().focusByConnection[connectionId] ?? null) : null),
  setDatabaseLoading: (connectionId, database, loading) => {
    const key = loadingKey(connectionId, database);
    const others = get().loadingDatabases.filter((k) => k !== key);
    set({ loadingDatabases: loading ? [...others, key] : others });
  },
  isDatabaseLoading: (connectionId, database) => get().loadingDatabases.includes(loadingKey(connectionId, database)),
}));

/** The database of a connection whose tables are being read, if any. */
export function databaseLoading(
  state: Pick<SchemaState, 'loadingDatabases'>,
  connectionId: string | null,
): string | null {
  if (!connectionId) return null;
  const prefix = `${connectionId}\u0000`;
  const key = state.loadingDatabases.find((k) => k.startsWith(prefix));
  return key ? key.slice(prefix.length) : null;
}

// ---- the focus remembered per profile ----

const focusKey = (profileId: string) => `qorvex.dbPicker.${profileId}`;

export function readRememberedFocus(profileId: string): Focus | null {
  try {
    const parsed = JSON.parse(readStored(focusKey(profileId)) ?? 'null') as Partial<Focus> | null;
    const database = blankToNull(typeof parsed?.database === 'string' ? parsed.database : null);
    if (!database) return null;
    return { database, schema: blankToNull(typeof parsed?.schema === 'string' ? parsed.schema : null) };
  } catch {
    return null;
  }
}

export function rememberFocus(profileId: string, focus: Focus | null): void {
  if (!focus?.database) removeStored(focusKey(profileId));
  else
    writeStored(focusKey(profileId), JSON.stringify({ database: focus.database, schema: blankToNull(focus.schema) }));
}

// ---- the focus worked out from a snapshot ----

const same = (a: string | null | undefined, b: string | null | undefined) =>
  (a ?? '').toLowerCase() === (b ?? '').toLowerCase();

export function needsChooser(snapshot: SchemaSnapshot | null, focus: Focus | null): boolean {
  if (!snapshot || snapshot.databases.length <= 1) return false;
  if (!focus?.database) return true;
  return !snapshot.databases.some((d) => same(d.name, focus.database));
}

export function scopedSnapshot(snapshot: SchemaSnapshot, focus: Focus | null): SchemaSnapshot {
  if (!focus?.database) return snapshot;
  const databases = snapshot.databases
    .filter((d) => same(d.name, focus.database))
    .map((d) => (focus.schema ? { ...d, schemas: d.schemas.filter((s) => same(s.name, focus.schema)) } : d));
  return {
    ...snapshot,
    databases,
    pending_databases: (snapshot.pending_databases ?? []).filter((name) => same(name, focus.database)),
  };
}

/** The focus a fresh snapshot gets when the current one names no database in it. */
export function chooseFocus(
  snapshot: SchemaSnapshot,
  remembered: Focus | null,
  ownDatabase: string | null,
): Focus | null {
  const find = (name: string | null | undefined) => snapshot.databases.find((d) => same(d.name, name));
  const rememberedDb = find(remembered?.database);
  if (rememberedDb) {
    const schema = rememberedDb.schemas.find((s) => same(s.name, remembered?.schema));
    return { database: rememberedDb.name, schema: schema?.name ?? null };
  }
  if (snapshot.databases.length === 1) return { database: snapshot.databases[0].name, schema: null };
  const own = find(ownDatabase);
  return own ? { database: own.name, schema: null } : null;
}
