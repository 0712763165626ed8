// Form pieces shared by the transfer dialogs.
import { useId, type HTMLAttributes, type ReactNode } from 'react';
import { Button } from '../ui/Button';
import { cn } from '../ui/cn';
import { Field, TextInput } from '../ui/forms';
import { Icon } from '../ui/Icon';
import { Notice } from '../ui/Notice';

/** A folder or file path with a Browse button: the form's own path field. */
export { FilePathField as PathField } from '../ui/forms';

export function TextField({
  label,
  value,
  onChange,
  mono,
  inputMode,
  placeholder,
  hint,
  error,
  disabled,
  onBlur,
}: {
  label: string;
  value: string;
  onChange: (value: string) => void;
  mono?: boolean;
  inputMode?: HTMLAttributes<HTMLInputElement>['inputMode'];
  placeholder?: string;
  hint?: ReactNode;
  error?: ReactNode;
  disabled?: boolean;
  onBlur?: () => void;
}) {
  const id = useId();
  return (
    <Field label={label} hint={hint} htmlFor={id}>
      <TextInput
        id={id}
        value={value}
        inputMode={inputMode}
        placeholder={placeholder}
        disabled={disabled}
        invalid={Boolean(error)}
        onChange={(e) => onChange(e.target.value)}
        onBlur={onBlur}
        className={cn(mono && 'font-mono text-[13px]')}
      />
      {error && (
        <div role="alert" className="mt-1.5 text-xs text-danger">
          {error}
        </div>
      )}
    </Field>
  );
}

export function PickCard({
  icon,
  title,
  detail,
  large,
  empty,
  disabled,
  onClick,
}: {
  icon: string;
  title: string;
  detail: ReactNode;
  large?: boolean;
  empty?: boolean;
  disabled?: boolean;
  onClick: () => void;
}) {
  return (
    <button
      type="button"
      disabled={disabled}
      onClick={onClick}
      className={cn(
        'flex w-full items-center gap-4 rounded-3xl border border-dashed border-line text-left transition hover:bg-hover disabled:opacity-50',
        large ? 'p-6' : 'p-4',
        empty && 'text-mute',
      )}
    >
      <span
        className={cn(
          'grid shrink-0 place-items-center rounded-2xl bg-soft text-accent',
          large ? 'size-12' : 'size-10',
        )}
      >
        <Icon name={icon} />
      </span>
      <span className="min-w-0">
        <span className={cn('block truncate font-semibold', empty ? 'text-mute' : 'text-ink')}>{title}</span>
        <span className="block truncate text-[13px] text-mute">{detail}</span>
      </span>
    </button>
  );
}

export type ChipTone = 'plain' | 'ok' | 'warn' | 'danger';

const CHIP_TONES: Record<ChipTone, string> = {
  plain: 'bg-bg text-ink',
  ok: 'bg-soft text-accent',
  warn: 'bg-wax text-waxink',
  danger: 'bg-danger/10 text-danger',
};

export function Chip({ tone = 'plain', children }: { tone?: ChipTone; children: ReactNode }) {
  return (
    <span className={cn('inline-flex h-7 items-center rounded-full px-3 text-xs font-medium', CHIP_TONES[tone])}>
      {children}
    </span>
  );
}

/** Asks before an export or backup replaces a file that is already there. */
export function ReplacePrompt({
  name,
  busy,
  onReplace,
  onCancel,
}: {
  name: string;
  busy?: boolean;
  onReplace: () => void;
  onCancel: () => void;
}) {
  return (
    <Notice tone="warn" icon="alert" role="alert">
      <p>
        <strong>File exists.</strong> “{name}” is already there. Replace it?
      </p>
      <div className="mt-2 flex gap-2">
        <Button kind="danger" small disabled={busy} onClick={onReplace}>
          Replace
        </Button>
        <Button kind="ghost" small disabled={busy} onClick={onCancel}>
          Choose another name
        </Button>
      </div>
    </Notice>
  );
}

/** A dialog's failure text in a danger note, nothing without one. */
export function ErrorNote({ text }: { text: string | null | undefined }) {
  if (!text) return null;
  return (
    <Notice tone="danger" icon="alert" role="alert">
      {text}
    </Notice>
  );
}
