// The shortcut table, the naming of keys wherever a shortcut is shown, and the platform tests that
// decide which modifier "mod" stands for.

export type Platform = 'mac' | 'linux' | 'other';

export function isMacAgent(userAgent: string): boolean {
  return /mac|iphone|ipad|ipod/i.test(userAgent);
}

export function platformOf(userAgent: string): Platform {
  if (userAgent.includes('Linux') && !userAgent.includes('Android')) return 'linux';
  if (isMacAgent(userAgent)) return 'mac';
  return 'other';
}

function currentAgent(): string {
  return typeof navigator === 'undefined' ? '' : navigator.userAgent;
}

export function onMac(): boolean {
  return isMacAgent(currentAgent());
}

/** Sets the document root's `platform` data attribute; done once, at first render. */
export function markPlatform(root: HTMLElement = document.documentElement): void {
  root.dataset.platform = platformOf(currentAgent());
}

// The keys that cycle the open connections. A spec without a letter compares the physical key code.
export interface ConnectionKeySpec {
  code: string;
  letter?: string;
  alt: boolean;
  keys: string;
}

export function connectionKeySpecs(mac: boolean): { next: ConnectionKeySpec; previous: ConnectionKeySpec } {
  return mac
    ? {
        next: { code: 'ArrowRight', alt: true, keys: 'mod alt →' },
        previous: { code: 'ArrowLeft', alt: true, keys: 'mod alt ←' },
      }
    : {
        next: { code: 'PageDown', alt: false, keys: 'mod PageDown' },
        previous: { code: 'PageUp', alt: false, keys: 'mod PageUp' },
      };
}

export interface KeyLike {
  key: string;
  code: string;
  metaKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  isComposing?: boolean;
}

/** Exactly the platform key: Command without Control on a Mac, Control without Command elsewhere. */
export function matchesConnectionKey(event: KeyLike, spec: ConnectionKeySpec, mac: boolean): boolean {
  if (event.isComposing) return false;
  const platformKey = mac ? event.metaKey && !event.ctrlKey : event.ctrlKey && !event.metaKey;
  if (!platformKey || event.altKey !== spec.alt || event.shiftKey) return false;
  if (spec.letter !== undefined) {
    const typed = /^[a-z]$/i.test(event.key) ? event.key.toLowerCase() : event.code;
    return typed === spec.letter;
  }
  return event.code === spec.code;
}

/** The tokens of a shortcut as key caps: a leading "mod" and, in the connection keys, "alt" by platform. */
export function keyCaps(keys: string, mac: boolean = onMac()): string[] {
  return keys
    .split(/\s+/)
    .filter(Boolean)
    .map((token, index) => {
      if (index === 0 && token === 'mod') return mac ? '⌘' : 'Ctrl';
      if (token === 'alt') return mac ? '⌥' : 'Alt';
      return token;
    });
}

export function shortcutLabel(keys: string, mac: boolean = onMac()): string {
  return keyCaps(keys, mac).join(' ');
}

/** The copy shortcuts of the grid are built from their letter. */
export function copyShortcutKeys(letter: string, copyAs: boolean): string {
  return ['mod', ...(copyAs ? ['⇧'] : []), letter.toUpperCase()].join(' ');
}

/** Both connection keys as one hint: the shared tokens once, then previous/next. */
export function connectionSwitcherHint(mac: boolean = onMac()): string {
  const { next, previous } = connectionKeySpecs(mac);
  const prev = keyCaps(previous.keys, mac);
  const nxt = keyCaps(next.keys, mac);
  const short = (t: string) => (t === 'PageUp' ? 'PgUp' : t === 'PageDown' ? 'PgDn' : t);
  const common = prev.slice(0, -1);
  return [...common, `${short(prev[prev.length - 1])}/${short(nxt[nxt.length - 1])}`].join(' ');
}

export interface ShortcutRow {
  keys: string;
  label: string;
  main: boolean;
}

export interface ShortcutGroup {
  group: string;
  rows: ShortcutRow[];
}

export function shortcutGroups(mac: boolean = onMac()): ShortcutGroup[] {
  const { next, previous } = connectionKeySpecs(mac);
  return [
    {
      group: 'Move around',
      rows: [
        { keys: next.keys, label: 'Next open connection', main: true },
        { keys: previous.keys, label: 'Previous open connection', main: true },
        { keys: 'mod K', label: 'Quick open', main: true },
        { keys: 'mod B', label: 'Hide or show the shelf', main: true },
        { keys: 'mod ⇧ D', label: 'Choose a database', main: false },
        { keys: 'mod 1/2/3', label: 'Focus shelf, table, query', main: false },
        { keys: 'mod F', label: 'Search rows', main: true },
        { keys: 'F5', label: 'Refresh schema', main: false },
      ],
    },
    {
      group: 'Queries',
      rows: [
        { keys: 'mod N', label: 'New query', main: true },
        { keys: 'mod ↵', label: 'Run statement or selection', main: true },
        { keys: 'mod ⇧ ↵', label: 'Run all', main: false },
        { keys: 'mod .', label: 'Cancel', main: false },
        { keys: 'mod L', label: 'Focus the editor', main: false },
        { keys: 'mod R', label: 'Run again', main: false },
      ],
    },
    {
      group: 'Rows',
      rows: [
        { keys: 'click', label: 'Select', main: false },
        { keys: '⇧ click', label: 'Select a range', main: false },
        { keys: copyShortcutKeys('c', false), label: 'Copy selected rows or cell', main: true },
        { keys: copyShortcutKeys('c', true), label: 'Copy as…', main: true },
        { keys: 'Space', label: 'Look at row as JSON', main: false },
        { keys: 'esc', label: 'Close what is open', main: false },
      ],
    },
  ];
}

export function mainShortcuts(mac: boolean = onMac()): ShortcutRow[] {
  return shortcutGroups(mac).flatMap((g) => g.rows.filter((r) => r.main));
}
