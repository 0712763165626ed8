// Clearing the stored query data on request: every scope's local copy goes at once, and inside the shell
// the back end's encrypted store is emptied too.

import { reportFailure } from "../app/status";
import { removeStored, storedKeysWithPrefix } from "../stores/storage";
import { invokeCommand, isInsideShell } from "../transport/bridge";
import { errorText } from "../transport/errors";

export const TABS_PREFIX = "vennart.query.tabs.";
export const HISTORY_PREFIX = "vennart.query.history.";
export const SAVED_PREFIX = "vennart.query.saved.";
export const WORKSPACE_VIEWS_PREFIX = "vennart.workspace.views.";

/** The keys are listed first and removed afterwards, so that removing does not shift the walk. */
function removeKeysWithPrefixes(prefixes: readonly string[]): number {
  const keys = prefixes.flatMap((prefix) => storedKeysWithPrefix(prefix));
  for (const key of keys) removeStored(key);
  return keys.length;
}

// The caller answers at once with the local count; the back end's answer comes later. A person who asked
// to clear must not be left believing the encrypted copy is gone when it is not, so a refusal is shown.
function clearInBackEnd(command: string, what: string): void {
  if (!isInsideShell()) return;
  invokeCommand(command).catch((error: unknown) => {
    reportFailure(`Could not clear ${what}: ${errorText(error)}`);
  });
}

/** Every scope's query history; answers the number of local keys removed. */
export function clearHistoryEverywhere(): number {
  const removed = removeKeysWithPrefixes([HISTORY_PREFIX]);
  clearInBackEnd("query_persist_clear_history", "the stored query history");
  return removed;
}

/** Every scope's tabs, history, saved queries and workspace views; answers the number of local keys removed. */
export function clearAllQueryData(): number {
  const removed = removeKeysWithPrefixes([TABS_PREFIX, HISTORY_PREFIX, SAVED_PREFIX, WORKSPACE_VIEWS_PREFIX]);
  clearInBackEnd("query_persist_clear_all", "the stored tabs and queries");
  return removed;
}
