// The update state, the launch check and the flags of the update dialog. Every back-end call goes
// through the command table; failures are kept as display text.

import { create } from 'zustand';
import { api } from '../transport/api';
import { errorText } from '../transport/errors';
import { settingsStore } from '../stores/settings';
import { updateReducer, type UpdateEvent, type UpdateState } from './updateReducer';

export const LAUNCH_CHECK_DELAY_MS = 4000;

export interface UpdateStore {
  state: UpdateState;
  dialogOpen: boolean;
  dismissed: boolean;
  launchChecked: boolean;
  check(kind?: 'manual' | 'launch'): Promise<void>;
  install(): Promise<void>;
  restart(): Promise<void>;
  dismiss(): void;
  setDialogOpen(open: boolean): void;
}

export const updateStore = create<UpdateStore>()((set, get) => {
  const apply = (event: UpdateEvent): UpdateState => {
    const next = updateReducer(get().state, event);
    if (next !== get().state) set({ state: next });
    return next;
  };

  return {
    state: { phase: 'idle' },
    dialogOpen: false,
    dismissed: false,
    launchChecked: false,

    async check(kind = 'manual') {
      const autoUpdateCheck = settingsStore.getState().autoUpdateCheck;
      if (kind === 'launch' && (get().launchChecked || get().dismissed || !autoUpdateCheck)) return;
      const before = get().state;
      const next = updateReducer(before, { type: 'check' });
      if (next === before) return;
      set({ state: next, dialogOpen: false, launchChecked: true });
      try {
        const result = await api.appUpdateCheck();
        const after = apply({
          type: 'checked',
          available: result.available,
          version: result.version,
          notes: result.notes,
        });
        const open =
          after.phase === 'available' &&
          (kind === 'manual' || (!get().dismissed && settingsStore.getState().autoUpdateCheck));
        if (open) set({ dialogOpen: true });
      } catch (error) {
        apply({ type: 'failed', message: errorText(error) });
      }
    },

    async install() {
      const start = get().state;
      if (start.phase !== 'available') return;
      const retry = start.error !== undefined;
      apply({ type: 'install' });
      if (retry) {
        // The earlier installation failed: the offered update may be gone or replaced since.
        try {
          const result = await api.appUpdateCheck();
          if (!result.available || !result.version) {
            set({ state: { phase: 'uptodate' }, dialogOpen: false });
            return;
          }
          set({
            state: {
              phase: 'installing',
              version: result.version,
              ...(result.notes === null || result.notes === undefined ? {} : { notes: result.notes }),
            },
          });
        } catch (error) {
          apply({ type: 'failed', message: errorText(error) });
          return;
        }
      }
      try {
        await api.appUpdateInstall();
        apply({ type: 'installed' });
      } catch (error) {
        apply({ type: 'failed', message: errorText(error) });
      }
    },

    async restart() {
      if (get().state.phase !== 'ready') return;
      try {
        await api.appRestart();
      } catch (error) {
        const state = get().state;
        if (state.phase === 'ready') set({ state: { ...state, error: errorText(error) } as UpdateState });
      }
    },

    dismiss() {
      set({ dialogOpen: false, dismissed: true });
    },

    setDialogOpen(dialogOpen) {
      set({ dialogOpen });
    },
  };
});

/**
 * Started once by the application root when it is first shown; the returned function drops the wait
 * when the root goes away.
 */
export function scheduleLaunchUpdateCheck(): () => void {
  if (!settingsStore.getState().autoUpdateCheck) return () => {};
  const timer = setTimeout(() => {
    void updateStore.getState().check('launch');
  }, LAUNCH_CHECK_DELAY_MS);
  return () => clearTimeout(timer);
}
