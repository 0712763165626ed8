// A small popup menu under an anchor or at a pointer: arrow keys move, Escape closes and returns the
// focus to the anchor, a press outside, a scroll or a resize closes it.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { cn } from './cn';

export interface MenuItem {
  label: ReactNode;
  onSelect?: () => void;
  disabled?: boolean;
  title?: string;
  danger?: boolean;
  checked?: boolean;
  separator?: boolean;
}

export interface PopupMenuProps {
  anchor?: HTMLElement | null;
  at?: { x: number; y: number };
  items: MenuItem[];
  minWidth?: number;
  label?: string;
  onClose: () => void;
}

export function PopupMenu({ anchor, at, items, minWidth = 208, label, onClose }: PopupMenuProps) {
  const ref = useRef<HTMLDivElement>(null);
  const [position, setPosition] = useState<{ left: number; top: number } | null>(null);

  useLayoutEffect(() => {
    const menu = ref.current;
    if (!menu) return;
    const width = Math.max(minWidth, menu.offsetWidth);
    const height = menu.offsetHeight;
    let left: number;
    let top: number;
    if (at) {
      left = at.x;
      top = at.y;
    } else if (anchor) {
      const box = anchor.getBoundingClientRect();
      left = box.right - width;
      top = box.bottom + 4;
      if (top + height > window.innerHeight - 8) top = box.top - height - 4;
    } else {
      left = 8;
      top = 8;
    }
    left = Math.min(Math.max(8, left), window.innerWidth - width - 8);
    top = Math.min(Math.max(8, top), window.innerHeight - height - 8);
    setPosition({ left, top });
    menu.querySelector<HTMLElement>('[role="menuitem"]:not(:disabled)')?.focus();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the menu is placed once, when it opens
  }, []);

  useEffect(() => {
    const close = () => onClose();
    const press = (event: PointerEvent) => {
      if (!ref.current?.contains(event.target as Node)) onClose();
    };
    window.addEventListener('pointerdown', press, true);
    window.addEventListener('resize', close);
    window.addEventListener('scroll', close, true);
    return () => {
      window.removeEventListener('pointerdown', press, true);
      window.removeEventListener('resize', close);
      window.removeEventListener('scroll', close, true);
    };
  }, [onClose]);

  const closeAndReturn = () => {
    onClose();
    anchor?.focus();
  };

  const onKeyDown = (event: React.KeyboardEvent) => {
    const buttons = [...(ref.current?.querySelectorAll<HTMLElement>('[role="menuitem"]:not(:disabled)') ?? [])];
    const at = buttons.indexOf(document.activeElement as HTMLElement);
    const move = (i: number) => buttons[(i + buttons.length) % buttons.length]?.focus();
    if (event.key === 'ArrowDown') move(at + 1);
    else if (event.key === 'ArrowUp') move(at - 1);
    else if (event.key === 'Home') move(0);
    else if (event.key === 'End') move(buttons.length - 1);
    else if (event.key === 'Escape') closeAndReturn();
    else if (event.key === 'Tab') onClose();
    else return;
    event.preventDefault();
    event.stopPropagation();
  };

  return createPortal(
    <div
      ref={ref}
      role="menu"
      aria-label={label}
      onKeyDown={onKeyDown}
      style={{ minWidth, left: position?.left ?? -9999, top: position?.top ?? -9999 }}
      className="fixed z-50 rounded-2xl border border-line bg-sheet p-1 shadow-tablet"
    >
      {items.map((item, i) =>
        item.separator ? (
          <div key={i} role="separator" className="my-1 h-px bg-line" />
        ) : (
          <button
            key={i}
            type="button"
            role="menuitem"
            disabled={item.disabled}
            title={item.title}
            onClick={() => {
              onClose();
              item.onSelect?.();
            }}
            className={cn(
              'flex h-9 w-full items-center gap-2 rounded-xl px-3 text-left text-[13px] hover:bg-hover focus:bg-hover focus:outline-none',
              'disabled:opacity-40',
              item.danger && 'text-danger',
            )}
          >
            <span className="flex-1 truncate">{item.label}</span>
            {item.checked && <span aria-hidden>✓</span>}
          </button>
        ),
      )}
    </div>,
    document.body,
  );
}
