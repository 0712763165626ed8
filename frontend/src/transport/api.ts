// The command table: one method per IPC command, the contract between the screens and the back end.
// Argument keys are exact; a record argument travels under `request` with snake_case fields. Every
// method rejects only with an `ApiError`.

import { invokeCommand, isInsideShell } from "./bridge";
import { toApiError } from "./errors";
import type {
  BuildInfo,
  ColumnMeta,
  ConnectionInfo,
  ConnectionPrefsRequest,
  ConnectionSummary,
  ConnectionTestResult,
  ConnectionUpsertRequest,
  JobFinished,
  JobProgress,
  JobStarted,
  QueryEditability,
  RequestRecord,
  ResultPage,
  RevealedSecrets,
  SchemaSnapshot,
  SshTestRequest,
  SshTestResult,
  SshTrustHostKeyRequest,
  UpdateCheckResult,
  CellValue,
} from "./records";

export const UPDATES_OUTSIDE_SHELL = "Updates are available in the desktop app.";

export async function callCommand<T>(command: string, args?: Record<string, unknown>): Promise<T> {
  try {
    return (await invokeCommand(command, args)) as T;
  } catch (error) {
    throw toApiError(error);
  }
}

/** Left out of the argument object when the caller gives no value. */
function optional(key: string, value: unknown): Record<string, unknown> {
  return value === undefined ? {} : { [key]: value };
}

/** Sent as null when the caller gives no value. */
function orNull<T>(value: T | undefined): T | null {
  return value === undefined ? null : value;
}

function requireShellForUpdates(): void {
  if (!isInsideShell()) throw new Error(UPDATES_OUTSIDE_SHELL);
}

type R = RequestRecord;

export const api = {
  async appUpdateCheck(): Promise<UpdateCheckResult> {
    requireShellForUpdates();
    return callCommand("app_update_check");
  },
  async appUpdateInstall(): Promise<null> {
    requireShellForUpdates();
    return callCommand("app_update_install");
  },
  async appRestart(): Promise<void> {
    requireShellForUpdates();
    return callCommand("app_restart");
  },
  appOpenChangelog: (): Promise<null> => callCommand("app_open_changelog"),
  async appBuildInfo(): Promise<BuildInfo> {
    if (!isInsideShell()) return { version: "dev", git_commit: "dev", build_date: "dev" };
    return callCommand("app_build_info");
  },

  connectionList: (): Promise<ConnectionSummary[]> => callCommand("connection_list"),
  connectionUpsert: (request: ConnectionUpsertRequest): Promise<ConnectionSummary> =>
    callCommand("connection_upsert", { request }),
  connectionDelete: (id: string): Promise<null> => callCommand("connection_delete", { id }),
  connectionRename: (id: string, name: string): Promise<ConnectionSummary> =>
    callCommand("connection_rename", { id, name }),
  connectionDuplicate: (id: string): Promise<ConnectionSummary> => callCommand("connection_duplicate", { id }),
  connectionRevealSecrets: (id: string): Promise<RevealedSecrets> =>
    callCommand("connection_reveal_secrets", { id }),
  connectionSetPrefs: (request: ConnectionPrefsRequest): Promise<ConnectionSummary> =>
    callCommand("connection_set_prefs", { request }),
  connectionTest: (id: string, password?: string): Promise<ConnectionTestResult> =>
    callCommand("connection_test", { id, ...optional("password", password) }),
  connectionOpen: (id: string, password?: string): Promise<ConnectionInfo> =>
    callCommand("connection_open", { id, ...optional("password", password) }),
  connectionClose: (id: string): Promise<null> => callCommand("connection_close", { id }),
  connectionReconnect: (id: string): Promise<ConnectionInfo> => callCommand("connection_reconnect", { id }),
  connectionTxBegin: (connectionId: string): Promise<ConnectionInfo> =>
    callCommand("connection_tx_begin", { connectionId }),
  connectionTxCommit: (connectionId: string): Promise<ConnectionInfo> =>
    callCommand("connection_tx_commit", { connectionId }),
  connectionTxRollback: (connectionId: string): Promise<ConnectionInfo> =>
    callCommand("connection_tx_rollback", { connectionId }),

  schemaGet: (connectionId: string): Promise<SchemaSnapshot> => callCommand("schema_get", { connectionId }),
  schemaRefresh: (connectionId: string): Promise<SchemaSnapshot> =>
    callCommand("schema_refresh", { connectionId }),
  schemaLoadDatabase: (connectionId: string, database: string): Promise<SchemaSnapshot> =>
    callCommand("schema_load_database", { connectionId, database }),
  tableDetails: (connectionId: string, schema: string, table: string, database?: string | null): Promise<R> =>
    callCommand("get_table_details", { connectionId, schema, table, database: orNull(database) }),
  listForeignKeys: (connectionId: string, database?: string | null, schema?: string | null): Promise<R[]> =>
    callCommand("list_foreign_keys", { connectionId, database: orNull(database), schema: orNull(schema) }),

  queryExecute: (request: R, queryId?: string | null): Promise<R> =>
    callCommand("query_execute", { request, queryId: orNull(queryId) }),
  queryFetchPage: (queryId: string): Promise<ResultPage> => callCommand("query_fetch_page", { queryId }),
  queryCancel: (queryId: string): Promise<null> => callCommand("query_cancel", { queryId }),
  queryDispose: (queryId: string): Promise<null> => callCommand("query_dispose", { queryId }),
  previewUpdate: (request: R): Promise<{ sql: string; preview_rows_affected_hint: number | null }> =>
    callCommand("preview_update", { request }),
  applyUpdate: (request: R): Promise<{ rows_affected: number }> => callCommand("apply_update", { request }),
  queryGetEditability: (queryId: string): Promise<QueryEditability | null> =>
    callCommand("query_get_editability", { queryId }),

  sshTest: (request: SshTestRequest): Promise<SshTestResult> => callCommand("ssh_test", { request }),
  sshTrustHostKey: (request: SshTrustHostKeyRequest): Promise<null> =>
    callCommand("ssh_trust_host_key", { request }),

  tableDdl: (connectionId: string, schema: string, table: string, database?: string | null): Promise<{ ddl: string }> =>
    callCommand("table_ddl", { connectionId, schema, table, database: orNull(database) }),
  dropTable: (connectionId: string, schema: string, table: string): Promise<null> =>
    callCommand("drop_table", { connectionId, schema, table }),
  createTable: (request: R): Promise<null> => callCommand("create_table", { request }),
  addColumn: (request: R): Promise<null> => callCommand("add_column", { request }),
  dropColumn: (request: R): Promise<null> => callCommand("drop_column", { request }),
  alterColumn: (request: R): Promise<null> => callCommand("alter_column", { request }),
  createIndex: (request: R): Promise<null> => callCommand("create_index", { request }),
  dropIndex: (request: R): Promise<null> => callCommand("drop_index", { request }),
  addForeignKey: (request: R): Promise<null> => callCommand("add_foreign_key", { request }),
  dropConstraint: (request: R): Promise<null> => callCommand("drop_constraint", { request }),
  insertRow: (request: R): Promise<number> => callCommand("insert_row", { request }),
  deleteRows: (request: R): Promise<number> => callCommand("delete_rows", { request }),

  exportCsv: (columns: ColumnMeta[], pages: ResultPage[]): Promise<string> =>
    callCommand("export_result_csv", { columns, pages }),
  tableBrowse: (request: R): Promise<R> => callCommand("table_browse", { request }),
  tableCount: (request: R): Promise<{ n: number; kind: string }> => callCommand("table_count", { request }),
  cellFetch: (request: R): Promise<{ value: CellValue } & R> => callCommand("cell_fetch", { request }),
  cellFetchByQuery: (request: R): Promise<{ value: CellValue } & R> =>
    callCommand("cell_fetch_by_query", { request }),
  tableOpen: (request: R): Promise<R> => callCommand("table_open", { request }),

  exportStart: (request: R): Promise<JobStarted> => callCommand("export_start", { request }),
  importCsvPreview: (request: R): Promise<R> => callCommand("import_csv_preview", { request }),
  importCsvApply: (request: R): Promise<JobStarted> => callCommand("import_csv_apply", { request }),
  importSqlStart: (request: R): Promise<JobStarted> => callCommand("import_sql_start", { request }),
  importSqlPreview: (path: string, engine?: string | null): Promise<R> =>
    callCommand("import_sql_preview", { path, engine: orNull(engine) }),
  backupStart: (request: R): Promise<JobStarted> => callCommand("backup_start", { request }),
  restoreSqliteFile: (request: R): Promise<null> => callCommand("restore_sqlite_file", { request }),
  jobCancel: (jobId: string): Promise<null> => callCommand("job_cancel", { jobId }),
  jobProgress: (jobId: string): Promise<JobProgress | null> => callCommand("job_get_progress", { jobId }),
  jobFinished: (jobId: string): Promise<JobFinished | null> => callCommand("job_get_finished", { jobId }),
};

export type Api = typeof api;
