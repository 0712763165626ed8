// The cell viewer ("Cell value") for reading a long value whole, and the value editor ("Edit this cell")
// for changing one cell into the wax. Both load the whole value when the grid holds only a preview.
import { lazy, Suspense, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { reportFailure, reportStatus } from '../stores/status';
import { errorText } from '../transport';
import { fullValueSource } from '../fullvalue/fullValues';
import { useFullValue, type FullValueState } from '../fullvalue/useFullValue';
import { Button } from '../ui/Button';
import { copyText } from '../ui/clipboard';
import { colourJson } from '../ui/colour';
import { ColouredPieces } from '../ui/SqlBlock';
import { DialogFrame } from '../ui/DialogFrame';
import { Notice } from '../ui/Notice';
import { quietTextAttributes } from '../ui/forms';
import {
  cellPlainText,
  cellViewerText,
  clippedLength,
  epochInstant,
  formatByteSize,
  formatEpoch,
  withCommas,
  type ShownValue,
} from '../values/cellText';
import { convertEditText } from '../values/editConversion';
import { commitCell } from '../wax/waxActions';
import { waxStore } from '../workspace/waxStore';
import { keyPairs, keyValuesOf, type EditingResult, type ResultRow } from '../workspace/editingStore';
import { fitsOneLine } from './rowForms';

// The code editor's packages load with the first long value edited, not with the page.
const LongTextField = lazy(() => import('./LongTextField'));

function sizeOf(value: ShownValue | undefined): string | null {
  if (!value) return null;
  const len = clippedLength(value);
  return len === null ? null : formatByteSize(len);
}

function TypeChip({ result, col }: { result: EditingResult; col: number }) {
  const column = result.columns[col];
  return (
    <span className="rounded-full border border-line px-2 py-0.5 font-mono text-[11px] text-mute">
      {column?.type_name || column?.type_kind.toLowerCase()}
    </span>
  );
}

function contextLine(result: EditingResult, row: ResultRow, col: number, editor: boolean): ReactNode {
  if (!result.table) return null;
  const pairs = keyPairs(result, row, cellPlainText);
  const label = !editor && row.offset < 0 ? 'new' : pairs.length > 0 ? pairs.join(', ') : String(row.offset + 1);
  return (
    <span className="flex items-center gap-2">
      <span className="truncate">{[`${result.table} · row ${label}`, result.columns[col]?.name].join(' · ')}</span>
      <TypeChip result={result} col={col} />
    </span>
  );
}

function sourceOf(result: EditingResult, row: ResultRow, col: number) {
  return fullValueSource(result.origin, result.columns, result.keyColumns, row, col);
}

// ---- the viewer ----

const CHUNK = 16_384;

/**
 * Splits a long text into blocks of about `size` characters for the viewer; a block ends after a line
 * break in its second half when there is one, else mid-line. Only the block's own window is searched, so
 * splitting stays linear in the text's length.
 */
export function viewerBlocks(text: string, size = CHUNK): string[] {
  if (text.length <= size) return [text];
  const out: string[] = [];
  let at = 0;
  while (at < text.length) {
    let end = Math.min(text.length, at + size);
    if (end < text.length) {
      const half = at + Math.floor(size / 2);
      const newline = text.slice(half, end).lastIndexOf('\n');
      if (newline >= 0) end = half + newline + 1;
    }
    out.push(text.slice(at, end));
    at = end;
  }
  return out;
}

/** A long text in blocks that the browser lays out only when they scroll into view, so that a value of megabytes opens at once. */
function LongText({ text }: { text: string }) {
  const blocks = useMemo(() => viewerBlocks(text), [text]);
  if (blocks.length === 1) return <>{text}</>;
  return (
    <>
      {blocks.map((block, i) => (
        <div key={i} style={{ contentVisibility: 'auto', containIntrinsicSize: 'auto 20rem' }}>
          {block}
        </div>
      ))}
    </>
  );
}

export function CellViewer({
  result,
  row,
  col,
  onClose,
}: {
  result: EditingResult;
  row: ResultRow;
  col: number;
  onClose: () => void;
}) {
  const preview = row.values[col];
  const full = useFullValue(
    preview,
    useMemo(() => sourceOf(result, row, col), [result, row, col]),
  );
  const shown = full.status === 'ready' ? full.value : preview;
  const column = result.columns[col];
  const text = useMemo(() => {
    const plain = cellViewerText(shown);
    if (full.status === 'ready' && shown?.type === 'Json' && column?.type_kind === 'Json' && plain.length <= 20000) {
      try {
        return { json: true, text: JSON.stringify(JSON.parse(plain), null, 2) };
      } catch {
        return { json: true, text: plain };
      }
    }
    return { json: false, text: plain };
  }, [shown, full.status, column]);
  const size = sizeOf(preview);
  const copy = () =>
    copyText(text.text, { sensitive: true }).then(
      () => reportStatus('Copied value'),
      () => reportFailure('Could not copy the value'),
    );
  return (
    <DialogFrame
      title="Cell value"
      icon="expand"
      width="48rem"
      description={contextLine(result, row, col, false)}
      onClose={onClose}
      footer={
        <>
          <span className="mr-auto text-xs text-mute">
            {full.status === 'ready' && shown && shown.type !== 'Bytes'
              ? `${withCommas(text.text.length)} characters`
              : size}
          </span>
          <Button disabled={full.status !== 'ready'} onClick={() => void copy()}>
            Copy value
          </Button>
          <Button primary onClick={onClose} data-autofocus>
            Close
          </Button>
        </>
      }
    >
      <LoadLine state={full} size={size} viewer />
      <pre
        role="region"
        aria-label="Cell value"
        tabIndex={0}
        className="soft-scroll max-h-[26rem] overflow-auto whitespace-pre-wrap break-all rounded-2xl border border-line bg-bg p-4 font-mono text-[12.5px]"
      >
        {text.json ? <ColouredPieces pieces={colourJson(text.text)} /> : <LongText text={text.text} />}
      </pre>
    </DialogFrame>
  );
}

/** A notice with one action at its right. */
function ActionNotice({
  tone,
  icon,
  role,
  text,
  action,
  onAction,
}: {
  tone?: 'info' | 'warn';
  icon?: string;
  role?: 'alert' | 'status';
  text: string;
  action: string;
  onAction: () => void;
}) {
  return (
    <Notice className="mb-3" tone={tone} icon={icon} role={role}>
      <span className="flex items-center gap-3">
        <span className="flex-1">{text}</span>
        <Button small quiet onClick={onAction}>
          {action}
        </Button>
      </span>
    </Notice>
  );
}

function LoadLine({
  state,
  size,
  viewer,
}: {
  state: FullValueState & { retry: () => void; cancel: () => void };
  size: string | null;
  viewer: boolean;
}) {
  switch (state.status) {
    case 'loading': {
      const text = viewer
        ? size
          ? `Loading ${size}…`
          : 'Loading the full value…'
        : size
          ? `Loading ${size}… the editor unlocks when the full value is here.`
          : 'Loading the full value… the editor unlocks when it is here.';
      return <ActionNotice role="status" text={text} action="Cancel" onAction={state.cancel} />;
    }
    case 'cancelled':
      return (
        <ActionNotice
          icon="info"
          text={
            viewer
              ? 'Loading was cancelled. Only the start of the value is shown.'
              : 'Loading was cancelled. This value cannot be edited until it is loaded.'
          }
          action="Load again"
          onAction={state.retry}
        />
      );
    case 'error':
      return (
        <ActionNotice tone="warn" icon="alert" role="alert" text={state.text} action="Retry" onAction={state.retry} />
      );
    case 'unavailable':
      return (
        <Notice className="mb-3" tone={viewer ? 'info' : 'warn'} icon="info">
          {viewer
            ? `${state.reason} Only the start of the value is shown.`
            : `${state.reason}. This value stays read-only.`}
        </Notice>
      );
    default:
      return null;
  }
}

// ---- the editor ----

function editorText(value: ShownValue | undefined, kind: string | undefined): { text: string; isNull: boolean } {
  if (!value || value.type === 'Null') return { text: '', isNull: true };
  if (value.type === 'Bool') return { text: value.value ? 'true' : 'false', isNull: false };
  if (value.type === 'Bytes') return { text: `\\x(${value.len} bytes)`, isNull: false };
  const text = value.value;
  if (kind === 'Json' && text.trim() !== '' && text.length <= 256000) {
    try {
      return { text: JSON.stringify(JSON.parse(text), null, 2), isNull: false };
    } catch {
      // shown as it is
    }
  }
  return { text, isNull: false };
}

const looksJson = (text: string, kind: string | undefined) => kind === 'Json' || /^\s*[[{]/.test(text);

function jsonVerdict(text: string): { ok: true } | { ok: false; message: string } {
  try {
    JSON.parse(text);
    return { ok: true };
  } catch (e) {
    return { ok: false, message: e instanceof Error ? e.message : String(e) };
  }
}

/** The parse verdict of a JSON-like text, at once, or 300 ms after the last change for long texts. */
function useJsonCheck(text: string, active: boolean) {
  const [verdict, setVerdict] = useState<{ text: string; result: ReturnType<typeof jsonVerdict> } | null>(null);
  useEffect(() => {
    if (!active) return;
    if (text.length <= 20000) {
      setVerdict({ text, result: jsonVerdict(text) });
      return;
    }
    const timer = setTimeout(() => setVerdict({ text, result: jsonVerdict(text) }), 300);
    return () => clearTimeout(timer);
  }, [text, active]);
  if (!active) return null;
  if (text.length <= 20000) return jsonVerdict(text);
  return verdict && verdict.text === text ? verdict.result : 'lagging';
}

function unixTimes(text: string): { raw: string; utc: string }[] {
  if (text.length > 20000) return [];
  const found: { raw: string; utc: string }[] = [];
  for (const match of text.matchAll(/\b1[5-9]\d{8}(\d{3})?\b/g)) {
    const instant = epochInstant(match[0]);
    if (instant) found.push({ raw: match[0], utc: formatEpoch(instant).utc });
  }
  return found;
}

export function ValueEditor({
  result,
  row,
  col,
  onClose,
}: {
  result: EditingResult;
  row: ResultRow;
  col: number;
  onClose: () => void;
}) {
  const column = result.columns[col];
  const editColumn = result.editColumns.find((c) => c.name === column.name) ?? {
    name: column.name,
    type_name: column.type_name,
    type_kind: column.type_kind,
    nullable: column.nullable === true,
  };
  const kind = column.type_kind;
  const preview = row.values[col];
  const full = useFullValue(
    preview,
    useMemo(() => sourceOf(result, row, col), [result, row, col]),
  );
  const loaded = full.status === 'ready';
  const initial = editorText(loaded ? full.value : preview, kind);
  const [text, setText] = useState(initial.text);
  const [isNull, setNull] = useState(initial.isNull && Boolean(editColumn.nullable));
  const [failure, setFailure] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const took = useRef(loaded);
  useEffect(() => {
    if (loaded && !took.current) {
      took.current = true;
      const again = editorText(full.value, kind);
      setText(again.text);
      setNull(again.isNull && Boolean(editColumn.nullable));
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the text is taken from the whole value once, when it has loaded; later edits are the person's
  }, [loaded]);

  const bytes = kind === 'Bytes';
  const jsonLike = looksJson(text, kind);
  const compact = !jsonLike && fitsOneLine(text);
  const check = useJsonCheck(text, loaded && !isNull && jsonLike);
  const jsonBad = check !== null && check !== 'lagging' && !check.ok;
  const blockedJson = kind === 'Json' && !isNull && (check === 'lagging' || jsonBad);
  const size = sizeOf(preview);
  const keyLabel = keyPairs(result, row, cellPlainText).join(', ');

  const keep = () => {
    if (saving) return;
    setFailure(null);
    try {
      if (kind === 'Json' && !isNull) {
        const verdict = jsonVerdict(text);
        if (!verdict.ok) throw new Error(verdict.message ? `Invalid JSON: ${verdict.message}` : 'Invalid JSON');
      }
      if (!loaded) throw new Error('The full value is not loaded yet.');
      const value = convertEditText(editColumn, text, isNull);
      const cell = waxStore
        .getState()
        .listForTab(result.tabId)
        .find((e) => e.row_offset === row.offset)
        ?.cells.find((c) => c.name === column.name);
      const keys = keyValuesOf(result, row) ?? [];
      setSaving(true);
      commitCell({
        tabId: result.tabId,
        rowOffset: row.offset,
        col,
        name: column.name,
        pkValues: keys,
        value,
        previous: cell?.previous ?? (loaded ? full.value : preview) ?? { type: 'Null' },
      });
      onClose();
    } catch (e) {
      setFailure(errorText(e));
    } finally {
      setSaving(false);
    }
  };

  const rewrite = (pretty: boolean) => {
    const verdict = jsonVerdict(text);
    if (!verdict.ok) {
      setFailure('The value is not valid JSON.');
      return;
    }
    setFailure(null);
    setText(JSON.stringify(JSON.parse(text), null, pretty ? 2 : undefined));
  };

  const disabledField = !loaded || bytes;
  const toolsDisabled = saving || !loaded || isNull;
  const times = loaded && !isNull ? unixTimes(text) : [];

  return (
    <DialogFrame
      title="Edit this cell"
      icon="pencil"
      width={compact ? '32rem' : '44rem'}
      description={result.table ? contextLine(result, row, col, true) : keyLabel || undefined}
      dismissible={!saving}
      onClose={onClose}
      footer={
        <>
          <span className="mr-auto text-xs text-mute">
            {isNull ? 'NULL' : loaded ? `${withCommas(text.length)} characters` : size}
          </span>
          <Button onClick={onClose} disabled={saving}>
            Cancel
          </Button>
          <Button primary busy={saving} disabled={saving || !loaded || bytes || blockedJson} onClick={keep}>
            Keep in wax
          </Button>
        </>
      }
    >
      <LoadLine state={full} size={size} viewer={false} />
      {!compact && (
        <div className="mb-2 flex items-center gap-2">
          <Button small quiet disabled={toolsDisabled} onClick={() => rewrite(true)}>
            Pretty-print
          </Button>
          <Button small quiet disabled={toolsDisabled} onClick={() => rewrite(false)}>
            Compact
          </Button>
          <span className="flex-1" />
          <NullToggle
            nullable={Boolean(editColumn.nullable)}
            isNull={isNull}
            disabled={saving || !loaded}
            onToggle={() => setNull(!isNull)}
          />
        </div>
      )}
      {isNull ? (
        <div className="rounded-2xl border border-dashed border-line p-4 text-sm text-mute">
          NULL · the cell is empty
        </div>
      ) : compact ? (
        <div className="flex items-center gap-2">
          <input
            {...quietTextAttributes}
            data-ui="input"
            aria-label={`Edit ${column.name}`}
            value={text}
            disabled={disabledField}
            onChange={(e) => setText(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') {
                e.preventDefault();
                keep();
              }
            }}
            className="h-11 min-w-0 flex-1 rounded-2xl border border-line bg-bg px-4 font-mono text-sm disabled:opacity-50"
          />
          <NullToggle
            nullable={Boolean(editColumn.nullable)}
            isNull={isNull}
            disabled={saving || !loaded}
            onToggle={() => setNull(!isNull)}
          />
        </div>
      ) : (
        <Suspense fallback={<div aria-busy className="h-60 rounded-2xl border border-line bg-bg" />}>
          <LongTextField
            value={text}
            label={`Edit ${column.name}`}
            disabled={disabledField}
            invalid={jsonBad}
            onChange={setText}
          />
        </Suspense>
      )}
      {compact && isNull && (
        <div className="mt-2 flex justify-end">
          <NullToggle
            nullable={Boolean(editColumn.nullable)}
            isNull={isNull}
            disabled={saving || !loaded}
            onToggle={() => setNull(!isNull)}
          />
        </div>
      )}
      {check !== null && check !== 'lagging' && (
        <div
          className={check.ok ? 'mt-2 text-xs text-ok' : 'mt-2 text-xs text-warn'}
          role={check.ok ? undefined : 'alert'}
        >
          {check.ok
            ? `Valid JSON · ${withCommas(text.length)} characters`
            : `Not valid JSON yet: ${check.message}. ${kind === 'Json' ? 'Fix it before keeping the change.' : 'You can still keep it as plain text.'}`}
        </div>
      )}
      {times.length > 0 && (
        <div className="mt-3 text-xs">
          <div className="font-semibold text-mute">Looks like Unix time</div>
          {times.map((t) => (
            <div key={t.raw} className="font-mono">
              {t.raw} → {t.utc}
            </div>
          ))}
        </div>
      )}
      {failure && (
        <div role="alert" className="mt-3 text-sm text-danger">
          {failure}
        </div>
      )}
    </DialogFrame>
  );
}

function NullToggle({
  nullable,
  isNull,
  disabled,
  onToggle,
}: {
  nullable: boolean;
  isNull: boolean;
  disabled: boolean;
  onToggle: () => void;
}) {
  return (
    <Button
      small
      quiet
      disabled={disabled || !nullable}
      title={nullable ? undefined : 'This column cannot be NULL'}
      onClick={onToggle}
    >
      {isNull ? 'Has a value' : 'Set to NULL'}
    </Button>
  );
}
