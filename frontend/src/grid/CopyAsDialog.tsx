// "Copy as…": a format, a scope and the header choice, with a preview of what the copy writes.
import { useMemo, useState } from 'react';
import { copyShortcutKeys, shortcutLabel } from '../keys/shortcuts';
import { COPY_FORMATS, settingsStore, type CopyFormat } from '../stores/settings';
import { Button } from '../ui/Button';
import { DialogFrame } from '../ui/DialogFrame';
import { SegmentedControl, SwitchRow } from '../ui/forms';
import { Icon } from '../ui/Icon';
import { clippedSummary, formatByteSize, withCommas } from '../values/cellText';
import { COPY_FORMAT_KEYS } from '../values/copyFormats';
import { copyFromGrid, gridCopyText, scopeValues, type CopyScope, type GridCopySource } from './gridCopy';

const PREVIEW_LIMIT = 4096;
const SCOPES: { value: CopyScope; label: string }[] = [
  { value: 'Cell', label: 'Cell' },
  { value: 'Row', label: 'Row' },
  { value: 'Column', label: 'Column' },
  { value: 'Selected rows', label: 'Rows' },
];

export function CopyAsDialog({
  source,
  onClose,
  onCopied,
}: {
  source: GridCopySource;
  onClose: () => void;
  onCopied: (status: string) => void;
}) {
  const defaultFormat = settingsStore((s) => s.copyFormat);
  const clearSecs = settingsStore((s) => s.clipboardClearSecs);
  const [format, setFormat] = useState<CopyFormat>(defaultFormat);
  const [scope, setScope] = useState<CopyScope>('Selected rows');
  const [includeHeaders, setIncludeHeaders] = useState(true);
  const [copying, setCopying] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);

  const preview = useMemo(() => {
    try {
      const text = gridCopyText(source, { scope, format, includeHeaders }, true);
      const clipped = clippedSummary(scopeValues(source, scope)).count;
      return { text, clipped, error: null as string | null };
    } catch (e) {
      return { text: '', clipped: 0, error: e instanceof Error ? e.message : String(e) };
    }
  }, [source, scope, format, includeHeaders]);

  const selectedCount = source.selected.size;
  const table = source.table?.name;
  const description =
    selectedCount > 0
      ? `${withCommas(selectedCount)} selected row${selectedCount === 1 ? '' : 's'}${table ? ` from ${table}` : ''}`
      : `The first rows${table ? ` of ${table}` : ''}`;

  const copy = async () => {
    if (copying || preview.error) return;
    setCopying(true);
    setFailure(null);
    try {
      onCopied(await copyFromGrid(source, { scope, format, includeHeaders }));
      onClose();
    } catch (e) {
      setFailure(e instanceof Error && e.message ? e.message : 'Could not copy values.');
    } finally {
      setCopying(false);
    }
  };

  const notes: string[] = [];
  if (preview.text.length > PREVIEW_LIMIT)
    notes.push(`Showing the first 4 KB of ${formatByteSize(preview.text.length)}.`);
  if (preview.clipped > 0) {
    notes.push(
      preview.clipped === 1
        ? '1 large value is shortened here; copying loads it in full.'
        : `${withCommas(preview.clipped)} large values are shortened here; copying loads them in full.`,
    );
  }

  return (
    <DialogFrame
      title="Copy as…"
      icon="copy"
      description={description}
      dismissible={!copying}
      onClose={onClose}
      onKeyDown={(event) => {
        const target = event.target as HTMLElement;
        if (event.metaKey || event.ctrlKey || event.altKey) return;
        if (target.closest('input, textarea, [contenteditable="true"]')) return;
        const letter = COPY_FORMATS.find((f) => COPY_FORMAT_KEYS[f] === event.key.toUpperCase());
        if (letter && event.key.length === 1) {
          event.preventDefault();
          setFormat(letter);
        } else if (event.key === 'Enter' && !target.closest('button, a')) {
          event.preventDefault();
          void copy();
        }
      }}
      footer={
        <>
          <span className="mr-auto text-xs text-mute">
            {shortcutLabel(copyShortcutKeys('c', false))} copies rows as {defaultFormat}
          </span>
          <Button onClick={onClose} disabled={copying}>
            Cancel
          </Button>
          <Button primary data-autofocus busy={copying} disabled={Boolean(preview.error)} onClick={() => void copy()}>
            Copy
          </Button>
        </>
      }
    >
      <div className="flex flex-col gap-4">
        <div>
          <div className="mb-1 text-sm font-medium">Format</div>
          <SegmentedControl<CopyFormat>
            label="Format"
            active={format}
            onChange={setFormat}
            items={COPY_FORMATS.map((f) => ({
              value: f,
              label: `${f === defaultFormat ? `${f} · default` : f} ${COPY_FORMAT_KEYS[f]}`,
            }))}
          />
        </div>
        <div>
          <div className="mb-1 text-sm font-medium">What to copy</div>
          <SegmentedControl<CopyScope> label="Scope" active={scope} onChange={setScope} items={SCOPES} />
        </div>
        {(format === 'CSV' || format === 'TSV') && scope !== 'Cell' && (
          <SwitchRow label="Include column names" checked={includeHeaders} onChange={setIncludeHeaders} />
        )}
        <div>
          <div className="mb-1 text-sm font-medium">Preview</div>
          <pre
            aria-label="Preview"
            className="soft-scroll max-h-56 overflow-auto whitespace-pre rounded-2xl border border-line bg-bg p-3 font-mono text-xs"
          >
            {preview.error ?? preview.text.slice(0, PREVIEW_LIMIT)}
          </pre>
          {notes.length > 0 && <div className="mt-1 text-xs text-mute">{notes.join(' ')}</div>}
        </div>
        <div className="flex items-start gap-2 rounded-2xl bg-soft px-3 py-2 text-xs">
          <Icon name="lock" className="size-3.5 shrink-0" />
          <span>
            Secrets stay in the keychain. If you copy a password field, the clipboard clears itself after {clearSecs}{' '}
            seconds (change this in Settings · Privacy).
          </span>
        </div>
        {failure && <div className="text-sm text-danger">{failure}</div>}
      </div>
    </DialogFrame>
  );
}
