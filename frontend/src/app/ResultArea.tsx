// What the grid receives from the active tab: the shown slot, the paging mode and callbacks, the
// row-count knowledge and the editability.
import { useCallback, useMemo } from 'react';
import { reportFailure, reportStatus } from '../stores/status';
import { DataGrid, type GridSort } from '../grid/DataGrid';
import { settingsStore } from '../stores/settings';
import { changePageSize, engineOf, goToResultPage, loadMoreRows, sortActive } from '../workspace/operations';
import { knownRowCount, loadedEnd, toFilterSpec } from '../workspace/resultWindow';
import { isDataTab, shownSlot, tabsStore, type WorkspaceTab } from '../workspace/tabsStore';
import { tableKeyColumns, viewStore } from '../workspace/viewStore';

export function ResultArea({ tab }: { tab: WorkspaceTab }) {
  const slot = tabsStore((s) => shownSlot(s, tab.id));
  const slotCount = tabsStore((s) => s.resultsByTab[tab.id]?.length ?? 0);
  const pageIndex = viewStore((s) => s.pageIndexByTab[tab.id] ?? 0);
  const sort = viewStore((s) => s.sortByTab[tab.id] ?? null);
  const editability = viewStore((s) => s.editabilityByTab[tab.id] ?? null);
  const pk = viewStore((s) => s.pkByTab[tab.id]);
  const details = viewStore((s) => s.detailsByTab[tab.id]);
  const pageSize = settingsStore((s) => s.pageSize);
  // A data tab's rows come filtered by the server; a query tab filters the rows it holds.
  const tabFilter = viewStore((s) => (tab.kind === 'query' ? s.filterByTab[tab.id] : undefined));
  const loadedFilter = viewStore((s) => (tab.kind === 'query' ? s.loadedFilterByTab[tab.id] : undefined));
  const filter = useMemo(() => loadedFilter ?? toFilterSpec(tabFilter), [loadedFilter, tabFilter]);
  const data = isDataTab(tab);
  const onStatus = useCallback(
    (text: string, failure?: boolean) => (failure ? reportFailure(text) : reportStatus(text)),
    [],
  );

  const pages = slot?.pages ?? [];
  const total = data && slot ? knownRowCount(slot.count ?? null, loadedEnd(pages), slot.exhausted) : null;
  const base = editability?.base_table;
  const multiple = tab.kind === 'query' && slotCount > 1;
  const keys = useMemo(() => (data ? tableKeyColumns(details, pk) : (pk ?? [])), [data, details, pk]);
  return (
    <DataGrid
      tabId={tab.id}
      columns={slot?.columns ?? []}
      pages={pages}
      loading={slot?.status === 'running'}
      loadingLabel={data ? 'Loading rows…' : tab.kind === 'query' ? 'Running query…' : 'Running…'}
      error={tab.kind !== 'query' && slot?.status === 'failed' ? (slot.error?.message ?? null) : null}
      exhausted={slot?.exhausted ?? false}
      truncated={slot?.truncated ?? false}
      durationMs={slot ? slot.duration_ms : null}
      evictedRows={slot?.evicted_rows}
      mode={data ? 'server' : tab.kind === 'query' ? 'client' : 'none'}
      pageIndex={pageIndex}
      pageSize={pageSize}
      total={total}
      pagingHint={
        tab.kind === 'query' && slot && !slot.exhausted
          ? 'Streaming: Next may fetch more rows from the server'
          : undefined
      }
      pkColumns={multiple ? [] : keys}
      ran={tab.kind === 'query' && slot?.status === 'failed'}
      engine={engineOf(tab.connectionId)}
      sourceTable={
        data ? { schema: tab.schema, name: tab.table } : base ? { schema: base.schema, name: base.name } : null
      }
      filter={filter}
      sort={sort as GridSort | null}
      onSort={sortActive}
      onLoadMore={loadMoreRows}
      onPageChange={(i) => void goToResultPage(i)}
      onPageSizeChange={changePageSize}
      onStatus={onStatus}
    />
  );
}
