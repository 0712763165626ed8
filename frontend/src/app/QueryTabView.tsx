// A query tab: the SQL editor, the run bar with the statement results view's status line, the result
// strip and failure panel, then the result grid.
import { lazy, Suspense, useEffect, useMemo, useState } from 'react';
import { requestPrompt } from '../stores/confirm';
import { reportStatus } from '../stores/status';
import { onMac } from '../keys/shortcuts';
import { settingsStore } from '../stores/settings';
import { Button } from '../ui/Button';
import { cn } from '../ui/cn';
import { Icon } from '../ui/Icon';
import type { RunRequest } from '../editor/QueryEditor';
import {
  cancelRun,
  engineOf,
  queryContextFor,
  registerEditorRun,
  runAll,
  runCurrent,
  runCurrentFromKeys,
  selectSlot,
  setCurrentSql,
} from '../workspace/operations';
import { ResultArea } from './ResultArea';
import { QueryLibraryDialog, type LibraryMode } from '../workspace/QueryLibraryDialog';
import { displayName, useConnectionsStore } from '../stores/connectionsStore';
import { splitStatements, statementAtCursor } from '../workspace/statements';
import { applyFix, fixedText, suggestFix } from '../workspace/sqlFix';
import { isDataTab } from '../workspace/tabsStore';
import type { ScreenRule } from '../workspace/resultWindow';
import { shownSlot, tabsStore, type ResultSlot, type WorkspaceTab } from '../workspace/tabsStore';
import { viewStore } from '../workspace/viewStore';
import { withCommas } from '../values/cellText';

const QueryEditor = lazy(() =>
  import('../editor/QueryEditor').catch(
    () =>
      new Promise<typeof import('../editor/QueryEditor')>((resolve) =>
        setTimeout(() => resolve(import('../editor/QueryEditor')), 400),
      ),
  ),
);

const PLAIN_READ =
  /^\s*select\s+\*\s+from\s+((?:[A-Za-z0-9_$]+|"[^"]*"|`[^`]*`)(?:\.(?:[A-Za-z0-9_$]+|"[^"]*"|`[^`]*`)){0,2})(\s+limit\s+\d+(\s+offset\s+\d+)?)?\s*;?\s*$/i;

function countStatements(text: string, engine: string): number | null {
  try {
    return splitStatements(text, engine).length;
  } catch {
    return null;
  }
}

function useElapsed(running: boolean, startedAt: number | null): number {
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    if (!running) return;
    const timer = setInterval(() => setNow(Date.now()), 200);
    return () => clearInterval(timer);
  }, [running]);
  return running && startedAt ? Math.max(0, now - startedAt) : 0;
}

function statusLine(
  slots: ResultSlot[],
  shown: ResultSlot | null,
  running: boolean,
  elapsed: number,
  sql: string,
  engine: string,
  lines: [number, number] | null,
  countAtStart: number | null,
): { text: string; danger: boolean } {
  if (running && lines) {
    return {
      text: `Running selection · ${lines[0] === lines[1] ? `line ${lines[0]}` : `lines ${lines[0]}–${lines[1]}`}`,
      danger: false,
    };
  }
  if (running) {
    const still = elapsed > 2000 && PLAIN_READ.test(sql) ? ' · still reading the table' : '';
    return { text: `Running · ${(elapsed / 1000).toFixed(1)} s${still}`, danger: false };
  }
  const cancelled = (s: ResultSlot | null) => s?.error?.code === 'Cancelled';
  const count =
    slots.length <= 1
      ? slots.length
      : Math.max(slots.length, countAtStart ?? countStatements(sql, engine) ?? slots.length);
  if (shown?.status === 'failed' && !cancelled(shown)) {
    const position = shown.statement_index + 1;
    return slots.length > 1
      ? { text: `Stopped at statement ${position} of ${count}`, danger: true }
      : { text: `Statement ${position} failed`, danger: true };
  }
  if (slots.length > 1 && slots.every((s) => s.status === 'completed')) {
    return { text: `${slots.length} statements · ${slots.reduce((n, s) => n + s.duration_ms, 0)} ms`, danger: false };
  }
  if (!shown) return { text: '', danger: false };
  if (shown.status === 'running') return { text: 'Running…', danger: false };
  if (cancelled(shown)) return { text: 'Query cancelled', danger: false };
  // The rows read so far; more may follow until the result is read to its end.
  return {
    text: `${withCommas(shown.row_count)}${shown.exhausted ? '' : '+'} rows · ${shown.duration_ms} ms`,
    danger: false,
  };
}

function ResultStrip({ slots, shown, count }: { slots: ResultSlot[]; shown: ResultSlot | null; count: number }) {
  const last = slots[slots.length - 1];
  const lastFailed = last?.status === 'failed' && last.error?.code !== 'Cancelled';
  const buttons = lastFailed ? Math.max(count, slots.length) : slots.length;
  return (
    <div role="group" aria-label="Results" className="flex flex-wrap gap-1">
      {Array.from({ length: buttons }, (_, i) => {
        const slot = slots[i];
        const failed = slot?.status === 'failed' && slot.error?.code !== 'Cancelled';
        return (
          <button
            key={i}
            type="button"
            disabled={!slot}
            aria-pressed={slot ? slot.slot_id === shown?.slot_id : false}
            onClick={() => slot && selectSlot(slot.slot_id)}
            className={cn(
              'inline-flex h-7 items-center gap-1 rounded-full border px-3 text-xs disabled:opacity-40',
              slot && slot.slot_id === shown?.slot_id
                ? 'border-accent bg-soft text-accent'
                : 'border-line hover:bg-hover',
            )}
          >
            {failed && <Icon name="alert" className="size-3 text-danger" />}
            Result {i + 1}
          </button>
        );
      })}
    </div>
  );
}

const OPERATOR_SIGNS: Record<string, string> = { gt: '>', lt: '<', eq: '=' };

function ruleValueText(value: unknown): string {
  if (value === null || value === undefined) return '';
  if (typeof value === 'object' && 'type' in value) {
    const cell = value as { type: string; value?: unknown };
    return cell.type === 'Null' || cell.value === undefined ? '' : String(cell.value);
  }
  return String(value);
}

/** The rules of the first data tab whose table the editor text names, for information only. */
function FilterChips({ sql }: { sql: string }) {
  const allTabs = tabsStore((s) => s.tabs);
  const filters = viewStore((s) => s.filterByTab);
  const lowered = sql.toLowerCase();
  const source = allTabs.find(
    (t) => isDataTab(t) && t.table && lowered.includes(t.table.toLowerCase()) && (filters[t.id]?.rules.length ?? 0) > 0,
  );
  if (!source) return null;
  const rules: ScreenRule[] = filters[source.id].rules;
  return (
    <div role="group" aria-label="Active filters" className="flex flex-wrap items-center gap-1 px-3 pb-2 text-xs">
      {/* The chips belong to the data tab of that table; they do not filter this query's rows. */}
      <span className="font-medium text-mute">Active filters</span>
      <span className="text-mute">on {source.table} (its data tab; not this query's rows):</span>
      {rules.map((rule, i) => (
        <span key={i} className="rounded-full border border-line bg-soft px-2 py-0.5">
          {`${rule.column} ${OPERATOR_SIGNS[rule.op] ?? rule.op} ${ruleValueText(rule.value)}`}
        </span>
      ))}
    </div>
  );
}

function FailurePanel({
  tab,
  slots,
  failed,
  engine,
}: {
  tab: WorkspaceTab;
  slots: ResultSlot[];
  failed: ResultSlot;
  engine: string;
}) {
  const lastRunSql = viewStore((s) => s.lastRunSql);
  const suggestion = suggestFix(failed.error);
  // The outcome of a fix belongs to the failed result it was tried on; another run or slot drops it.
  const [outcome, setOutcome] = useState<{ slot: ResultSlot; text: string } | null>(null);
  const fix = () => {
    if (!suggestion) return;
    try {
      const result = applyFix({
        editorText: viewStore.getState().currentSql,
        lastRunSql,
        statementIndex: failed.statement_index,
        engine,
        suggestion,
      });
      if (tabsStore.getState().activeTabId === tab.id) setCurrentSql(result.text);
      else tabsStore.getState().patchTab(tab.id, { sql: result.text });
      setOutcome({ slot: failed, text: fixedText(result.changes) });
    } catch (error) {
      setOutcome({ slot: failed, text: error instanceof Error ? error.message : String(error) });
    }
  };
  const several = slots.length > 1;
  return (
    <div role="alert" className="mx-3 mb-2 rounded-2xl border border-danger/30 bg-danger/5 px-4 py-3 text-sm">
      <div className="font-semibold text-danger">Statement {failed.statement_index + 1} failed</div>
      <pre className="mt-1 whitespace-pre-wrap font-mono text-xs">{failed.error?.message}</pre>
      <div className="mt-1 text-xs">
        {suggestion ? (
          <>
            Perhaps you meant <strong>{suggestion.to}</strong>.{' '}
          </>
        ) : failed.error?.hint ? (
          `${failed.error.hint} `
        ) : null}
        {several && !slots[0].error ? 'Execution stopped, and Result 1 is still available.' : ''}
      </div>
      {outcome?.slot === failed && <div className="mt-1 text-xs">{outcome.text}</div>}
      {(suggestion || several) && (
        <div className="mt-2 flex gap-2">
          {suggestion && (
            <Button small onClick={fix}>
              Fix to “{suggestion.to}”
            </Button>
          )}
          {several && (
            <Button small onClick={() => selectSlot(slots[0].slot_id)}>
              See Result 1
            </Button>
          )}
        </div>
      )}
    </div>
  );
}

export function QueryTabView({ tab }: { tab: WorkspaceTab }) {
  const sql = viewStore((s) => s.currentSql);
  const focusSerial = viewStore((s) => s.editorFocusSerial);
  const lines = viewStore((s) => s.selectionLines);
  const startedAt = viewStore((s) => s.runStartedAt);
  const countAtStart = viewStore((s) => s.statementCountAtStart);
  const runAllTab = viewStore((s) => s.runAllTab);
  const slots = tabsStore((s) => s.resultsByTab[tab.id]) ?? [];
  const shown = tabsStore((s) => shownSlot(s, tab.id));
  const settings = settingsStore();
  const engine = engineOf(tab.connectionId);
  // eslint-disable-next-line react-hooks/exhaustive-deps -- the context is read from the stores; the tab's database and schema say when it changes
  const context = useMemo(() => queryContextFor(tab.connectionId), [tab.connectionId, tab.database, tab.schema]);
  const running = runAllTab === tab.id || slots.some((s) => s.status === 'running');
  const elapsed = useElapsed(running, startedAt);
  const status = statusLine(slots, shown, running, elapsed, sql, engine, lines, countAtStart);
  const count =
    slots.length <= 1
      ? slots.length
      : Math.max(slots.length, countAtStart ?? countStatements(sql, engine) ?? slots.length);
  const mod = onMac() ? '⌘' : 'Ctrl+';
  const failed = shown?.status === 'failed' && shown.error?.code !== 'Cancelled' ? shown : null;
  const [library, setLibrary] = useState<LibraryMode | null>(null);
  const connectionName = useConnectionsStore((s) => displayName(s, tab.connectionId));

  const onRun = (request: RunRequest) => {
    if (request.all) {
      viewStore.getState().set({ lastRunSql: null, selectionLines: null });
      void runAll();
      return;
    }
    if (request.text !== null) {
      void runCurrent(request.text, request.lines);
      return;
    }
    try {
      const statement = statementAtCursor(sql, request.cursor, engine);
      if (statement.trim() === '') reportStatus('No SQL statement to run');
      else void runCurrent(statement, null);
    } catch (error) {
      reportStatus(error instanceof Error ? error.message : String(error));
    }
  };

  const rename = () =>
    requestPrompt({
      title: 'Rename this query',
      label: 'Name',
      initialValue: tab.title,
      action: (text) => {
        const title = text.trim();
        if (title) tabsStore.getState().patchTab(tab.id, { title, titleLocked: true });
      },
    });

  const lineCount = sql.split('\n').length;
  return (
    <div className="flex min-h-0 flex-1 flex-col">
      <div role="region" aria-label="SQL editor" className="border-b border-line px-2 py-2">
        <Suspense
          fallback={
            <div role="status" aria-label="Loading editor" aria-busy="true" style={{ height: lineCount * 28 }} />
          }
        >
          <QueryEditor
            value={sql}
            engine={engine}
            completionSchema={context.completionSchema}
            defaultSchema={context.defaultSchema}
            autocomplete={settings.editorAutocomplete}
            fontSize={settings.editorFontSize}
            wordWrap={settings.editorWordWrap}
            dark={settings.theme === 'dark'}
            focusSerial={focusSerial}
            onChange={setCurrentSql}
            onRun={onRun}
            registerRun={registerEditorRun}
          />
        </Suspense>
      </div>
      {/* One line at any width: the status gives way (its whole text in its title), the buttons keep theirs. */}
      <div className="flex items-center gap-2 whitespace-nowrap px-3 py-2 [&>button]:shrink-0">
        {running ? (
          <Button small onClick={() => void cancelRun()}>
            <Icon name="stop" className="size-3.5" />
            Cancel <span className="text-mute">{mod}.</span>
          </Button>
        ) : (
          <>
            <Button small primary onClick={() => void runCurrentFromKeys()}>
              <Icon name="play" className="size-3.5" />
              Run <span className="opacity-70">{mod}↵</span>
            </Button>
            <Button
              small
              onClick={() => {
                viewStore.getState().set({ lastRunSql: null, selectionLines: null });
                void runAll();
              }}
            >
              Run all <span className="text-mute">⇧{mod}↵</span>
            </Button>
          </>
        )}
        <span
          role="status"
          aria-label="Statement status"
          title={status.text || undefined}
          className={cn('min-w-0 truncate text-[13px]', status.danger ? 'text-danger' : 'text-mute')}
        >
          {status.text}
        </span>
        <span className="ml-auto flex shrink-0 gap-1">
          <Button small quiet onClick={() => setLibrary('History')}>
            <Icon name="history" className="size-3.5" />
            History
          </Button>
          <Button small quiet onClick={() => setLibrary('save')}>
            <Icon name="bookmark" className="size-3.5" />
            Save
          </Button>
          <Button small quiet aria-label="Rename query" onClick={rename}>
            <Icon name="pencil" className="size-3.5" />
          </Button>
        </span>
      </div>
      {(slots.length > 1 || (failed && count > 1)) && (
        <div className="px-3 pb-2">
          <ResultStrip slots={slots} shown={shown} count={count} />
        </div>
      )}
      {failed && <FailurePanel tab={tab} slots={slots} failed={failed} engine={engine} />}
      <FilterChips sql={sql} />
      <ResultArea tab={tab} />
      {library && (
        <QueryLibraryDialog
          mode={library}
          tabTitle={tab.title}
          connectionName={connectionName}
          onClose={() => setLibrary(null)}
        />
      )}
    </div>
  );
}
