import type { ReactNode } from 'react';
import { cn } from './cn';
import { Icon } from './Icon';

export type NoticeTone = 'info' | 'warn' | 'ok' | 'danger';

const TONES: Record<NoticeTone, string> = {
  info: 'bg-bg text-ink',
  warn: 'bg-wax text-waxink border border-waxline',
  ok: 'bg-soft text-accent',
  danger: 'bg-danger/10 text-danger',
};

export function Notice({
  tone = 'info',
  icon,
  children,
  className,
  role,
}: {
  tone?: NoticeTone;
  icon?: string;
  children: ReactNode;
  className?: string;
  role?: 'alert' | 'status';
}) {
  return (
    <div
      role={role}
      data-tone={tone}
      className={cn('flex items-start gap-2.5 rounded-2xl p-4 text-[13px] leading-relaxed', TONES[tone], className)}
    >
      {icon && <Icon name={icon} className="mt-0.5" />}
      <div className="min-w-0 flex-1">{children}</div>
    </div>
  );
}
