import { describe, expect, it, vi } from 'vitest';
import type { QueryEditability, ResultPage } from '../transport';
import { runTabQuery, type LifecycleDeps, type QueryAnswer, type TabQuery } from './queryLifecycle';
import { RequestTracker } from './tabsStore';

const page: ResultPage = {
  columns: [],
  rows: [],
  row_offset: 0,
  duration_ms: 1,
  exhausted: true,
} as unknown as ResultPage;
const answer = (id: string): QueryAnswer => ({ query_id: id, first_page: page });

function setUp(editability: () => Promise<QueryEditability | null> = async () => null) {
  const disposed: string[] = [];
  const deps: LifecycleDeps = {
    api: {
      queryDispose: vi.fn(async (id: string) => {
        disposed.push(id);
        return null;
      }),
      queryGetEditability: vi.fn(editability),
    },
    tracker: new RequestTracker(),
    tabExists: () => true,
    recover: vi.fn(async () => 'ignored' as const),
  };
  const events: string[] = [];
  const query = (
    request: () => Promise<QueryAnswer>,
    extra: Partial<TabQuery<QueryAnswer>> = {},
  ): TabQuery<QueryAnswer> => ({
    tabId: 't',
    connectionId: 'c',
    start: () => events.push('start'),
    request,
    failed: (_error, outcome) => events.push(`failed:${outcome}`),
    show: async (a) => {
      events.push(`show:${a.query_id}`);
      return true;
    },
    editability: (e) => events.push(`editability:${e === null ? 'none' : 'known'}`),
    ...extra,
  });
  return { deps, disposed, events, query };
}

describe('the query lifecycle of a tab', () => {
  it('drops and disposes an answer a later run of the tab made stale', async () => {
    const { deps, disposed, events, query } = setUp();
    let answerFirst!: (a: QueryAnswer) => void;
    const first = runTabQuery(
      deps,
      query(() => new Promise((done) => (answerFirst = done))),
    );
    const second = runTabQuery(
      deps,
      query(async () => answer('q2')),
    );
    answerFirst(answer('q1'));
    expect(await first).toBe(false);
    expect(await second).toBe(true);
    expect(disposed).toEqual(['q1']);
    expect(events).toEqual(['start', 'start', 'show:q2', 'editability:none']);
  });

  it.each([
    { name: 'a cancel goes around the connection-loss check', interrupted: true, recovers: 0, shown: [] },
    { name: 'any other failure goes through it', interrupted: false, recovers: 1, shown: ['failed:ignored'] },
  ])('$name', async ({ interrupted, recovers, shown }) => {
    const { deps, events, query } = setUp();
    const ran = await runTabQuery(
      deps,
      query(() => Promise.reject(new Error('refused')), { interrupted: () => interrupted }),
    );
    expect(ran).toBe(false);
    expect(deps.recover).toHaveBeenCalledTimes(recovers);
    expect(events).toEqual(['start', ...shown]);
  });

  it('asks the editability only of a shown answer, and gives none when asking fails', async () => {
    const { deps, events, query } = setUp(() => Promise.reject(new Error('gone')));
    expect(
      await runTabQuery(
        deps,
        query(async () => answer('q1'), { show: async () => false }),
      ),
    ).toBe(false);
    expect(deps.api.queryGetEditability).not.toHaveBeenCalled();
    expect(
      await runTabQuery(
        deps,
        query(async () => answer('q2')),
      ),
    ).toBe(true);
    expect(events).toEqual(['start', 'start', 'show:q2', 'editability:none']);
  });
});
