// Every access to the page's local storage goes through these helpers: a storage that throws (full,
// disabled, not reachable) reads as missing and ignores writes, so the page keeps working on in-memory
// settings.

function local(): Storage | null {
  try {
    return typeof window === 'undefined' ? null : window.localStorage;
  } catch {
    return null;
  }
}

function session(): Storage | null {
  try {
    return typeof window === 'undefined' ? null : window.sessionStorage;
  } catch {
    return null;
  }
}

export function readStored(key: string): string | null {
  try {
    return local()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeStored(key: string, text: string): void {
  try {
    local()?.setItem(key, text);
  } catch {
    // A full or disabled storage keeps the in-memory value only.
  }
}

export function removeStored(key: string): void {
  try {
    local()?.removeItem(key);
  } catch {
    // As for writes.
  }
}

/** The keys of local storage that begin with the prefix, in storage order; none when it cannot be read. */
export function storedKeysWithPrefix(prefix: string): string[] {
  const keys: string[] = [];
  try {
    const store = local();
    if (!store) return keys;
    for (let i = 0; i < store.length; i += 1) {
      const key = store.key(i);
      if (key !== null && key.startsWith(prefix)) keys.push(key);
    }
  } catch {
    // An unreadable storage holds nothing to list.
  }
  return keys;
}

function parseFlag(text: string | null): boolean | undefined {
  if (text === '1' || text === 'true') return true;
  if (text === '0' || text === 'false') return false;
  return undefined;
}

/** A stored switch: local storage first, session storage when local storage has no such key. */
export function readFlag(key: string, fallback: boolean): boolean {
  try {
    const store = local();
    let text = store ? store.getItem(key) : null;
    if (text === null) text = session()?.getItem(key) ?? null;
    return parseFlag(text) ?? fallback;
  } catch {
    return fallback;
  }
}

export function writeFlag(key: string, value: boolean): void {
  writeStored(key, value ? 'true' : 'false');
}

function toNumber(value: unknown): number {
  if (typeof value === 'number') return value;
  if (typeof value === 'string') return value.trim() === '' ? Number.NaN : Number(value);
  return Number.NaN;
}

function hold(value: number, low: number, high: number): number {
  return Math.min(high, Math.max(low, value));
}

export function clampPageSize(value: unknown, fallback = 25): number {
  const n = toNumber(value);
  if (!Number.isFinite(n)) return fallback;
  return hold(Math.round(n), 10, 5000);
}

export function normaliseClipboardClearSecs(value: unknown, fallback = 30): number {
  const n = toNumber(value);
  if (!Number.isFinite(n) || n < 0) return fallback;
  if (n === 0) return 0;
  return hold(Math.round(n), 5, 600);
}

/** For a typed value: a typed 0 gives 5, since the field offers "never" separately. */
export function parseClipboardClearSecs(text: string, fallback: number): number {
  const trimmed = text.trim();
  if (trimmed === '') return fallback;
  const n = Number(trimmed);
  if (!Number.isFinite(n)) return fallback;
  return hold(Math.round(n), 5, 600);
}
