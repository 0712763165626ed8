// The root's confirmation facility: at most one confirmation and one prompt are pending at a time.
import { errorText } from '../transport';
import { useRootStore, type ConfirmOptions, type PromptOptions } from './rootStore';
import { reportFailure } from './status';

export function requestConfirm(options: ConfirmOptions): void {
  useRootStore.getState().set({ confirmRequest: options });
}

/** Settles true on confirm, false on cancel or on the secondary button. */
export function askConfirm(options: Omit<ConfirmOptions, 'action' | 'onCancel'>): Promise<boolean> {
  return new Promise((resolve) => {
    requestConfirm({ ...options, action: () => resolve(true), onCancel: () => resolve(false) });
  });
}

export function requestPrompt(options: PromptOptions): void {
  useRootStore.getState().set({ promptRequest: options });
}

const close = (key: 'confirmRequest' | 'promptRequest') => useRootStore.getState().set({ [key]: null });

async function runReported(action: (() => void | Promise<void>) | undefined): Promise<void> {
  try {
    await action?.();
  } catch (e) {
    reportFailure(errorText(e));
  }
}

export function confirmPending(): void {
  const request = useRootStore.getState().confirmRequest;
  close('confirmRequest');
  void runReported(request?.action);
}

export function cancelPending(): void {
  const request = useRootStore.getState().confirmRequest;
  close('confirmRequest');
  request?.onCancel?.();
}

export function secondaryPending(): void {
  const request = useRootStore.getState().confirmRequest;
  close('confirmRequest');
  request?.onCancel?.();
  void runReported(request?.secondary?.action);
}

export function promptConfirmed(text: string): void {
  const request = useRootStore.getState().promptRequest;
  close('promptRequest');
  void runReported(() => request?.action(text));
}

export const promptCancelled = () => close('promptRequest');
