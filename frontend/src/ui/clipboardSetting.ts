// The clear delay is read from storage at each copy and again when the delay ends, so a change made
// in Settings meanwhile (for example to "never") is honoured.
import { normaliseClipboardClearSecs, readStored } from '../stores/storage';

export const CLIPBOARD_CLEAR_KEY = 'vennart.settings.clipboardClearSecs';

export function readClipboardClearSecs(): number {
  const stored = readStored(CLIPBOARD_CLEAR_KEY);
  return stored === null ? 30 : normaliseClipboardClearSecs(stored);
}
