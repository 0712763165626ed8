// The command table: one method per IPC command, the contract between the screens and the back end. The
// methods, their argument keys and the records they take and answer are written by the build from the
// back end's own command table (generated/ipc.ts); this file sends them through the shell's bridge and
// gives the shell's own commands their behaviour outside the window. Every method rejects only with an
// `ApiError`.

import { invokeCommand, isInsideShell } from './bridge';
import { toApiError } from './errors';
import {
  commandMethods,
  type BuildInfo,
  type CommandAnswer,
  type CommandArgs,
  type CommandName,
} from './generated/ipc';

export const UPDATES_OUTSIDE_SHELL = 'Updates are available in the desktop app.';

export async function callCommand<T>(command: string, args?: Record<string, unknown>): Promise<T> {
  try {
    return (await invokeCommand(command, args)) as T;
  } catch (error) {
    throw toApiError(error);
  }
}

/**
 * Sends one command by name, its arguments checked against the command table, and answers the shell's
 * promise unchanged (see `invokeCommand`): for the callers that send commands without the table `api`.
 */
export function sendCommand<C extends CommandName>(command: C, args: CommandArgs<C>): Promise<CommandAnswer<C>> {
  return invokeCommand(command, args as Record<string, unknown>) as Promise<CommandAnswer<C>>;
}

function requireShellForUpdates(): void {
  if (!isInsideShell()) throw new Error(UPDATES_OUTSIDE_SHELL);
}

const methods = commandMethods((command, args) => callCommand(command, args));

export const api = {
  ...methods,
  async appUpdateCheck() {
    requireShellForUpdates();
    return methods.appUpdateCheck();
  },
  async appUpdateInstall() {
    requireShellForUpdates();
    return methods.appUpdateInstall();
  },
  async appRestart() {
    requireShellForUpdates();
    return methods.appRestart();
  },
  async appBuildInfo(): Promise<BuildInfo> {
    if (!isInsideShell()) return { version: 'dev', git_commit: 'dev', build_date: 'dev' };
    return methods.appBuildInfo();
  },
};

export type Api = typeof api;
