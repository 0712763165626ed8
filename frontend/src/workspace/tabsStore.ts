// The workspace's tabs and their result slots. Every slot written here passes through the page window,
// so the screens only ever see slots whose counts, flags and columns agree with their pages.
import { create } from 'zustand';
import type { ColumnMeta, ErrorRecord, ResultPage } from '../transport';
import { markClippedCells } from '../values/cellText';
import { appendToWindow, type RowCount } from './resultWindow';

export type TabKind = 'data' | 'table' | 'query' | 'structure' | 'relationships';

export interface WorkspaceTab {
  id: string;
  kind: TabKind;
  title: string;
  connectionId: string;
  database: string | null;
  schema: string | null;
  table?: string;
  sql?: string;
  cleanSql?: string;
  titleLocked?: boolean;
}

export type SlotStatus = 'running' | 'completed' | 'failed';

export interface ResultSlot {
  slot_id: string;
  statement_index: number;
  query_id: string | null;
  status: SlotStatus;
  columns: ColumnMeta[];
  pages: ResultPage[];
  error: ErrorRecord | null;
  row_count: number;
  duration_ms: number;
  truncated: boolean;
  exhausted: boolean;
  evicted_rows?: number;
  count?: RowCount | null;
  count_key?: string | null;
}

export const isDataTab = (tab: Pick<WorkspaceTab, 'kind'> | null | undefined) =>
  tab?.kind === 'data' || tab?.kind === 'table';

const part = (value: string | null | undefined) => value ?? '';

export function tableTabId(
  prefix: 'table' | 'structure' | 'relationships',
  connectionId: string,
  database: string | null | undefined,
  schema: string | null | undefined,
  table: string,
): string {
  return [prefix, connectionId, part(database), part(schema), table].join(':');
}

export const dataSlotId = (tabId: string) => `data:${tabId}`;
export const querySlotId = (tabId: string, index: number) => `query:${tabId}:${index}`;

/** Counts, flags and columns made to agree with the slot's pages. */
export function normaliseSlot(slot: ResultSlot): ResultSlot {
  const pages = slot.pages.map(markClippedCells);
  const last = pages[pages.length - 1];
  const columns = slot.columns.length > 0 ? slot.columns : (pages.find((p) => p.columns.length > 0)?.columns ?? []);
  return {
    ...slot,
    pages,
    columns,
    row_count: pages.reduce((n, p) => n + p.rows.length, 0),
    duration_ms: last ? last.duration_ms : slot.duration_ms,
    exhausted: last ? last.exhausted : slot.exhausted,
    truncated: pages.some((p) => p.truncated),
  };
}

export function runningSlot(slotId: string, index: number, queryId: string | null): ResultSlot {
  return {
    slot_id: slotId,
    statement_index: index,
    query_id: queryId,
    status: 'running',
    columns: [],
    pages: [],
    error: null,
    row_count: 0,
    duration_ms: 0,
    truncated: false,
    exhausted: false,
  };
}

export interface TabsState {
  tabs: WorkspaceTab[];
  activeTabId: string | null;
  activeTabByConnection: Record<string, string>;
  resultsByTab: Record<string, ResultSlot[]>;
  activeSlotByTab: Record<string, string>;
  upsertTab: (tab: WorkspaceTab) => void;
  patchTab: (id: string, fields: Partial<WorkspaceTab>) => void;
  removeTabState: (id: string) => void;
  removeTabsForConnection: (connectionId: string) => void;
  remapConnectionId: (from: string, to: string) => void;
  setActiveTabId: (id: string | null) => void;
  activateConnectionTab: (connectionId: string) => void;
  replaceResultSlots: (tabId: string, slots: ResultSlot[]) => void;
  appendPage: (tabId: string, slotId: string, page: ResultPage) => void;
  patchSlot: (tabId: string, slotId: string, fields: Partial<ResultSlot>) => void;
  setActiveSlot: (tabId: string, slotId: string) => void;
  slotsForTab: (tabId: string) => ResultSlot[];
}

function without<T>(record: Record<string, T>, key: string): Record<string, T> {
  if (!(key in record)) return record;
  const copy = { ...record };
  delete copy[key];
  return copy;
}

const NO_SLOTS: ResultSlot[] = [];

export const tabsStore = create<TabsState>()((set, get) => ({
  tabs: [],
  activeTabId: null,
  activeTabByConnection: {},
  resultsByTab: {},
  activeSlotByTab: {},

  upsertTab: (tab) => {
    const tabs = get().tabs;
    const at = tabs.findIndex((t) => t.id === tab.id);
    const next = at >= 0 ? tabs.map((t, i) => (i === at ? tab : t)) : [...tabs, tab];
    set({
      tabs: next,
      activeTabId: tab.id,
      activeTabByConnection: { ...get().activeTabByConnection, [tab.connectionId]: tab.id },
    });
  },

  patchTab: (id, fields) => {
    const tabs = get().tabs;
    if (!tabs.some((t) => t.id === id)) return;
    set({ tabs: tabs.map((t) => (t.id === id ? { ...t, ...fields, id: t.id, kind: t.kind } : t)) });
  },

  removeTabState: (id) => {
    const state = get();
    const tab = state.tabs.find((t) => t.id === id);
    if (!tab) return;
    const siblings = state.tabs.filter((t) => t.connectionId === tab.connectionId);
    const at = siblings.findIndex((t) => t.id === id);
    const neighbour = siblings[at + 1] ?? siblings[at - 1] ?? null;
    let activeTabByConnection = state.activeTabByConnection;
    if (activeTabByConnection[tab.connectionId] === id) {
      activeTabByConnection = neighbour
        ? { ...activeTabByConnection, [tab.connectionId]: neighbour.id }
        : without(activeTabByConnection, tab.connectionId);
    }
    set({
      tabs: state.tabs.filter((t) => t.id !== id),
      resultsByTab: without(state.resultsByTab, id),
      activeSlotByTab: without(state.activeSlotByTab, id),
      activeTabByConnection,
      activeTabId: state.activeTabId === id ? (neighbour?.id ?? null) : state.activeTabId,
    });
  },

  removeTabsForConnection: (connectionId) => {
    const state = get();
    const gone = new Set(state.tabs.filter((t) => t.connectionId === connectionId).map((t) => t.id));
    const resultsByTab = { ...state.resultsByTab };
    const activeSlotByTab = { ...state.activeSlotByTab };
    for (const id of gone) {
      delete resultsByTab[id];
      delete activeSlotByTab[id];
    }
    set({
      tabs: state.tabs.filter((t) => !gone.has(t.id)),
      resultsByTab,
      activeSlotByTab,
      activeTabByConnection: without(state.activeTabByConnection, connectionId),
      activeTabId: state.activeTabId !== null && gone.has(state.activeTabId) ? null : state.activeTabId,
    });
  },

  remapConnectionId: (from, to) => {
    const state = get();
    let activeTabByConnection = state.activeTabByConnection;
    if (from in activeTabByConnection) {
      activeTabByConnection = { ...without(activeTabByConnection, from), [to]: activeTabByConnection[from] };
    }
    set({
      tabs: state.tabs.map((t) => (t.connectionId === from ? { ...t, connectionId: to } : t)),
      activeTabByConnection,
    });
  },

  setActiveTabId: (id) => {
    const tab = id === null ? undefined : get().tabs.find((t) => t.id === id);
    set({
      activeTabId: id,
      activeTabByConnection: tab
        ? { ...get().activeTabByConnection, [tab.connectionId]: tab.id }
        : get().activeTabByConnection,
    });
  },

  activateConnectionTab: (connectionId) => {
    const state = get();
    const remembered = state.activeTabByConnection[connectionId];
    const tab =
      state.tabs.find((t) => t.id === remembered) ?? state.tabs.find((t) => t.connectionId === connectionId) ?? null;
    set({ activeTabId: tab?.id ?? null });
  },

  replaceResultSlots: (tabId, slots) => {
    const normalised = slots.map(normaliseSlot);
    const last = normalised[normalised.length - 1];
    set({
      resultsByTab: { ...get().resultsByTab, [tabId]: normalised },
      activeSlotByTab: last
        ? { ...get().activeSlotByTab, [tabId]: last.slot_id }
        : without(get().activeSlotByTab, tabId),
    });
  },

  appendPage: (tabId, slotId, page) => {
    const slots = get().resultsByTab[tabId];
    if (!slots) return;
    const next = slots.map((slot) => {
      if (slot.slot_id !== slotId) return slot;
      const window = appendToWindow({ pages: slot.pages, evicted: slot.evicted_rows ?? 0 }, markClippedCells(page));
      if (window.pages === slot.pages) return slot;
      const appended = normaliseSlot({
        ...slot,
        pages: window.pages,
        ...(window.evicted > 0 ? { evicted_rows: window.evicted } : {}),
      });
      return page.exhausted ? { ...appended, status: 'completed' as const } : appended;
    });
    set({ resultsByTab: { ...get().resultsByTab, [tabId]: next } });
  },

  patchSlot: (tabId, slotId, fields) => {
    const slots = get().resultsByTab[tabId];
    if (!slots) return;
    set({
      resultsByTab: {
        ...get().resultsByTab,
        [tabId]: slots.map((s) => (s.slot_id === slotId ? { ...s, ...fields } : s)),
      },
    });
  },

  setActiveSlot: (tabId, slotId) => set({ activeSlotByTab: { ...get().activeSlotByTab, [tabId]: slotId } }),

  slotsForTab: (tabId) => get().resultsByTab[tabId] ?? NO_SLOTS,
}));

/** The slot a tab shows: the chosen one, else the last. */
export function shownSlot(
  state: Pick<TabsState, 'resultsByTab' | 'activeSlotByTab'>,
  tabId: string | null,
): ResultSlot | null {
  if (tabId === null) return null;
  const slots = state.resultsByTab[tabId] ?? NO_SLOTS;
  const chosen = state.activeSlotByTab[tabId];
  return slots.find((s) => s.slot_id === chosen) ?? slots[slots.length - 1] ?? null;
}

/** Tab id to the token of its latest request; answers with a stale token are dropped. */
export class RequestTracker {
  private latest = new Map<string, number>();
  private serial = 0;

  begin(tabId: string): number {
    const token = ++this.serial;
    this.latest.set(tabId, token);
    return token;
  }

  isCurrent(tabId: string, token: number): boolean {
    return this.latest.get(tabId) === token;
  }

  peek(tabId: string): number | undefined {
    return this.latest.get(tabId);
  }

  invalidate(tabId: string): void {
    this.latest.delete(tabId);
  }
}

export const requestTracker = new RequestTracker();
