import { Button } from '../ui/Button';
import { DialogFrame } from '../ui/DialogFrame';
import { Notice } from '../ui/Notice';

const changes = (n: number) => `${n} ${n === 1 ? 'change' : 'changes'}`;

export function ReconnectDialog({
  name,
  waxCount,
  reconnecting,
  online,
  onReconnect,
  onEdit,
  onHide,
}: {
  name: string;
  waxCount: number;
  reconnecting: boolean;
  online: boolean;
  onReconnect: () => void;
  onEdit: () => void;
  onHide: () => void;
}) {
  if (online) {
    return (
      <DialogFrame
        title="Back online"
        description="The connection is up again."
        icon="check"
        width="36rem"
        onClose={onHide}
        footer={
          <>
            <span className="flex-1" />
            <Button primary onClick={onHide} data-autofocus>
              Back to work
            </Button>
          </>
        }
      >
        <Notice tone="ok">Your {changes(waxCount)} in wax are still here. Nothing was lost.</Notice>
      </DialogFrame>
    );
  }
  return (
    <DialogFrame
      title={`${name} lost its connection`}
      description="The database session or SSH tunnel stopped responding."
      icon="refresh"
      width="36rem"
      dismissible={!reconnecting}
      onClose={onHide}
      footer={
        <>
          <Button quiet disabled={reconnecting} onClick={onEdit}>
            Edit connection
          </Button>
          <span className="flex-1" />
          <Button disabled={reconnecting} onClick={onHide}>
            Work offline
          </Button>
          <Button primary disabled={reconnecting} onClick={onReconnect} data-autofocus>
            {reconnecting ? 'Reconnecting…' : 'Reconnect'}
          </Button>
        </>
      }
    >
      <div className="flex flex-col gap-3 pb-2 text-sm">
        <Notice tone="info" icon="info">
          {reconnecting
            ? 'Reopening the connection and signing in…'
            : 'This usually fixes itself. Your wax is kept in this window, so pending edits survive a reconnect.'}
        </Notice>
        <div>
          <b>{changes(waxCount)} in wax</b> {waxCount === 1 ? 'is' : 'are'} safe on this computer.
        </div>
        <div>Open queries keep their text. Anything running was stopped.</div>
      </div>
    </DialogFrame>
  );
}
