// The clipboard writer. A sensitive copy (a secret, copied cells or rows) is cleared again after the
// `clipboardClearSecs` setting, but only while the clipboard still holds exactly what was copied: copy
// numbers make a late clear harmless to anything copied after it was scheduled.
import { readClipboardClearSecs } from './clipboardSetting';

export type ClearOutcome = 'cleared' | 'cleared-unverified' | 'failed' | 'left-alone';

export interface CopyOptions {
  sensitive?: boolean;
  onClear?: (outcome: ClearOutcome) => void;
}

interface PendingClear {
  copy: number;
  timer: ReturnType<typeof setTimeout>;
}

let latestCopy = 0;
let pending: PendingClear | null = null;

function cancelPending(): void {
  if (pending) clearTimeout(pending.timer);
  pending = null;
}

function copyCommand(text: string): boolean {
  const area = document.createElement('textarea');
  area.value = text;
  area.readOnly = true;
  area.setAttribute('aria-hidden', 'true');
  area.style.cssText = 'position:fixed;top:0;left:0;width:1px;height:1px;opacity:0;';
  document.body.appendChild(area);
  const previous = document.activeElement as HTMLElement | null;
  try {
    area.select();
    return document.execCommand('copy');
  } catch {
    return false;
  } finally {
    area.remove();
    previous?.focus?.();
  }
}

async function writeText(text: string): Promise<boolean> {
  try {
    if (navigator.clipboard?.writeText) {
      await navigator.clipboard.writeText(text);
      return true;
    }
  } catch {
    // fall through to the copy command
  }
  return copyCommand(text);
}

async function readText(): Promise<string | null> {
  try {
    if (!navigator.clipboard?.readText) return null;
    return await navigator.clipboard.readText();
  } catch {
    return null;
  }
}

function report(onClear: CopyOptions['onClear'], outcome: ClearOutcome): void {
  try {
    onClear?.(outcome);
  } catch {
    // a failing outcome callback must not disturb the clipboard writer
  }
}

function scheduleClear(text: string, copy: number, onClear: CopyOptions['onClear']): void {
  cancelPending();
  const secs = readClipboardClearSecs();
  if (secs === 0) return;
  const timer = setTimeout(async () => {
    const held = await readText();
    let outcome: ClearOutcome;
    if (readClipboardClearSecs() === 0 || copy !== latestCopy) outcome = 'left-alone';
    else if (held === null) outcome = (await writeText('')) ? 'cleared-unverified' : 'failed';
    else if (held === text) outcome = (await writeText('')) ? 'cleared' : 'failed';
    else outcome = 'left-alone';
    if (pending?.copy === copy) pending = null;
    report(onClear, outcome);
  }, secs * 1000);
  pending = { copy, timer };
}

export async function copyText(text: string, options: CopyOptions = {}): Promise<void> {
  const copy = ++latestCopy;
  cancelPending();
  if (!(await writeText(text))) throw new Error('clipboard write failed');
  if (options.sensitive) scheduleClear(text, copy, options.onClear);
}
