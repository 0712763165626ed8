// What the application root keeps besides the connections: pane focus, the hosted dialogs, the
// reconnect state and each open connection's schema. Nothing of it is persisted.
import type { ReactNode } from 'react';
import { create } from 'zustand';
import type { ConnectionSummary, ErrorRecord } from '../transport';
import type { Pane } from '../keys/keyRouting';

export interface ChangeLine {
  kind: 'del' | 'new' | 'edit';
  text: string;
}

export interface ConfirmOptions {
  title: ReactNode;
  subtitle?: ReactNode;
  message?: ReactNode;
  confirmLabel?: string;
  cancelLabel?: string;
  confirmIcon?: string;
  danger?: boolean;
  tone?: 'danger';
  icon?: string;
  noteTone?: 'danger' | 'info' | 'warn' | 'ok';
  noteIcon?: string;
  requireText?: string;
  acknowledgement?: string;
  sql?: string;
  changes?: ChangeLine[];
  changeCount?: number;
  secondary?: { label: string; action: () => void | Promise<void> };
  width?: number | string;
  action?: () => void | Promise<void>;
  onCancel?: () => void;
}

export interface PromptOptions {
  title: ReactNode;
  label?: string;
  initialValue?: string;
  confirmLabel?: string;
  placeholder?: string;
  description?: ReactNode;
  disableUnchanged?: boolean;
  action: (text: string) => void | Promise<void>;
}

export interface SchemaEntry {
  snapshot: unknown | null;
  error: ErrorRecord | null;
  loading: boolean;
}

export interface RootState {
  paneFocus: Pane;
  editorTarget: ConnectionSummary | null;
  confirmRequest: ConfirmOptions | null;
  promptRequest: PromptOptions | null;
  reconnectTarget: string | null;
  reconnectDialogShown: boolean;
  reconnecting: boolean;
  /** The reconnect dialog turns to its "Back online" state after a reconnect that worked. */
  reconnectSucceeded: boolean;
  schema: Map<string, SchemaEntry>;
  /** Quick open is showing. */
  quickOpenOpen: boolean;
  /** The section the settings dialog opens on, when one was asked for. */
  settingsSection: string | null;
  /** The files dialog (import, export and backup) of the selected connection. */
  filesDialogOpen: boolean;
  set: (patch: Partial<Omit<RootState, 'set' | 'patchSchema' | 'dropSchema'>>) => void;
  patchSchema: (connectionId: string, patch: Partial<SchemaEntry>) => void;
  dropSchema: (connectionId: string) => void;
}

export const useRootStore = create<RootState>()((set, get) => ({
  paneFocus: 'connections',
  editorTarget: null,
  confirmRequest: null,
  promptRequest: null,
  reconnectTarget: null,
  reconnectDialogShown: false,
  reconnecting: false,
  reconnectSucceeded: false,
  schema: new Map(),
  quickOpenOpen: false,
  settingsSection: null,
  filesDialogOpen: false,
  set: (patch) => set(patch),
  patchSchema: (connectionId, patch) => {
    const schema = new Map(get().schema);
    const current = schema.get(connectionId) ?? { snapshot: null, error: null, loading: false };
    schema.set(connectionId, { ...current, ...patch });
    set({ schema });
  },
  dropSchema: (connectionId) => {
    const schema = new Map(get().schema);
    schema.delete(connectionId);
    set({ schema });
  },
}));

// Bookkeeping that no screen draws: plain sets, never rendered.
export const recoveryAttempted = new Set<string>();
export const inFlightConnects = new Map<string, Promise<void>>();
export const deletingProfiles = new Set<string>();
/** Connection ids whose close procedure is running; shared by the whole front end. */
export const closingConnections = new Set<string>();
