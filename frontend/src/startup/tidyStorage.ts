// One-time tidying of the page's storage, run when the main script is first evaluated: keys of earlier
// layouts are removed and keys of the former product name are copied to the current one.

export const BOOTSTRAP_KEY = 'vennart.storageBootstrap.v2';
export const MIGRATED_KEY = 'vennart.storageMigrated.v1';

const OBSOLETE_SETTINGS = new Set([
  'rememberLayout',
  'density',
  'dateFormat',
  'editorFontSize',
  'editorWordWrap',
  'editorAutocomplete',
  'pageSize',
  'showEpochHints',
  'showNullMarkers',
  'warnOnDrop',
]);

function isLayoutOrWindow(rest: string): boolean {
  return rest.startsWith('layout.') || rest.startsWith('window.');
}

export function isObsoleteKey(key: string): boolean {
  if (key === 'qorvex-theme' || key === 'qorvex-schema-collapsed') return true;
  const prefix = key.startsWith('vennart.') ? 'vennart.' : key.startsWith('qorvex.') ? 'qorvex.' : null;
  if (prefix === null) return false;
  const rest = key.slice(prefix.length);
  if (isLayoutOrWindow(rest) || rest === 'theme') return true;
  return rest.startsWith('settings.') && OBSOLETE_SETTINGS.has(rest.slice('settings.'.length));
}

function keysOf(storage: Storage): string[] {
  const keys: string[] = [];
  for (let i = 0; i < storage.length; i += 1) {
    const key = storage.key(i);
    if (key !== null) keys.push(key);
  }
  return keys;
}

function removeObsolete(storage: Storage): void {
  for (const key of keysOf(storage).filter(isObsoleteKey)) storage.removeItem(key);
}

function copyFormerKeys(storage: Storage): void {
  let keys: string[];
  try {
    keys = keysOf(storage);
  } catch {
    return;
  }
  for (const key of keys) {
    try {
      if (!key.startsWith('qorvex.')) continue;
      const rest = key.slice('qorvex.'.length);
      if (isLayoutOrWindow(rest)) continue;
      const target = `vennart.${rest}`;
      if (storage.getItem(target) !== null) continue;
      const value = storage.getItem(key);
      if (value !== null) storage.setItem(target, value);
    } catch {
      // One key that cannot be copied does not stop the others.
    }
  }
}

export function tidyStorage(win: Window | undefined = typeof window === 'undefined' ? undefined : window): void {
  if (win === undefined) return;
  let local: Storage;
  try {
    local = win.localStorage;
    if (local.getItem(BOOTSTRAP_KEY) === '1') return;
  } catch {
    return;
  }
  const stores = (): Storage[] => {
    const list = [local];
    try {
      list.push(win.sessionStorage);
    } catch {
      // No session storage: local storage alone.
    }
    return list;
  };
  try {
    for (const storage of stores()) removeObsolete(storage);
  } catch {
    // Tidying is best effort; the settings fall back to their defaults.
  }
  try {
    if (local.getItem(MIGRATED_KEY) !== '1') {
      for (const storage of stores()) copyFormerKeys(storage);
      local.setItem(MIGRATED_KEY, '1');
    }
  } catch {
    // As above.
  }
  try {
    local.setItem(BOOTSTRAP_KEY, '1');
  } catch {
    // As above.
  }
}
