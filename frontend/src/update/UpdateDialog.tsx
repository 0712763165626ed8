// The update dialog: offers an available update, shows its installation, and asks for the restart that
// finishes it. Always mounted; it shows itself while the update store says so.
import { useState, type MouseEvent } from 'react';
import { api } from '../transport/api';
import { errorText } from '../transport/errors';
import { Button } from '../ui/Button';
import { DialogFrame } from '../ui/DialogFrame';
import { Icon } from '../ui/Icon';
import { Notice } from '../ui/Notice';
import type { UpdateState } from './updateReducer';
import { updateStore } from './updateStore';

function statusLine(phase: string): string {
  if (phase === 'installing') return 'Downloading and checking the signature…';
  if (phase === 'ready') return 'Your update is ready. You can restart when it suits you.';
  return 'A new update is available. Install it now, or keep working and update later.';
}

type OfferedState = Extract<UpdateState, { version: string }>;

export function UpdateDialog() {
  const open = updateStore((s) => s.dialogOpen);
  const state = updateStore((s) => s.state);
  // Mounted afresh at each opening, so an error of the changelog link does not outlive the dialog.
  return open && 'version' in state ? <OfferedUpdate state={state} /> : null;
}

function OfferedUpdate({ state }: { state: OfferedState }) {
  const [ownError, setOwnError] = useState<string | null>(null);
  const { dismiss, install, restart } = updateStore.getState();
  const ready = state.phase === 'ready';
  const installing = state.phase === 'installing';
  const error = ownError ?? ('error' in state ? state.error : undefined);

  // The changelog opens in the person's browser through the back end, never inside this window.
  const openChangelog = (event: MouseEvent<HTMLAnchorElement>) => {
    event.preventDefault();
    setOwnError(null);
    api.appOpenChangelog().catch((failure: unknown) => setOwnError(errorText(failure)));
  };

  return (
    <DialogFrame
      title={ready ? 'Update installed' : 'Update available'}
      description={
        ready
          ? `Version ${state.version} is installed. Restart Vennart to finish.`
          : `Version ${state.version} is ready to install.`
      }
      icon={ready ? 'check' : 'download'}
      width="32rem"
      onClose={dismiss}
      footer={
        <>
          <Button quiet onClick={dismiss}>
            Later
          </Button>
          <span className="flex-1" />
          {ready ? (
            <Button primary data-autofocus onClick={() => void restart()}>
              Restart to finish
            </Button>
          ) : (
            <Button primary data-autofocus busy={installing} onClick={() => void install()}>
              {installing ? 'Installing…' : 'Install'}
            </Button>
          )}
        </>
      }
    >
      <div className="flex flex-col gap-3 pb-2 text-sm">
        <p role="status" aria-live="polite">
          {statusLine(state.phase)}
        </p>
        <a
          href="#"
          title="Opens in your browser"
          className="inline-flex w-fit items-center gap-1.5 font-medium text-accent hover:underline"
          onClick={openChangelog}
          onAuxClick={(event) => {
            if (event.button === 1) openChangelog(event);
          }}
        >
          Read the changelog
          <Icon name="ur" className="size-3.5" />
        </a>
        {error && (
          <Notice tone="danger" icon="alert" role="alert">
            {error}
          </Notice>
        )}
      </div>
    </DialogFrame>
  );
}
