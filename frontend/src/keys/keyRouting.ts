// Which operation a window-wide key press stands for. The two listeners of the application root ask
// these functions and run the answer; keeping the decision pure keeps it testable without a page.
import { connectionKeySpecs, matchesConnectionKey, type KeyLike } from './shortcuts';

export type Pane = 'connections' | 'schema' | 'workspace';

export type MainKeyAction =
  | { kind: 'cycle'; direction: 1 | -1 }
  | { kind: 'runCurrent' }
  | { kind: 'runAll' }
  | { kind: 'closeQuickOpen' }
  | { kind: 'cancelRun' }
  | { kind: 'openSettings' }
  | { kind: 'paneFocus'; pane: Pane }
  | { kind: 'newQueryTab' }
  | { kind: 'closeTab' }
  | { kind: 'focusEditor' }
  | { kind: 'toggleShelf' }
  | { kind: 'quickOpen' }
  | { kind: 'runAgain' };

export type SecondKeyAction =
  { kind: 'newConnection' } | { kind: 'chooseDatabase' } | { kind: 'refreshSchema' } | { kind: 'suppressOnly' };

export interface KeyEventLike extends KeyLike {
  defaultPrevented: boolean;
}

export interface KeyContext {
  mac: boolean;
  /** Any dialog is open anywhere on the page. */
  dialogOpen: boolean;
  /** The event's target lies inside a dialog. */
  targetInDialog: boolean;
  /** The event's target lies inside the SQL code editor. */
  targetInCodeEditor: boolean;
  /** The focus is in a text input, a text area or editable text. */
  targetIsTextEntry: boolean;
  quickOpenOpen: boolean;
  hasSelectedConnection: boolean;
}

const modHeld = (e: KeyLike) => e.metaKey || e.ctrlKey;

export function routeMainKey(e: KeyEventLike, ctx: KeyContext): MainKeyAction | null {
  if (e.defaultPrevented || ctx.targetInDialog) return null;

  const specs = connectionKeySpecs(ctx.mac);
  if (matchesConnectionKey(e, specs.next, ctx.mac)) return ctx.dialogOpen ? null : { kind: 'cycle', direction: 1 };
  if (matchesConnectionKey(e, specs.previous, ctx.mac)) {
    return ctx.dialogOpen ? null : { kind: 'cycle', direction: -1 };
  }

  if (modHeld(e) && e.key === 'Enter') {
    if (ctx.targetInCodeEditor) return null;
    return e.shiftKey ? { kind: 'runAll' } : { kind: 'runCurrent' };
  }

  if ((modHeld(e) && e.key === '.') || e.key === 'Escape') {
    if (e.key === 'Escape' && ctx.targetIsTextEntry) return null;
    return ctx.quickOpenOpen ? { kind: 'closeQuickOpen' } : { kind: 'cancelRun' };
  }

  if (!modHeld(e)) return null;
  const key = e.key.toLowerCase();
  switch (key) {
    case ',':
      return { kind: 'openSettings' };
    case '1':
      return { kind: 'paneFocus', pane: 'connections' };
    case '2':
      return { kind: 'paneFocus', pane: 'schema' };
    case '3':
      return { kind: 'paneFocus', pane: 'workspace' };
    case 't':
      return { kind: 'newQueryTab' };
    case 'n':
      return e.shiftKey ? null : { kind: 'newQueryTab' };
    case 'w':
      return { kind: 'closeTab' };
    case 'l':
      return { kind: 'focusEditor' };
    case 'b':
      return { kind: 'toggleShelf' };
    case 'k':
    case 'p':
      return { kind: 'quickOpen' };
    case 'r':
      return { kind: 'runAgain' };
    default:
      return null;
  }
}

export function routeSecondKey(e: KeyEventLike, ctx: KeyContext): SecondKeyAction | null {
  if (e.defaultPrevented || ctx.dialogOpen) return null;
  const key = e.key.toLowerCase();
  if (modHeld(e) && e.shiftKey && key === 'n') return { kind: 'newConnection' };
  if (modHeld(e) && e.shiftKey && key === 'd') return ctx.hasSelectedConnection ? { kind: 'chooseDatabase' } : null;
  if (e.key === 'F5') return ctx.hasSelectedConnection ? { kind: 'refreshSchema' } : { kind: 'suppressOnly' };
  return null;
}
