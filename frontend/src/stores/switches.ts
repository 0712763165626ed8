// The two query-persistence switches: kept in local storage as "1" or "0" and, inside the shell, passed
// on to the back end, which decides from them what it stores.

import { invokeCommand, isInsideShell } from "../transport/bridge";
import { readStored, writeStored } from "./storage";

export const PERSISTENCE_ENABLED_KEY = "vennart.settings.queryPersistenceEnabled";
export const HISTORY_REMEMBERED_KEY = "vennart.settings.rememberQueryHistory";

function switchOn(key: string): boolean {
  const text = readStored(key);
  return !(text === "0" || text === "false");
}

export const isPersistenceEnabled = (): boolean => switchOn(PERSISTENCE_ENABLED_KEY);
export const isHistoryRemembered = (): boolean => switchOn(HISTORY_REMEMBERED_KEY);

export async function syncPersistSettings(): Promise<void> {
  if (!isInsideShell()) return;
  try {
    await invokeCommand("query_persist_set_settings", {
      settings: { remember_history: isHistoryRemembered(), persistence_enabled: isPersistenceEnabled() },
    });
  } catch {
    // The back end keeps its earlier settings; the local switch still holds.
  }
}

export function setPersistenceEnabled(value: boolean): Promise<void> {
  writeStored(PERSISTENCE_ENABLED_KEY, value ? "1" : "0");
  return syncPersistSettings();
}

export function setHistoryRemembered(value: boolean): Promise<void> {
  writeStored(HISTORY_REMEMBERED_KEY, value ? "1" : "0");
  return syncPersistSettings();
}
