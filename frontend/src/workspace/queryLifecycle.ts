// The life of one query a tab runs, whether a statement of a query tab or a page of a data tab: it becomes
// the tab's current request, is sent, and its answer is shown only while it is still current (a later
// run, a cancel or the tab's closing makes it stale, and a stale answer's back-end query is disposed). A
// failure first goes to the connection-loss check; the editability of a shown answer is asked last.
import type { Api, ColumnMeta, QueryEditability, ResultPage } from '../transport';
import type { RequestTracker } from './tabsStore';

export type LossOutcome = 'recovered' | 'offered' | 'ignored';

/** What every query answer carries: its back-end query, its first page and, when the page has none, its columns. */
export interface QueryAnswer {
  query_id: string;
  meta?: { columns?: ColumnMeta[] };
  first_page: ResultPage;
}

export interface LifecycleDeps {
  api: Pick<Api, 'queryDispose' | 'queryGetEditability'>;
  tracker: RequestTracker;
  tabExists: (tabId: string) => boolean;
  recover: (connectionId: string, error: unknown) => Promise<LossOutcome>;
}

export interface TabQuery<A extends QueryAnswer> {
  tabId: string;
  connectionId: string;
  /** Once the run is the tab's current one: anything to settle before its running slot goes up. */
  prepare?: (current: () => boolean) => Promise<void>;
  /** Puts up the running slot and the status line. */
  start: () => void;
  request: (current: () => boolean) => Promise<A>;
  /** A failure that needs no connection-loss check (a cancel); answers whether it took the failure. */
  interrupted?: (error: unknown) => boolean;
  /** Shows a failure of the current run once the connection-loss check has answered. */
  failed: (error: unknown, outcome: LossOutcome, current: () => boolean) => void;
  /** Shows the current run's answer; answers false when the run ends there, before its editability. */
  show: (answer: A, current: () => boolean) => Promise<boolean>;
  /** The shown answer's editability, or null when it could not be asked (only while the run is current). */
  editability: (editability: QueryEditability | null) => void;
}

/** The columns of an answer: its first page's, else those its metadata names. */
export function answerColumns(answer: QueryAnswer, page: ResultPage = answer.first_page): ColumnMeta[] {
  return page.columns.length > 0 ? page.columns : (answer.meta?.columns ?? []);
}

export function disposeQuietly(api: Pick<Api, 'queryDispose'>, queryId: string | null | undefined): void {
  if (queryId) void api.queryDispose(queryId).catch(() => undefined);
}

/** Runs one query of a tab through its life; answers whether its answer was shown to the end. */
export async function runTabQuery<A extends QueryAnswer>(deps: LifecycleDeps, query: TabQuery<A>): Promise<boolean> {
  const { tabId, connectionId } = query;
  const token = deps.tracker.begin(tabId);
  const current = () => deps.tracker.isCurrent(tabId, token) && deps.tabExists(tabId);
  if (query.prepare) {
    await query.prepare(current);
    if (!current()) return false;
  }
  query.start();
  let answer: A;
  try {
    answer = await query.request(current);
  } catch (error) {
    if (!current()) return false;
    if (query.interrupted?.(error)) return false;
    const outcome = await deps.recover(connectionId, error);
    query.failed(error, outcome, current);
    return false;
  }
  if (!current()) {
    disposeQuietly(deps.api, answer.query_id);
    return false;
  }
  if (!(await query.show(answer, current))) return false;
  try {
    const editability = await deps.api.queryGetEditability(answer.query_id);
    if (current()) query.editability(editability);
  } catch {
    if (current()) query.editability(null);
  }
  return true;
}
