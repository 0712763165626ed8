// Connecting from the connection editor hands the workspace the engine's sample query.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { api, type ConnectionInfo, type ConnectionSummary } from '../transport';
import { viewStore } from './viewStore';
import { saveProfileFromEditor } from './flows';

const summary = (id: string, name: string) => ({ id, name, engine: 'sqlite' }) as unknown as ConnectionSummary;
const opened = (engine: string) =>
  ({
    connection_id: `c-${engine}`,
    profile_id: 'p1',
    engine,
    server_version: '1',
    in_transaction: false,
  }) as ConnectionInfo;

describe('connecting from the connection editor', () => {
  afterEach(() => vi.restoreAllMocks());

  it.each([
    ['connect-only', 'sqlite', "SELECT name FROM sqlite_master WHERE type='table';"],
    ['save-connect', 'postgres', 'SELECT current_database(), current_user;'],
    ['save-connect', 'mysql', 'SELECT DATABASE(), USER();'],
  ] as const)('%s on %s sets the current SQL to the sample query', async (mode, engine, sample) => {
    vi.spyOn(api, 'connectionUpsert').mockResolvedValue(summary('p1', 'Shop'));
    vi.spyOn(api, 'connectionOpen').mockResolvedValue(opened(engine));
    vi.spyOn(api, 'connectionDelete').mockResolvedValue(null as never);
    vi.spyOn(api, 'connectionList').mockResolvedValue([]);
    vi.spyOn(api, 'schemaGet').mockResolvedValue({ databases: [], fetched_at_ms: 0 } as never);
    viewStore.getState().set({ currentSql: '' });
    await saveProfileFromEditor({ name: 'Shop', engine } as never, mode);
    expect(viewStore.getState().currentSql).toBe(sample);
  });
});
