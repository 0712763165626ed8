// What the transfer dialogs say about the connection they work on.
import { useConnectionsStore, type ConnectionsState } from '../stores/connectionsStore';
import { useShallow } from 'zustand/react/shallow';

export interface ConnectionLabel {
  name: string;
  engine: string | null;
  database: string | null;
  sqlitePath: string | null;
}

export function connectionLabelOf(
  state: Pick<ConnectionsState, 'open' | 'profiles'>,
  connectionId: string,
): ConnectionLabel {
  const record = state.open.get(connectionId);
  const profile = record?.profile_id ? state.profiles.find((p) => p.id === record.profile_id) : undefined;
  return {
    name: profile?.name || record?.engine || 'Database',
    engine: profile?.engine ?? record?.engine ?? null,
    database: profile?.database || null,
    sqlitePath: profile?.sqlite_path || null,
  };
}

/** The label of a connection, updating with the connections store. */
export function useConnectionLabel(connectionId: string): ConnectionLabel {
  return useConnectionsStore(useShallow((s) => connectionLabelOf(s, connectionId)));
}
