// Busy indicators. A short busy state shows nothing; one that is shown stays long enough to be read.
import { useEffect, useState } from 'react';
import { cn } from './cn';

/**
 * The decision behind `useDelayedBusy`, kept apart from React so that its timing can be tested: it turns
 * on only after busy has lasted `delay`, and once on stays on at least `minimum` since it turned on.
 */
export class DelayedBusy {
  private shown = false;
  private shownAt = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly onChange: (shown: boolean) => void,
    private readonly delay = 150,
    private readonly minimum = 300,
    private readonly now: () => number = () => Date.now(),
  ) {}

  update(busy: boolean): void {
    this.clearTimer();
    if (busy) {
      if (!this.shown) this.timer = setTimeout(() => this.set(true), this.delay);
    } else if (this.shown) {
      const left = this.minimum - (this.now() - this.shownAt);
      if (left <= 0) this.set(false);
      else this.timer = setTimeout(() => this.set(false), left);
    }
  }

  dispose(): void {
    this.clearTimer();
  }

  private set(shown: boolean): void {
    this.timer = null;
    this.shown = shown;
    if (shown) this.shownAt = this.now();
    this.onChange(shown);
  }

  private clearTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}

export function useDelayedBusy(busy: boolean, delay = 150, minimum = 300): boolean {
  const [shown, setShown] = useState(false);
  const [tracker] = useState(() => new DelayedBusy(setShown, delay, minimum));
  useEffect(() => tracker.update(busy), [tracker, busy]);
  useEffect(() => () => tracker.dispose(), [tracker]);
  return shown;
}

/** `delayedBusy` of the design language: the hook under its own name. */
export const delayedBusy = useDelayedBusy;

export function Spinner({ className }: { className?: string }) {
  return (
    <span
      aria-hidden="true"
      className={cn(
        'inline-block size-4 shrink-0 animate-spin rounded-full border-2 border-current border-t-transparent',
        'motion-reduce:animate-none motion-reduce:border-t-current motion-reduce:opacity-60',
        className,
      )}
    />
  );
}

export function BusyOverlay({
  busy,
  label = 'Loading…',
  delay,
  minimum,
}: {
  busy: boolean;
  label?: string;
  delay?: number;
  minimum?: number;
}) {
  const shown = useDelayedBusy(busy, delay, minimum);
  return (
    <div role="status" aria-live="polite" data-busy-overlay={shown ? 'visible' : 'hidden'}>
      {shown ? (
        <div className="pointer-events-none absolute inset-0 z-10 bg-sheet/50 backdrop-blur-[1px]">
          <div className="shadow-lift absolute left-1/2 top-10 flex h-9 -translate-x-1/2 items-center gap-2 rounded-full border border-line bg-sheet px-4 text-[13px] font-medium">
            <Spinner />
            {label}
          </div>
        </div>
      ) : (
        <span className="sr-only">{busy ? label : ''}</span>
      )}
    </div>
  );
}
