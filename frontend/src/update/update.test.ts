import { beforeEach, describe, expect, it, vi } from 'vitest';
import { updateReducer, type UpdateEvent, type UpdateState } from './updateReducer';
import { updateStore } from './updateStore';
import { settingsStore } from '../stores/settings';

const idle: UpdateState = { phase: 'idle' };
const checking: UpdateState = { phase: 'checking' };
const available: UpdateState = { phase: 'available', version: '1.2.0', notes: 'n' };
const retrying: UpdateState = { phase: 'available', version: '1.2.0', notes: 'n', error: 'bad signature' };
const installing: UpdateState = { phase: 'installing', version: '1.2.0', notes: 'n' };
const ready: UpdateState = { phase: 'ready', version: '1.2.0', notes: 'n' };
const failedState: UpdateState = { phase: 'error', error: 'offline' };

describe('updateReducer', () => {
  const cases: [string, UpdateState, UpdateEvent, UpdateState | 'same'][] = [
    ['check from idle', idle, { type: 'check' }, checking],
    ['check from error', failedState, { type: 'check' }, checking],
    ['check while checking', checking, { type: 'check' }, 'same'],
    ['check while installing', installing, { type: 'check' }, 'same'],
    ['check when ready', ready, { type: 'check' }, 'same'],
    ['checked available', checking, { type: 'checked', available: true, version: '1.2.0', notes: 'n' }, available],
    [
      'checked without notes',
      checking,
      { type: 'checked', available: true, version: '1.2.0', notes: null },
      { phase: 'available', version: '1.2.0' },
    ],
    [
      'checked available without version',
      checking,
      { type: 'checked', available: true, version: null },
      { phase: 'uptodate' },
    ],
    ['checked not available', checking, { type: 'checked', available: false, version: '9' }, { phase: 'uptodate' }],
    ['late checked', idle, { type: 'checked', available: true, version: '1.2.0' }, 'same'],
    ['install', available, { type: 'install' }, installing],
    ['install drops the earlier error', retrying, { type: 'install' }, installing],
    ['install when not available', idle, { type: 'install' }, 'same'],
    ['installed', installing, { type: 'installed' }, ready],
    ['installed out of turn', available, { type: 'installed' }, 'same'],
    ['failed installation', installing, { type: 'failed', message: 'bad signature' }, retrying],
    ['failed check', checking, { type: 'failed', message: 'offline' }, failedState],
    ['reset', ready, { type: 'reset' }, idle],
  ];
  it.each(cases)('%s', (_name, from, event, expected) => {
    const next = updateReducer(from, event);
    if (expected === 'same') expect(next).toBe(from);
    else expect(next).toEqual(expected);
  });
});

function shellAnswering(answers: Record<string, (args: unknown) => unknown>) {
  const invoke = vi.fn(async (name: string, args: unknown) => {
    const answer = answers[name];
    if (!answer) throw new Error(`unexpected ${name}`);
    return answer(args);
  });
  window.__VENNART__ = { invoke };
  return invoke;
}

describe('updateStore', () => {
  beforeEach(() => {
    updateStore.setState({ state: { phase: 'idle' }, dialogOpen: false, dismissed: false, launchChecked: false });
    settingsStore.setState({ autoUpdateCheck: false });
  });

  it('a launch check with automatic checks off does nothing; a manual one opens the dialog even after Later', async () => {
    const invoke = shellAnswering({
      app_update_check: () => ({ available: true, current_version: '1.0.0', version: '1.2.0', notes: null }),
    });
    await updateStore.getState().check('launch');
    expect(invoke).not.toHaveBeenCalled();
    updateStore.getState().dismiss();
    await updateStore.getState().check();
    expect(updateStore.getState()).toMatchObject({
      state: { phase: 'available', version: '1.2.0' },
      dialogOpen: true,
      launchChecked: true,
    });
  });

  it("a failed check leaves phase error with the error's text", async () => {
    shellAnswering({
      app_update_check: () => {
        throw { code: 'Internal', message: 'Updates are not set up in this build', engine_code: 'update', hint: null };
      },
    });
    await updateStore.getState().check();
    expect(updateStore.getState().state).toEqual({ phase: 'error', error: 'Updates are not set up in this build' });
  });

  it('outside the shell a check fails with the desktop-app text', async () => {
    await updateStore.getState().check();
    expect(updateStore.getState().state).toEqual({
      phase: 'error',
      error: 'Updates are available in the desktop app.',
    });
  });

  it('install after a failed installation checks first and ends up to date when the update is gone', async () => {
    const invoke = shellAnswering({
      app_update_check: () => ({ available: false, current_version: '1.2.0', version: null, notes: null }),
      app_update_install: () => null,
    });
    updateStore.setState({ state: retrying, dialogOpen: true });
    await updateStore.getState().install();
    expect(updateStore.getState()).toMatchObject({ state: { phase: 'uptodate' }, dialogOpen: false });
    expect(invoke.mock.calls.map((c) => c[0])).toEqual(['app_update_check']);
  });

  it('install failure returns to available with the error; success becomes ready; restart failure keeps ready', async () => {
    let installOk = false;
    shellAnswering({
      app_update_install: () => {
        if (!installOk) throw { code: 'Internal', message: 'signature mismatch', engine_code: 'update', hint: null };
        return null;
      },
      app_restart: () => {
        throw new Error('cannot restart');
      },
      app_update_check: () => ({ available: true, current_version: '1.0.0', version: '1.3.0', notes: 'new' }),
    });
    updateStore.setState({ state: available });
    await updateStore.getState().install();
    expect(updateStore.getState().state).toEqual({ ...available, error: 'signature mismatch' });
    installOk = true;
    await updateStore.getState().install();
    expect(updateStore.getState().state).toEqual({ phase: 'ready', version: '1.3.0', notes: 'new' });
    await updateStore.getState().restart();
    expect(updateStore.getState().state).toEqual({
      phase: 'ready',
      version: '1.3.0',
      notes: 'new',
      error: 'cannot restart',
    });
  });
});
