export { api, callCommand, sendCommand, UPDATES_OUTSIDE_SHELL, type Api } from './api';
export { invokeCommand, isInsideShell, type DialogFilter, type ShellBridge } from './bridge';
export { ApiError, errorRecord, errorText, toApiError, type ErrorCode, type ErrorRecord } from './errors';
export { FILE_BROWSER_OUTSIDE_SHELL, hasFileDialogs, pickPath, pickSavePath } from './pickers';
export type * from './generated/ipc';
