// Follows one background job of a transfer dialog by polling its progress and outcome: fast at first,
// then once a second, and gives up with a "lost contact" outcome after repeated failed polls or six
// hours. The back end also emits job events; polling alone keeps a dialog correct after a reload of
// the event socket, so the dialogs do not listen to them.
import { useEffect, useState, useSyncExternalStore } from 'react';
import { api, errorText, type JobFinished, type JobProgress } from '../transport';

export const POLL_STEP_MS = 100;
export const POLL_LONGEST_MS = 1000;
export const FAILURES_BEFORE_LOST = 5;
export const FAILURE_PAUSE_MS = 500;
export const GIVE_UP_AFTER_MS = 6 * 60 * 60 * 1000;

export const LOST_CONTACT_MESSAGE =
  'Lost contact with the job. It may still be running; check the result before trying again.';

/** Ends a wait whose dialog closed or whose runner moved on to another job; callers ignore it. */
export class JobAbortError extends Error {
  constructor() {
    super('Job view closed');
    this.name = 'AbortError';
  }
}

export function isJobAbort(error: unknown): boolean {
  return error instanceof Error && error.name === 'AbortError';
}

export interface JobRunnerState {
  jobId: string | null;
  progress: JobProgress | null;
  finished: JobFinished | null;
  cancelError: string;
  lost: boolean;
}

/** The three job commands the runner needs, as the command table offers them. */
export interface JobCommands {
  jobProgress(jobId: string): Promise<JobProgress | null>;
  jobFinished(jobId: string): Promise<JobFinished | null>;
  jobCancel(jobId: string): Promise<null>;
}

const IDLE: JobRunnerState = { jobId: null, progress: null, finished: null, cancelError: '', lost: false };

export function lostContactOutcome(jobId: string): JobFinished {
  return {
    job_id: jobId,
    ok: false,
    error: { code: 'Internal', message: LOST_CONTACT_MESSAGE, engine_code: 'lost_contact', hint: null },
  };
}

export class JobRunner {
  private state: JobRunnerState = IDLE;
  private readonly listeners = new Set<() => void>();
  /** Rises with every waitJob; a wait whose number is no longer current stops at its next step. */
  private generation = 0;
  private attached = true;
  /** Resolves every pending pause at once, so that a closed or replaced wait stops without delay. */
  private readonly wakers = new Set<() => void>();

  constructor(private readonly commands: JobCommands = api) {}

  getState = (): JobRunnerState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  /** The dialog is shown (again): waits may run. */
  attach(): void {
    this.attached = true;
  }

  /** The dialog closed: every pending wait ends with the abort error. */
  detach(): void {
    this.attached = false;
    this.wakeAll();
  }

  waitJob = async (jobId: string): Promise<JobFinished> => {
    const mine = ++this.generation;
    this.wakeAll();
    this.set({ jobId, progress: null, finished: null, cancelError: '', lost: false });
    const stillMine = () => {
      if (!this.attached || mine !== this.generation) throw new JobAbortError();
    };
    const started = Date.now();
    let polls = 0;
    let failures = 0;
    for (;;) {
      await this.pause(Math.min(POLL_LONGEST_MS, POLL_STEP_MS * (polls + 1)));
      polls += 1;
      stillMine();
      const answer = await Promise.all([this.commands.jobProgress(jobId), this.commands.jobFinished(jobId)]).then(
        ([progress, finished]) => ({ progress, finished }),
        () => null,
      );
      stillMine();
      if (answer) {
        failures = 0;
        if (answer.progress) this.set({ progress: answer.progress });
        if (answer.finished) {
          this.set({ finished: answer.finished });
          return answer.finished;
        }
      } else {
        failures += 1;
        if (failures >= FAILURES_BEFORE_LOST) return this.giveUp(jobId);
        await this.pause(FAILURE_PAUSE_MS);
        stillMine();
      }
      if (Date.now() - started > GIVE_UP_AFTER_MS) return this.giveUp(jobId);
    }
  };

  /** Asks the back end to stop the followed job; the outcome still arrives through the wait. */
  cancel = (): void => {
    const { jobId } = this.state;
    if (!jobId) return;
    this.set({ cancelError: '' });
    this.commands.jobCancel(jobId).catch((error: unknown) => {
      if (this.state.jobId === jobId) this.set({ cancelError: errorText(error) });
    });
  };

  private giveUp(jobId: string): JobFinished {
    const outcome = lostContactOutcome(jobId);
    this.set({ finished: outcome, lost: true });
    return outcome;
  }

  private pause(ms: number): Promise<void> {
    return new Promise((resolve) => {
      const done = () => {
        clearTimeout(timer);
        this.wakers.delete(done);
        resolve();
      };
      const timer = setTimeout(done, ms);
      this.wakers.add(done);
    });
  }

  private wakeAll(): void {
    for (const wake of [...this.wakers]) wake();
  }

  private set(patch: Partial<JobRunnerState>): void {
    this.state = { ...this.state, ...patch };
    for (const listener of this.listeners) listener();
  }
}

export type JobRunnerHandle = JobRunnerState & Pick<JobRunner, 'waitJob' | 'cancel'>;

/** One runner for the life of the calling dialog. */
export function useJobRunner(): JobRunnerHandle {
  const [runner] = useState(() => new JobRunner());
  const state = useSyncExternalStore(runner.subscribe, runner.getState);
  useEffect(() => {
    runner.attach();
    return () => runner.detach();
  }, [runner]);
  return { ...state, waitJob: runner.waitJob, cancel: runner.cancel };
}

/** The share of the job done, 0 to 100, or null when the job gives no total. */
export function jobPercent(progress: JobProgress | null | undefined): number | null {
  if (!progress) return null;
  const done = progress.statements_done ?? progress.rows_done ?? 0;
  const total = progress.total_hint;
  if (total === null || total === undefined || !(total > 0)) return null;
  return Math.min(100, Math.max(0, (done * 100) / total));
}
