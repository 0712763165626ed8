// Choosing the file a scene reads: the window's file browser, or, where the page has none, a typed path.
import { useState } from 'react';
import { TextField } from '../kit';
import { FILE_BROWSER_OUTSIDE_SHELL, hasFileDialogs, pickPath, type DialogFilter } from '../transport';

/**
 * Opens the file browser; answers the chosen path, or, when nothing was chosen and no file was chosen
 * before, the text that says why.
 */
export async function pickImportFile(
  options: { title: string; filters: DialogFilter[] },
  hadFile: boolean,
  notOpened: string,
): Promise<{ path: string } | { error: string } | null> {
  const chosen = await pickPath(options).catch(() => null);
  if (chosen) return { path: chosen };
  if (hadFile) return null;
  return { error: hasFileDialogs() ? notOpened : FILE_BROWSER_OUTSIDE_SHELL };
}

/** Where the page has no file browser: the path typed, taken when the field is left or on Enter. */
export function PathEntry({
  path,
  disabled,
  onTake,
}: {
  path: string;
  disabled: boolean;
  onTake: (path: string) => void;
}) {
  const [draft, setDraft] = useState(path);
  if (hasFileDialogs()) return null;
  const take = () => {
    if (draft.trim() !== path) onTake(draft.trim());
  };
  return (
    <div
      onBlur={take}
      onKeyDown={(e) => {
        if (e.key === 'Enter') take();
      }}
    >
      <TextField
        label="File path"
        mono
        value={draft}
        onChange={setDraft}
        hint={FILE_BROWSER_OUTSIDE_SHELL}
        disabled={disabled}
      />
    </div>
  );
}
