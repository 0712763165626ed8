// Following a link from a foreign-key cell: a small card over the table area with the row it points at,
// fetched as a one-row browse of the referenced table. Only the newest request's answer is shown.
import { useEffect, useRef, useState } from 'react';
import { create } from 'zustand';
import { reportStatus } from '../stores/status';
import { api, errorText } from '../transport';
import type { CellValue, ColumnMeta } from '../transport';
import { Button } from '../ui/Button';
import { Icon } from '../ui/Icon';
import { cellLabelText, isClipped, type ShownValue } from '../values/cellText';
import { openTableTab } from '../workspace/operations';
import { isDataTab, tabsStore } from '../workspace/tabsStore';
import { viewStore } from '../workspace/viewStore';

interface ForeignKey {
  name?: string;
  columns?: string[];
  ref_schema?: string | null;
  ref_table?: string;
  ref_columns?: string[];
}

interface Card {
  connectionId: string;
  database: string | null;
  schema: string | null;
  table: string;
  rules: { column: string; op: 'eq'; value: CellValue }[];
  left: number;
  top: number;
  /** The link button's right edge at its vertical middle, where the curve to the card starts. */
  anchor: { x: number; y: number };
  loading: boolean;
  error: string | null;
  columns: string[];
  values: ShownValue[] | null;
}

const useCard = create<{ card: Card | null; serial: number }>()(() => ({ card: null, serial: 0 }));

export function closeLinkedRow(): void {
  useCard.setState((s) => ({ card: null, serial: s.serial + 1 }));
}

/** The foreign-key columns of a data tab's table, for the grid's link buttons. */
export function useLinkColumns(tabId: string | null): Set<string> | null {
  return viewStore((s) => {
    const tab = tabId ? tabsStore.getState().tabs.find((t) => t.id === tabId) : undefined;
    if (!tab || !isDataTab(tab)) return null;
    return linkColumnCache(s.detailsByTab[tab.id]?.foreign_keys as ForeignKey[] | undefined);
  });
}

const linkSets = new WeakMap<object, Set<string>>();
function linkColumnCache(keys: ForeignKey[] | undefined): Set<string> | null {
  if (!keys || keys.length === 0) return null;
  let set = linkSets.get(keys);
  if (!set) {
    set = new Set(keys.flatMap((k) => k.columns ?? []));
    linkSets.set(keys, set);
  }
  return set;
}

/** Opens the card for the link of one cell; the anchor is the link button. */
export async function followLink(
  tabId: string,
  columns: ColumnMeta[],
  values: (ShownValue | undefined)[],
  column: string,
  anchor: Element,
): Promise<void> {
  const tab = tabsStore.getState().tabs.find((t) => t.id === tabId);
  const keys = (viewStore.getState().detailsByTab[tabId]?.foreign_keys ?? []) as ForeignKey[];
  const fk = keys.find((k) => k.columns?.includes(column));
  if (!tab || !fk?.ref_table) {
    reportStatus('Link details are unavailable');
    return;
  }
  const area = anchor.closest('[data-result-grid]')?.getBoundingClientRect() ?? document.body.getBoundingClientRect();
  const box = anchor.getBoundingClientRect();
  const x = box.right + 2 - area.left;
  const y = box.top + box.height / 2 - area.top;
  const serial = useCard.getState().serial + 1;
  const base: Card = {
    connectionId: tab.connectionId,
    database: tab.database,
    schema: fk.ref_schema || tab.schema,
    table: fk.ref_table,
    rules: [],
    left: area.left + Math.min(x + 108, area.width - 312),
    top: area.top + Math.max(120, Math.min(y - 31, area.height - 240 - 110)),
    anchor: { x: area.left + x, y: area.top + y },
    loading: true,
    error: null,
    columns: [],
    values: null,
  };
  useCard.setState({ card: base, serial });
  const current = () => useCard.getState().serial === serial;
  try {
    const rules = (fk.columns ?? []).map((from, i) => {
      const value = values[columns.findIndex((c) => c.name === from)];
      if (!value || value.type === 'Null') throw new Error('The linked key is empty.');
      if (isClipped(value)) throw new Error('The linked key is too large to follow.');
      return { column: fk.ref_columns?.[i] ?? from, op: 'eq' as const, value: value as CellValue };
    });
    base.rules = rules;
    const answer = (await api.tableBrowse({
      connection_id: tab.connectionId,
      database: tab.database,
      schema: base.schema,
      table: base.table,
      filter: { combinator: 'and', rules },
      max_rows_page: 1,
      max_rows_total: 1,
    })) as {
      query_id?: string;
      first_page?: { columns: ColumnMeta[]; rows: ShownValue[][] };
      meta?: { columns: ColumnMeta[] };
    };
    if (answer.query_id) void api.queryDispose(answer.query_id).catch(() => undefined);
    if (!current()) return;
    const page = answer.first_page;
    const cols = (page?.columns.length ? page.columns : (answer.meta?.columns ?? [])).map((c) => c.name);
    useCard.setState({ card: { ...base, loading: false, columns: cols, values: page?.rows[0] ?? null } });
  } catch (e) {
    if (current()) useCard.setState({ card: { ...base, loading: false, error: errorText(e) } });
  }
}

/** The accent curve from the link button to the card's top-left region, drawn in once when the card opens. */
function LinkCurve({ from, to }: { from: { x: number; y: number }; to: { x: number; y: number } }) {
  const [drawn, setDrawn] = useState(false);
  useEffect(() => {
    const frame = requestAnimationFrame(() => setDrawn(true));
    return () => cancelAnimationFrame(frame);
  }, []);
  const bend = Math.max(40, 0.45 * Math.abs(to.x - from.x));
  const path = `M ${from.x} ${from.y} C ${from.x + bend} ${from.y}, ${to.x - bend} ${to.y}, ${to.x} ${to.y}`;
  return (
    <svg
      aria-hidden
      data-link-curve
      className="pointer-events-none fixed inset-0 z-30 size-full overflow-visible text-accent"
    >
      <path
        d={path}
        pathLength={1}
        fill="none"
        stroke="currentColor"
        strokeWidth={1.75}
        strokeLinecap="round"
        style={{ strokeDasharray: 1, strokeDashoffset: drawn ? 0 : 1, transition: 'stroke-dashoffset 500ms ease-out' }}
      />
      <circle cx={from.x} cy={from.y} r={4} fill="currentColor" />
      <circle cx={to.x} cy={to.y} r={4} fill="currentColor" />
    </svg>
  );
}

export function LinkedRowCard() {
  const card = useCard((s) => s.card);
  const ref = useRef<HTMLDivElement>(null);
  const open = card !== null;
  useEffect(() => {
    if (!open) return;
    const onPointer = (event: PointerEvent) => {
      if (
        !ref.current?.contains(event.target as Node) &&
        !document.querySelector('[role="dialog"]:not([aria-label="Linked row"])')
      )
        closeLinkedRow();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape' && !document.querySelector('[role="dialog"]:not([aria-label="Linked row"])'))
        closeLinkedRow();
    };
    window.addEventListener('pointerdown', onPointer, true);
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('pointerdown', onPointer, true);
      window.removeEventListener('keydown', onKey);
    };
  }, [open]);
  if (!card) return null;
  const at = (name: string) => card.columns.findIndex((c) => c === name);
  const idAt = at('id');
  const titleAt = at('name') >= 0 ? at('name') : at('title');
  const title =
    card.values && titleAt >= 0
      ? cellLabelText(card.values[titleAt])
      : card.loading
        ? 'Loading linked row…'
        : card.table;
  const rest = card.columns.map((name, i) => ({ name, i })).filter(({ i }) => i !== idAt && i !== titleAt);
  return (
    <>
      <LinkCurve key={`${card.anchor.x},${card.anchor.y}`} from={card.anchor} to={{ x: card.left, y: card.top + 24 }} />
      <div
        ref={ref}
        role="dialog"
        aria-label="Linked row"
        className="fixed z-30 w-72 rounded-2xl border border-line bg-sheet p-4 shadow-lift"
        style={{ left: card.left, top: card.top }}
      >
        <div className="flex items-start gap-2">
          <div className="min-w-0 flex-1">
            <div className="truncate text-xs font-semibold text-accent">
              {card.table}
              {card.values && idAt >= 0 ? ` · id ${cellLabelText(card.values[idAt])}` : ''}
            </div>
            <div className="truncate text-base font-semibold">{title}</div>
          </div>
          <button
            type="button"
            aria-label="Close linked row"
            onClick={closeLinkedRow}
            className="grid size-7 place-items-center rounded-full text-mute hover:bg-hover"
          >
            <Icon name="x" className="size-3.5" />
          </button>
        </div>
        <div className="soft-scroll mt-2 max-h-60 overflow-y-auto text-[13px]">
          {card.error ? (
            <div className="text-danger">{card.error}</div>
          ) : !card.loading && !card.values ? (
            <div className="text-mute">The linked row could not be found.</div>
          ) : (
            card.values &&
            rest.map(({ name, i }) => (
              <div key={name} className="flex gap-2 border-t border-line/60 py-1">
                <span className="w-24 shrink-0 truncate text-mute">{name}</span>
                <span className="min-w-0 flex-1 truncate font-mono text-xs">{cellLabelText(card.values![i])}</span>
              </div>
            ))
          )}
        </div>
        <Button
          small
          className="mt-3"
          onClick={() => {
            closeLinkedRow();
            openTableTab({ name: card.table, schema: card.schema, database: card.database }, card.connectionId, {
              combinator: 'and',
              rules: card.rules,
              row_search: null,
            });
          }}
        >
          Open in {card.table} <Icon name="right" className="size-3.5" />
        </Button>
      </div>
    </>
  );
}
