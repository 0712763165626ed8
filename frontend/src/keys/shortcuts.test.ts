import { describe, expect, it } from 'vitest';
import { routeMainKey, routeSecondKey, type KeyContext, type KeyEventLike } from './keyRouting';
import {
  connectionKeySpecs,
  connectionSwitcherHint,
  keyCaps,
  mainShortcuts,
  matchesConnectionKey,
  platformOf,
  shortcutLabel,
} from './shortcuts';

const key = (k: Partial<KeyEventLike> & { key: string }): KeyEventLike => ({
  code: '',
  metaKey: false,
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  defaultPrevented: false,
  ...k,
});

const ctx = (c: Partial<KeyContext> = {}): KeyContext => ({
  mac: false,
  dialogOpen: false,
  targetInDialog: false,
  targetInCodeEditor: false,
  targetIsTextEntry: false,
  quickOpenOpen: false,
  hasSelectedConnection: true,
  ...c,
});

describe('key naming', () => {
  it.each([
    ['mod K', true, '⌘ K'],
    ['mod K', false, 'Ctrl K'],
    ['mod ⇧ D', true, '⌘ ⇧ D'],
    ['mod alt →', true, '⌘ ⌥ →'],
    ['mod PageDown', false, 'Ctrl PageDown'],
    ['F5', false, 'F5'],
    ['⇧ click', false, '⇧ click'],
  ])('%s on mac=%s reads %s', (keys, mac, label) => {
    expect(shortcutLabel(keys, mac)).toBe(label);
  });

  it('gives one key cap per token', () => {
    expect(keyCaps('mod ⇧ ↵', false)).toEqual(['Ctrl', '⇧', '↵']);
  });

  it('draws both connection keys as one hint', () => {
    expect(connectionSwitcherHint(true)).toBe('⌘ ⌥ ←/→');
    expect(connectionSwitcherHint(false)).toBe('Ctrl PgUp/PgDn');
  });

  it('lists the main rows of the table, the copy keys built from their letter', () => {
    const rows = mainShortcuts(false).map((r) => [r.keys, r.label]);
    expect(rows).toEqual([
      ['mod PageDown', 'Next open connection'],
      ['mod PageUp', 'Previous open connection'],
      ['mod K', 'Quick open'],
      ['mod B', 'Hide or show the shelf'],
      ['mod F', 'Search rows'],
      ['mod N', 'New query'],
      ['mod ↵', 'Run statement or selection'],
      ['mod C', 'Copy selected rows or cell'],
      ['mod ⇧ C', 'Copy as…'],
    ]);
  });

  it.each([
    ['Mozilla/5.0 (X11; Linux x86_64) Chrome/120', 'linux'],
    ['Mozilla/5.0 (Linux; Android 14) Chrome/120', 'other'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', 'mac'],
    ['Mozilla/5.0 (iPad; CPU OS 17_0)', 'mac'],
    ['Mozilla/5.0 (Windows NT 10.0)', 'other'],
  ])('marks %s as %s', (agent, platform) => {
    expect(platformOf(agent)).toBe(platform);
  });
});

describe('connection keys', () => {
  const linux = connectionKeySpecs(false);
  const mac = connectionKeySpecs(true);
  it.each([
    ['Control PageDown', key({ key: 'PageDown', code: 'PageDown', ctrlKey: true }), linux.next, false, true],
    [
      'Control Command PageDown',
      key({ key: 'PageDown', code: 'PageDown', ctrlKey: true, metaKey: true }),
      linux.next,
      false,
      false,
    ],
    [
      'Command PageDown off the Mac',
      key({ key: 'PageDown', code: 'PageDown', metaKey: true }),
      linux.next,
      false,
      false,
    ],
    ['Shift held', key({ key: 'PageUp', code: 'PageUp', ctrlKey: true, shiftKey: true }), linux.previous, false, false],
    [
      'Alt held off the Mac',
      key({ key: 'PageUp', code: 'PageUp', ctrlKey: true, altKey: true }),
      linux.previous,
      false,
      false,
    ],
    [
      'composing',
      key({ key: 'PageUp', code: 'PageUp', ctrlKey: true, isComposing: true }),
      linux.previous,
      false,
      false,
    ],
    [
      'Command Alt ArrowRight',
      key({ key: 'ArrowRight', code: 'ArrowRight', metaKey: true, altKey: true }),
      mac.next,
      true,
      true,
    ],
    [
      'Command ArrowRight without Alt',
      key({ key: 'ArrowRight', code: 'ArrowRight', metaKey: true }),
      mac.next,
      true,
      false,
    ],
  ])('%s', (_name, event, spec, onMac, matches) => {
    expect(matchesConnectionKey(event, spec, onMac)).toBe(matches);
  });
});

describe('window-wide keys', () => {
  it.each([
    [
      'Control PageDown cycles forward',
      key({ key: 'PageDown', code: 'PageDown', ctrlKey: true }),
      ctx(),
      { kind: 'cycle', direction: 1 },
    ],
    [
      'cycling is off while a dialog is open',
      key({ key: 'PageDown', code: 'PageDown', ctrlKey: true }),
      ctx({ dialogOpen: true }),
      null,
    ],
    ['a key inside a dialog is the dialog’s', key({ key: 'k', ctrlKey: true }), ctx({ targetInDialog: true }), null],
    ['mod Enter runs the statement', key({ key: 'Enter', ctrlKey: true }), ctx(), { kind: 'runCurrent' }],
    ['mod Shift Enter runs all', key({ key: 'Enter', metaKey: true, shiftKey: true }), ctx(), { kind: 'runAll' }],
    [
      'mod Enter in the code editor is the editor’s',
      key({ key: 'Enter', ctrlKey: true }),
      ctx({ targetInCodeEditor: true }),
      null,
    ],
    ['Escape cancels the run', key({ key: 'Escape' }), ctx(), { kind: 'cancelRun' }],
    ['Escape in a text field cancels nothing', key({ key: 'Escape' }), ctx({ targetIsTextEntry: true }), null],
    [
      'mod . in a text field still cancels',
      key({ key: '.', ctrlKey: true }),
      ctx({ targetIsTextEntry: true }),
      { kind: 'cancelRun' },
    ],
    [
      'Escape closes quick open first',
      key({ key: 'Escape' }),
      ctx({ quickOpenOpen: true }),
      { kind: 'closeQuickOpen' },
    ],
    ['mod N opens a query tab', key({ key: 'n', ctrlKey: true }), ctx(), { kind: 'newQueryTab' }],
    ['mod T opens a query tab', key({ key: 'T', metaKey: true }), ctx(), { kind: 'newQueryTab' }],
    ['mod Shift N is not a query tab', key({ key: 'N', ctrlKey: true, shiftKey: true }), ctx(), null],
    ['mod 2 focuses the schema', key({ key: '2', ctrlKey: true }), ctx(), { kind: 'paneFocus', pane: 'schema' }],
    ['mod K opens quick open', key({ key: 'K', ctrlKey: true }), ctx(), { kind: 'quickOpen' }],
    ['mod B toggles the shelf', key({ key: 'b', ctrlKey: true }), ctx(), { kind: 'toggleShelf' }],
    ['a plain letter is nobody’s', key({ key: 'k' }), ctx(), null],
    ['a handled key is left alone', key({ key: 'k', ctrlKey: true, defaultPrevented: true }), ctx(), null],
  ])('%s', (_name, event, context, action) => {
    expect(routeMainKey(event, context)).toEqual(action);
  });

  it.each([
    [
      'mod Shift N opens the editor',
      key({ key: 'N', ctrlKey: true, shiftKey: true }),
      ctx(),
      { kind: 'newConnection' },
    ],
    ['not while a dialog is open', key({ key: 'N', ctrlKey: true, shiftKey: true }), ctx({ dialogOpen: true }), null],
    [
      'mod Shift D chooses a database',
      key({ key: 'D', metaKey: true, shiftKey: true }),
      ctx(),
      { kind: 'chooseDatabase' },
    ],
    [
      'mod Shift D needs a connection',
      key({ key: 'D', metaKey: true, shiftKey: true }),
      ctx({ hasSelectedConnection: false }),
      null,
    ],
    ['F5 refreshes the schema', key({ key: 'F5' }), ctx(), { kind: 'refreshSchema' }],
    [
      'F5 without a connection only stops the reload',
      key({ key: 'F5' }),
      ctx({ hasSelectedConnection: false }),
      { kind: 'suppressOnly' },
    ],
  ])('%s', (_name, event, context, action) => {
    expect(routeSecondKey(event, context)).toEqual(action);
  });
});
