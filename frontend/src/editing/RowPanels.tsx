// The two side panels that put a whole row into the wax: the row editor and the new-row form.
import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { errorText } from '../transport';
import { fetchFullValue, FullCellCancelled, fullValueErrorText, fullValueSource } from '../fullvalue/fullValues';
import { Button } from '../ui/Button';
import { Icon } from '../ui/Icon';
import { quietTextAttributes } from '../ui/forms';
import {
  cellKeyText,
  cellLabelText,
  clippedLength,
  formatByteSize,
  isClipped,
  type ShownValue,
} from '../values/cellText';
import { dialectOf } from '../values/sqlText';
import { editingResult } from '../wax/gridEditing';
import { addRow, commitRowChanges, markRowsDeleted } from '../wax/waxActions';
import { shownSlot, tabsStore } from '../workspace/tabsStore';
import { viewStore } from '../workspace/viewStore';
import { keyValuesOf, type EditingOverlay, type EditingResult, type ResultRow } from '../workspace/editingStore';
import { buildNewRow, fieldText, fitsOneLine, newRowPlaceholder, rowChanges, type NewRowField } from './rowForms';
import { loadOnFirstUse } from '../ui/firstUse';

const LongTextField = loadOnFirstUse(() => import('./LongTextField'));

const SLIDE_MS = 300;

const prefersReducedMotion = () => window.matchMedia?.('(prefers-reduced-motion: reduce)').matches ?? false;

export function SidePanel({
  title,
  subtitle,
  dirty,
  keeping,
  onClose,
  footer,
  children,
}: {
  title: string;
  subtitle?: string | null;
  dirty: boolean;
  keeping: boolean;
  onClose: () => void;
  footer: ReactNode;
  children: ReactNode;
}) {
  const [asking, setAsking] = useState(false);
  // entering: off screen and inert; shown: in place; leaving: sliding out, closed when the slide ends.
  const [phase, setPhase] = useState<'entering' | 'shown' | 'leaving'>('entering');
  const panel = useRef<HTMLElement>(null);
  const opener = useRef<Element | null>(document.activeElement);
  const closing = useRef<number | undefined>(undefined);
  useEffect(() => {
    const frame = requestAnimationFrame(() => setPhase('shown'));
    return () => cancelAnimationFrame(frame);
  }, []);
  const shown = phase === 'shown';
  useEffect(() => {
    if (!shown) return;
    // A read-only row has no enabled field; the panel itself then takes the focus, so Escape reaches it.
    const field = panel.current?.querySelector<HTMLElement>('input:not(:disabled), textarea:not(:disabled)');
    (field ?? panel.current)?.focus();
  }, [shown]);
  useEffect(
    () => () => {
      window.clearTimeout(closing.current);
      if (opener.current instanceof HTMLElement && opener.current.isConnected) opener.current.focus();
    },
    [],
  );
  // A panel given another row while it slides out stays open for it.
  useEffect(() => {
    if (closing.current === undefined) return;
    window.clearTimeout(closing.current);
    closing.current = undefined;
    setPhase('shown');
  }, [title, subtitle]);
  const slideOut = () => {
    if (closing.current !== undefined) return;
    setAsking(false);
    setPhase('leaving');
    closing.current = window.setTimeout(onClose, prefersReducedMotion() ? 0 : SLIDE_MS);
  };
  const leave = () => {
    if (keeping) return;
    if (dirty) {
      setAsking(true);
      return;
    }
    slideOut();
  };
  return (
    <aside
      ref={panel}
      role="dialog"
      aria-label={title}
      aria-modal="false"
      tabIndex={-1}
      inert={!shown}
      data-phase={phase}
      onKeyDown={(e) => {
        if (e.key !== 'Escape') return;
        e.stopPropagation();
        if (asking) setAsking(false);
        else leave();
      }}
      className={`fixed bottom-4 right-4 top-20 z-30 flex focus:outline-none w-[22rem] flex-col rounded-[28px] border border-line bg-sheet shadow-lift transition-transform duration-300 motion-reduce:transition-none ${
        shown ? 'translate-x-0' : 'translate-x-[110%]'
      }`}
    >
      <header className="flex items-start gap-3 px-6 pt-5">
        <div className="min-w-0 flex-1">
          <h2 className="truncate text-lg font-semibold">{title}</h2>
          {subtitle && <div className="truncate text-xs text-mute">{subtitle}</div>}
        </div>
        <button
          type="button"
          aria-label="Close panel"
          onClick={leave}
          className="grid size-9 place-items-center rounded-full text-mute hover:bg-hover hover:text-ink"
        >
          <Icon name="x" />
        </button>
      </header>
      {asking && (
        <div
          role="alertdialog"
          aria-label="Discard what you typed?"
          className="mx-6 mt-3 rounded-2xl border border-line bg-bg p-3 text-sm"
        >
          <div className="font-semibold">Discard what you typed?</div>
          <div className="mt-2 flex gap-2">
            <Button small autoFocus onClick={() => setAsking(false)}>
              Keep editing
            </Button>
            <Button small quiet className="text-danger" onClick={slideOut}>
              Discard
            </Button>
          </div>
        </div>
      )}
      <div className="soft-scroll min-h-0 flex-1 space-y-4 overflow-y-auto px-6 py-4">{children}</div>
      <footer className="flex items-center gap-2 px-6 pb-5 pt-2">{footer}</footer>
    </aside>
  );
}

function FailureLine({ text }: { text: string | null }) {
  return text ? (
    <div role="alert" className="text-sm text-danger">
      {text}
    </div>
  ) : null;
}

const inputClass = 'h-10 w-full rounded-xl border border-line bg-bg px-3 font-mono text-[13px] disabled:opacity-50';

function RowEditor({ result, row, onClose }: { result: EditingResult; row: ResultRow; onClose: () => void }) {
  const keys = keyValuesOf(result, row);
  const hasKey = result.keyColumns.length > 0 && keys !== null;
  const [texts, setTexts] = useState<Record<string, string>>({});
  const [full, setFull] = useState<Record<string, ShownValue>>({});
  const [loads, setLoads] = useState<Record<string, { controller?: AbortController; message?: string }>>({});
  const [failure, setFailure] = useState<string | null>(null);
  const [keeping, setKeeping] = useState(false);
  const controllers = useRef(new Set<AbortController>());
  useEffect(() => () => controllers.current.forEach((c) => c.abort()), []);

  const values = result.columns.map((c, i) => full[c.name] ?? row.values[i]);
  const dirty = result.columns.some((c, i) => c.name in texts && texts[c.name] !== fieldText(values[i]));
  const title = keys && keys.length > 0 ? `Row ${keys.map(cellKeyText).join(', ')}` : 'Row';

  const load = (col: number) => {
    const name = result.columns[col].name;
    const source = fullValueSource(result.origin, result.columns, result.keyColumns, row, col);
    if ('unavailable' in source) {
      setLoads((l) => ({ ...l, [name]: { message: source.unavailable } }));
      return;
    }
    const controller = new AbortController();
    controllers.current.add(controller);
    setLoads((l) => ({ ...l, [name]: { controller } }));
    fetchFullValue(source.target, controller.signal).then(
      (value) => {
        setFull((f) => ({ ...f, [name]: value }));
        setTexts((t) => ({ ...t, [name]: fieldText(value) }));
        setLoads((l) => ({ ...l, [name]: {} }));
      },
      (e) =>
        setLoads((l) => ({
          ...l,
          [name]: { message: e instanceof FullCellCancelled ? undefined : fullValueErrorText(e) },
        })),
    );
  };

  const keep = () => {
    if (keeping) return;
    setFailure(null);
    try {
      const changes = rowChanges(result.editColumns, result.columns, result.keyColumns, values, texts);
      if (changes.length === 0) {
        onClose();
        return;
      }
      setKeeping(true);
      commitRowChanges(result.tabId, { rowOffset: row.offset, pkValues: keys ?? [] }, changes);
      onClose();
    } catch (e) {
      setFailure(errorText(e));
    } finally {
      setKeeping(false);
    }
  };

  return (
    <SidePanel
      title={title}
      subtitle={result.table}
      dirty={dirty}
      keeping={keeping}
      onClose={onClose}
      footer={
        <>
          <Button
            quiet
            className="text-danger"
            disabled={keeping || !hasKey}
            onClick={() => {
              markRowsDeleted(result.tabId, [{ rowOffset: row.offset, pkValues: keys ?? [] }]);
              onClose();
            }}
          >
            Delete
          </Button>
          <span className="flex-1" />
          <Button primary busy={keeping} disabled={keeping || !hasKey} onClick={keep}>
            Keep in wax
          </Button>
        </>
      }
    >
      {!hasKey && (
        <div className="rounded-2xl bg-bg p-3 text-sm text-mute">
          Editing requires a primary key. This table is read-only.
        </div>
      )}
      {result.columns.map((column, col) => {
        const value = values[col];
        const clipped = isClipped(value);
        const state = loads[column.name];
        const isKey = result.keyColumns.includes(column.name);
        const size = value && clipped ? clippedLength(value) : null;
        return (
          <div key={column.name}>
            <div className="mb-1 flex items-center gap-2 text-xs">
              <label htmlFor={`row-field-${col}`} className="font-semibold text-mute">
                {column.name} <span className="font-mono font-normal">{column.type_name || column.type_kind}</span>
              </label>
              {clipped && !state?.controller && (
                <button
                  type="button"
                  aria-label={`Load full value of ${column.name}`}
                  className="text-accent"
                  onClick={() => load(col)}
                >
                  {state?.message ? 'Retry' : 'Load full value'}
                </button>
              )}
              {state?.controller && (
                <button
                  type="button"
                  aria-label={`Cancel loading ${column.name}`}
                  className="text-mute"
                  onClick={() => state.controller!.abort()}
                >
                  {size !== null ? `Loading ${formatByteSize(size)}… Cancel` : 'Loading… Cancel'}
                </button>
              )}
            </div>
            {fitsOneLine(fieldText(value)) ? (
              <input
                {...quietTextAttributes}
                id={`row-field-${col}`}
                aria-label={`Edit ${column.name}`}
                className={inputClass}
                // A binary value has no text to edit; its size says what is there.
                placeholder={
                  value?.type === 'Null' ? 'NULL' : value?.type === 'Bytes' ? cellLabelText(value) : undefined
                }
                value={texts[column.name] ?? fieldText(value)}
                disabled={keeping || !hasKey || isKey || column.type_kind === 'Bytes' || clipped}
                onChange={(e) => setTexts((t) => ({ ...t, [column.name]: e.target.value }))}
                onKeyDown={(e) => {
                  if (e.key === 'Enter') keep();
                }}
              />
            ) : (
              <LongTextField
                value={texts[column.name] ?? fieldText(value)}
                label={`Edit ${column.name}`}
                disabled={keeping || !hasKey || isKey || clipped}
                invalid={false}
                onChange={(text) => setTexts((t) => ({ ...t, [column.name]: text }))}
              />
            )}
            {clipped && (
              <div className="mt-1 text-xs text-mute">
                {state?.message ?? 'Only the start of this value is loaded. Load the full value to edit it.'}
              </div>
            )}
          </div>
        );
      })}
      <FailureLine text={failure} />
    </SidePanel>
  );
}

/** The form's result follows the tab: a form opened before the table's details arrived fills in when they do. */
function useLiveResult(opened: EditingResult): EditingResult {
  const details = viewStore((s) => s.detailsByTab[opened.tabId]);
  const columns = tabsStore((s) => shownSlot(s, opened.tabId)?.columns);
  // eslint-disable-next-line react-hooks/exhaustive-deps -- editingResult reads the details from the store: their arrival is what renews the result
  return useMemo(() => editingResult(opened.tabId, columns ?? opened.columns) ?? opened, [opened, details, columns]);
}

function NewRowForm({ result: opened, onClose }: { result: EditingResult; onClose: () => void }) {
  const result = useLiveResult(opened);
  const dialect = dialectOf(result.engine);
  const columns = useMemo(() => result.editColumns.filter((c) => c.name), [result]);
  const [fields, setFields] = useState<Record<string, NewRowField>>({});
  const [failure, setFailure] = useState<string | null>(null);
  const dirty = Object.values(fields).some((f) => f.text !== '' || f.nullToggled);
  const patch = (name: string, change: Partial<NewRowField>) =>
    setFields((f) => ({
      ...f,
      [name]: { ...(f[name] ?? { text: '', nullToggled: false, touched: false }), ...change },
    }));
  const keep = () => {
    setFailure(null);
    try {
      const row = buildNewRow(dialect, columns, result.keyColumns, fields);
      addRow(result.tabId, row.columns, row.values);
      onClose();
    } catch (e) {
      setFailure(errorText(e));
    }
  };
  return (
    <SidePanel
      title="New row"
      subtitle={result.table}
      dirty={dirty}
      keeping={false}
      onClose={onClose}
      footer={
        <>
          <span className="flex-1" />
          <Button primary onClick={keep}>
            Keep in wax
          </Button>
        </>
      }
    >
      {columns.map((column, i) => {
        const field = fields[column.name];
        return (
          <div key={column.name}>
            <div className="mb-1 flex items-center gap-2 text-xs">
              <label htmlFor={`new-field-${i}`} className="font-semibold text-mute">
                {column.name} <span className="font-mono font-normal">{column.type_name}</span>
              </label>
              {column.nullable && (
                <button
                  type="button"
                  aria-pressed={Boolean(field?.nullToggled)}
                  className="rounded-full border border-line px-2 text-[11px] aria-pressed:bg-soft"
                  onClick={() => patch(column.name, { nullToggled: !field?.nullToggled, text: '' })}
                >
                  NULL
                </button>
              )}
            </div>
            <input
              {...quietTextAttributes}
              id={`new-field-${i}`}
              aria-label={column.name}
              className={inputClass}
              value={field?.text ?? ''}
              disabled={Boolean(field?.nullToggled)}
              placeholder={newRowPlaceholder(dialect, column, result.keyColumns, Boolean(field?.nullToggled))}
              onChange={(e) => patch(column.name, { text: e.target.value, touched: true })}
              onKeyDown={(e) => {
                if (e.key === 'Enter') keep();
              }}
            />
          </div>
        );
      })}
      <FailureLine text={failure} />
    </SidePanel>
  );
}

export default function RowPanels({ overlay, onClose }: { overlay: EditingOverlay; onClose: () => void }) {
  if (overlay.kind === 'row-editor')
    return <RowEditor key={overlay.row.offset} result={overlay.result} row={overlay.row} onClose={onClose} />;
  if (overlay.kind === 'new-row') return <NewRowForm result={overlay.result} onClose={onClose} />;
  return null;
}
