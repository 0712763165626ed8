// What the workspace keeps beside the tabs: the current SQL text, and per tab its filter, sort, page
// index, editability and table details. Everything of a tab goes when the tab closes.
import { create } from 'zustand';
import type { QueryEditability } from '../transport';
import type { SortState } from './browseController';
import type { FilterSpec, ScreenFilter } from './resultWindow';

export interface TableDetails {
  columns?: { name: string; type_name?: string; nullable?: boolean; primary_key?: boolean }[];
  foreign_keys?: { name?: string; columns?: string[]; ref_table?: string }[];
}

/**
 * A table's key columns as its details name them, else as a result of it named them. The details are
 * what a data tab trusts: a server engine sends long text cut, so its rows alone do not name the key.
 */
export function tableKeyColumns(details: TableDetails | undefined, fromResult: string[] | undefined): string[] {
  const keys = (details?.columns ?? []).filter((c) => c.primary_key).map((c) => c.name);
  return keys.length > 0 ? keys : (fromResult ?? []);
}

export interface RunState {
  /** The tab whose run-all is in progress. */
  runAllTab: string | null;
  runAllCancelled: boolean;
  /** SQL of the last current-statement run and the selection's lines, for the results view. */
  lastRunSql: string | null;
  selectionLines: [number, number] | null;
  runStartedAt: number | null;
  statementCountAtStart: number | null;
}

export interface ViewState extends RunState {
  currentSql: string;
  filterByTab: Record<string, ScreenFilter>;
  /** What a query tab's search field filters the loaded rows with while typing; null: the tab's filter. */
  loadedFilterByTab: Record<string, FilterSpec | null>;
  sortByTab: Record<string, SortState | null>;
  pageIndexByTab: Record<string, number>;
  editabilityByTab: Record<string, QueryEditability | null>;
  editabilityBySlot: Record<string, QueryEditability | null>;
  pkByTab: Record<string, string[]>;
  detailsByTab: Record<string, TableDetails>;
  /** Rises when the editor should take the focus. */
  editorFocusSerial: number;
  /** A structure tab shows the table's DDL text instead of its columns. */
  sourcePreferred: boolean;
  set: (patch: Partial<Omit<ViewState, 'set' | 'patchTab' | 'dropTab'>>) => void;
  patchTab: <K extends PerTabKey>(key: K, tabId: string, value: ViewState[K][string]) => void;
  dropTab: (tabId: string) => void;
}

type PerTabKey =
  | 'filterByTab'
  | 'loadedFilterByTab'
  | 'sortByTab'
  | 'pageIndexByTab'
  | 'editabilityByTab'
  | 'pkByTab'
  | 'detailsByTab'
  | 'editabilityBySlot';

const PER_TAB: PerTabKey[] = [
  'filterByTab',
  'loadedFilterByTab',
  'sortByTab',
  'pageIndexByTab',
  'editabilityByTab',
  'pkByTab',
  'detailsByTab',
];

export const viewStore = create<ViewState>()((set, get) => ({
  currentSql: '',
  filterByTab: {},
  loadedFilterByTab: {},
  sortByTab: {},
  pageIndexByTab: {},
  editabilityByTab: {},
  editabilityBySlot: {},
  pkByTab: {},
  detailsByTab: {},
  editorFocusSerial: 0,
  sourcePreferred: false,
  runAllTab: null,
  runAllCancelled: false,
  lastRunSql: null,
  selectionLines: null,
  runStartedAt: null,
  statementCountAtStart: null,
  set: (patch) => set(patch),
  patchTab: (key, tabId, value) => set({ [key]: { ...get()[key], [tabId]: value } } as Partial<ViewState>),
  dropTab: (tabId) => {
    const patch: Partial<ViewState> = {};
    for (const key of PER_TAB) {
      const copy = { ...get()[key] } as Record<string, unknown>;
      delete copy[tabId];
      (patch as Record<string, unknown>)[key] = copy;
    }
    const slots = { ...get().editabilityBySlot };
    for (const id of Object.keys(slots)) if (id.includes(`:${tabId}`)) delete slots[id];
    patch.editabilityBySlot = slots;
    set(patch);
  },
}));
