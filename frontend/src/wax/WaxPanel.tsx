// The panel "Your wax": the active tab's pending changes one by one with undo, the SQL they stand for,
// and discarding or saving them all.
import { useEffect, useState } from 'react';
import { useConnectionsStore } from '../stores/connectionsStore';
import { onVennartEvent } from '../keys/windowEvents';
import { api, errorText } from '../transport';
import { Button } from '../ui/Button';
import { DialogFrame } from '../ui/DialogFrame';
import { SegmentedControl } from '../ui/forms';
import { Icon } from '../ui/Icon';
import { SqlBlock } from '../ui/SqlBlock';
import { cellKeyText, cellLabelText, type ShownValue } from '../values/cellText';
import { tabsStore } from '../workspace/tabsStore';
import { useWaxEntries, useWaxSaving } from './gridEditing';
import { discardWax, saveActiveWax, saveContext, tabById } from './waxActions';
import { buildSqlPreview } from './waxSave';
import { countsText, waxCounts, waxStore, type WaxEntry } from '../workspace/waxStore';

function Value({ value }: { value: ShownValue }) {
  if (value.type === 'Null') return <span className="text-mute">NULL</span>;
  const text = cellLabelText(value);
  return text === '' ? <span className="text-mute">empty</span> : <span className="font-mono">{text}</span>;
}

function keyText(entry: WaxEntry): string {
  return entry.pk_values.length > 0 ? entry.pk_values.map(cellKeyText).join(', ') : String(entry.row_offset + 1);
}

function Line({
  badge,
  danger,
  children,
  onUndo,
}: {
  badge: string;
  danger?: boolean;
  children: React.ReactNode;
  onUndo: () => void;
}) {
  return (
    <li className="group flex items-start gap-3 border-b border-line/60 py-2.5 last:border-0">
      <span
        className={
          danger
            ? 'grid size-7 shrink-0 place-items-center rounded-full bg-danger/10 text-danger'
            : 'grid size-7 shrink-0 place-items-center rounded-full bg-wax text-waxink'
        }
      >
        <Icon name={badge} className="size-3.5" />
      </span>
      <div className="min-w-0 flex-1 text-[13px]">{children}</div>
      <Button small quiet className="opacity-0 group-hover:opacity-100 focus:opacity-100" onClick={onUndo}>
        Undo
      </Button>
    </li>
  );
}

export function WaxPanel() {
  const [open, setOpen] = useState(false);
  const [view, setView] = useState<'Changes' | 'SQL'>('Changes');
  const [sql, setSql] = useState<{ text: string; failed: boolean } | null>(null);
  const tabId = tabsStore((s) => s.activeTabId);
  const entries = useWaxEntries(open ? tabId : null);
  const saving = useWaxSaving();
  const tab = tabId ? tabById(tabId) : undefined;
  const inTx = useConnectionsStore((s) => (tab ? s.open.get(tab.connectionId)?.in_transaction === true : false));

  useEffect(
    () =>
      onVennartEvent('vennart:review-wax', () => {
        setSql(null);
        setView('Changes');
        setOpen(true);
      }),
    [],
  );

  useEffect(() => {
    if (!open || view !== 'SQL' || sql !== null || !tab) return;
    let live = true;
    buildSqlPreview(saveContext(tab), entries, api.previewUpdate).then(
      (text) => live && setSql({ text, failed: false }),
      (e) => live && setSql({ text: errorText(e), failed: true }),
    );
    return () => {
      live = false;
    };
  }, [open, view, sql, tab, entries]);

  if (!open || !tab) return null;
  const table = tab.kind === 'data' || tab.kind === 'table' ? (tab.table ?? tab.title) : tab.title;
  const empty = entries.length === 0;
  const undo = (offset: number, name?: string) => {
    waxStore.getState().undoChange(tab.id, offset, name);
    setSql(null);
  };
  const close = () => setOpen(false);

  return (
    <DialogFrame
      title="Your wax"
      icon="pencil"
      width="40rem"
      description={
        empty ? 'Everything is saved.' : `${countsText(waxCounts(entries))}. Nothing has reached the database.`
      }
      onClose={close}
      footer={
        <>
          <Button
            quiet
            className="mr-auto text-danger"
            disabled={empty || saving}
            onClick={() => {
              discardWax(tab.id);
              close();
            }}
          >
            Discard all
          </Button>
          <Button onClick={close}>Keep editing</Button>
          <Button
            primary
            busy={saving}
            disabled={empty}
            onClick={() => {
              close();
              void saveActiveWax();
            }}
          >
            {inTx ? 'Apply in transaction' : 'Save to database'}
          </Button>
        </>
      }
    >
      {empty ? (
        <div className="grid place-items-center py-8 text-center">
          <span className="grid size-10 place-items-center rounded-full bg-soft text-accent">
            <Icon name="check" />
          </span>
          <div className="mt-3 font-semibold">Nothing in wax.</div>
          <div className="text-sm text-mute">Edit a cell or insert a row and it appears here first.</div>
        </div>
      ) : (
        <>
          <SegmentedControl
            label="Wax view"
            items={['Changes', 'SQL'] as const as unknown as ('Changes' | 'SQL')[]}
            active={view}
            onChange={(v) => {
              setView(v);
              if (v === 'SQL') setSql(null);
            }}
          />
          <div className="mt-3">
            {view === 'SQL' ? (
              sql === null ? (
                <SqlBlock sql="Preparing SQL preview…" />
              ) : sql.failed ? (
                <div role="alert" className="rounded-2xl bg-danger/10 p-4 text-[13px] text-danger">
                  {sql.text}
                </div>
              ) : (
                <SqlBlock sql={sql.text} />
              )
            ) : (
              <ul aria-label="Pending changes">
                {entries.flatMap((entry) => {
                  if (entry.kind === 'deleted') {
                    return [
                      <Line key={`d${entry.row_offset}`} badge="trash" danger onUndo={() => undo(entry.row_offset)}>
                        <div className="font-semibold text-danger">
                          Delete {table} #{keyText(entry)}
                        </div>
                        <div className="text-mute">The row is removed for good once saved.</div>
                      </Line>,
                    ];
                  }
                  if (entry.kind === 'new') {
                    const [first, ...rest] = entry.cells.slice(0, 3);
                    return [
                      <Line key={`n${entry.row_offset}`} badge="plus" onUndo={() => undo(entry.row_offset)}>
                        <div className="font-semibold">New row in {table}</div>
                        <div className="text-mute">
                          {first ? (
                            <>
                              {first.column} <Value value={first.value} />
                              {rest.map((c) => (
                                <span key={c.name}>
                                  {' · '}
                                  <Value value={c.value} />
                                </span>
                              ))}
                            </>
                          ) : (
                            'Database defaults'
                          )}
                        </div>
                      </Line>,
                    ];
                  }
                  return entry.cells.map((cell) => (
                    <Line
                      key={`m${entry.row_offset}:${cell.name}`}
                      badge="pencil"
                      onUndo={() => undo(entry.row_offset, cell.name)}
                    >
                      <div>
                        <span className="text-mute">
                          {table} #{keyText(entry)} ·
                        </span>{' '}
                        <b>{cell.name}</b>
                      </div>
                      <div>
                        <s className="opacity-70">
                          <Value value={cell.previous} />
                        </s>{' '}
                        → <Value value={cell.value} />
                      </div>
                    </Line>
                  ));
                })}
              </ul>
            )}
          </div>
        </>
      )}
    </DialogFrame>
  );
}
