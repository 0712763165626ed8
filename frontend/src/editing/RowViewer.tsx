// "Row as JSON": a side panel over a dimmed backdrop that shows one row of the result as JSON and steps
// through the rows with the arrow keys.
import * as Dialog from '@radix-ui/react-dialog';
import { useEffect, useRef, useState } from 'react';
import { reportFailure, reportStatus } from '../stores/status';
import { errorText } from '../transport';
import { FullCellCancelled, fullValueSource, loadFullValues } from '../fullvalue/fullValues';
import { Button } from '../ui/Button';
import { copyText } from '../ui/clipboard';
import { colourJson } from '../ui/colour';
import { Icon } from '../ui/Icon';
import { ColouredPieces } from '../ui/SqlBlock';
import { cellLabelText, clippedSummary, type ShownValue } from '../values/cellText';
import { rowJsonText } from '../values/rowJson';
import { editingStore, keyValuesOf, type EditingResult, type ResultRow } from '../workspace/editingStore';

function rowLabel(result: EditingResult, row: ResultRow): string {
  if (row.offset < 0) return 'new';
  const keys = keyValuesOf(result, row);
  if (keys && keys.length > 0) return keys.map((v) => cellLabelText(v, 60)).join(', ');
  return String(row.offset + 1);
}

export function RowViewer({
  result,
  rows,
  index,
  onClose,
}: {
  result: EditingResult;
  rows: ResultRow[];
  index: number;
  onClose: () => void;
}) {
  const [at, setAt] = useState(index);
  const copying = useRef<AbortController | null>(null);
  const row = rows[at];
  const headers = result.columns.map((c) => c.name);

  const abortCopy = () => {
    if (!copying.current) return;
    copying.current.abort();
    copying.current = null;
  };
  useEffect(() => abortCopy, [at]);
  const close = () => {
    abortCopy();
    onClose();
  };
  const step = (by: number) => setAt((i) => Math.min(rows.length - 1, Math.max(0, i + by)));

  const copy = async () => {
    if (!row) return;
    abortCopy();
    const controller = new AbortController();
    copying.current = controller;
    try {
      const { count, amount } = clippedSummary({ rows: [row.values] });
      let values: (ShownValue | undefined)[] = row.values;
      if (count > 0) {
        reportStatus(`Copying ${amount}…`);
        values = (
          await loadFullValues(
            [row.values],
            (_, c) => fullValueSource(result.origin, result.columns, result.keyColumns, row, c),
            controller.signal,
          )
        )[0];
      }
      if (controller.signal.aborted) throw new FullCellCancelled();
      await copyText(rowJsonText(headers, values, 'copy'));
      reportStatus('Copied JSON');
    } catch (e) {
      if (e instanceof FullCellCancelled || controller.signal.aborted) reportStatus('Copy cancelled');
      else reportFailure(errorText(e) || 'Could not copy JSON');
    } finally {
      if (copying.current === controller) copying.current = null;
    }
  };

  return (
    <Dialog.Root open onOpenChange={(open) => !open && close()}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-40 bg-ink/25" />
        <Dialog.Content
          className="fixed bottom-4 right-4 top-4 z-50 flex w-[32rem] max-w-[calc(100vw-32px)] flex-col rounded-[28px] border border-line bg-sheet shadow-lift outline-none"
          onKeyDown={(e) => {
            if (e.key === 'ArrowRight' || e.key === 'ArrowDown') step(1);
            else if (e.key === 'ArrowLeft' || e.key === 'ArrowUp') step(-1);
            else return;
            e.preventDefault();
          }}
        >
          <header className="flex items-start gap-2 px-6 pt-5">
            <div className="min-w-0 flex-1">
              <Dialog.Title className="truncate text-lg font-semibold">
                {row ? `Row ${rowLabel(result, row)}` : 'Row'}
              </Dialog.Title>
              <Dialog.Description className="text-xs text-mute">
                {rows.length > 0
                  ? [result.table, `${at + 1} of ${rows.length}`].filter(Boolean).join(' · ')
                  : 'Row as JSON'}
              </Dialog.Description>
            </div>
            <button
              type="button"
              aria-label="Previous row"
              disabled={at <= 0}
              onClick={() => step(-1)}
              className="grid size-9 place-items-center rounded-full hover:bg-hover disabled:opacity-40"
            >
              <Icon name="left" />
            </button>
            <button
              type="button"
              aria-label="Next row"
              disabled={at >= rows.length - 1}
              onClick={() => step(1)}
              className="grid size-9 place-items-center rounded-full hover:bg-hover disabled:opacity-40"
            >
              <Icon name="right" />
            </button>
            <Dialog.Close
              aria-label="Close"
              className="grid size-9 place-items-center rounded-full text-mute hover:bg-hover"
            >
              <Icon name="x" />
            </Dialog.Close>
          </header>
          <pre className="soft-scroll mx-6 my-4 min-h-0 flex-1 overflow-auto whitespace-pre-wrap break-all rounded-2xl border border-line bg-bg p-4 font-mono text-[12.5px]">
            {row ? (
              <ColouredPieces pieces={colourJson(rowJsonText(headers, row.values, 'shown'))} />
            ) : (
              '/* select a row · Space toggles */'
            )}
          </pre>
          <footer className="flex items-center gap-2 px-6 pb-5 text-xs text-mute">
            <span>
              <kbd>←</kbd> <kbd>→</kbd> rows · <kbd>esc</kbd> close
            </span>
            <span className="flex-1" />
            <Button small onClick={() => void copy()} disabled={!row}>
              Copy JSON
            </Button>
            {result.editable && row && (
              <Button
                small
                primary
                onClick={() => {
                  abortCopy();
                  editingStore.getState().open({ kind: 'row-editor', result, row });
                }}
              >
                <Icon name="pencil" className="size-3.5" /> Edit row
              </Button>
            )}
          </footer>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
