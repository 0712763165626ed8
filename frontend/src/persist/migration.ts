// The one-time move of what an older version kept in local storage into the back end's encrypted store.
// It runs at most once per page load; the back end itself knows whether a move was already done and then
// answers `already_done`, so the local keys stay. Once it has taken them they are removed from local
// storage, since inside the shell no plain copy of the queries is kept there.
import { removeStored, storedKeysWithPrefix } from '../stores/storage';
import { invokeCommand, isInsideShell } from '../transport/bridge';
import { HISTORY_PREFIX, readLocalJson, SAVED_PREFIX, TABS_PREFIX } from './mirror';
import { historyToWire, sanitiseHistory, sanitiseSaved, sanitiseTabsState, savedToWire, tabsToWire } from './records';
import { isHistoryRemembered, syncPersistSettings } from '../stores/switches';

let move: Promise<void> | null = null;

function gather<T>(prefix: string, read: (value: unknown) => T): { scope: string; value: T }[] {
  return storedKeysWithPrefix(prefix).map((key) => ({ scope: key.slice(prefix.length), value: read(readLocalJson(key)) }));
}

async function moveOnce(): Promise<void> {
  const request = {
    remember_history: isHistoryRemembered(),
    tabs: gather(TABS_PREFIX, sanitiseTabsState).map(({ scope, value }) => ({ scope, state: tabsToWire(value) })),
    history: gather(HISTORY_PREFIX, sanitiseHistory).map(({ scope, value }) => ({ scope, entries: historyToWire(value) })),
    saved: gather(SAVED_PREFIX, sanitiseSaved).map(({ scope, value }) => ({ scope, entries: savedToWire(value) })),
  };
  try {
    const answer = (await invokeCommand('query_persist_migrate', { request })) as { migrated?: unknown } | null;
    if (answer?.migrated === true) {
      const keys = [TABS_PREFIX, HISTORY_PREFIX, SAVED_PREFIX].flatMap((prefix) => storedKeysWithPrefix(prefix));
      for (const key of keys) removeStored(key);
    }
  } catch {
    return;
  }
  await syncPersistSettings();
}

export function migrateLocalQueryData(): Promise<void> {
  if (!isInsideShell()) return Promise.resolve();
  move ??= moveOnce();
  return move;
}
