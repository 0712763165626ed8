import { forwardRef, type ButtonHTMLAttributes } from 'react';
import { useDelayedBusy, Spinner } from './busy';
import { cn } from './cn';

export type ButtonKind = 'primary' | 'soft' | 'ghost' | 'quiet' | 'danger' | 'ink';

const KINDS: Record<ButtonKind, string> = {
  primary: 'bg-btn text-white font-semibold hover:brightness-110',
  soft: 'bg-soft text-accent font-medium',
  ghost: 'text-ink border border-line hover:bg-hover',
  quiet: 'text-mute hover:bg-hover hover:text-ink',
  danger: 'bg-danger text-sheet font-semibold',
  ink: 'bg-ink text-sheet font-semibold',
};

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  kind?: ButtonKind;
  primary?: boolean;
  quiet?: boolean;
  small?: boolean;
  busy?: boolean;
}

export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  { kind, primary, quiet, small, busy = false, disabled, className, children, type = 'button', ...rest },
  ref,
) {
  const chosen: ButtonKind = kind ?? (primary ? 'primary' : quiet ? 'quiet' : 'ghost');
  const spinning = useDelayedBusy(busy);
  return (
    <button
      ref={ref}
      type={type}
      disabled={disabled || busy}
      aria-busy={busy || undefined}
      className={cn(
        'inline-flex select-none items-center justify-center gap-2 whitespace-nowrap rounded-full transition',
        'active:scale-[.98] motion-reduce:active:scale-100',
        small ? 'h-9 px-4 text-[13px]' : 'h-11 px-5 text-sm',
        KINDS[chosen],
        busy ? 'cursor-progress' : 'disabled:pointer-events-none disabled:opacity-40',
        className,
      )}
      {...rest}
    >
      {busy && spinning && <Spinner className="size-3.5" />}
      {children}
    </button>
  );
});
