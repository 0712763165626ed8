// The application shell's script bridge, as the page finds it on `window.__VENNART__`.
//
// The shell defines the object before any script of the page runs: in the window through a user script,
// in a browser through the bridge script the page loads first. Only the window's bridge has `dialog`.

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  filters?: DialogFilter[];
  directory: boolean;
  multiple: boolean;
  defaultPath?: string;
}

export interface SaveDialogOptions {
  title?: string;
  filters?: DialogFilter[];
  defaultPath?: string;
}

export interface ShellBridge {
  invoke(command: string, args?: Record<string, unknown>, options?: unknown): Promise<unknown>;
  listen?(event: string, callback: (payload: unknown) => void): () => void;
  dialog?: {
    open(options: OpenDialogOptions): Promise<string | string[] | null>;
    save(options: SaveDialogOptions): Promise<string | null>;
  };
  /** The window's shell: the next download goes to this path; resolves once the file is written. */
  saveNextDownload?(path: string): Promise<unknown>;
  /**
   * The window's shell: before the window closes it asks `question` what would be lost (null: nothing)
   * and puts that question to the person. Answers a function that stops the asking.
   */
  askBeforeClose?(question: () => string | null): () => void;
}

declare global {
  interface Window {
    __VENNART__?: ShellBridge;
  }
}

function bridge(): ShellBridge | undefined {
  if (typeof window === 'undefined') return undefined;
  const candidate = window.__VENNART__;
  return candidate && typeof candidate.invoke === 'function' ? candidate : undefined;
}

/** Asked on every call: the bridge may appear after this module was loaded. */
export function isInsideShell(): boolean {
  return bridge() !== undefined;
}

/** The shell's native file dialogs, present only in the desktop window. */
export function shellDialogs(): ShellBridge['dialog'] | undefined {
  return bridge()?.dialog;
}

/** Where the window's shell writes the page's next download, present only in the desktop window. */
export function shellDownloadTarget(): ((path: string) => Promise<unknown>) | undefined {
  const shell = bridge();
  return shell?.saveNextDownload ? (path) => shell.saveNextDownload!(path) : undefined;
}

/** Lets the window's shell ask before it closes; nothing in a browser, where the page's unload question serves. */
export function askBeforeWindowCloses(question: () => string | null): () => void {
  return bridge()?.askBeforeClose?.(question) ?? (() => {});
}

/**
 * Sends one IPC command and answers the shell's promise unchanged: the command's JSON answer, or a
 * rejection with what the shell rejects with. Callers check `isInsideShell` first.
 */
export function invokeCommand(command: string, args?: Record<string, unknown>, options?: unknown): Promise<unknown> {
  const shell = bridge();
  if (shell === undefined) return Promise.reject(new Error('The desktop shell is not available.'));
  return shell.invoke(command, args ?? {}, options);
}
