import { useLayoutEffect, useState, type ReactNode } from 'react';
import { markPlatform } from '../keys/shortcuts';
import { settingsStore } from '../stores/settings';

/** Applies the theme to the document root whenever it changes, and marks the platform once. */
export function applyTheme(theme: string, root: HTMLElement = document.documentElement): void {
  root.dataset.theme = theme;
  root.classList.toggle('dark', theme === 'dark');
}

export function ThemeRoot({ children }: { children: ReactNode }) {
  const theme = settingsStore((s) => s.theme);
  useState(() => {
    markPlatform();
    applyTheme(theme);
    return null;
  });
  useLayoutEffect(() => applyTheme(theme), [theme]);
  return <>{children}</>;
}
