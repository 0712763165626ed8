// The centred card a screen shows instead of its content: loading, empty, failed or waiting for a choice.
import type { ReactNode } from 'react';
import { cn } from './cn';
import { Icon } from './Icon';

export function StateCard({
  icon,
  title,
  text,
  pulse,
  children,
}: {
  icon: string;
  title: string;
  text?: string;
  pulse?: boolean;
  children?: ReactNode;
}) {
  return (
    <div className="grid flex-1 place-items-center p-8 text-center">
      <div className="max-w-md">
        <span
          className={cn(
            'mx-auto grid size-11 place-items-center rounded-2xl bg-soft text-accent',
            pulse && 'animate-pulse',
          )}
        >
          <Icon name={icon} />
        </span>
        <h2 className="mt-3 font-semibold">{title}</h2>
        {text && <p className="mt-1 text-sm text-mute">{text}</p>}
        {children}
      </div>
    </div>
  );
}
