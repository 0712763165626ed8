// Clearing stored query data on request: every copy goes at once, and inside the shell the back end's
// encrypted store is emptied too, after the saves already on their way.
import { reportFailure } from '../stores/status';
import { isInsideShell } from '../transport/bridge';
import { errorText } from '../transport/errors';
import { HISTORY_PREFIX, removeMirror, removeMirrorsWithPrefixes, SAVED_PREFIX, TABS_PREFIX, WORKSPACE_VIEWS_PREFIX } from './mirror';
import { emptyTabsState, tabsToWire } from './records';
import { sendAfterSaves, sendSave, type DataKind } from './saveQueue';

// The caller answers at once with the local count; the back end's answer comes later. A person who asked
// to clear must not be left believing the encrypted copy is gone when it is not, so a refusal is shown.
function clearInBackEnd(kinds: readonly DataKind[], command: string, what: string): void {
  if (!isInsideShell()) return;
  sendAfterSaves(kinds, command).catch((error: unknown) => {
    reportFailure(`Could not clear ${what}: ${errorText(error)}`);
  });
}

/** Every scope's query history; answers the number of copies removed. */
export function clearHistoryEverywhere(): number {
  const removed = removeMirrorsWithPrefixes([HISTORY_PREFIX]);
  clearInBackEnd(['history'], 'query_persist_clear_history', 'the stored query history');
  return removed;
}

/** Every scope's tabs, history, saved queries and workspace views; answers the number of copies removed. */
export function clearAllQueryData(): number {
  const removed = removeMirrorsWithPrefixes([TABS_PREFIX, HISTORY_PREFIX, SAVED_PREFIX, WORKSPACE_VIEWS_PREFIX]);
  clearInBackEnd(['tabs', 'history', 'saved'], 'query_persist_clear_all', 'the stored tabs and queries');
  return removed;
}

/** Everything of one scope, as when its connection profile is deleted. */
export function forgetScope(scope: string): void {
  if (scope === '') return;
  for (const prefix of [TABS_PREFIX, HISTORY_PREFIX, SAVED_PREFIX, WORKSPACE_VIEWS_PREFIX]) removeMirror(prefix + scope);
  if (!isInsideShell()) return;
  sendSave('tabs', scope, 'query_persist_save_tabs', { scope, tabsState: tabsToWire(emptyTabsState()) });
  sendSave('history', scope, 'query_persist_save_history', { scope, entries: [] });
  sendSave('saved', scope, 'query_persist_save_saved', { scope, entries: [] });
}
