import { twMerge } from 'tailwind-merge';

/** Joins class lists; a later class overrides a conflicting earlier one. */
export function cn(...classes: (string | false | null | undefined)[]): string {
  return twMerge(classes.filter(Boolean).join(' '));
}
