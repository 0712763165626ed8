// What closing the window (or reloading the page) would lose. Pending edits and open transactions live only
// in this window, and a connection made without saving has no profile to come back to after a restart.
import type { ConnectionInfo, ConnectionSummary } from '../transport';
import { pendingCount, orderedEntries, type WaxState } from '../workspace/waxStore';
import { displayName, type ConnectionsState } from '../stores/connectionsStore';

type Connections = Pick<ConnectionsState, 'open' | 'openLabels' | 'profiles'>;

const unsaved = (record: ConnectionInfo, profiles: ConnectionSummary[]) =>
  !record.profile_id || !profiles.some((p) => p.id === record.profile_id);

/** The question to ask before the window goes, or none when nothing would be lost. */
export function closeQuestion(connections: Connections, wax: Pick<WaxState, 'byTab'>): string | null {
  const reasons: string[] = [];
  const edits = Object.values(wax.byTab).reduce((n, tabWax) => n + pendingCount(orderedEntries(tabWax)), 0);
  if (edits > 0) reasons.push(`${edits} ${edits === 1 ? 'pending edit is' : 'pending edits are'} not saved.`);
  for (const [id, record] of connections.open) {
    const name = displayName(connections, id);
    if (record.in_transaction) reasons.push(`${name} has an open transaction; its changes are rolled back.`);
    if (unsaved(record, connections.profiles)) {
      reasons.push(`${name} was connected without saving it; it and its query text are gone after a restart.`);
    }
  }
  return reasons.length === 0 ? null : `${reasons.join(' ')} Close anyway?`;
}
