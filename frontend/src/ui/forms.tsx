// Form controls. Every text field and select carries a `data-ui` mark ("input", "search" or "select")
// by which the dialog frame finds the field to focus first.
import { forwardRef, useId, useRef, type InputHTMLAttributes, type KeyboardEvent, type ReactNode } from 'react';
import { Button } from './Button';
import { cn } from './cn';
import { Icon } from './Icon';

const FIELD_BASE =
  'h-12 w-full rounded-2xl border border-line bg-bg px-4 text-sm text-ink transition ' +
  'placeholder:text-mute/70 focus:bg-sheet focus:outline-2 focus:outline-offset-0 focus:outline-accent ' +
  'disabled:opacity-50 aria-[invalid=true]:outline-2 aria-[invalid=true]:outline-danger';

export const quietTextAttributes = {
  spellCheck: false,
  autoCorrect: 'off',
  autoComplete: 'off',
  autoCapitalize: 'off',
} as const;

export interface TextInputProps extends InputHTMLAttributes<HTMLInputElement> {
  invalid?: boolean;
  uiMark?: 'input' | 'search';
}

export const TextInput = forwardRef<HTMLInputElement, TextInputProps>(function TextInput(
  { invalid, uiMark = 'input', className, ...rest },
  ref,
) {
  return (
    <input
      ref={ref}
      data-ui={uiMark}
      aria-invalid={invalid || undefined}
      className={cn(FIELD_BASE, className)}
      {...quietTextAttributes}
      {...rest}
    />
  );
});

export interface SelectOption<T extends string> {
  value: T;
  label: string;
  disabled?: boolean;
}

export function SelectInput<T extends string>({
  value,
  options,
  onChange,
  compact,
  id,
  className,
  'aria-label': ariaLabel,
}: {
  value: T;
  options: SelectOption<T>[];
  onChange: (value: T) => void;
  compact?: boolean;
  id?: string;
  className?: string;
  'aria-label'?: string;
}) {
  return (
    <div className={cn('relative', className)}>
      <select
        id={id}
        data-ui="select"
        aria-label={ariaLabel}
        value={value}
        onChange={(e) => onChange(e.target.value as T)}
        className={cn(FIELD_BASE, 'appearance-none pr-10', compact && 'h-9 pr-8 text-[13px]')}
      >
        {options.map((o) => (
          <option key={o.value} value={o.value} disabled={o.disabled}>
            {o.label}
          </option>
        ))}
      </select>
      <Icon
        name="down"
        className={cn(
          'pointer-events-none absolute top-1/2 -translate-y-1/2 text-mute',
          compact ? 'right-3' : 'right-4',
        )}
      />
    </div>
  );
}

export function Field({
  label,
  hint,
  htmlFor,
  children,
  className,
}: {
  label: ReactNode;
  hint?: ReactNode;
  htmlFor?: string;
  children: ReactNode;
  className?: string;
}) {
  return (
    <div className={cn('flex flex-col', className)}>
      <label htmlFor={htmlFor} className="mb-1.5 text-xs font-semibold text-mute">
        {label}
      </label>
      {children}
      {hint && <div className="mt-1.5 text-xs text-mute">{hint}</div>}
    </div>
  );
}

export function FieldError({ id, children }: { id?: string; children?: ReactNode }) {
  if (!children) return null;
  return (
    <div id={id} role="alert" className="mt-1.5 text-xs text-danger">
      {children}
    </div>
  );
}

export function Checkbox({
  label,
  checked,
  onChange,
  disabled,
}: {
  label: ReactNode;
  checked: boolean;
  onChange: (checked: boolean) => void;
  disabled?: boolean;
}) {
  return (
    <button
      type="button"
      role="checkbox"
      aria-checked={checked}
      disabled={disabled}
      onClick={() => onChange(!checked)}
      className="inline-flex items-center gap-2.5 text-sm disabled:opacity-40"
    >
      <span
        className={cn(
          'grid size-5 place-items-center rounded-md',
          checked ? 'bg-btn text-white' : 'border border-line bg-bg',
        )}
      >
        {checked && <Icon name="check" className="size-3.5" />}
      </span>
      {label}
    </button>
  );
}

export function SwitchRow({
  label,
  description,
  checked,
  onChange,
  disabled,
}: {
  label: string;
  description?: ReactNode;
  checked: boolean;
  onChange: (checked: boolean) => void;
  disabled?: boolean;
}) {
  const labelId = useId();
  return (
    <div className="flex items-center justify-between gap-4">
      <div>
        <div id={labelId} className="text-sm font-medium">
          {label}
        </div>
        {description && <div className="text-[13px] text-mute">{description}</div>}
      </div>
      <button
        type="button"
        role="switch"
        aria-checked={checked}
        aria-labelledby={labelId}
        disabled={disabled}
        onClick={() => onChange(!checked)}
        className={cn(
          'relative h-7 w-12 shrink-0 rounded-full transition-colors disabled:opacity-40',
          checked ? 'bg-btn' : 'bg-line',
        )}
      >
        <span
          className={cn(
            'absolute top-1 size-5 rounded-full bg-white shadow transition-[left]',
            checked ? 'left-6' : 'left-1',
          )}
        />
      </button>
    </div>
  );
}

function PillGroup<T extends string>({
  items,
  value,
  onChange,
  label,
  icons,
  fullWidth,
  role,
}: {
  items: { value: T; label: string; icon?: string }[];
  value: T;
  onChange: (value: T) => void;
  label: string;
  icons?: Partial<Record<T, string>>;
  fullWidth?: boolean;
  role: 'group' | 'radiogroup';
}) {
  return (
    <div
      role={role}
      aria-label={label}
      className={cn('inline-flex gap-1 rounded-full bg-bg p-1', fullWidth && 'flex w-full')}
    >
      {items.map((item) => {
        const active = item.value === value;
        const icon = item.icon ?? icons?.[item.value];
        return (
          <button
            key={item.value}
            type="button"
            aria-pressed={role === 'group' ? active : undefined}
            role={role === 'radiogroup' ? 'radio' : undefined}
            aria-checked={role === 'radiogroup' ? active : undefined}
            onClick={() => onChange(item.value)}
            className={cn(
              'inline-flex h-9 items-center justify-center gap-1.5 rounded-full px-4 text-[13px] transition',
              fullWidth && 'flex-1',
              active ? 'border border-line bg-sheet text-ink shadow-sm' : 'text-mute hover:text-ink',
            )}
          >
            {icon && <Icon name={icon} className="size-3.5" />}
            {item.label}
          </button>
        );
      })}
    </div>
  );
}

export function SegmentedControl<T extends string>({
  items,
  active,
  onChange,
  icons,
  fullWidth,
  label = 'Screen section',
}: {
  items: T[] | { value: T; label: string }[];
  active: T;
  onChange: (value: T) => void;
  icons?: Partial<Record<T, string>>;
  fullWidth?: boolean;
  label?: string;
}) {
  const normalised = items.map((i) => (typeof i === 'string' ? { value: i, label: i } : i));
  return (
    <PillGroup
      items={normalised}
      value={active}
      onChange={onChange}
      label={label}
      icons={icons}
      fullWidth={fullWidth}
      role="group"
    />
  );
}

export function ChoiceGroup<T extends string>({
  label,
  options,
  value,
  onChange,
  fullWidth = true,
}: {
  label: string;
  options: { value: T; label: string; icon?: string }[];
  value: T;
  onChange: (value: T) => void;
  fullWidth?: boolean;
}) {
  return (
    <PillGroup items={options} value={value} onChange={onChange} label={label} fullWidth={fullWidth} role="group" />
  );
}

export function FilePathField({
  label,
  hint,
  error,
  value,
  onChange,
  onBrowse,
  placeholder,
  disabled,
  browseDisabled,
  ariaLabel,
}: {
  label: string;
  hint?: ReactNode;
  error?: string;
  value: string;
  onChange: (value: string) => void;
  onBrowse?: () => void;
  placeholder?: string;
  disabled?: boolean;
  browseDisabled?: boolean;
  ariaLabel?: string;
}) {
  const id = useId();
  return (
    <Field label={label} hint={hint} htmlFor={id}>
      <div className="flex gap-2">
        <TextInput
          id={id}
          value={value}
          placeholder={placeholder}
          disabled={disabled}
          aria-label={ariaLabel}
          invalid={Boolean(error)}
          aria-describedby={error ? `${id}-error` : undefined}
          onChange={(e) => onChange(e.target.value)}
          className="font-mono text-[13px]"
        />
        {onBrowse && (
          <Button onClick={onBrowse} disabled={disabled || browseDisabled} className="h-12 rounded-2xl">
            <Icon name="folder" />
            Browse
          </Button>
        )}
      </div>
      <FieldError id={`${id}-error`}>{error}</FieldError>
    </Field>
  );
}

export function SecretField({
  label,
  hint,
  value,
  onChange,
  reveal,
  onToggleReveal,
  onCopy,
  placeholder,
  disabled,
}: {
  label: string;
  hint?: ReactNode;
  value: string;
  onChange: (value: string) => void;
  reveal: boolean;
  onToggleReveal: () => void;
  onCopy?: () => void;
  placeholder?: string;
  disabled?: boolean;
}) {
  const id = useId();
  const input = useRef<HTMLInputElement>(null);
  const roundButton =
    'grid size-9 place-items-center rounded-full text-mute hover:bg-hover hover:text-ink disabled:opacity-40';
  return (
    <Field label={label} hint={hint} htmlFor={id}>
      <div className="relative">
        <TextInput
          ref={input}
          id={id}
          type={reveal ? 'text' : 'password'}
          value={value}
          placeholder={placeholder}
          disabled={disabled}
          onChange={(e) => onChange(e.target.value)}
          className="pr-24 font-mono text-[13px]"
          autoComplete="new-password"
          data-lpignore="true"
          data-1p-ignore="true"
        />
        <div className="absolute inset-y-0 right-1.5 flex items-center gap-0.5">
          <button
            type="button"
            className={roundButton}
            aria-label={`${reveal ? 'Hide' : 'Reveal'} ${label}`}
            onClick={onToggleReveal}
            disabled={disabled}
          >
            <Icon name={reveal ? 'eye-off' : 'eye'} />
          </button>
          {onCopy && (
            <button
              type="button"
              className={roundButton}
              aria-label={`Copy ${label}`}
              onClick={onCopy}
              disabled={disabled}
            >
              <Icon name="copy" />
            </button>
          )}
        </div>
      </div>
    </Field>
  );
}

export function SimpleTable({
  headers,
  rows,
  columns,
}: {
  headers: ReactNode[];
  rows: ReactNode[][];
  columns?: string;
}) {
  const template = columns ?? `repeat(${headers.length}, minmax(0, 1fr))`;
  return (
    <div role="table" className="text-sm">
      <div
        role="row"
        className="grid gap-3 px-3 pb-2 text-xs font-semibold text-mute"
        style={{ gridTemplateColumns: template }}
      >
        {headers.map((h, i) => (
          <div role="columnheader" key={i}>
            {h}
          </div>
        ))}
      </div>
      {rows.map((row, r) => (
        <div
          role="row"
          key={r}
          className="grid min-h-12 items-center gap-3 rounded-2xl px-3 hover:bg-hover"
          style={{ gridTemplateColumns: template }}
        >
          {row.map((cell, c) => (
            <div role="cell" key={c} className="truncate">
              {cell}
            </div>
          ))}
        </div>
      ))}
    </div>
  );
}

export function StepBar({
  steps,
  active,
  onChange,
  mayGoTo,
}: {
  steps: string[];
  active: number;
  onChange: (index: number) => void;
  mayGoTo?: (index: number) => boolean;
}) {
  return (
    <ol aria-label="Steps" className="flex items-center">
      {steps.map((step, i) => {
        const allowed = mayGoTo ? mayGoTo(i) : true;
        return (
          <li key={step} className="flex items-center">
            {i > 0 && <span className={cn('mx-2 h-px w-6', i <= active ? 'bg-btn' : 'bg-line')} />}
            <button
              type="button"
              aria-current={i === active ? 'step' : undefined}
              aria-disabled={!allowed || undefined}
              onClick={() => allowed && onChange(i)}
              className={cn(
                'inline-flex h-8 items-center gap-2 rounded-full px-3 text-[13px]',
                i === active ? 'bg-ink text-sheet' : i < active ? 'bg-soft text-accent' : 'bg-bg text-mute',
                !allowed && 'opacity-50',
              )}
            >
              <span className="font-mono text-[11px]">{i + 1}</span>
              {step}
            </button>
          </li>
        );
      })}
    </ol>
  );
}

/** Moves through a row of buttons with the arrow, Home and End keys, wrapping at either end. */
export function rovingKey<T>(
  event: KeyboardEvent,
  items: T[],
  current: T,
  keys: { next: string[]; previous: string[] },
): T | null {
  const index = items.indexOf(current);
  if (keys.next.includes(event.key)) return items[(index + 1) % items.length];
  if (keys.previous.includes(event.key)) return items[(index - 1 + items.length) % items.length];
  if (event.key === 'Home') return items[0];
  if (event.key === 'End') return items[items.length - 1];
  return null;
}
