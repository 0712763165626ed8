// Numbers the transfer dialogs read from the user or show: row limits, byte sizes and repeated names.

export interface RowLimit {
  value: number | null;
  error: string | null;
}

/** A blank text means no limit. */
export function parseRowLimit(text: string): RowLimit {
  const trimmed = text.trim();
  if (trimmed === '') return { value: null, error: null };
  if (!/^[0-9]+$/.test(trimmed)) return { value: null, error: 'Use whole numbers only, for example 50000.' };
  const value = Number(trimmed);
  if (!Number.isSafeInteger(value) || value < 1) return { value: null, error: 'The row limit must be at least 1.' };
  return { value, error: null };
}

const KIB = 1024;
const MIB = KIB * 1024;
const GIB = MIB * 1024;

export function formatBytes(bytes: number): string {
  if (bytes < KIB) return `${bytes} B`;
  if (bytes < MIB) return `${Math.max(1, Math.round(bytes / KIB))} KB`;
  if (bytes < GIB) return `${Math.round(bytes / MIB)} MB`;
  return `${(bytes / GIB).toFixed(1)} GB`;
}

/**
 * The names given more than once, compared trimmed and without regard to case, blanks skipped; each
 * once, as written where it first occurs, in the order of first occurrence.
 */
export function duplicateNames(names: string[]): string[] {
  const first = new Map<string, { name: string; count: number }>();
  for (const name of names) {
    const key = name.trim().toLowerCase();
    if (key === '') continue;
    const seen = first.get(key);
    if (seen) seen.count += 1;
    else first.set(key, { name, count: 1 });
  }
  return [...first.values()].filter((entry) => entry.count > 1).map((entry) => entry.name);
}

/** A count with the user's locale grouping. */
export function formatCount(n: number): string {
  return n.toLocaleString();
}
