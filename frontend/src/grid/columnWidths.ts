// Column widths of the grid: a default per column, and the widths the user dragged, kept in the
// window's session storage for one set of columns of one tab until the window closes.
import { useCallback, useEffect, useState } from 'react';
import type { ColumnMeta } from '../transport';

const NAMED_WIDTHS: Record<string, number> = {
  id: 88,
  customer_id: 120,
  status: 140,
  total: 130,
  placed_at: 210,
  joined_at: 210,
  reference: 140,
  email: 220,
  name: 150,
};

export const DRAG_MIN_WIDTH = 64;
export const KEY_MIN_WIDTH = 90;
export const KEY_STEP = 12;

export function defaultColumnWidth(column: ColumnMeta): number {
  return NAMED_WIDTHS[column.name] ?? (column.type_kind === 'Time' ? 210 : 130);
}

export function widthsKey(tabId: string | null, names: string[]): string {
  return `vennart:colw:${tabId ?? 'anon'}::${names.join('\u0000')}`;
}

export type UserWidths = Record<string, number>;

/** The widths stored under a key; anything unreadable gives none. */
export function readUserWidths(key: string): UserWidths {
  try {
    const parsed: unknown = JSON.parse(sessionStorage.getItem(key) ?? 'null');
    if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return {};
    const widths: UserWidths = {};
    for (const [name, width] of Object.entries(parsed)) {
      if (typeof width === 'number' && Number.isFinite(width) && width > 0) widths[name] = width;
    }
    return widths;
  } catch {
    return {};
  }
}

function writeUserWidths(key: string, widths: UserWidths): void {
  if (Object.keys(widths).length === 0) return;
  try {
    sessionStorage.setItem(key, JSON.stringify(widths));
  } catch {
    // a full or refused storage only forgets the widths
  }
}

/** The grid track of a column: a user width is fixed, a default one may grow for e-mail and a last text. */
export function columnTrack(column: ColumnMeta, width: number, last: boolean, userSet: boolean): string {
  if (!userSet && column.name === 'email') return `minmax(${width}px,1.4fr)`;
  if (!userSet && last && column.type_kind === 'Text') return `minmax(${width}px,1fr)`;
  return `${width}px`;
}

export function useColumnWidths(tabId: string | null, columns: ColumnMeta[]) {
  const key = widthsKey(
    tabId,
    columns.map((c) => c.name),
  );
  const [state, setState] = useState(() => ({ key, user: readUserWidths(key) }));
  const user = state.key === key ? state.user : readUserWidths(key);
  useEffect(() => {
    if (state.key !== key) setState({ key, user: readUserWidths(key) });
  }, [key, state.key]);
  const setWidth = useCallback(
    (name: string, width: number) => {
      setState((s) => {
        const next = { ...(s.key === key ? s.user : readUserWidths(key)), [name]: Math.round(width) };
        writeUserWidths(key, next);
        return { key, user: next };
      });
    },
    [key],
  );
  const widths = columns.map((c) => user[c.name] ?? defaultColumnWidth(c));
  return { widths, user, setWidth };
}
