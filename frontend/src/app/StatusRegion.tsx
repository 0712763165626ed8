// The outcome of the latest operation, announced politely; a failure stays visible as a danger notice
// until the next outcome replaces it or the person dismisses it.
import { useEffect, useState } from 'react';
import { settingsStore } from '../stores/settings';
import { cn } from '../ui/cn';
import { Icon } from '../ui/Icon';
import { useStatusTone } from '../stores/status';

export function StatusRegion() {
  const status = settingsStore((s) => s.status);
  const { tone, serial } = useStatusTone();
  const [dismissed, setDismissed] = useState(-1);
  useEffect(() => setDismissed(-1), [serial]);
  const failure = tone === 'danger' && dismissed !== serial;
  return (
    <div
      role="status"
      aria-live="polite"
      data-tone={failure ? 'danger' : 'info'}
      className={cn(
        'mx-2 mb-2 flex min-h-9 items-start gap-2 rounded-2xl px-4 py-2 text-[13px]',
        failure ? 'bg-danger/10 text-danger' : 'text-mute',
      )}
    >
      {failure && <Icon name="alert" className="mt-0.5" />}
      <span className="min-w-0 flex-1 whitespace-pre-wrap break-words">{status}</span>
      {failure && (
        <button
          type="button"
          aria-label="Dismiss"
          className="grid size-5 place-items-center rounded-full hover:bg-danger/10"
          onClick={() => setDismissed(serial)}
        >
          <Icon name="x" className="size-3.5" />
        </button>
      )}
    </div>
  );
}
