import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { UpdateDialog } from './UpdateDialog';
import type { UpdateState } from './updateReducer';
import { updateStore } from './updateStore';

function shell(answers: Record<string, () => unknown>) {
  const invoke = vi.fn(async (name: string) => {
    const answer = answers[name];
    if (!answer) throw new Error(`unexpected ${name}`);
    return answer();
  });
  window.__VENNART__ = { invoke };
  return invoke;
}

function show(state: UpdateState) {
  updateStore.setState({ state, dialogOpen: true, dismissed: false });
  render(<UpdateDialog />);
}

beforeEach(() => updateStore.setState({ state: { phase: 'idle' }, dialogOpen: false, dismissed: false }));
afterEach(cleanup);

describe('UpdateDialog', () => {
  const phases: [UpdateState, string, string, string, string][] = [
    [
      { phase: 'available', version: '1.4.0' },
      'Update available',
      'Version 1.4.0 is ready to install.',
      'A new update is available. Install it now, or keep working and update later.',
      'Install',
    ],
    [
      { phase: 'installing', version: '1.4.0' },
      'Update available',
      'Version 1.4.0 is ready to install.',
      'Downloading and checking the signature…',
      'Installing…',
    ],
    [
      { phase: 'ready', version: '1.4.0' },
      'Update installed',
      'Version 1.4.0 is installed. Restart Vennart to finish.',
      'Your update is ready. You can restart when it suits you.',
      'Restart to finish',
    ],
  ];

  it.each(phases)(
    'in phase %o shows its title, text and primary button',
    async (state, title, description, status, primary) => {
      show(state);
      const dialog = await screen.findByRole('dialog');
      expect(screen.getByRole('heading', { name: title })).toBeTruthy();
      expect(dialog.textContent).toContain(description);
      expect(screen.getByRole('status').textContent).toBe(status);
      const button = screen.getByRole('button', { name: primary });
      // A busy button cannot hold the focus, so only the pressable one takes it.
      if (state.phase === 'installing') expect((button as HTMLButtonElement).disabled).toBe(true);
      else await waitFor(() => expect(document.activeElement).toBe(button));
    },
  );

  it('shows nothing while closed or when no update is offered', () => {
    updateStore.setState({ state: { phase: 'available', version: '1.4.0' }, dialogOpen: false });
    render(<UpdateDialog />);
    updateStore.setState({ state: { phase: 'error', error: 'offline' }, dialogOpen: true });
    render(<UpdateDialog />);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('Later and Escape each close the dialog and dismiss later checks', async () => {
    for (const close of [
      () => fireEvent.click(screen.getByRole('button', { name: 'Later' })),
      () => fireEvent.keyDown(document.activeElement!, { key: 'Escape' }),
    ]) {
      show({ phase: 'available', version: '1.4.0' });
      await screen.findByRole('dialog');
      close();
      await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
      expect(updateStore.getState()).toMatchObject({ dialogOpen: false, dismissed: true });
      cleanup();
    }
  });

  it('Install installs; a failed installation shows its error and Install stays offered', async () => {
    const invoke = shell({
      app_update_install: () => {
        throw { code: 'Internal', message: 'Signature does not match', engine_code: 'update', hint: null };
      },
    });
    show({ phase: 'available', version: '1.4.0' });
    fireEvent.click(await screen.findByRole('button', { name: 'Install' }));
    expect((await screen.findByRole('alert')).textContent).toBe('Signature does not match');
    expect(screen.getByRole('button', { name: 'Install' })).toBeTruthy();
    expect(invoke.mock.calls.map((call) => call[0])).toEqual(['app_update_install']);
  });

  it('Restart to finish restarts; a failed restart is shown', async () => {
    const invoke = shell({
      app_restart: () => {
        throw new Error('cannot restart');
      },
    });
    show({ phase: 'ready', version: '1.4.0' });
    fireEvent.click(await screen.findByRole('button', { name: 'Restart to finish' }));
    expect((await screen.findByRole('alert')).textContent).toBe('cannot restart');
    expect(invoke.mock.calls.map((call) => call[0])).toEqual(['app_restart']);
  });

  it('the changelog link opens the page through the back end and shows its failure, cleared on the next press', async () => {
    let fail = true;
    const invoke = shell({
      app_open_changelog: () => {
        if (fail)
          throw {
            code: 'Internal',
            message: 'Could not open the changelog: no launcher',
            engine_code: 'update',
            hint: null,
          };
        return null;
      },
    });
    show({ phase: 'available', version: '1.4.0', error: 'bad signature' });
    expect((await screen.findByRole('alert')).textContent).toBe('bad signature');
    const link = screen.getByRole('link', { name: 'Read the changelog' });
    expect(link.getAttribute('title')).toBe('Opens in your browser');
    const click = new MouseEvent('click', { bubbles: true, cancelable: true });
    link.dispatchEvent(click);
    expect(click.defaultPrevented).toBe(true);
    await waitFor(() =>
      expect(screen.getByRole('alert').textContent).toBe('Could not open the changelog: no launcher'),
    );
    fail = false;
    fireEvent(link, new MouseEvent('auxclick', { bubbles: true, cancelable: true, button: 1 }));
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe('bad signature'));
    expect(invoke.mock.calls.map((call) => call[0])).toEqual(['app_open_changelog', 'app_open_changelog']);
  });
});
