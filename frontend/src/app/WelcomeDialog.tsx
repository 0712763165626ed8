import type { KeyboardEvent } from 'react';
import { mainShortcuts } from '../keys/shortcuts';
import { Button } from '../ui/Button';
import { DialogFrame } from '../ui/DialogFrame';
import { SwitchRow } from '../ui/forms';
import { KeyCaps } from '../ui/KeyCaps';

const KEEPS_ENTER = 'button, a, [role="switch"], input, select, textarea';

export function WelcomeDialog({
  showOnStartup,
  onShowOnStartup,
  onAllShortcuts,
  onClose,
}: {
  showOnStartup: boolean;
  onShowOnStartup: (on: boolean) => void;
  onAllShortcuts: () => void;
  onClose: () => void;
}) {
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key !== 'Enter' || e.defaultPrevented || e.nativeEvent.isComposing) return;
    if ((e.target as HTMLElement).closest(KEEPS_ENTER)) return;
    e.preventDefault();
    onClose();
  };
  return (
    <DialogFrame
      title="Welcome to Vennart"
      description="Vennart is designed to be used with the keyboard. These are the keys you will use most."
      icon="sparkle"
      width="38rem"
      onClose={onClose}
      onKeyDown={onKeyDown}
      footer={
        <>
          <Button quiet onClick={onAllShortcuts}>
            All shortcuts
          </Button>
          <span className="flex-1" />
          <Button primary onClick={onClose} data-autofocus>
            Get started
          </Button>
        </>
      }
    >
      <div className="flex flex-col gap-5 pb-2">
        <ul className="grid grid-cols-1 gap-x-6 gap-y-1 md:grid-cols-2">
          {mainShortcuts().map((row) => (
            <li key={row.label} className="flex min-h-10 items-center justify-between gap-3 text-sm">
              <span>{row.label}</span>
              <KeyCaps keys={row.keys} />
            </li>
          ))}
        </ul>
        <p className="text-sm text-mute">
          The full list is in Settings → Shortcuts. Press <kbd>Esc</kbd> to close any dialog.
        </p>
        <SwitchRow
          label="Show on startup"
          description="Open this screen each time Vennart starts. You can reopen it from Settings."
          checked={showOnStartup}
          onChange={onShowOnStartup}
        />
      </div>
    </DialogFrame>
  );
}
