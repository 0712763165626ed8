// The shell's native open and save dialogs. Outside the desktop window (no dialog facility on the
// bridge) both answer null at once, and the transfer dialogs offer FILE_BROWSER_OUTSIDE_SHELL instead.

import { shellDialogs, type DialogFilter } from './bridge';

export const FILE_BROWSER_OUTSIDE_SHELL = 'File browser is available in the desktop app; type a path.';

/** Whether pickPath and pickSavePath can open a dialog here. */
export function hasFileDialogs(): boolean {
  return shellDialogs() !== undefined;
}

export async function pickPath(options: {
  title?: string;
  filters?: DialogFilter[];
  directory?: boolean;
  defaultPath?: string;
}): Promise<string | null> {
  const dialogs = shellDialogs();
  if (dialogs === undefined) return null;
  const chosen = await dialogs.open({
    title: options.title,
    filters: options.filters,
    directory: options.directory ?? false,
    multiple: false,
    defaultPath: options.defaultPath,
  });
  if (Array.isArray(chosen)) return chosen.length > 0 ? chosen[0] : null;
  return chosen ?? null;
}

export async function pickSavePath(options: {
  title?: string;
  filters?: DialogFilter[];
  defaultPath?: string;
}): Promise<string | null> {
  const dialogs = shellDialogs();
  if (dialogs === undefined) return null;
  const chosen = await dialogs.save({
    title: options.title,
    filters: options.filters,
    defaultPath: options.defaultPath,
  });
  return chosen ?? null;
}
