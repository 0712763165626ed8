// Every user setting, read once from local storage when the script is first evaluated and written through
// at once by each setter, plus the flags of the few global dialogs.

import { create } from 'zustand';
import { clampPageSize, normaliseClipboardClearSecs, readFlag, readStored, writeFlag, writeStored } from './storage';
import { isHistoryRemembered, isPersistenceEnabled, setHistoryRemembered, setPersistenceEnabled } from './switches';

export type Theme = 'light' | 'dark';
export type Density = 'cozy' | 'compact';
export type DateFormat = 'iso' | 'long';
export const COPY_FORMATS = ['TSV', 'CSV', 'JSON', 'Markdown', 'SQL'] as const;
export type CopyFormat = (typeof COPY_FORMATS)[number];

export const SETTING_KEYS = {
  theme: 'vennart.brand1.theme',
  restoreWorkspace: 'vennart.settings.restoreWorkspace',
  rememberShelf: 'vennart.brand1.settings.rememberShelf',
  shelfCollapsed: 'vennart.brand1.shelfCollapsed',
  showEpochHints: 'vennart.brand1.settings.showEpochHints',
  showNullMarkers: 'vennart.brand1.settings.showNullMarkers',
  density: 'vennart.brand1.settings.density',
  dateFormat: 'vennart.brand1.settings.dateFormat',
  editorFontSize: 'vennart.brand1.settings.editorFontSize',
  editorWordWrap: 'vennart.brand1.settings.editorWordWrap',
  editorAutocomplete: 'vennart.brand1.settings.editorAutocomplete',
  streamResults: 'vennart.settings.streamResults',
  copyFormat: 'vennart.brand1.settings.copyFormat',
  readOnlyWarn: 'vennart.settings.readOnlyWarn',
  pageSize: 'vennart.brand1.settings.pageSize',
  autoUpdateCheck: 'vennart.brand1.settings.autoUpdateCheck',
  showWelcome: 'vennart.brand1.settings.showWelcome',
  clipboardClearSecs: 'vennart.settings.clipboardClearSecs',
} as const;

export function readTheme(text: string | null): Theme {
  return text === 'dark' || text === 'light' ? text : 'light';
}

export function readEditorFontSize(text: string | null): number {
  const n = text === null || text.trim() === '' ? Number.NaN : Number(text);
  if (!Number.isFinite(n) || n <= 0) return 14;
  return Math.min(16, Math.max(12, n));
}

export function readPageSize(text: string | null): number {
  const n = text === null || text.trim() === '' ? Number.NaN : Number(text);
  if (!Number.isFinite(n)) return 25;
  const rounded = Math.round(n);
  return rounded < 10 || rounded > 5000 ? 25 : rounded;
}

export function readCopyFormat(text: string | null): CopyFormat {
  return (COPY_FORMATS as readonly string[]).includes(text ?? '') ? (text as CopyFormat) : 'TSV';
}

export function readClipboardClearSecs(text: string | null): number {
  return text === null ? 30 : normaliseClipboardClearSecs(text, 30);
}

function readConnectionsCollapsed(): boolean {
  return readFlag(SETTING_KEYS.rememberShelf, true) ? readFlag(SETTING_KEYS.shelfCollapsed, false) : false;
}

export interface SettingsState {
  theme: Theme;
  status: string;
  restoreWorkspace: boolean;
  rememberShelf: boolean;
  showEpochHints: boolean;
  showNullMarkers: boolean;
  density: Density;
  dateFormat: DateFormat;
  editorFontSize: number;
  editorWordWrap: boolean;
  editorAutocomplete: boolean;
  streamResults: boolean;
  copyFormat: CopyFormat;
  readOnlyWarn: boolean;
  pageSize: number;
  rememberQueryHistory: boolean;
  autoUpdateCheck: boolean;
  showWelcome: boolean;
  welcomeOpen: boolean;
  clipboardClearSecs: number;
  queryPersistenceEnabled: boolean;
  connectionDialogOpen: boolean;
  connectionPickerOpen: boolean;
  createTableOpen: boolean;
  settingsDialogOpen: boolean;
  connectionsCollapsed: boolean;
}

export interface SettingsActions {
  setTheme(theme: string): void;
  toggleTheme(): void;
  setStatus(text: string): void;
  setRestoreWorkspace(value: boolean): void;
  setRememberShelf(value: boolean): void;
  setShowEpochHints(value: boolean): void;
  setShowNullMarkers(value: boolean): void;
  setEditorWordWrap(value: boolean): void;
  setEditorAutocomplete(value: boolean): void;
  setStreamResults(value: boolean): void;
  setReadOnlyWarn(value: boolean): void;
  setAutoUpdateCheck(value: boolean): void;
  setShowWelcome(value: boolean): void;
  setDensity(value: Density): void;
  setDateFormat(value: DateFormat): void;
  setEditorFontSize(value: number): void;
  setCopyFormat(value: string): void;
  setPageSize(value: number): void;
  setClipboardClearSecs(value: number): void;
  setRememberQueryHistory(value: boolean): void;
  setQueryPersistenceEnabled(value: boolean): void;
  setWelcomeOpen(value: boolean): void;
  setConnectionDialogOpen(value: boolean): void;
  setCreateTableOpen(value: boolean): void;
  setSettingsDialogOpen(value: boolean): void;
  setConnectionsCollapsed(value: boolean): void;
  toggleConnectionsCollapsed(): void;
}

export function readSettings(): SettingsState {
  const showWelcome = readFlag(SETTING_KEYS.showWelcome, true);
  return {
    theme: readTheme(readStored(SETTING_KEYS.theme)),
    status: 'Ready',
    restoreWorkspace: readFlag(SETTING_KEYS.restoreWorkspace, true),
    rememberShelf: readFlag(SETTING_KEYS.rememberShelf, true),
    showEpochHints: readFlag(SETTING_KEYS.showEpochHints, true),
    showNullMarkers: readFlag(SETTING_KEYS.showNullMarkers, true),
    density: readStored(SETTING_KEYS.density) === 'compact' ? 'compact' : 'cozy',
    dateFormat: readStored(SETTING_KEYS.dateFormat) === 'long' ? 'long' : 'iso',
    editorFontSize: readEditorFontSize(readStored(SETTING_KEYS.editorFontSize)),
    editorWordWrap: readFlag(SETTING_KEYS.editorWordWrap, false),
    editorAutocomplete: readFlag(SETTING_KEYS.editorAutocomplete, true),
    streamResults: readFlag(SETTING_KEYS.streamResults, false),
    copyFormat: readCopyFormat(readStored(SETTING_KEYS.copyFormat)),
    readOnlyWarn: readFlag(SETTING_KEYS.readOnlyWarn, true),
    pageSize: readPageSize(readStored(SETTING_KEYS.pageSize)),
    rememberQueryHistory: isHistoryRemembered(),
    autoUpdateCheck: readFlag(SETTING_KEYS.autoUpdateCheck, false),
    showWelcome,
    welcomeOpen: showWelcome,
    clipboardClearSecs: readClipboardClearSecs(readStored(SETTING_KEYS.clipboardClearSecs)),
    queryPersistenceEnabled: isPersistenceEnabled(),
    connectionDialogOpen: false,
    connectionPickerOpen: false,
    createTableOpen: false,
    settingsDialogOpen: false,
    connectionsCollapsed: readConnectionsCollapsed(),
  };
}

function applyThemeToDocument(theme: Theme): void {
  if (typeof document !== 'undefined') document.documentElement.dataset.theme = theme;
}

export const settingsStore = create<SettingsState & SettingsActions>()((set, get) => {
  const flag =
    <K extends keyof SettingsState & keyof typeof SETTING_KEYS>(field: K) =>
    (value: boolean): void => {
      writeFlag(SETTING_KEYS[field], value);
      set({ [field]: value } as Partial<SettingsState>);
    };
  return {
    ...readSettings(),
    setTheme(theme) {
      if (theme !== 'dark' && theme !== 'light') return;
      writeStored(SETTING_KEYS.theme, theme);
      applyThemeToDocument(theme);
      set({ theme });
    },
    toggleTheme() {
      get().setTheme(get().theme === 'dark' ? 'light' : 'dark');
    },
    setStatus: (status) => set({ status }),
    setRestoreWorkspace: flag('restoreWorkspace'),
    setRememberShelf: flag('rememberShelf'),
    setShowEpochHints: flag('showEpochHints'),
    setShowNullMarkers: flag('showNullMarkers'),
    setEditorWordWrap: flag('editorWordWrap'),
    setEditorAutocomplete: flag('editorAutocomplete'),
    setStreamResults: flag('streamResults'),
    setReadOnlyWarn: flag('readOnlyWarn'),
    setAutoUpdateCheck: flag('autoUpdateCheck'),
    setShowWelcome: flag('showWelcome'),
    setDensity(density) {
      writeStored(SETTING_KEYS.density, density);
      set({ density });
    },
    setDateFormat(dateFormat) {
      writeStored(SETTING_KEYS.dateFormat, dateFormat);
      set({ dateFormat });
    },
    setEditorFontSize(value) {
      if (!Number.isFinite(value)) return;
      const editorFontSize = Math.min(16, Math.max(12, Math.round(value)));
      writeStored(SETTING_KEYS.editorFontSize, String(editorFontSize));
      set({ editorFontSize });
    },
    setCopyFormat(value) {
      if (!(COPY_FORMATS as readonly string[]).includes(value)) return;
      writeStored(SETTING_KEYS.copyFormat, value);
      set({ copyFormat: value as CopyFormat });
    },
    setPageSize(value) {
      if (!Number.isFinite(value)) return;
      const pageSize = clampPageSize(value);
      writeStored(SETTING_KEYS.pageSize, String(pageSize));
      set({ pageSize });
    },
    setClipboardClearSecs(value) {
      const clipboardClearSecs = normaliseClipboardClearSecs(value, value === 0 ? 0 : 30);
      writeStored(SETTING_KEYS.clipboardClearSecs, String(clipboardClearSecs));
      set({ clipboardClearSecs });
    },
    setRememberQueryHistory(value) {
      void setHistoryRemembered(value);
      set({ rememberQueryHistory: value });
    },
    setQueryPersistenceEnabled(value) {
      void setPersistenceEnabled(value);
      set({ queryPersistenceEnabled: value });
    },
    setWelcomeOpen: (welcomeOpen) => set({ welcomeOpen }),
    setConnectionDialogOpen: (connectionDialogOpen) => set({ connectionDialogOpen }),
    setCreateTableOpen: (createTableOpen) => set({ createTableOpen }),
    setSettingsDialogOpen: (settingsDialogOpen) => set({ settingsDialogOpen }),
    setConnectionsCollapsed(value) {
      if (get().rememberShelf) writeStored(SETTING_KEYS.shelfCollapsed, value ? '1' : '0');
      set({ connectionsCollapsed: value });
    },
    toggleConnectionsCollapsed() {
      get().setConnectionsCollapsed(!get().connectionsCollapsed);
    },
  };
});

/** Hook form for screens: `useSettingsStore((s) => s.theme)`. */
export const useSettingsStore = settingsStore;
