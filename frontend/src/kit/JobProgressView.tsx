// The view a transfer dialog shows once its job has started: running, finished, failed or lost.
import type { ReactNode } from 'react';
import type { ButtonKind } from '../ui/Button';
import { Button } from '../ui/Button';
import { cn } from '../ui/cn';
import { FormDialog } from '../ui/DialogFrame';
import { Icon } from '../ui/Icon';
import { Notice } from '../ui/Notice';
import type { JobFinished, JobProgress } from '../transport';
import { jobPercent } from './jobRunner';

/** How a dialog describes its job to the progress view. */
export interface JobView {
  title: string;
  sub?: ReactNode;
  icon?: string;
  tone?: 'danger';
  width?: number | string;
  /** The line shown while the job runs. */
  running: ReactNode;
  large?: boolean;
  doneTitle: string;
  doneSub?: ReactNode;
  /** An extra footer control shown after success. */
  doneAction?: ReactNode;
  /** A line under the outcome of a failed job, such as what it wrote before it stopped. */
  failedNote?: ReactNode;
  stopHidden?: boolean;
  stopKind?: ButtonKind;
  stopLabel?: string;
}

export function failureTitle(finished: JobFinished): string {
  if (finished.error?.engine_code === 'lost_contact') return 'Lost contact';
  if (finished.error?.code === 'Cancelled') return 'Cancelled';
  return 'Stopped';
}

export function JobProgressView({
  view,
  progress,
  finished,
  error,
  onCancel,
  onClose,
}: {
  view: JobView;
  progress: JobProgress | null;
  finished: JobFinished | null;
  error?: string | null;
  onCancel?: () => void;
  onClose: () => void;
}) {
  const percent = jobPercent(progress);
  const failedText = finished && !finished.ok ? (finished.error?.message ?? '') : null;
  const shownError =
    error && error.trim() !== '' && !(failedText !== null && failedText.trim() === error.trim()) ? error : null;
  const footer = !finished ? (
    view.stopHidden ? null : (
      <>
        <span className="flex-1" />
        <Button kind={view.stopKind ?? 'ghost'} onClick={onCancel}>
          {view.stopLabel ?? 'Cancel'}
        </Button>
      </>
    )
  ) : finished.ok ? (
    <>
      {view.doneAction}
      <span className="flex-1" />
      <Button primary onClick={onClose}>
        Done
      </Button>
    </>
  ) : (
    <>
      <span className="flex-1" />
      <Button primary onClick={onClose}>
        Close
      </Button>
    </>
  );
  return (
    <FormDialog
      title={view.title}
      subtitle={view.sub}
      icon={view.icon}
      tone={view.tone}
      width={view.width}
      dismissible={finished !== null}
      onClose={onClose}
      footer={footer}
    >
      {!finished ? (
        <div className="py-2">
          <p className={cn('font-medium', view.large ? 'text-lg' : 'text-sm')}>{view.running}</p>
          <div
            role="progressbar"
            aria-label={`${view.title} progress`}
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={percent === null ? undefined : Math.round(percent)}
            className="mt-3 h-2 overflow-hidden rounded-full bg-bg"
          >
            <div
              className={cn(
                'h-full rounded-full bg-btn transition-[width]',
                percent === null && 'animate-pulse motion-reduce:animate-none',
              )}
              style={{ width: `${percent ?? 100}%` }}
            />
          </div>
          {percent !== null && <p className="mt-1.5 text-xs text-mute">{Math.round(percent)}%</p>}
        </div>
      ) : finished.ok ? (
        <ResultPanel icon="check" title={view.doneTitle} text={view.doneSub} />
      ) : (
        <ResultPanel
          icon="alert"
          danger
          title={failureTitle(finished)}
          text={finished.error?.message || 'The job could not finish.'}
          note={view.failedNote}
        />
      )}
      {shownError && (
        <Notice tone="danger" icon="alert" role="alert" className="mt-3">
          {shownError}
        </Notice>
      )}
    </FormDialog>
  );
}

function ResultPanel({
  icon,
  title,
  text,
  note,
  danger,
}: {
  icon: string;
  title: string;
  text?: ReactNode;
  note?: ReactNode;
  danger?: boolean;
}) {
  return (
    <div role="status" className="flex items-start gap-3 rounded-2xl bg-bg p-4">
      <span
        className={cn(
          'grid size-9 shrink-0 place-items-center rounded-xl',
          danger ? 'bg-danger/10 text-danger' : 'bg-soft text-accent',
        )}
      >
        <Icon name={icon} />
      </span>
      <div className="min-w-0">
        <h3 className="font-semibold">{title}</h3>
        {text && <p className="mt-0.5 break-words text-sm text-mute">{text}</p>}
        {note && <p className="mt-1.5 text-sm">{note}</p>}
      </div>
    </div>
  );
}
