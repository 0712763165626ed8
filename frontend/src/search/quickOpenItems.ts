// What quick open lists and how a query ranks it: items built from the schema snapshot, the saved
// queries, the profiles and the fixed actions; a label match scored by position and gaps, a detail
// match as a fallback; groups in a fixed order, each cut to its cap.
import type { SchemaSnapshot, SchemaTable } from '../transport';
import { fuzzyMatch } from '../workspace/fuzzyMatch';

export type QuickGroup = 'Tables' | 'Databases' | 'Queries' | 'Connections' | 'Actions';

export const GROUP_ORDER: QuickGroup[] = ['Tables', 'Databases', 'Queries', 'Connections', 'Actions'];
export const GROUP_HEADINGS: Record<QuickGroup, string> = {
  Tables: 'Tables',
  Databases: 'Databases',
  Queries: 'Saved queries',
  Connections: 'Connections',
  Actions: 'Do',
};
export const GROUP_SINGULAR: Record<QuickGroup, string> = {
  Tables: 'Table',
  Databases: 'Database',
  Queries: 'Saved query',
  Connections: 'Connection',
  Actions: 'Do',
};
export const GROUP_CAPS: Record<QuickGroup, number> = {
  Tables: 80,
  Databases: 8,
  Queries: 8,
  Connections: 8,
  Actions: 8,
};
export const CHIPS: { label: string; group: QuickGroup | null }[] = [
  { label: 'Everything', group: null },
  { label: 'Tables', group: 'Tables' },
  { label: 'Databases', group: 'Databases' },
  { label: 'Queries', group: 'Queries' },
  { label: 'Connections', group: 'Connections' },
  { label: 'Actions', group: 'Actions' },
];

export interface QuickItem {
  key: string;
  group: QuickGroup;
  label: string;
  detail: string;
  icon: string;
  current?: boolean;
  view?: boolean;
  description?: string;
  keys?: string;
  sql?: string;
  table?: SchemaTable;
  run: () => void;
}

export interface QuickActions {
  openTable: (table: SchemaTable) => void;
  pickDatabase: (name: string) => void;
  openSavedQuery: (sql: string, name: string) => void;
  switchProfile: (profileId: string) => void;
  browseDatabase: () => void;
  newQuery: () => void;
  createTable: (() => void) | null;
  openConnections: () => void;
  switchTheme: () => void;
  openSettings: () => void;
}

export interface QuickSources {
  snapshot: SchemaSnapshot | null;
  focusDatabase: string | null;
  saved: { id: string; name: string; sql: string }[];
  profiles: { id: string; name: string; engine: string; database: string | null }[];
  currentProfileId: string | null;
  mac: boolean;
}

export const oneLine = (sql: string) => sql.replace(/\s+/g, ' ').trim();

export function buildQuickItems(sources: QuickSources, actions: QuickActions): QuickItem[] {
  const items: QuickItem[] = [];
  const databases = sources.snapshot?.databases ?? [];
  const pending = new Set(sources.snapshot?.pending_databases ?? []);
  for (const db of databases) {
    const count = db.schemas.reduce((n, s) => n + s.tables.length, 0);
    items.push({
      key: `db:${db.name}`,
      group: 'Databases',
      label: db.name,
      detail:
        pending.has(db.name) || db.schemas.length === 0
          ? 'Tables not loaded yet'
          : `${count} tables · ${db.schemas.map((s) => s.name).join(', ')}`,
      icon: 'db',
      current: db.name === sources.focusDatabase,
      description: 'Switch to this database and show its tables. Tables load automatically when needed.',
      run: () => actions.pickDatabase(db.name),
    });
  }
  for (const db of databases) {
    for (const schema of db.schemas) {
      for (const table of schema.tables) {
        const full: SchemaTable = {
          ...table,
          database: table.database || db.name,
          schema: table.schema || schema.name,
        };
        items.push({
          key: `table:${db.name}\u0000${schema.name}\u0000${table.name}`,
          group: 'Tables',
          label: table.name,
          detail: [db.name, schema.name].filter(Boolean).join(' · '),
          icon: 'table',
          view: /view/i.test(table.kind),
          table: full,
          run: () => actions.openTable(full),
        });
      }
    }
  }
  for (const q of sources.saved) {
    items.push({
      key: `saved:${q.id}`,
      group: 'Queries',
      label: q.name,
      detail: oneLine(q.sql),
      icon: 'bookmark',
      sql: q.sql,
      run: () => actions.openSavedQuery(q.sql, q.name),
    });
  }
  for (const p of sources.profiles) {
    const current = p.id === sources.currentProfileId;
    items.push({
      key: `profile:${p.id}`,
      group: 'Connections',
      label: p.name,
      detail: [p.engine, p.database].filter(Boolean).join(' · '),
      icon: 'server',
      current,
      description: current
        ? 'You are here.'
        : 'Switch to this connection. Your current tables stay as they are until you leave.',
      run: () => actions.switchProfile(p.id),
    });
  }
  const mod = sources.mac ? '⌘' : 'Ctrl ';
  const action = (label: string, detail: string, description: string, run: () => void, keys?: string): QuickItem => ({
    key: `action:${label}`,
    group: 'Actions',
    label,
    detail,
    icon: 'sparkle',
    description,
    keys,
    run,
  });
  items.push(
    action(
      'Browse the database',
      'Preview tables and views',
      'Opens a preview of every table and view in this database.',
      actions.browseDatabase,
    ),
  );
  items.push(
    action(
      'New query',
      'Open a blank query',
      'Opens the query editor. Results appear in the table.',
      actions.newQuery,
      `${mod}N`,
    ),
  );
  if (actions.createTable)
    items.push(action('Create table', 'Design a new table', 'Opens the table designer.', actions.createTable));
  items.push(
    action('Connections', 'Open, edit or add a connection', 'Opens the connections page.', actions.openConnections),
  );
  items.push(action('Switch theme', 'Light or dark', 'Flips between paper and ink.', actions.switchTheme));
  items.push(action('Settings', 'Preferences', 'Appearance, editor and privacy.', actions.openSettings, `${mod},`));
  return items;
}

export interface QuickMatch {
  score: number;
  /** Positions of the label's matched characters. */
  positions: number[];
}

/** How well an item answers the query; null when it does not. Lower scores rank first. */
export function quickOpenMatch(query: string, item: Pick<QuickItem, 'label' | 'detail'>): QuickMatch | null {
  const q = query.trim().toLowerCase();
  if (q === '') return { score: 0, positions: [] };
  const label = item.label.toLowerCase();
  const positions: number[] = [];
  let from = 0;
  let sum = 0;
  for (const ch of q) {
    const at = label.indexOf(ch, from);
    if (at < 0) {
      positions.length = 0;
      break;
    }
    const previous = positions[positions.length - 1];
    sum += previous !== undefined && at === previous + 1 ? 0 : 3;
    if (at === 0) sum -= 2;
    positions.push(at);
    from = at + 1;
  }
  if (positions.length === q.length) return { score: sum + positions[0], positions };
  return fuzzyMatch(item.detail, query) ? { score: 50, positions: [] } : null;
}

export interface RankedList {
  rows: { item: QuickItem; match: QuickMatch }[];
  counts: Record<string, number>;
  cut: number;
}

/** The matching items of the chosen group (null: all), ordered and cut to the groups' caps. */
export function rankQuickItems(items: QuickItem[], query: string, group: QuickGroup | null): RankedList {
  const matched = items
    .map((item, order) => ({ item, match: quickOpenMatch(query, item), order }))
    .filter((r) => r.match !== null);
  const counts: Record<string, number> = { Everything: matched.length };
  for (const g of GROUP_ORDER) counts[g] = matched.filter((r) => r.item.group === g).length;
  const withQuery = query.trim() !== '';
  const chosen = matched
    .filter((r) => group === null || r.item.group === group)
    .sort(
      (a, b) =>
        GROUP_ORDER.indexOf(a.item.group) - GROUP_ORDER.indexOf(b.item.group) ||
        (withQuery ? a.match!.score - b.match!.score : 0) ||
        a.order - b.order,
    );
  const rows: RankedList['rows'] = [];
  let cut = 0;
  const taken: Record<string, number> = {};
  for (const r of chosen) {
    const n = taken[r.item.group] ?? 0;
    if (n >= GROUP_CAPS[r.item.group]) {
      cut++;
      continue;
    }
    taken[r.item.group] = n + 1;
    rows.push({ item: r.item, match: r.match! });
  }
  return { rows, counts, cut };
}
