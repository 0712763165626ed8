// Sends the saves of query data to the back end one at a time per kind and scope. While a save is on its
// way, later saves of the same kind and scope wait, and only the newest of them is sent, so the stored
// state is always the last one asked for. A failed save is shown once; the next one that succeeds makes
// a later failure visible again.
import { reportFailure } from '../stores/status';
import { invokeCommand } from '../transport/bridge';
import { errorText } from '../transport/errors';

export type DataKind = 'tabs' | 'history' | 'saved';

interface Send {
  command: string;
  args: Record<string, unknown>;
}

interface Lane {
  kind: DataKind;
  running: Promise<void> | null;
  next: Send | null;
}

const WHAT: Record<DataKind, string> = { tabs: 'the query tabs', history: 'the query history', saved: 'the saved queries' };

// All guarded by the page's single script thread.
const lanes = new Map<string, Lane>();
let barrier: Promise<unknown> = Promise.resolve();
let failureShown = false;

function run(key: string, lane: Lane, send: Send): void {
  lane.running = (async () => {
    await barrier;
    try {
      await invokeCommand(send.command, send.args);
      failureShown = false;
    } catch (error) {
      if (!failureShown) {
        failureShown = true;
        reportFailure(`Could not save ${WHAT[lane.kind]}: ${errorText(error)}`);
      }
    }
  })().finally(() => {
    const next = lane.next;
    lane.next = null;
    if (next) run(key, lane, next);
    else lanes.delete(key);
  });
}

/** Queues one save; resolves nothing, since callers never wait for saves. */
export function sendSave(kind: DataKind, scope: string, command: string, args: Record<string, unknown>): void {
  const key = `${kind}\u0000${scope}`;
  const lane = lanes.get(key);
  if (lane) {
    lane.next = { command, args };
    return;
  }
  const fresh: Lane = { kind, running: null, next: null };
  lanes.set(key, fresh);
  run(key, fresh, { command, args });
}

/**
 * Sends a command that empties stored data of some kinds after the saves of those kinds already under
 * way, and drops their waiting saves; saves queued after it wait for it. Answers the command's promise.
 */
export function sendAfterSaves(kinds: readonly DataKind[], command: string): Promise<unknown> {
  const underWay: Promise<void>[] = [];
  for (const lane of lanes.values()) {
    if (!kinds.includes(lane.kind)) continue;
    lane.next = null;
    if (lane.running) underWay.push(lane.running);
  }
  const sent = Promise.allSettled([...underWay, barrier]).then(() => invokeCommand(command));
  barrier = sent.catch(() => undefined);
  return sent;
}
