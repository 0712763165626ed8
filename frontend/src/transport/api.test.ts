// The command table as the screens call it: the keys each method sends, null or left out when the caller
// gives no value, and how failures and the shell's own commands behave.
import { describe, expect, it, vi } from 'vitest';
import { api } from './api';
import { ApiError } from './errors';
import { commandList } from './generated/ipc';
import { pickPath, pickSavePath } from './pickers';

interface Sent {
  command: string;
  args: Record<string, unknown>;
}

function recordingShell(answer: unknown = null): Sent[] {
  const sent: Sent[] = [];
  window.__VENNART__ = {
    invoke: async (command, args) => {
      sent.push({ command, args: args ?? {} });
      return answer;
    },
  };
  return sent;
}

type AnyMethod = (...args: unknown[]) => Promise<unknown>;
const method = (name: string) => (api as unknown as Record<string, AnyMethod>)[name];

const methods = commandList.filter((c) => c.method !== null);

describe('api', () => {
  it('has one method per command the screens call', () => {
    expect(Object.keys(api).sort()).toEqual(methods.map((c) => c.method).sort());
    expect(methods).toHaveLength(61);
    const direct = commandList.filter((c) => c.method === null).map((c) => c.name);
    expect(direct.filter((name) => !name.startsWith('query_persist_')).sort()).toEqual([
      'import_json_apply',
      'import_json_preview',
    ]);
  });

  it.each(methods.map((c) => [c.method!, c] as const))('%s sends its command with the exact keys', async (name, c) => {
    const sent = recordingShell();
    const given = c.args.map((a) => `value of ${a.key}`);
    await method(name)(...given);
    await method(name)(...c.args.map((a, i) => (a.required ? given[i] : undefined)));
    expect(sent[0]).toEqual({ command: c.name, args: Object.fromEntries(c.args.map((a, i) => [a.key, given[i]])) });
    const expectedWithout = Object.fromEntries(
      c.args.flatMap((a, i) => (a.leftOut ? [] : [[a.key, a.required ? given[i] : null]])),
    );
    expect(sent[1]).toEqual({ command: c.name, args: expectedWithout });
  });

  it('sends null for a query id or database not given, and no password key', async () => {
    const sent = recordingShell();
    await api.queryExecute({ connection_id: 'c', sql: 'select 1' });
    await api.tableDetails('c', 'public', 't');
    await api.connectionOpen('p');
    expect(sent.map((s) => s.args)).toEqual([
      { request: { connection_id: 'c', sql: 'select 1' }, queryId: null },
      { connectionId: 'c', schema: 'public', table: 't', database: null },
      { id: 'p' },
    ]);
  });

  it('resolves a null answer as null and rejects only with ApiError', async () => {
    recordingShell(null);
    await expect(api.connectionClose('c')).resolves.toBeNull();
    window.__VENNART__ = {
      invoke: () => Promise.reject({ code: 'Auth', message: 'denied', engine_code: '28P01', hint: null }),
    };
    const failure = await api.connectionOpen('p').catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(ApiError);
    expect((failure as ApiError).toDto()).toEqual({
      code: 'Auth',
      message: 'denied',
      engine_code: '28P01',
      hint: null,
    });
  });

  it('outside the shell: updates refused, build info of a dev build, other methods fail as ApiError', async () => {
    await expect(api.appUpdateCheck()).rejects.toThrow('Updates are available in the desktop app.');
    await expect(api.appRestart()).rejects.toThrow('Updates are available in the desktop app.');
    await expect(api.appBuildInfo()).resolves.toEqual({ version: 'dev', git_commit: 'dev', build_date: 'dev' });
    await expect(api.connectionList()).rejects.toBeInstanceOf(ApiError);
  });
});

describe('pickers', () => {
  it('answer null outside the window without a dialog', async () => {
    recordingShell();
    await expect(pickPath({ title: 'Open' })).resolves.toBeNull();
    await expect(pickSavePath({ title: 'Save' })).resolves.toBeNull();
  });

  it('take the first path of a list and pass the dialog options', async () => {
    const open = vi.fn().mockResolvedValueOnce(['/a.csv', '/b.csv']).mockResolvedValueOnce([]);
    const save = vi.fn().mockResolvedValue(null);
    window.__VENNART__ = { invoke: async () => null, dialog: { open, save } };
    const filters = [{ name: 'CSV', extensions: ['csv', 'tsv', 'txt'] }];
    await expect(pickPath({ title: 'Import', filters })).resolves.toBe('/a.csv');
    expect(open).toHaveBeenCalledWith({
      title: 'Import',
      filters,
      directory: false,
      multiple: false,
      defaultPath: undefined,
    });
    await expect(pickPath({ directory: true })).resolves.toBeNull();
    await expect(pickSavePath({ defaultPath: '/tmp/x.csv' })).resolves.toBeNull();
    expect(save).toHaveBeenCalledWith({ title: undefined, filters: undefined, defaultPath: '/tmp/x.csv' });
  });
});
