// The outcome line of every operation. It lands in the `status` setting and in a visible, polite live
// region; a failure is drawn as a danger notice, so that nothing a person asked for fails silently.
import { create } from 'zustand';
import { settingsStore } from './settings';

export type StatusTone = 'info' | 'danger';

interface StatusToneState {
  tone: StatusTone;
  /** Rises with every report, so that the same text reported twice is announced twice. */
  serial: number;
}

export const useStatusTone = create<StatusToneState>()(() => ({ tone: 'info', serial: 0 }));

function report(text: string, tone: StatusTone): void {
  settingsStore.getState().setStatus(text);
  useStatusTone.setState((s) => ({ tone, serial: s.serial + 1 }));
}

export const reportStatus = (text: string) => report(text, 'info');
export const reportFailure = (text: string) => report(text, 'danger');
