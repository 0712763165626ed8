// The modal dialog frame every dialog of the page is drawn in.
import * as Dialog from '@radix-ui/react-dialog';
import { useEffect, useState, type CSSProperties, type KeyboardEvent, type ReactNode } from 'react';
import { cn } from './cn';
import { Icon } from './Icon';

export interface DialogFrameProps {
  title: ReactNode;
  description?: ReactNode;
  icon?: string;
  tone?: 'danger';
  /** A CSS width (a number is pixels); the default is 544 px, 704 px when `wide`. */
  width?: number | string;
  wide?: boolean;
  footer?: ReactNode;
  dismissible?: boolean;
  onClose?: () => void;
  /** Where the focus goes when the dialog closes; the default returns it to where it was. */
  onCloseFocus?: (event: Event) => void;
  children?: ReactNode;
  className?: string;
  onKeyDown?: (event: KeyboardEvent<HTMLDivElement>) => void;
}

/** The first enabled text field, else the first search field, else an element marked to take focus. */
function initialFocusTarget(root: HTMLElement): HTMLElement | null {
  return (
    root.querySelector<HTMLElement>('[data-ui="input"]:not(:disabled)') ??
    root.querySelector<HTMLElement>('[data-ui="search"]:not(:disabled)') ??
    root.querySelector<HTMLElement>('[data-autofocus]:not(:disabled)')
  );
}

export function DialogFrame({
  title,
  description,
  icon,
  tone,
  width,
  wide,
  footer,
  dismissible = true,
  onClose,
  onCloseFocus,
  children,
  className,
  onKeyDown,
}: DialogFrameProps) {
  // Dialogs are mounted only while open, and two may close together (a confirmation over its dialog):
  // the focus goes back to what had it before this one opened, unless something else has taken it.
  const [opener] = useState(() => (document.activeElement instanceof HTMLElement ? document.activeElement : null));
  useEffect(
    () => () => {
      if (onCloseFocus || !opener) return;
      setTimeout(() => {
        const now = document.activeElement;
        if ((!now || now === document.body) && opener.isConnected) opener.focus();
      }, 0);
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps -- runs when the dialog closes: the opener and the choice are those of its opening
    [],
  );
  const panelWidth = width ?? (wide ? 704 : 544);
  const style: CSSProperties = { width: typeof panelWidth === 'number' ? `${panelWidth}px` : panelWidth };
  const refuse = (event: Event) => {
    if (!dismissible) event.preventDefault();
  };
  return (
    <Dialog.Root
      open
      onOpenChange={(open) => {
        if (!open && dismissible) onClose?.();
      }}
    >
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-40 bg-ink/35 backdrop-blur-[3px] dark:bg-black/60" />
        <Dialog.Content
          style={style}
          className={cn(
            'fixed left-1/2 top-1/2 z-50 flex max-h-[calc(100vh-48px)] max-w-[calc(100vw-48px)] -translate-x-1/2 -translate-y-1/2',
            'flex-col rounded-[28px] border border-line bg-sheet text-ink shadow-lift outline-none',
            className,
          )}
          onKeyDown={onKeyDown}
          onEscapeKeyDown={refuse}
          onPointerDownOutside={refuse}
          onInteractOutside={refuse}
          onOpenAutoFocus={(event) => {
            const target = initialFocusTarget(event.currentTarget as HTMLElement);
            if (target) {
              event.preventDefault();
              target.focus();
            }
          }}
          onCloseAutoFocus={onCloseFocus}
        >
          <header className="flex items-start gap-4 px-8 pt-7">
            {icon && (
              <span
                className={cn(
                  'grid size-11 shrink-0 place-items-center rounded-2xl',
                  tone === 'danger' ? 'bg-danger/10 text-danger' : 'bg-soft text-accent',
                )}
              >
                <Icon name={icon} className="size-5" />
              </span>
            )}
            <div className="min-w-0 flex-1 pt-1">
              <Dialog.Title className="text-xl font-semibold">{title}</Dialog.Title>
              {description ? (
                <Dialog.Description className="mt-1 text-sm text-mute">{description}</Dialog.Description>
              ) : (
                <Dialog.Description className="sr-only">{title}</Dialog.Description>
              )}
            </div>
            {dismissible && (
              <Dialog.Close
                aria-label="Close dialog"
                className="grid size-9 shrink-0 place-items-center rounded-full text-mute hover:bg-hover hover:text-ink"
              >
                <Icon name="x" />
              </Dialog.Close>
            )}
          </header>
          <div className="soft-scroll min-h-0 flex-1 overflow-y-auto px-8 py-3">{children}</div>
          {footer ? (
            <footer className="flex flex-wrap items-center gap-3 px-8 pb-7 pt-4">{footer}</footer>
          ) : (
            <div className="h-5" />
          )}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

export function FormDialog({
  title,
  subtitle,
  icon,
  width = '40rem',
  footer,
  onClose,
  tone,
  dismissible,
  children,
}: {
  title: ReactNode;
  subtitle?: ReactNode;
  icon?: string;
  width?: number | string;
  footer?: ReactNode;
  onClose?: () => void;
  tone?: 'danger';
  dismissible?: boolean;
  children?: ReactNode;
}) {
  return (
    <DialogFrame
      title={title}
      description={subtitle}
      icon={icon}
      width={width}
      footer={footer}
      onClose={onClose}
      tone={tone}
      dismissible={dismissible}
    >
      {children}
    </DialogFrame>
  );
}
