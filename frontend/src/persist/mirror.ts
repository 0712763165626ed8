// The per-scope copies of query tabs, history and saved queries kept beside the back end's encrypted
// store. Outside the shell there is no back end, so they live in local storage. Inside the shell the
// queries must not sit in the clear on disk: the copies live in this page's memory, and local storage is
// only read for what an older version left there and the one-time move has not yet handed over.
import { readStored, removeStored, storedKeysWithPrefix, writeStored } from '../stores/storage';
import { isInsideShell } from '../transport/bridge';

export const TABS_PREFIX = 'vennart.query.tabs.';
export const HISTORY_PREFIX = 'vennart.query.history.';
export const SAVED_PREFIX = 'vennart.query.saved.';
export const WORKSPACE_VIEWS_PREFIX = 'vennart.workspace.views.';

// Guarded by the page's single script thread.
const memory = new Map<string, unknown>();

/** The parsed copy under the key, or undefined when there is none or it does not parse. */
export function readLocalJson(key: string): unknown {
  try {
    const text = readStored(key);
    return text === null ? undefined : JSON.parse(text);
  } catch {
    return undefined;
  }
}

export function readMirror(key: string): unknown {
  if (isInsideShell() && memory.has(key)) return memory.get(key);
  return readLocalJson(key);
}

export function writeMirror(key: string, value: unknown): void {
  if (isInsideShell()) memory.set(key, value);
  else writeStored(key, JSON.stringify(value));
}

export function removeMirror(key: string): void {
  memory.delete(key);
  removeStored(key);
}

/**
 * Removes every copy whose key begins with one of the prefixes; answers how many keys went. Local keys
 * are listed first and removed afterwards, so that removing does not shift the walk.
 */
export function removeMirrorsWithPrefixes(prefixes: readonly string[]): number {
  const keys = new Set(prefixes.flatMap((prefix) => storedKeysWithPrefix(prefix)));
  for (const key of memory.keys()) if (prefixes.some((prefix) => key.startsWith(prefix))) keys.add(key);
  for (const key of keys) removeMirror(key);
  return keys.size;
}
