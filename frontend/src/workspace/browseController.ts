// The table loader: fills each data tab's single slot through `table_browse`, continues unsorted tables
// by key instead of by a growing offset, counts rows in the background, follows the page-size and
// stream settings, and stops and resumes with the tab.
import type { Api, ErrorRecord, QueryEditability } from '../transport';
import type { SettingsState } from '../stores/settings';
import {
  emptyFilter,
  hasActiveFilter,
  loadedEnd,
  pageIndexOf,
  placePage,
  toFilterSpec,
  type RowCount,
  type ScreenFilter,
  type TableTarget,
} from './resultWindow';
import { answerColumns, disposeQuietly, runTabQuery, type LifecycleDeps, type QueryAnswer } from './queryLifecycle';
import { dataSlotId, isDataTab, runningSlot, type RequestTracker, type ResultSlot, type TabsState } from './tabsStore';

export interface SortState {
  column: string;
  dir: 'asc' | 'desc';
}

export interface AppliedView {
  target: TableTarget;
  filter: ScreenFilter;
  sort: SortState | null;
  pageSize: number;
  stream: boolean;
  offset: number;
}

export interface LoadOptions {
  target?: TableTarget;
  filter?: ScreenFilter;
  sort?: SortState | null;
  offset?: number;
  append?: boolean;
  recount?: boolean;
}

export interface BrowseDeps {
  api: Pick<Api, 'tableBrowse' | 'tableCount' | 'queryCancel' | 'queryDispose' | 'queryGetEditability'>;
  tabs: { getState: () => TabsState };
  settings: () => Pick<SettingsState, 'pageSize' | 'streamResults'>;
  tracker: RequestTracker;
  setStatus: (text: string) => void;
  setPageIndex: (tabId: string, index: number) => void;
  disposeSlots: (tabId: string) => Promise<void>;
  onEditability: (tabId: string, editability: QueryEditability) => void;
  recover: LifecycleDeps['recover'];
  toError: (error: unknown) => ErrorRecord;
  newId: () => string;
}

interface Continuation {
  key: string;
  end: number;
  after: unknown[];
}

interface TabEntry {
  applied?: AppliedView;
  browseId?: string;
  append?: Promise<void>;
  count?: { id: string; key: string };
  countGeneration: number;
  pinned?: number;
  reloadOnReturn?: boolean;
  continuation?: Continuation;
}

/** One load of a data tab's slot: the view it asks for, from which row, and whether it adds to the rows shown. */
interface LoadRun {
  tabId: string;
  e: TabEntry;
  view: AppliedView;
  offset: number;
  append: boolean;
  recount: boolean;
  key: string;
  slotId: string;
}

interface BrowseAnswer extends QueryAnswer {
  has_more?: boolean;
  next_after?: unknown[];
}

export function countKey(target: TableTarget, filter: ScreenFilter | null | undefined): string {
  return JSON.stringify([target, toFilterSpec(filter)]);
}

export function createBrowseController(deps: BrowseDeps) {
  const entries = new Map<string, TabEntry>();
  const entry = (tabId: string): TabEntry => {
    let e = entries.get(tabId);
    if (!e) {
      e = { countGeneration: 0 };
      entries.set(tabId, e);
    }
    return e;
  };
  const tabOf = (tabId: string) => deps.tabs.getState().tabs.find((t) => t.id === tabId);
  const slotOf = (tabId: string): ResultSlot | undefined =>
    deps.tabs
      .getState()
      .slotsForTab(tabId)
      .find((s) => s.slot_id === dataSlotId(tabId));
  const dispose = (queryId: string | null | undefined) => disposeQuietly(deps.api, queryId);
  const lifecycle: LifecycleDeps = {
    api: deps.api,
    tracker: deps.tracker,
    tabExists: (tabId) => Boolean(tabOf(tabId)),
    recover: deps.recover,
  };
  const cancelQuery = (id: string | undefined) => {
    if (id) void deps.api.queryCancel(id).catch(() => undefined);
  };

  function pruneGoneTabs(): void {
    const live = new Set(deps.tabs.getState().tabs.map((t) => t.id));
    for (const id of entries.keys()) if (!live.has(id)) entries.delete(id);
  }

  function tabTarget(tabId: string): TableTarget | null {
    const tab = tabOf(tabId);
    if (!tab || !isDataTab(tab) || !tab.table) return null;
    return {
      connection_id: tab.connectionId,
      database: tab.database ?? null,
      schema: tab.schema ?? null,
      table: tab.table,
    };
  }

  function startCount(tabId: string, target: TableTarget, filter: ScreenFilter, force: boolean): void {
    const e = entry(tabId);
    const key = countKey(target, filter);
    if (e.count && e.count.key === key && !force) return;
    if (e.count) cancelQuery(e.count.id);
    const id = deps.newId();
    const generation = ++e.countGeneration;
    e.count = { id, key };
    deps.api
      .tableCount({
        connection_id: target.connection_id,
        database: target.database,
        schema: target.schema,
        table: target.table,
        filter: toFilterSpec(filter),
        client_query_id: id,
      })
      .then((answer) => {
        if (e.countGeneration !== generation) return;
        const slot = slotOf(tabId);
        if (!slot || slot.count_key !== key) return;
        const kind = answer.kind as 'exact' | 'at_least' | 'estimate';
        deps.tabs.getState().patchSlot(tabId, slot.slot_id, { count: { kind, n: answer.n } });
      })
      .catch(() => undefined)
      .finally(() => {
        if (e.countGeneration === generation) e.count = undefined;
      });
  }

  async function loadPage(tabId: string, options: LoadOptions = {}): Promise<void> {
    const e = entry(tabId);
    const target = options.target ?? e.applied?.target ?? tabTarget(tabId);
    if (!target) return;
    const append = Boolean(options.append);
    let offset: number;
    let view: AppliedView;
    if (append) {
      if (e.append) return e.append;
      const slot = slotOf(tabId);
      if (!slot || slot.exhausted || slot.status !== 'completed' || !e.applied) return;
      offset = loadedEnd(slot.pages);
      view = e.applied;
    } else {
      offset = Math.max(0, Math.floor(options.offset ?? 0));
      const settings = deps.settings();
      view = {
        target,
        filter: options.filter ?? e.applied?.filter ?? emptyFilter(),
        sort: options.sort !== undefined ? options.sort : (e.applied?.sort ?? null),
        pageSize: settings.pageSize,
        stream: settings.streamResults,
        offset,
      };
      e.applied = view;
      e.pinned = undefined;
      e.reloadOnReturn = false;
      pruneGoneTabs();
      entries.set(tabId, e);
    }
    const work = runLoad({
      tabId,
      e,
      view,
      offset,
      append,
      recount: Boolean(options.recount),
      key: countKey(view.target, view.filter),
      slotId: dataSlotId(tabId),
    });
    if (append) {
      e.append = work.finally(() => {
        e.append = undefined;
      });
      return e.append;
    }
    return work;
  }

  async function runLoad(run: LoadRun): Promise<void> {
    const { tabId, e, view, offset, append, recount, key, slotId } = run;
    if (!tabOf(tabId)) return;

    const request = (after: unknown[] | null) => {
      const id = deps.newId();
      e.browseId = id;
      return deps.api.tableBrowse({
        connection_id: view.target.connection_id,
        database: view.target.database,
        schema: view.target.schema ?? null,
        table: view.target.table,
        filter: toFilterSpec(view.filter),
        max_rows_page: view.pageSize,
        max_rows_total: view.pageSize,
        include_total: false,
        offset: after ? 0 : offset,
        sort_column: view.sort?.column ?? null,
        sort_dir: view.sort?.dir ?? null,
        client_query_id: id,
        ...(after ? { after } : {}),
      }) as Promise<unknown> as Promise<BrowseAnswer>;
    };
    const continued =
      !view.sort && offset > 0 && !recount && e.continuation?.key === key && e.continuation.end === offset
        ? e.continuation.after
        : null;

    await runTabQuery<BrowseAnswer>(lifecycle, {
      tabId,
      connectionId: view.target.connection_id,
      start() {
        cancelQuery(e.browseId);
        if (!append && e.count && e.count.key !== key) {
          cancelQuery(e.count.id);
          e.count = undefined;
          e.countGeneration += 1;
        }
        if (!append) {
          const existing = slotOf(tabId);
          deps.tabs
            .getState()
            .replaceResultSlots(tabId, [
              existing ? { ...existing, status: 'running', error: null } : runningSlot(slotId, 0, null),
            ]);
          deps.setPageIndex(tabId, view.stream ? 0 : pageIndexOf(offset, view.pageSize));
        }
        deps.setStatus('Browsing…');
      },
      async request(current) {
        try {
          try {
            return await request(continued);
          } catch (error) {
            if (!continued || !current()) throw error;
            e.continuation = undefined;
            return await request(null);
          }
        } finally {
          if (e.browseId && !append) e.browseId = undefined;
        }
      },
      failed(error, outcome) {
        if (outcome === 'recovered') {
          deps.tabs.getState().replaceResultSlots(tabId, []);
        } else if (!append) {
          // The columns stay known, so the search bar can still read and undo the filter that failed.
          const columns = slotOf(tabId)?.columns ?? [];
          deps.tabs
            .getState()
            .replaceResultSlots(tabId, [
              { ...runningSlot(slotId, 0, null), columns, status: 'failed', error: deps.toError(error) },
            ]);
        }
      },
      show: (answer, current) => showAnswer(run, answer, current),
      editability(editability) {
        if (editability) deps.onEditability(tabId, editability);
      },
    });
  }

  /** Puts a browse answer on screen; answers false when there is no result to ask the editability of. */
  async function showAnswer(run: LoadRun, answer: BrowseAnswer, current: () => boolean): Promise<boolean> {
    const { tabId, e, view, offset, append, recount, key, slotId } = run;
    const rows = answer.first_page.rows.length;
    if (!view.sort && Array.isArray(answer.next_after) && answer.next_after.length > 0) {
      e.continuation = { key, end: offset + rows, after: answer.next_after };
    } else {
      e.continuation = undefined;
    }

    if (!append) {
      await deps.disposeSlots(tabId);
      if (!current()) {
        dispose(answer.query_id);
        return false;
      }
    }
    const page = placePage(
      answer.first_page,
      offset,
      view.pageSize,
      typeof answer.has_more === 'boolean' ? answer.has_more : undefined,
    );

    if (append) {
      deps.tabs.getState().appendPage(tabId, slotId, page);
      dispose(answer.query_id);
      return false;
    }

    if (rows === 0 && offset > 0) {
      dispose(answer.query_id);
      try {
        const count = await deps.api.tableCount({
          connection_id: view.target.connection_id,
          database: view.target.database,
          schema: view.target.schema,
          table: view.target.table,
          filter: toFilterSpec(view.filter),
          client_query_id: deps.newId(),
        });
        if (!current()) return false;
        const last =
          count.kind === 'exact' && count.n > 0 ? Math.floor((count.n - 1) / view.pageSize) * view.pageSize : 0;
        if (last < offset) {
          await loadPage(tabId, { offset: last, recount: true });
          return false;
        }
      } catch {
        // an unknown count leaves the empty page on screen
      }
      if (!current()) return false;
    }

    const previous = slotOf(tabId);
    let count: RowCount | null = null;
    if (page.exhausted && (rows > 0 || offset === 0)) count = { kind: 'exact', n: offset + rows };
    else if (previous?.count && previous.count_key === key && !recount) count = previous.count;
    deps.tabs.getState().replaceResultSlots(tabId, [
      {
        ...runningSlot(slotId, 0, answer.query_id),
        status: 'completed',
        columns: answerColumns(answer, page),
        pages: [page],
        count,
        count_key: key,
      },
    ]);
    const filtered = hasActiveFilter(view.filter) ? ' (filtered)' : '';
    deps.setStatus(`${page.duration_ms} ms · ${rows} ${rows === 1 ? 'row' : 'rows'}${filtered}`);
    if (!count) startCount(tabId, view.target, view.filter, recount);
    return true;
  }

  const controller = {
    loadPage,
    loadMore(tabId: string): Promise<void> {
      const e = entry(tabId);
      const slot = slotOf(tabId);
      if (!e.applied) return Promise.resolve();
      if (deps.settings().streamResults) return loadPage(tabId, { append: true });
      const first = slot?.pages[0]?.row_offset ?? e.applied.offset;
      return controller.goToPage(tabId, pageIndexOf(first, e.applied.pageSize) + 1);
    },
    goToPage(tabId: string, pageIndex: number): Promise<void> {
      const e = entry(tabId);
      const size = deps.settings().pageSize;
      const slot = slotOf(tabId);
      let index = Math.max(0, Math.floor(pageIndex));
      if (slot?.count?.kind === 'exact') index = Math.min(index, Math.max(0, Math.ceil(slot.count.n / size) - 1));
      const offset = index * size;
      if (
        slot?.status === 'completed' &&
        slot.pages.length === 1 &&
        slot.pages[0].row_offset === offset &&
        e.applied?.pageSize === size
      ) {
        return Promise.resolve();
      }
      return loadPage(tabId, { offset });
    },
    pinPage(tabId: string, pageIndex: number): void {
      entry(tabId).pinned = pageIndex;
    },
    syncSettings(tabId: string): Promise<void> {
      const e = entries.get(tabId);
      if (!e?.applied) return Promise.resolve();
      const { pageSize, streamResults } = deps.settings();
      if (streamResults !== e.applied.stream) return loadPage(tabId, { offset: 0 });
      if (pageSize === e.applied.pageSize) return Promise.resolve();
      if (streamResults) return loadPage(tabId, { offset: 0 });
      const first = slotOf(tabId)?.pages[0]?.row_offset ?? e.applied.offset;
      const index = e.pinned ?? pageIndexOf(first, pageSize);
      return loadPage(tabId, { offset: index * pageSize });
    },
    refresh(tabId: string): Promise<void> {
      const e = entries.get(tabId);
      const first = deps.settings().streamResults
        ? 0
        : (slotOf(tabId)?.pages[0]?.row_offset ?? e?.applied?.offset ?? 0);
      return loadPage(tabId, { offset: first, recount: true });
    },
    watchSettings(
      settings: { subscribe: (listener: (s: SettingsState, p: SettingsState) => void) => () => void },
      activeTabId: () => string | null,
    ): () => void {
      return settings.subscribe((s, p) => {
        if (s.pageSize === p.pageSize && s.streamResults === p.streamResults) return;
        const id = activeTabId();
        if (id && entries.get(id)?.applied) void controller.syncSettings(id);
      });
    },
    cancel(tabId: string): void {
      const e = entries.get(tabId);
      deps.tracker.invalidate(tabId);
      if (!e) return;
      cancelQuery(e.browseId);
      e.browseId = undefined;
      if (e.count) {
        cancelQuery(e.count.id);
        e.count = undefined;
        e.countGeneration += 1;
      }
    },
    suspend(tabId: string): void {
      const e = entries.get(tabId);
      if (!e) return;
      const slot = slotOf(tabId);
      if (slot?.status === 'running') e.reloadOnReturn = true;
      const reload = e.reloadOnReturn;
      controller.cancel(tabId);
      e.reloadOnReturn = reload;
      if (slot && slot.status !== 'running' && slot.pages.length > 1) {
        deps.tabs.getState().replaceResultSlots(tabId, [{ ...slot, pages: slot.pages.slice(0, 1) }]);
      }
    },
    resume(tabId: string): Promise<void> {
      const e = entries.get(tabId);
      if (!e?.applied) return Promise.resolve();
      if (e.reloadOnReturn) {
        e.reloadOnReturn = false;
        return loadPage(tabId, { offset: e.applied.offset });
      }
      const slot = slotOf(tabId);
      if (slot?.status === 'completed' && !slot.count) startCount(tabId, e.applied.target, e.applied.filter, false);
      return Promise.resolve();
    },
    appliedView(tabId: string): AppliedView | undefined {
      return entries.get(tabId)?.applied;
    },
    forget(tabId: string): void {
      entries.delete(tabId);
    },
  };
  return controller;
}

export type BrowseController = ReturnType<typeof createBrowseController>;
