// Explicit transactions as the window runs them: begin, commit and rollback on the selected connection,
// the dialog that offers them with the log of what was applied, and the top bar's chip.
import { useEffect, useState } from 'react';
import { displayName, useConnectionsStore } from '../stores/connectionsStore';
import { reportFailure, reportStatus } from '../stores/status';
import { dispatchVennartEvent, onVennartEvent } from '../keys/windowEvents';
import { api, errorText } from '../transport';
import type { ConnectionInfo } from '../transport';
import { Button } from '../ui/Button';
import { DialogFrame } from '../ui/DialogFrame';
import { Icon } from '../ui/Icon';
import { Notice } from '../ui/Notice';
import { browseController } from '../workspace/operations';
import { isDataTab, tabsStore } from '../workspace/tabsStore';
import { transactionAge, transactionStore } from '../workspace/transactionStore';

export type TransactionKind = 'begin' | 'commit' | 'rollback';

const STATUS: Record<TransactionKind, string> = {
  begin: 'Transaction begun',
  commit: 'Transaction committed',
  rollback: 'Transaction rolled back',
};

export async function runTransactionCommand(kind: TransactionKind): Promise<void> {
  const connectionId = useConnectionsStore.getState().selectedConnectionId;
  const tx = transactionStore.getState();
  if (!connectionId || tx.busy) return;
  tx.set({ busy: true });
  try {
    const call =
      kind === 'begin' ? api.connectionTxBegin : kind === 'commit' ? api.connectionTxCommit : api.connectionTxRollback;
    const info = (await call(connectionId)) as ConnectionInfo;
    useConnectionsStore.getState().setOpenMeta(info);
    transactionStore.getState().reset(connectionId, kind === 'begin' ? Date.now() : null);
    transactionStore.getState().set({ dialogOpen: false });
    if (kind === 'rollback') {
      const tabs = tabsStore.getState();
      const active = tabs.tabs.find((t) => t.id === tabs.activeTabId);
      if (active && isDataTab(active)) void browseController.refresh(active.id);
    }
    reportStatus(STATUS[kind]);
  } catch (e) {
    reportFailure(errorText(e));
  } finally {
    transactionStore.getState().set({ busy: false });
  }
}

/** Keeps the logs in step with the back end's flag and opens the dialog on its event. */
export function useTransactionUpkeep(): void {
  const open = useConnectionsStore((s) => s.open);
  useEffect(() => transactionStore.getState().prune(open), [open]);
  useEffect(
    () => onVennartEvent('vennart:review-transaction', () => transactionStore.getState().set({ dialogOpen: true })),
    [],
  );
}

function useNow(active: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!active) return;
    const timer = setInterval(() => setNow(Date.now()), 30_000);
    return () => clearInterval(timer);
  }, [active]);
  return now;
}

export function TransactionDialog() {
  useTransactionUpkeep();
  const dialogOpen = transactionStore((s) => s.dialogOpen);
  const busy = transactionStore((s) => s.busy);
  const selected = useConnectionsStore((s) => s.selectedConnectionId);
  const inTx = useConnectionsStore((s) => (selected ? s.open.get(selected)?.in_transaction === true : false));
  const name = useConnectionsStore((s) => displayName(s, s.selectedConnectionId));
  const log = transactionStore((s) => (selected ? s.logs[selected] : undefined)) ?? [];
  const startedAt = transactionStore((s) => (selected ? s.startedAt[selected] : undefined));
  const now = useNow(dialogOpen && inTx);
  if (!dialogOpen || !selected) return null;
  const close = () => {
    if (!busy) transactionStore.getState().set({ dialogOpen: false });
  };

  if (!inTx) {
    const rows: [string, string, string][] = [
      ['pencil', 'Edit as usual', 'Save your wax as often as you like. Each save is applied but not final.'],
      ['check', 'Commit when happy', 'Everything becomes permanent together.'],
      ['undo', 'Or roll back', 'Every change since you began disappears, as if it never happened.'],
    ];
    return (
      <DialogFrame
        title="Work in a transaction"
        description="Try changes safely. Keep them, or take them all back."
        icon="shield"
        dismissible={!busy}
        onClose={close}
        footer={
          <>
            <span className="flex-1" />
            <Button quiet disabled={busy} onClick={close}>
              Not now
            </Button>
            <Button
              primary
              busy={busy}
              disabled={busy}
              onClick={() => void runTransactionCommand('begin')}
              data-autofocus
            >
              <Icon name="shield" className="size-4" /> Begin transaction
            </Button>
          </>
        }
      >
        <ul className="space-y-3">
          {rows.map(([icon, title, text]) => (
            <li key={title} className="flex items-start gap-3">
              <span className="grid size-8 shrink-0 place-items-center rounded-full bg-soft text-accent">
                <Icon name={icon} className="size-4" />
              </span>
              <div>
                <div className="text-sm font-semibold">{title}</div>
                <div className="text-[13px] text-mute">{text}</div>
              </div>
            </li>
          ))}
        </ul>
      </DialogFrame>
    );
  }

  const n = log.length;
  return (
    <DialogFrame
      title="Transaction open"
      description={[name, startedAt !== undefined ? transactionAge(startedAt, now) : null].filter(Boolean).join(' · ')}
      icon="shield"
      width="36rem"
      dismissible={!busy}
      onClose={close}
      footer={
        <>
          <Button
            kind="ghost"
            className="text-danger"
            disabled={busy}
            onClick={() => void runTransactionCommand('rollback')}
          >
            Roll back
          </Button>
          <span className="flex-1" />
          <Button quiet disabled={busy} onClick={close}>
            Keep working
          </Button>
          <Button primary busy={busy} disabled={busy} onClick={() => void runTransactionCommand('commit')}>
            <Icon name="check" className="size-4" /> Commit
          </Button>
        </>
      }
    >
      <Notice tone="warn" icon="alert">
        {n > 0 ? (
          <>
            <b>
              {n} {n === 1 ? 'statement' : 'statements'} applied.
            </b>{' '}
            Others cannot see them until you commit.
          </>
        ) : (
          'Nothing applied yet. Edit rows, save, and the statements collect here.'
        )}
      </Notice>
      {n > 0 && (
        <pre
          aria-label="Transaction log"
          className="soft-scroll mt-3 max-h-64 overflow-auto whitespace-pre-wrap rounded-2xl border border-line bg-bg p-4 font-mono text-[12px]"
        >
          {log.join('\n')}
        </pre>
      )}
    </DialogFrame>
  );
}

/** "Transaction open · {n} applied" in the top bar while the connection is in a transaction. */
export function TransactionChip({ connectionId }: { connectionId: string }) {
  const inTx = useConnectionsStore((s) => s.open.get(connectionId)?.in_transaction === true);
  const n = transactionStore((s) => s.logs[connectionId]?.length ?? 0);
  if (!inTx) return null;
  return (
    <button
      type="button"
      onClick={() => dispatchVennartEvent('vennart:review-transaction')}
      className="inline-flex h-8 items-center gap-1.5 rounded-full border border-waxline bg-wax px-3 text-xs font-semibold text-waxink"
    >
      <Icon name="shield" className="size-3.5" />
      Transaction open{n > 0 ? ` · ${n} applied` : ''}
    </button>
  );
}
