import { beforeEach, describe, expect, it, vi } from 'vitest';
import {
  clampPageSize,
  normaliseClipboardClearSecs,
  parseClipboardClearSecs,
  readFlag,
  readStored,
  writeStored,
} from './storage';
import {
  SETTING_KEYS,
  readClipboardClearSecs,
  readCopyFormat,
  readEditorFontSize,
  readPageSize,
  readSettings,
  readTheme,
  settingsStore,
} from './settings';

describe('stored readers', () => {
  it.each([
    ['7', 25],
    ['9000', 25],
    ['250.4', 250],
    ['10', 10],
    ['abc', 25],
    [null, 25],
  ] as const)('page size %s reads as %s', (text, expected) => {
    expect(readPageSize(text)).toBe(expected);
  });

  it.each([
    ['20', 16],
    ['0', 14],
    ['-2', 14],
    ['big', 14],
    ['13.5', 13.5],
    ['11', 12],
    [null, 14],
  ] as const)('editor font size %s reads as %s', (text, expected) => {
    expect(readEditorFontSize(text)).toBe(expected);
  });

  it.each([
    [null, 30],
    ['0', 0],
    ['-3', 30],
    ['2', 5],
    ['1000', 600],
    ['45.6', 46],
    ['soon', 30],
  ] as const)('clipboard clear seconds %s reads as %s', (text, expected) => {
    expect(readClipboardClearSecs(text)).toBe(expected);
  });

  it('theme and copy format accept only their values', () => {
    expect([readTheme('dark'), readTheme('Dark'), readTheme(null)]).toEqual(['dark', 'light', 'light']);
    expect([readCopyFormat('Markdown'), readCopyFormat('markdown'), readCopyFormat(null)]).toEqual([
      'Markdown',
      'TSV',
      'TSV',
    ]);
  });
});

describe('clampers', () => {
  it.each([
    [7, 10],
    [9000, 5000],
    ['250.4', 250],
    ['', 25],
    [Number.NaN, 25],
    [Infinity, 25],
  ] as const)('clampPageSize(%s) = %s', (value, expected) => {
    expect(clampPageSize(value)).toBe(expected);
  });

  it.each([
    [0, 0],
    [-1, 30],
    [2, 5],
    [1000, 600],
    ['x', 30],
  ] as const)('normaliseClipboardClearSecs(%s) = %s', (value, expected) => {
    expect(normaliseClipboardClearSecs(value)).toBe(expected);
  });

  it.each([
    ['0', 5],
    ['  ', 30],
    ['abc', 30],
    ['700', 600],
    ['12.4', 12],
  ] as const)('parseClipboardClearSecs(%j) = %s', (text, expected) => {
    expect(parseClipboardClearSecs(text, 30)).toBe(expected);
  });
});

describe('flags', () => {
  it.each([
    ['1', true],
    ['true', true],
    ['0', false],
    ['false', false],
    ['yes', true],
  ] as const)('stored %s reads as %s with default true', (text, expected) => {
    window.localStorage.setItem('k', text);
    expect(readFlag('k', true)).toBe(expected);
  });

  it('falls back to session storage only when local storage lacks the key', () => {
    window.sessionStorage.setItem('k', '0');
    expect(readFlag('k', true)).toBe(false);
    window.localStorage.setItem('k', '1');
    expect(readFlag('k', true)).toBe(true);
  });

  it('a throwing storage reads as defaults and ignores writes', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('full');
    });
    expect(readFlag('k', true)).toBe(true);
    expect(readStored('k')).toBeNull();
    expect(() => writeStored('k', 'v')).not.toThrow();
    expect(readSettings().pageSize).toBe(25);
  });
});

describe('settingsStore', () => {
  beforeEach(() => {
    settingsStore.setState(readSettings());
  });

  it('setters clamp, store and update in one step', () => {
    const s = settingsStore.getState();
    s.setPageSize(7);
    expect(readStored(SETTING_KEYS.pageSize)).toBe('10');
    s.setPageSize(9000);
    expect(settingsStore.getState().pageSize).toBe(5000);
    s.setEditorFontSize(13.5);
    expect(readStored(SETTING_KEYS.editorFontSize)).toBe('14');
    s.setEditorFontSize(Number.NaN);
    expect(settingsStore.getState().editorFontSize).toBe(14);
    s.setCopyFormat('XML');
    expect(settingsStore.getState().copyFormat).toBe('TSV');
    s.setClipboardClearSecs(0);
    expect(readStored(SETTING_KEYS.clipboardClearSecs)).toBe('0');
    s.setClipboardClearSecs(-4);
    expect(settingsStore.getState().clipboardClearSecs).toBe(30);
    s.setShowWelcome(false);
    expect(readStored(SETTING_KEYS.showWelcome)).toBe('false');
  });

  it('theme is stored, marked on the document and reread', () => {
    settingsStore.getState().setTheme('sepia');
    expect(settingsStore.getState().theme).toBe('light');
    settingsStore.getState().toggleTheme();
    expect(document.documentElement.dataset.theme).toBe('dark');
    expect(readSettings().theme).toBe('dark');
  });

  it("the shelf's state is remembered only while rememberShelf is on", () => {
    const s = settingsStore.getState();
    s.setConnectionsCollapsed(true);
    expect(readSettings().connectionsCollapsed).toBe(true);
    s.setRememberShelf(false);
    s.setConnectionsCollapsed(false);
    s.toggleConnectionsCollapsed();
    expect(settingsStore.getState().connectionsCollapsed).toBe(true);
    // Left as stored before rememberShelf was turned off; a start with it off opens the shelf.
    expect(readStored(SETTING_KEYS.shelfCollapsed)).toBe('1');
    expect(readSettings().connectionsCollapsed).toBe(false);
  });

  it('the query-persistence switches are kept as 1 or 0 and passed to the back end', async () => {
    const invoke = vi.fn().mockResolvedValue(null);
    window.__VENNART__ = { invoke };
    settingsStore.getState().setRememberQueryHistory(false);
    expect(readStored('vennart.settings.rememberQueryHistory')).toBe('0');
    expect(settingsStore.getState().rememberQueryHistory).toBe(false);
    await vi.waitFor(() =>
      expect(invoke).toHaveBeenCalledWith(
        'query_persist_set_settings',
        { settings: { remember_history: false, persistence_enabled: true } },
        undefined,
      ),
    );
  });
});
