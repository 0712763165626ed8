// File names and paths as the transfer dialogs build them. The back end checks every path again; these
// checks only let the dialog say what is wrong before a job starts.

/** A name ending in .db, .sqlite, .sqlite3 or .db3. */
export const SQLITE_FILE_PATTERN = /\.(db|sqlite3?|db3)$/i;

export function isSqliteFile(path: string): boolean {
  return SQLITE_FILE_PATTERN.test(path);
}

export function onWindows(): boolean {
  const agent = typeof navigator === 'undefined' ? '' : navigator.userAgent;
  return /Windows|Win32|Win64/.test(agent);
}

/** The folder and the file name joined with the separator the folder already uses. */
export function joinPath(folder: string, name: string, windows: boolean = onWindows()): string {
  const trimmed = folder.trim();
  if (trimmed === '') return name;
  const backslash =
    /^[A-Za-z]:/.test(trimmed) || trimmed.startsWith('\\\\') || (trimmed.includes('\\') && !trimmed.includes('/'));
  const separator = backslash ? '\\' : trimmed.includes('/') ? '/' : windows ? '\\' : '/';
  const root = /^([A-Za-z]:)?[\\/]*$/.exec(trimmed);
  if (root) return `${root[1] ?? ''}${separator}${name}`;
  return `${trimmed.replace(/[\\/]+$/, '')}${separator}${name}`;
}

/** The last component of a path, or the whole text when it ends in a separator. */
export function baseName(path: string): string {
  const last = path.split(/[\\/]/).pop() ?? '';
  return last === '' ? path : last;
}

const RESERVED_NAMES = /^(con|prn|aux|nul|com[1-9]|lpt[1-9])$/i;

/** Why a file name cannot be used, or null when it can; leading and trailing blanks are ignored. */
export function fileNameError(name: string): string | null {
  const trimmed = name.trim();
  if (trimmed === '') return 'Give the file a name.';
  // eslint-disable-next-line no-control-regex
  if (/[\u0000-\u001f\u007f]/.test(name)) return 'The file name contains a character that is not allowed.';
  if (/[\\/]/.test(name)) return 'A file name cannot contain / or \\. Choose the folder in “Save to” instead.';
  if (/^\.+$/.test(trimmed)) return 'That file name is not allowed. Use a normal name such as “backup”.';
  if (/[<>:|?*"]/.test(name)) return 'A file name cannot contain any of < > : " | ? *';
  if (/[\s.]$/.test(trimmed)) return 'A file name cannot end with a space or a dot.';
  if (RESERVED_NAMES.test(trimmed.split('.')[0])) return 'That name is reserved by Windows. Choose another one.';
  if ([...trimmed].length > 200) return 'That file name is too long.';
  return null;
}

/** Whether a failure is the back end refusing to replace an existing file. */
export function isFileExists(error: unknown): boolean {
  return (
    typeof error === 'object' && error !== null && (error as { engine_code?: unknown }).engine_code === 'file_exists'
  );
}
