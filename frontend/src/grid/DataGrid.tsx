// The data grid: only the rows and columns in view are rendered; it keeps a selection and a focused
// cell, sorts loaded rows in the page, copies through the copy formats and hosts the status pill.
import { useVirtualizer } from '@tanstack/react-virtual';
import {
  memo,
  useCallback,
  useEffect,
  useMemo,
  useRef,
  useState,
  type Key,
  type MouseEvent as ReactMouseEvent,
} from 'react';
import { onMac } from '../keys/shortcuts';
import { onVennartEvent, dispatchVennartEvent } from '../keys/windowEvents';
import { settingsStore } from '../stores/settings';
import type { ColumnMeta, ResultPage } from '../transport';
import { useDelayedBusy, Spinner } from '../ui/busy';
import { cn } from '../ui/cn';
import { Icon } from '../ui/Icon';
import {
  cellGridText,
  clippedLength,
  longDateTime,
  epochHint,
  formatByteSize,
  isClipped,
  isLargeValue,
  withCommas,
  type ShownValue,
} from '../values/cellText';
import { rowCountLabel, type FilterSpec, type RowCount } from '../workspace/resultWindow';
import { CopyAsDialog } from './CopyAsDialog';
import { copyFromGrid, downloadText, exportSelection, type GridCopySource } from './gridCopy';
import { pickSavePath } from '../transport';
import { loadedRows, rowMatches, sortRows, type GridRow } from './gridRows';
import { StatusPill, type PaginationMode } from './StatusPill';
import { columnTrack, DRAG_MIN_WIDTH, KEY_MIN_WIDTH, KEY_STEP, useColumnWidths } from './columnWidths';
import { copyShortcutKeys, shortcutLabel } from '../keys/shortcuts';
import {
  canDeleteRows,
  deleteRows,
  editFocusedCell,
  gridSpace,
  loadGridFullValues,
  openCell,
  openRow,
  toggleRowViewer,
  useGridWax,
  useInspecting,
  WaxBar,
} from '../wax/gridEditing';
import type { WaxKind } from '../workspace/waxStore';
import { followLink, useLinkColumns } from '../editing/LinkedRowCard';

export interface GridSort {
  column: string;
  dir: 'asc' | 'desc';
}

export interface DataGridProps {
  tabId: string | null;
  columns: ColumnMeta[];
  pages: ResultPage[];
  loading: boolean;
  loadingLabel: string;
  error: string | null;
  exhausted: boolean;
  truncated: boolean;
  durationMs: number | null;
  evictedRows?: number;
  mode: PaginationMode;
  pageIndex: number;
  pageSize: number;
  total: RowCount | null;
  pagingHint?: string;
  pkColumns: string[];
  /** The shown result ended without rows to show (failed or cancelled). */
  ran?: boolean;
  engine: string | null;
  sourceTable: { schema?: string | null; name?: string | null } | null;
  filter: FilterSpec | null;
  sort: GridSort | null;
  onSort?: (sort: GridSort | null) => void;
  onLoadMore?: () => Promise<void> | void;
  onPageChange?: (index: number) => void;
  onPageSizeChange?: (size: number, keep: number) => void;
  onStatus: (text: string, failure?: boolean) => void;
}

const ROW_NUMBER_WIDTH = 60;
const TOAST_MS = 2800;
const ACTION_WIDTH = 52;
const STATUS_DOTS: Record<string, string> = {
  paid: 'bg-ok',
  active: 'bg-ok',
  complete: 'bg-ok',
  completed: 'bg-ok',
  success: 'bg-ok',
  pending: 'bg-warn',
  processing: 'bg-warn',
  waiting: 'bg-warn',
};

const ISO_DATE = /^(\d{4}-\d{2}-\d{2})[T ](.+)$/;

function CellContent({
  value,
  column,
  showNull,
  longDates,
}: {
  value: ShownValue | undefined;
  column: ColumnMeta;
  showNull: boolean;
  longDates: boolean;
}) {
  if (!value || value.type === 'Null') return showNull ? <span className="italic text-mute">NULL</span> : null;
  const text = cellGridText(value);
  if (isClipped(value)) {
    const len = clippedLength(value);
    return (
      <span className="flex min-w-0 items-center gap-1">
        <span className="truncate">{text}</span>
        <span className="shrink-0 rounded-full bg-soft px-1.5 text-[10px] text-accent">
          … {len === null ? '…' : formatByteSize(len)}
        </span>
        <span className="sr-only">truncated</span>
      </span>
    );
  }
  if (value.type === 'Time') {
    const long = longDates ? longDateTime(value.value) : null;
    if (long) {
      return (
        <span className="truncate">
          {long.date} <span className="text-mute">{long.time}</span>
        </span>
      );
    }
    const m = ISO_DATE.exec(value.value);
    if (m) {
      return (
        <span className="truncate">
          {m[1]} <span className="text-mute">{m[2].replace(/Z$/, '')}</span>
        </span>
      );
    }
  }
  if (value.type === 'Text' && column.name === 'status') {
    return (
      <span className="flex min-w-0 items-center gap-1.5">
        <span className={cn('size-1.5 shrink-0 rounded-full', STATUS_DOTS[value.value.toLowerCase()] ?? 'bg-mute')} />
        <span className="truncate">{text}</span>
      </span>
    );
  }
  return <span className="truncate">{text}</span>;
}

interface RowEvents {
  click: (event: ReactMouseEvent, offset: number, col: number | null) => void;
  toggle: (offset: number) => void;
  /** A double-click on a cell, or a row's open button (no column). */
  open: (offset: number, col: number | null) => void;
  /** The link button of a foreign-key cell. */
  follow: (offset: number, col: number, anchor: Element) => void;
}

interface GridRowViewProps {
  row: GridRow;
  top: number;
  height: number;
  template: string;
  columns: ColumnMeta[];
  virtualColumns: { index: number; key: Key }[];
  selected: boolean;
  focusedCol: number | null;
  wax?: WaxKind;
  /** Foreign-key columns whose cells follow their link. */
  links: Set<string> | null;
  showNull: boolean;
  showEpoch: boolean;
  longDates: boolean;
  events: RowEvents;
}

const GridRowView = memo(function GridRowView({
  row,
  top,
  height,
  template,
  columns,
  virtualColumns,
  selected,
  focusedCol,
  wax,
  links,
  showNull,
  showEpoch,
  longDates,
  events,
}: GridRowViewProps) {
  return (
    <div
      role="row"
      aria-selected={selected}
      data-offset={row.offset}
      onClick={(e) => events.click(e, row.offset, null)}
      onMouseDown={(e) => {
        if (e.shiftKey) e.preventDefault();
      }}
      data-wax={wax}
      className={cn(
        'group absolute left-0 grid w-full border-b border-line/60 text-[13px]',
        wax === 'new' && 'bg-wax',
        wax === 'deleted' && 'bg-wax line-through opacity-60',
        selected && 'bg-soft',
      )}
      style={{
        top: 0,
        gridTemplateColumns: template,
        height,
        transform: `translateY(${top}px)`,
        contain: 'layout paint style',
      }}
    >
      <div />
      <div />
      {virtualColumns.map((vc) => {
        const column = columns[vc.index];
        const value = row.values[vc.index];
        const hint = epochHint(value, column.type_kind, showEpoch);
        return (
          <div
            role="cell"
            key={vc.key}
            title={
              hint
                ? `${hint.local}\nUTC ${hint.utc}`
                : isLargeValue(value)
                  ? 'Large value · double-click to view'
                  : undefined
            }
            onClick={(e) => {
              e.stopPropagation();
              events.click(e, row.offset, vc.index);
            }}
            onDoubleClick={() => events.open(row.offset, vc.index)}
            className={cn(
              'flex min-w-0 items-center px-3',
              column.type_kind === 'Number' && 'justify-end tabular-nums',
              focusedCol === vc.index && 'outline outline-2 -outline-offset-2 outline-accent',
            )}
          >
            {links?.has(column.name) && value && value.type !== 'Null' ? (
              <button
                type="button"
                aria-label={`Follow link from ${column.name}`}
                onClick={(e) => {
                  e.stopPropagation();
                  events.follow(row.offset, vc.index, e.currentTarget);
                }}
                className="flex min-w-0 items-center gap-1 text-accent hover:underline"
              >
                <span className="truncate">{cellGridText(value)}</span>
                <Icon name="ur" className="size-3 shrink-0" />
              </button>
            ) : (
              <CellContent value={value} column={column} showNull={showNull} longDates={longDates} />
            )}
          </div>
        );
      })}
      <div />
      <div className="flex items-center justify-center">
        <button
          type="button"
          aria-label={`Open row ${row.offset < 0 ? 'new' : row.offset + 1}`}
          onClick={(e) => {
            e.stopPropagation();
            events.open(row.offset, null);
          }}
          className="grid size-7 place-items-center rounded-full text-mute opacity-0 hover:bg-hover focus:opacity-100 group-hover:opacity-100"
        >
          <Icon name="expand" className="size-3.5" />
        </button>
      </div>
    </div>
  );
});

/**
 * The row-number buttons of the rendered rows, in one column that stays at the left while the grid
 * scrolls sideways. One sticky column instead of a sticky cell per row keeps the browser from giving
 * every row a layer of its own, which made each scroll step slow to composite.
 */
const RowNumbers = memo(function RowNumbers({
  rows,
  height,
  selected,
  marks,
  toggle,
}: {
  rows: { row: GridRow; top: number }[];
  height: number;
  selected: Set<number>;
  marks: Map<number, WaxKind>;
  toggle: (offset: number) => void;
}) {
  return (
    <div className="sticky left-0 z-[5] h-0 w-[60px]">
      {rows.map(({ row, top }) => {
        const on = selected.has(row.offset);
        const wax = marks.get(row.offset);
        return (
          <div
            key={row.offset}
            className={cn(
              'absolute left-0 flex w-[60px] items-center justify-center border-b border-line/60',
              on ? 'bg-soft' : wax ? 'bg-wax' : 'bg-sheet',
            )}
            style={{ height, transform: `translateY(${top}px)` }}
          >
            <button
              type="button"
              aria-label={`Select row ${row.offset < 0 ? 'new' : row.offset + 1}`}
              aria-pressed={on}
              onClick={() => toggle(row.offset)}
              className="text-[11px] tabular-nums text-mute"
            >
              {on ? '✓' : row.offset < 0 ? '+' : row.offset + 1}
            </button>
          </div>
        );
      })}
    </div>
  );
});

/** The thin handle at a header's right edge: dragging or the arrow keys change the column's width. */
function ResizeHandle({
  name,
  width,
  onWidth,
}: {
  name: string;
  width: number;
  onWidth: (name: string, width: number) => void;
}) {
  const startDrag = (event: React.PointerEvent) => {
    event.preventDefault();
    event.stopPropagation();
    const startX = event.clientX;
    const root = document.documentElement;
    const cursor = root.style.cursor;
    const select = root.style.userSelect;
    root.style.cursor = 'col-resize';
    root.style.userSelect = 'none';
    const move = (e: PointerEvent) => onWidth(name, Math.max(DRAG_MIN_WIDTH, width + e.clientX - startX));
    const up = () => {
      root.style.cursor = cursor;
      root.style.userSelect = select;
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };
  return (
    <div
      role="separator"
      aria-orientation="vertical"
      aria-label={`Resize ${name}`}
      aria-valuenow={width}
      tabIndex={0}
      onPointerDown={startDrag}
      onClick={(e) => e.stopPropagation()}
      onKeyDown={(e) => {
        if (e.key !== 'ArrowLeft' && e.key !== 'ArrowRight') return;
        e.preventDefault();
        onWidth(name, Math.max(KEY_MIN_WIDTH, width + (e.key === 'ArrowRight' ? KEY_STEP : -KEY_STEP)));
      }}
      className="absolute right-0 top-1 bottom-1 w-1.5 cursor-col-resize rounded-full hover:bg-accent/40 focus:bg-accent/60 focus:outline-none"
    />
  );
}

export function DataGrid(props: DataGridProps) {
  const { columns, pages, mode } = props;
  const density = settingsStore((s) => s.density);
  const showNull = settingsStore((s) => s.showNullMarkers);
  const stream = settingsStore((s) => s.streamResults);
  const showEpoch = settingsStore((s) => s.showEpochHints);
  const copyFormat = settingsStore((s) => s.copyFormat);
  const longDates = settingsStore((s) => s.dateFormat === 'long');
  const rowHeight = density === 'compact' ? 36 : 48;
  const rootRef = useRef<HTMLDivElement>(null);
  const scrollRef = useRef<HTMLDivElement>(null);
  const [selected, setSelected] = useState<Set<number>>(() => new Set());
  const [anchor, setAnchor] = useState<number | null>(null);
  const [focusedRow, setFocusedRow] = useState<number | null>(null);
  const [focusedCol, setFocusedCol] = useState<number | null>(null);
  const [copyAsOpen, setCopyAsOpen] = useState(false);
  const [toast, setToast] = useState<{ text: string; serial: number } | null>(null);
  const showToast = (text: string | null) => text && setToast((t) => ({ text, serial: (t?.serial ?? 0) + 1 }));
  useEffect(() => {
    if (!toast) return;
    const timer = setTimeout(() => setToast(null), TOAST_MS);
    return () => clearTimeout(timer);
  }, [toast]);
  const [loadingMore, setLoadingMore] = useState(false);
  const lastInside = useRef(false);
  const lastScrollTop = useRef(0);
  const firstQueryId = pages[0]?.query_id ?? null;

  // A new result, page or tab starts with nothing selected.
  useEffect(() => {
    setSelected(new Set());
    setAnchor(null);
    setFocusedRow(null);
    setFocusedCol(null);
  }, [firstQueryId, props.pageIndex, props.pageSize, props.tabId]);

  const stored = useMemo(() => loadedRows(pages), [pages]);
  // The tab's pending edits lie over the stored rows: new rows first, changed values in place.
  const wax = useGridWax(props.tabId, stored, columns, props.pkColumns, pages[0]?.query_id ?? null);
  const inspecting = useInspecting(props.tabId);
  const loaded = wax.rows;
  const linkColumns = useLinkColumns(props.tabId);
  const filtered = useMemo(
    () =>
      props.filter && (props.filter.rules.length > 0 || props.filter.row_search)
        ? loaded.filter((r) => rowMatches(r.values, columns, props.filter!))
        : loaded,
    [loaded, props.filter, columns],
  );
  const sorted = useMemo(() => {
    if (!props.sort || mode === 'server') return filtered;
    const index = columns.findIndex((c) => c.name === props.sort!.column);
    return index < 0 ? filtered : sortRows(filtered, index, columns[index].type_kind, props.sort.dir);
  }, [filtered, props.sort, mode, columns]);
  const displayed: GridRow[] = useMemo(() => {
    if (mode !== 'client' || stream) return sorted;
    const start = props.pageIndex * props.pageSize;
    return sorted.slice(start, start + props.pageSize);
  }, [sorted, mode, stream, props.pageIndex, props.pageSize]);
  const positionOf = useMemo(() => new Map(displayed.map((r, i) => [r.offset, i])), [displayed]);

  // Offsets that are no longer displayed drop out of the selection.
  useEffect(() => {
    setSelected((s) => {
      const kept = [...s].filter((o) => positionOf.has(o));
      return kept.length === s.size ? s : new Set(kept);
    });
  }, [positionOf]);

  const { widths, user: userWidths, setWidth } = useColumnWidths(props.tabId, columns);
  const rowVirtualizer = useVirtualizer({
    count: displayed.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => rowHeight,
    overscan: 20,
    // Renders follow the frames instead of running inside every scroll event.
    useFlushSync: false,
  });
  const columnVirtualizer = useVirtualizer({
    horizontal: true,
    count: columns.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: (i) => widths[i],
    overscan: 2,
    paddingStart: ROW_NUMBER_WIDTH,
    paddingEnd: ACTION_WIDTH,
    useFlushSync: false,
  });
  // A new result, page, sort or filter starts at its first row, not where the previous one was scrolled.
  const filterText = JSON.stringify(props.filter ?? null);
  const sortText = JSON.stringify(props.sort ?? null);
  useEffect(() => {
    const el = scrollRef.current;
    // Rows dropped from the front while streaming change the first page, not the result.
    if (props.evictedRows) return;
    if (el && el.scrollTop !== 0) el.scrollTop = 0;
    lastScrollTop.current = 0;
    // eslint-disable-next-line react-hooks/exhaustive-deps -- whether rows were evicted is read when the view resets; it is no reason to reset it
  }, [firstQueryId, props.pageIndex, props.pageSize, props.tabId, filterText, sortText]);
  // Rows measured at the other density would leave gaps or overlaps until the table is reopened.
  useEffect(() => rowVirtualizer.measure(), [rowVirtualizer, rowHeight]);
  const widthsText = widths.join(',');
  useEffect(() => columnVirtualizer.measure(), [columnVirtualizer, widthsText]);
  const virtualRows = rowVirtualizer.getVirtualItems();
  const virtualColumns = columnVirtualizer.getVirtualItems();
  const firstCol = virtualColumns[0]?.index ?? 0;
  const lastCol = virtualColumns[virtualColumns.length - 1]?.index ?? -1;
  const leftSpace = widths.slice(0, firstCol).reduce((a, b) => a + b, 0);
  const rightSpace = widths.slice(lastCol + 1).reduce((a, b) => a + b, 0);
  const template = [
    `${ROW_NUMBER_WIDTH}px`,
    `${leftSpace}px`,
    ...virtualColumns.map((c) =>
      columnTrack(
        columns[c.index],
        widths[c.index],
        c.index === columns.length - 1,
        columns[c.index].name in userWidths,
      ),
    ),
    `${rightSpace}px`,
    `${ACTION_WIDTH}px`,
  ].join(' ');
  const minWidth = widths.reduce((a, b) => a + b, 0) + ROW_NUMBER_WIDTH + ACTION_WIDTH;

  // Loading more while scrolling near the end. A streamed query result loads the same way: its pager
  // hides Previous and Next, so scrolling is the only road past the first page.
  const canLoadMore = Boolean(props.onLoadMore) && !props.exhausted && !props.truncated && (mode === 'none' || stream);
  const lastRendered = virtualRows[virtualRows.length - 1]?.index ?? -1;
  useEffect(() => {
    if (!canLoadMore || loadingMore || props.loading || displayed.length === 0) return;
    if (lastRendered < displayed.length - 8) return;
    setLoadingMore(true);
    void Promise.resolve(props.onLoadMore!()).finally(() => setLoadingMore(false));
    // eslint-disable-next-line react-hooks/exhaustive-deps -- more rows are asked for when the rendered rows near the end, not when the loader's callback is made anew
  }, [canLoadMore, lastRendered, displayed.length, loadingMore, props.loading]);

  // Streaming, scrolling down to within 120 px of the end asks for more as well.
  const onScroll = () => {
    const el = scrollRef.current;
    if (!el) return;
    const down = el.scrollTop > lastScrollTop.current;
    lastScrollTop.current = el.scrollTop;
    if (!stream || !down || !canLoadMore || loadingMore || props.loading) return;
    if (el.scrollTop + el.clientHeight < el.scrollHeight - 120) return;
    setLoadingMore(true);
    void Promise.resolve(props.onLoadMore!()).finally(() => setLoadingMore(false));
  };

  // The row-count announcement for the table header.
  useEffect(() => {
    if (!props.tabId) return;
    let text: string | null = null;
    if (pages.length > 0) {
      const base = props.total
        ? rowCountLabel(props.total)
        : `${withCommas(loaded.length)}${props.exhausted ? '' : '+'}`;
      text = `${base} ${base === '1' ? 'row' : 'rows'}`;
    }
    dispatchVennartEvent('vennart:row-count', { tabId: props.tabId, text: text as string });
  }, [props.tabId, pages.length, props.total, loaded.length, props.exhausted]);

  const copySource = useCallback(
    (): GridCopySource => ({
      columns,
      rows: displayed,
      selected,
      focusedRow,
      focusedCol,
      engine: props.engine,
      table: props.sourceTable,
      loadFull: props.tabId ? (rows, cols) => loadGridFullValues(props.tabId!, columns, rows, cols) : undefined,
    }),
    [columns, displayed, selected, focusedRow, focusedCol, props.engine, props.sourceTable, props.tabId],
  );

  // The copy shortcuts act when the grid owns the key event.
  useEffect(() => {
    const onPointer = (event: PointerEvent) => {
      if ((event.target as Element | null)?.closest?.('[role="dialog"]')) return;
      lastInside.current = Boolean(rootRef.current?.contains(event.target as Node));
    };
    const onFocus = (event: FocusEvent) => {
      if ((event.target as Element | null)?.closest?.('[role="dialog"]')) return;
      lastInside.current = Boolean(rootRef.current?.contains(event.target as Node));
    };
    const onKey = (event: KeyboardEvent) => {
      const mod = onMac() ? event.metaKey : event.ctrlKey;
      if (!mod || event.altKey || event.key.toLowerCase() !== 'c') return;
      const target = event.target as Element;
      const owns =
        rootRef.current?.contains(target) ||
        rootRef.current?.contains(document.activeElement) ||
        (lastInside.current && (target === document.body || target === document.documentElement));
      if (!owns) return;
      if (target.closest('input, textarea, [contenteditable="true"]')) return;
      if (document.querySelector('[role="dialog"], [role="alertdialog"]')) return;
      const selection = window.getSelection();
      if (selection && !selection.isCollapsed && rootRef.current?.contains(selection.anchorNode)) return;
      event.preventDefault();
      if (event.shiftKey) {
        if (selected.size > 0 || focusedRow !== null) setCopyAsOpen(true);
        return;
      }
      if (selected.size === 0 && (focusedRow === null || focusedCol === null)) return;
      const scope = selected.size > 0 ? 'Selected rows' : 'Cell';
      copyFromGrid(copySource(), { scope, format: copyFormat, includeHeaders: true })
        .then((status) => props.onStatus(status))
        .catch((e) => props.onStatus(e instanceof Error && e.message ? e.message : 'Copy failed', true));
    };
    window.addEventListener('pointerdown', onPointer, true);
    window.addEventListener('focusin', onFocus, true);
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('pointerdown', onPointer, true);
      window.removeEventListener('focusin', onFocus, true);
      window.removeEventListener('keydown', onKey);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- props.onStatus is the one prop the handlers use
  }, [copySource, copyFormat, selected, focusedRow, focusedCol, props.onStatus]);

  useEffect(
    () =>
      onVennartEvent('vennart:result-action', (action) => {
        if (action === 'copy') setCopyAsOpen(true);
        else if (action === 'cell') latestClick.current.openFocused();
        else if (action === 'json') latestClick.current.toggleViewer();
      }),
    [],
  );

  const clickRow = (event: ReactMouseEvent, offset: number, col: number | null) => {
    if ((event.target as Element).closest('input, textarea, .cm-editor')) return;
    setFocusedRow(offset);
    if (col !== null) setFocusedCol(col);
    const mod = onMac() ? event.metaKey : event.ctrlKey;
    if (event.shiftKey) {
      const from = anchor ?? offset;
      const a = positionOf.get(from) ?? positionOf.get(offset)!;
      const b = positionOf.get(offset)!;
      const range = displayed.slice(Math.min(a, b), Math.max(a, b) + 1).map((r) => r.offset);
      setSelected((s) => (mod ? new Set([...s, ...range]) : new Set(range)));
    } else if (mod) {
      toggleRow(offset);
    }
    if (!(event.shiftKey && anchor !== null)) setAnchor(offset);
    rootRef.current?.focus({ preventScroll: true });
  };
  const toggleRow = (offset: number) =>
    setSelected((s) => {
      const next = new Set(s);
      if (next.has(offset)) next.delete(offset);
      else next.add(offset);
      return next;
    });

  // Rows are memoised; their handlers reach the latest state through this ref.
  const openAt = (offset: number, col: number | null) => {
    const row = displayed[positionOf.get(offset) ?? -1];
    if (!row || !props.tabId) return;
    if (col === null) openRow(props.tabId, columns, row);
    else showToast(openCell(props.tabId, columns, row, col, wax.marks.get(offset) === 'deleted'));
  };
  const openFocused = () => {
    if (!props.tabId) return;
    const row = focusedRow === null ? undefined : displayed[positionOf.get(focusedRow) ?? -1];
    showToast(
      editFocusedCell(
        props.tabId,
        columns,
        row,
        focusedCol,
        focusedRow !== null && wax.marks.get(focusedRow) === 'deleted',
      ),
    );
  };
  const toggleViewer = () => {
    if (props.tabId) toggleRowViewer(props.tabId, columns, displayed, focusedRow);
  };
  const follow = (offset: number, col: number, anchor: Element) => {
    const row = displayed[positionOf.get(offset) ?? -1];
    if (row && props.tabId) void followLink(props.tabId, columns, row.values, columns[col].name, anchor);
  };
  const latestClick = useRef({ clickRow, toggleRow, setAnchor, openAt, openFocused, toggleViewer, follow });
  latestClick.current = { clickRow, toggleRow, setAnchor, openAt, openFocused, toggleViewer, follow };
  const rowEvents = useMemo<RowEvents>(
    () => ({
      click: (event, offset, col) => latestClick.current.clickRow(event, offset, col),
      toggle: (offset) => {
        latestClick.current.toggleRow(offset);
        latestClick.current.setAnchor(offset);
      },
      open: (offset, col) => latestClick.current.openAt(offset, col),
      follow: (offset, col, anchor) => latestClick.current.follow(offset, col, anchor),
    }),
    [],
  );

  const busy = useDelayedBusy(props.loading);
  const headerSort = (column: ColumnMeta) => {
    const current = props.sort?.column === column.name ? props.sort.dir : null;
    const next: GridSort | null =
      current === null
        ? { column: column.name, dir: 'asc' }
        : current === 'asc'
          ? { column: column.name, dir: 'desc' }
          : null;
    props.onSort?.(next);
  };

  const focusedValue =
    focusedRow !== null && focusedCol !== null
      ? displayed[positionOf.get(focusedRow) ?? -1]?.values[focusedCol]
      : undefined;
  const epoch = focusedCol !== null ? epochHint(focusedValue, columns[focusedCol]?.type_kind, showEpoch) : null;
  const shortened = pages.reduce((n, p) => n + (p.cell_truncations?.length ?? 0), 0);
  // A client-paged result is through when the result is and the page reaches its last row; streamed,
  // every loaded row is on the one page.
  const pagingExhausted =
    mode === 'client'
      ? props.exhausted && (stream || (props.pageIndex + 1) * props.pageSize >= sorted.length)
      : props.exhausted;
  const lastPage = pages[pages.length - 1];

  let content;
  if (props.loading && pages.length === 0) {
    content = (
      <div className="grid h-full place-items-center text-sm text-mute" role="status">
        {busy ? (
          <span className="flex items-center gap-2">
            <Spinner /> {props.loadingLabel}
          </span>
        ) : null}
      </div>
    );
  } else if (props.error) {
    content = <div className="grid h-full place-items-center px-8 text-center text-sm text-danger">{props.error}</div>;
  } else if (pages.length === 0) {
    // A statement that failed or was cancelled has had its run: its outcome is told above the grid.
    content = props.ran ? null : (
      <div className="grid h-full place-items-center text-sm text-mute">
        No results yet. Run a query ({onMac() ? '⌘' : 'Ctrl '}↵).
      </div>
    );
  } else if (columns.length === 0 && lastPage && lastPage.rows_affected !== null) {
    content = (
      <div className="grid h-full place-items-center text-sm">
        OK — {lastPage.rows_affected} row(s) affected · {props.durationMs ?? lastPage.duration_ms} ms
      </div>
    );
  } else {
    content = (
      <div
        ref={scrollRef}
        className="soft-scroll h-full overflow-auto bg-sheet"
        // An opaque, separately composited scroller moves without repainting its rows on every frame.
        style={{ contain: 'strict', willChange: 'scroll-position' }}
        onScroll={onScroll}
        data-grid-scroll
      >
        <div
          role="table"
          aria-rowcount={displayed.length + 1}
          style={{ minWidth, height: rowVirtualizer.getTotalSize() + rowHeight, position: 'relative' }}
        >
          <div
            role="row"
            className="sticky top-0 z-10 grid border-b border-line bg-sheet text-xs font-semibold"
            style={{ gridTemplateColumns: template, height: rowHeight }}
          >
            <div className="sticky left-0 bg-sheet" />
            <div />
            {virtualColumns.map((vc) => {
              const column = columns[vc.index];
              const dir = props.sort?.column === column.name ? props.sort.dir : null;
              const pk = props.pkColumns.includes(column.name);
              return (
                <div
                  role="columnheader"
                  key={vc.key}
                  className={cn(
                    'relative flex min-w-0 items-center px-3',
                    column.type_kind === 'Number' && 'justify-end',
                  )}
                >
                  <button
                    type="button"
                    onClick={() => headerSort(column)}
                    title={`${column.type_name} (${column.type_kind})${pk ? ' · PK' : ''}${dir ? ` · ${dir.toUpperCase()}` : ''} — drag edge to resize`}
                    className="flex min-w-0 items-center gap-1 truncate"
                  >
                    {pk && <Icon name="key" className="size-3 shrink-0 text-warn" />}
                    {/* The name wins the space: the type gives way first, then the name is cut. */}
                    <span data-column-name className="min-w-0 truncate">
                      {column.name}
                    </span>
                    <span className="min-w-0 shrink-[1000] truncate font-mono text-[10px] font-normal text-mute">
                      {column.type_name}
                    </span>
                    {dir && (
                      <span aria-hidden className="shrink-0">
                        {dir === 'asc' ? '↑' : '↓'}
                      </span>
                    )}
                  </button>
                  <ResizeHandle name={column.name} width={widths[vc.index]} onWidth={setWidth} />
                </div>
              );
            })}
            <div />
            <div />
          </div>
          <RowNumbers
            rows={virtualRows.map((vr) => ({ row: displayed[vr.index], top: vr.start }))}
            height={rowHeight}
            selected={selected}
            marks={wax.marks}
            toggle={rowEvents.toggle}
          />
          {virtualRows.map((vr) => {
            const row = displayed[vr.index];
            return (
              <GridRowView
                key={row.offset}
                row={row}
                top={vr.start + rowHeight}
                height={rowHeight}
                template={template}
                columns={columns}
                virtualColumns={virtualColumns}
                selected={selected.has(row.offset)}
                focusedCol={focusedRow === row.offset ? focusedCol : null}
                wax={wax.marks.get(row.offset)}
                links={linkColumns}
                showNull={showNull}
                showEpoch={showEpoch}
                longDates={longDates}
                events={rowEvents}
              />
            );
          })}
        </div>
      </div>
    );
  }

  return (
    <div
      ref={rootRef}
      tabIndex={-1}
      data-result-grid
      data-inspecting={inspecting || undefined}
      className={`relative flex min-h-0 flex-1 flex-col outline-none transition-[padding] duration-300 ${inspecting ? 'pr-[23rem]' : ''}`}
      onKeyDown={(e) => {
        if (e.key !== ' ' || e.repeat || e.ctrlKey || e.metaKey || e.altKey || e.shiftKey || !props.tabId) return;
        if (
          (e.target as Element).closest(
            'button, a, input, textarea, select, [role="switch"], [role="menuitem"], .cm-editor',
          )
        )
          return;
        if (document.querySelector('[role="dialog"], [role="alertdialog"]')) return;
        e.preventDefault();
        gridSpace(props.tabId, columns, displayed, focusedRow, focusedCol);
      }}
    >
      <div className="relative min-h-0 flex-1">
        {content}
        {props.loading && pages.length > 0 && busy && (
          <div className="pointer-events-none absolute inset-0 grid place-items-start justify-center bg-sheet/40 pt-10">
            <span className="flex items-center gap-2 rounded-full border border-line bg-sheet px-4 py-2 text-[13px]">
              <Spinner /> {props.loadingLabel}
            </span>
          </div>
        )}
      </div>
      {columns.length > 0 && (
        <div className="flex flex-wrap items-center justify-center gap-2 py-2">
          <WaxBar tabId={props.tabId} />
          {selected.size > 0 ? (
            <div
              role="toolbar"
              aria-label="Selection"
              className="flex h-9 items-center gap-2 rounded-full border border-line bg-sheet px-3 text-[13px] shadow-tablet"
            >
              <span>{withCommas(selected.size)} selected</span>
              <button
                type="button"
                title={`Copy as… (${shortcutLabel(copyShortcutKeys('c', true))})`}
                onClick={() => setCopyAsOpen(true)}
                className="rounded-full px-2 py-1 hover:bg-hover"
              >
                Copy as…
              </button>
              <button
                type="button"
                onClick={() =>
                  exportSelection(copySource(), pickSavePath, downloadText)
                    .then((status) => props.onStatus(status))
                    .catch((e) => props.onStatus(e instanceof Error && e.message ? e.message : 'Export failed', true))
                }
                className="rounded-full px-2 py-1 hover:bg-hover"
              >
                Export
              </button>
              <button
                type="button"
                disabled={!canDeleteRows(props.tabId, columns)}
                onClick={() => {
                  const rows = displayed.filter((r) => selected.has(r.offset));
                  void deleteRows(props.tabId!, columns, rows).then((marked) => marked && setSelected(new Set()));
                }}
                className="rounded-full px-2 py-1 text-danger disabled:opacity-40"
              >
                Delete
              </button>
              <button
                type="button"
                aria-label="Clear selection"
                onClick={() => setSelected(new Set())}
                className="grid size-7 place-items-center rounded-full hover:bg-hover"
              >
                <Icon name="x" className="size-3" />
              </button>
            </div>
          ) : loadingMore ? (
            <div
              role="status"
              className="flex h-9 items-center gap-2 rounded-full border border-line bg-sheet px-4 text-[13px]"
            >
              <Spinner /> Loading more rows…
            </div>
          ) : (
            <StatusPill
              displayedRows={displayed.length}
              durationMs={props.durationMs ?? lastPage?.duration_ms ?? null}
              mode={mode}
              pageIndex={props.pageIndex}
              pageSize={props.pageSize}
              exhausted={pagingExhausted}
              loading={props.loading}
              total={
                mode === 'server' && props.total
                  ? props.total
                  : pagingExhausted
                    ? { kind: 'exact', n: sorted.length }
                    : { kind: 'at_least', n: sorted.length }
              }
              pagingHint={props.pagingHint}
              evictedRows={props.evictedRows}
              shortenedValues={shortened}
              epoch={epoch}
              onPageChange={props.onPageChange}
              onPageSizeChange={props.onPageSizeChange}
            />
          )}
        </div>
      )}
      {copyAsOpen && (
        <CopyAsDialog
          source={copySource()}
          onClose={() => {
            setCopyAsOpen(false);
            rootRef.current?.focus({ preventScroll: true });
          }}
          onCopied={(status) => props.onStatus(status)}
        />
      )}
      {toast && (
        <div
          key={toast.serial}
          role="status"
          aria-label="Grid message"
          className="fixed left-1/2 top-4 z-50 -translate-x-1/2 rounded-full border border-line bg-ink px-4 py-2 text-[13px] text-sheet shadow-lift"
        >
          {toast.text}
        </div>
      )}
    </div>
  );
}
