// What the window knows of each connection's explicit transaction besides the back end's flag: the SQL
// applied since it began, when it began, whether a transaction command is running, and whether the
// transaction dialog is open. Nothing of it is persisted.
import { create } from 'zustand';
import type { ConnectionInfo } from '../transport';

export interface TransactionState {
  logs: Record<string, string[]>;
  startedAt: Record<string, number>;
  busy: boolean;
  dialogOpen: boolean;
  append: (connectionId: string, sql: string) => void;
  /** Empties the log; a start time is set (begin) or removed (commit, rollback). */
  reset: (connectionId: string, startedAt: number | null) => void;
  /** Drops the log and start of every connection that is not open or not in a transaction. */
  prune: (open: Map<string, ConnectionInfo>) => void;
  set: (patch: Partial<Pick<TransactionState, 'busy' | 'dialogOpen'>>) => void;
}

export const transactionStore = create<TransactionState>()((set, get) => ({
  logs: {},
  startedAt: {},
  busy: false,
  dialogOpen: false,
  append: (connectionId, sql) =>
    set({ logs: { ...get().logs, [connectionId]: [...(get().logs[connectionId] ?? []), sql] } }),
  reset: (connectionId, startedAt) => {
    const logs = { ...get().logs };
    delete logs[connectionId];
    const starts = { ...get().startedAt };
    if (startedAt === null) delete starts[connectionId];
    else starts[connectionId] = startedAt;
    set({ logs, startedAt: starts });
  },
  prune: (open) => {
    const keep = (id: string) => open.get(id)?.in_transaction === true;
    const logs = Object.fromEntries(Object.entries(get().logs).filter(([id]) => keep(id)));
    const startedAt = Object.fromEntries(Object.entries(get().startedAt).filter(([id]) => keep(id)));
    if (
      Object.keys(logs).length !== Object.keys(get().logs).length ||
      Object.keys(startedAt).length !== Object.keys(get().startedAt).length
    ) {
      set({ logs, startedAt });
    }
  },
  set: (patch) => set(patch),
}));

// Statements that only read: a transaction's log lists what it applied, which these never are. Comments
// and opening parentheses before the first word do not hide it.
const READ_KEYWORDS = new Set(['select', 'show', 'explain', 'describe', 'desc', 'values', 'table', 'pragma']);

/** Whether a statement that answered with rows only read them (a plain read, not an UPDATE … RETURNING). */
export function onlyReads(sql: string, returnedColumns: boolean): boolean {
  if (!returnedColumns) return false;
  const stripped = sql.replace(/^(\s+|--[^\n]*\n?|\/\*[\s\S]*?\*\/|\()+/, '');
  const word = /^[A-Za-z]+/.exec(stripped)?.[0].toLowerCase() ?? '';
  if (word === 'with') return !/\b(insert|update|delete|merge)\b/i.test(stripped);
  return READ_KEYWORDS.has(word);
}

export function transactionAge(startedAt: number, now: number): string {
  const minutes = Math.floor((now - startedAt) / 60_000);
  if (minutes < 1) return 'started just now';
  if (minutes < 60) return `started ${minutes} ${minutes === 1 ? 'minute' : 'minutes'} ago`;
  const hours = Math.floor(minutes / 60);
  return minutes < 120 ? `started ${hours} hour ago` : `started ${hours} hours ago`;
}
