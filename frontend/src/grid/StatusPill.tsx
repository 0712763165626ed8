// The pill under the grid: the row count and duration, or the pager with its "Move through rows"
// dialog, and what was dropped from memory or shortened.
import { useState } from 'react';
import { settingsStore } from '../stores/settings';
import { Button } from '../ui/Button';
import { DialogFrame } from '../ui/DialogFrame';
import { quietTextAttributes, SegmentedControl, SwitchRow } from '../ui/forms';
import { Icon } from '../ui/Icon';
import { formatDuration, withCommas, type EpochHint } from '../values/cellText';
import { rowCountLabel, type RowCount } from '../workspace/resultWindow';

export type PaginationMode = 'server' | 'client' | 'none';

export interface PillProps {
  displayedRows: number;
  durationMs: number | null;
  mode: PaginationMode;
  pageIndex: number;
  pageSize: number;
  exhausted: boolean;
  loading: boolean;
  total: RowCount;
  pagingHint?: string;
  evictedRows?: number;
  shortenedValues: number;
  epoch: EpochHint | null;
  onPageChange?: (index: number) => void;
  onPageSizeChange?: (size: number, keep: number) => void;
}

/** The page field of "Move through rows": its validity and the hint it shows. */
export function pageFieldCheck(text: string, pages: number | null): string | null {
  const valid = /^\d+$/.test(text) && Number(text) >= 1 && (pages === null || Number(text) <= pages);
  if (valid) return null;
  return pages === null ? 'Enter a page number from 1.' : `Choose 1 to ${pages}.`;
}

function RowNavigation({ props, onClose }: { props: PillProps; onClose: () => void }) {
  const stream = settingsStore((s) => s.streamResults);
  const [size, setSize] = useState(props.pageSize);
  const [page, setPage] = useState(String(props.pageIndex + 1));
  const exact = props.total.kind === 'exact';
  const pages = exact ? Math.max(1, Math.ceil((props.total as { n: number }).n / size)) : null;
  const problem = pageFieldCheck(page, pages);
  const sizes = [...new Set([25, 50, 100, 500, props.pageSize])].sort((a, b) => a - b);
  const description = `${rowCountLabel(props.total)} rows match${exact ? ` · ${pages} ${pages === 1 ? 'page' : 'pages'} of ${size}` : ''}`;
  const step = (by: number) => setPage(String(Math.max(1, (Number(page) || 1) + by)));
  const show = () => {
    if (size !== props.pageSize) props.onPageSizeChange?.(size, Number(page) - 1);
    else if (Number(page) - 1 !== props.pageIndex) props.onPageChange?.(Number(page) - 1);
    onClose();
  };
  return (
    <DialogFrame
      title="Move through rows"
      icon="table"
      description={description}
      onClose={onClose}
      footer={
        <>
          <Button className="ml-auto" onClick={onClose}>
            Cancel
          </Button>
          <Button primary disabled={props.loading || problem !== null} onClick={show}>
            Show rows
          </Button>
        </>
      }
    >
      <div className="flex flex-col gap-4">
        <div>
          <div className="mb-1 text-sm font-medium">Rows per page</div>
          <SegmentedControl
            label="Rows per page"
            active={String(size)}
            items={sizes.map(String)}
            onChange={(v) => {
              setSize(Number(v));
              setPage('1');
            }}
          />
        </div>
        <div>
          <div className="mb-1 text-sm font-medium">Go to page</div>
          <div className="flex items-center gap-2">
            <button
              type="button"
              aria-label="Previous page"
              onClick={() => step(-1)}
              className="grid size-8 place-items-center rounded-full border border-line"
            >
              <Icon name="left" className="size-3.5" />
            </button>
            <input
              {...quietTextAttributes}
              aria-label="Page number"
              inputMode="numeric"
              value={page}
              onChange={(e) => setPage(e.target.value)}
              onKeyDown={(e) => {
                if (e.key !== 'Enter' || e.nativeEvent.isComposing) return;
                e.preventDefault();
                if (!props.loading && problem === null) show();
              }}
              className="h-9 w-24 rounded-xl border border-line bg-sheet px-2 text-center text-sm"
            />
            <button
              type="button"
              aria-label="Next page"
              onClick={() => step(1)}
              className="grid size-8 place-items-center rounded-full border border-line"
            >
              <Icon name="right" className="size-3.5" />
            </button>
            {pages !== null && <span className="text-sm text-mute">of {pages}</span>}
          </div>
          {problem && <div className="mt-1 text-xs text-danger">{problem}</div>}
        </div>
        <SwitchRow
          label="Load more as I scroll"
          description={`Streams the next ${size} rows each time you reach the bottom. Good for very large tables.`}
          checked={stream}
          onChange={(on) => settingsStore.getState().setStreamResults(on)}
        />
        <div className="flex items-start gap-2 rounded-2xl bg-soft px-3 py-2 text-xs">
          <Icon name="info" className="size-3.5 shrink-0" />
          {props.mode === 'server'
            ? 'Search and Filters ask the database, so they cover every row of the table.'
            : 'The search box filters rows that are already loaded, so it is instant.'}
        </div>
      </div>
    </DialogFrame>
  );
}

export function StatusPill(props: PillProps) {
  const stream = settingsStore((s) => s.streamResults);
  const [navigating, setNavigating] = useState(false);
  const duration = props.durationMs !== null ? formatDuration(props.durationMs) : '';
  const paged = props.mode !== 'none' && props.onPageChange;
  const first = props.displayedRows === 0 ? 0 : props.pageIndex * props.pageSize + 1;
  const last = props.displayedRows === 0 ? 0 : first + props.displayedRows - 1;
  return (
    <div
      role="status"
      aria-label="Result status"
      className="flex h-9 items-center gap-2 rounded-full border border-line bg-sheet px-2 text-[13px] shadow-tablet"
    >
      {paged ? (
        <>
          {!stream && (
            <button
              type="button"
              aria-label="Previous page"
              disabled={props.pageIndex === 0 || props.loading}
              onClick={() => props.onPageChange?.(props.pageIndex - 1)}
              className="grid size-7 place-items-center rounded-full hover:bg-hover disabled:opacity-40"
            >
              <Icon name="left" className="size-3.5" />
            </button>
          )}
          <span title={props.pagingHint} className="tabular-nums">
            {props.displayedRows === 0 ? '0' : `${withCommas(first)}–${withCommas(last)}`} of{' '}
            {rowCountLabel(props.total)}
          </span>
          {!stream && (
            <button
              type="button"
              aria-label="Next page"
              disabled={props.exhausted || props.displayedRows === 0 || props.loading}
              onClick={() => props.onPageChange?.(props.pageIndex + 1)}
              className="grid size-7 place-items-center rounded-full hover:bg-hover disabled:opacity-40"
            >
              <Icon name="right" className="size-3.5" />
            </button>
          )}
          <span className="h-4 w-px bg-line" />
          <button
            type="button"
            aria-label="Row navigation"
            onClick={() => setNavigating(true)}
            className="rounded-full px-2 py-1 text-mute hover:bg-hover hover:text-ink"
          >
            {props.pageSize} / page{duration ? ` · ${duration}` : ''}
          </button>
        </>
      ) : (
        <>
          <span className="px-1 tabular-nums">
            {withCommas(props.displayedRows)} {props.displayedRows === 1 ? 'row' : 'rows'}
          </span>
          {duration && (
            <>
              <span className="h-4 w-px bg-line" />
              <span className="px-1 text-mute">{duration}</span>
            </>
          )}
        </>
      )}
      {Boolean(props.evictedRows) && (
        <span
          className="px-1 text-mute"
          title="Scrolling back up does not reload them; use Refresh or sort to start over."
        >
          Earlier {withCommas(props.evictedRows!)} rows unloaded
        </span>
      )}
      {props.shortenedValues > 0 && (
        <span className="px-1 text-mute" title="Double-click a cell marked … to load its full value">
          {withCommas(props.shortenedValues)} large value{props.shortenedValues === 1 ? '' : 's'} shortened
        </span>
      )}
      {props.epoch && (
        <span className="px-1 text-mute" title={`UTC ${props.epoch.utc}`}>
          {props.epoch.local}
        </span>
      )}
      {navigating && <RowNavigation props={props} onClose={() => setNavigating(false)} />}
    </div>
  );
}
