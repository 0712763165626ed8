// Records that cross the bridge, with the back end's snake_case field names. Screens that use a record
// in depth refine its type beside them; these are the shapes the transport and the root rely on.

import type { ErrorRecord } from "./errors";

export type EngineKind = "postgres" | "mysql" | "sqlite";
export type SslMode = "disable" | "prefer" | "require" | "verify-ca" | "verify-full";
export type ColorTag = "slate" | "amber" | "rose" | "sky" | "sage" | "clay";

export interface SshConfig {
  enabled: boolean;
  host?: string | null;
  port?: number | null;
  username?: string | null;
  auth: "password" | "key" | "agent";
  password_secret_ref?: string | null;
  passphrase_secret_ref?: string | null;
  private_key_path?: string | null;
  known_hosts_policy?: "strict" | "accept_new" | null;
}

export interface ConnectionSummary {
  id: string;
  name: string;
  engine: EngineKind;
  host: string | null;
  port: number | null;
  socket: string | null;
  sqlite_path: string | null;
  database: string | null;
  username: string | null;
  ssl_mode: SslMode | null;
  ssl_root_cert_path: string | null;
  ssl_client_identity_path: string | null;
  ssl_client_identity_passphrase_secret_ref: string | null;
  read_only_pref: boolean | null;
  has_secret: boolean;
  pinned: boolean | null;
  color_tag: string | null;
  ssh: SshConfig | null;
}

export interface ConnectionUpsertRequest {
  id?: string;
  name: string;
  engine: EngineKind;
  host?: string;
  port?: number;
  socket?: string;
  sqlite_path?: string;
  database?: string;
  username?: string;
  password?: string;
  clear_password?: boolean;
  ssl_mode?: SslMode;
  ssl_root_cert_path?: string;
  ssl_client_identity_path?: string;
  ssl_client_identity_passphrase?: string;
  clear_ssl_client_identity_passphrase?: boolean;
  read_only_pref?: boolean;
  pinned?: boolean;
  color_tag?: string;
  clear_color_tag?: boolean;
  ssh?: SshConfig;
  ssh_secrets?: { password?: string; clear_password?: boolean; passphrase?: string; clear_passphrase?: boolean };
}

export interface ConnectionPrefsRequest {
  id: string;
  pinned?: boolean;
  color_tag?: string;
  clear_color_tag?: boolean;
}

export interface TunnelInfo {
  tunnel_id: string;
  local_port: number;
}

export interface ConnectionInfo {
  connection_id: string;
  profile_id?: string | null;
  engine: EngineKind;
  flavor?: string | null;
  server_version: string;
  database?: string | null;
  in_transaction: boolean;
  latency_ms?: number | null;
  tunnel?: TunnelInfo | null;
  tls?: { state: "none" | "encrypted_unverified" | "encrypted_verified" } | null;
}

export interface ConnectionTestResult {
  ok: boolean;
  latency_ms: number;
  server_version: string;
  flavor?: string | null;
  tunnel: TunnelInfo | null;
}

export interface RevealedSecrets {
  password: string | null;
  ssh_password: string | null;
  ssh_passphrase: string | null;
}

export interface SshTestRequest {
  profile_id?: string;
  ssh?: SshConfig;
  password?: string;
  passphrase?: string;
}

export interface SshTestResult {
  ok: boolean;
  latency_ms: number;
  banner: string | null;
  verified: "auth" | "reachability";
}

export interface SshTrustHostKeyRequest {
  host?: string | null;
  port: number;
  fingerprint_sha256: string;
}

export interface SchemaTable {
  name: string;
  schema: string;
  database: string;
  kind: string;
}

export interface SchemaSnapshot {
  databases: { name: string; schemas: { name: string; tables: SchemaTable[] }[] }[];
  fetched_at_ms: number;
  incomplete?: boolean;
  pending_databases?: string[];
}

export type CellValue =
  | { type: "Null" }
  | { type: "Bool"; value: boolean }
  | { type: "Number"; value: string }
  | { type: "Text"; value: string }
  | { type: "Bytes"; base64: string; len: number }
  | { type: "Time"; value: string }
  | { type: "Json"; value: string };

export interface ColumnMeta {
  name: string;
  type_name: string;
  type_kind: "Bool" | "Number" | "Text" | "Bytes" | "Time" | "Json" | "Null" | "Other";
  nullable?: boolean | null;
}

export interface ResultPage {
  query_id: string;
  page_index: number;
  columns: ColumnMeta[];
  rows: CellValue[][];
  row_offset: number;
  truncated: boolean;
  exhausted: boolean;
  duration_ms: number;
  rows_affected: number | null;
  notices?: string[];
  cell_truncations?: { row: number; col: number; len: number | null }[];
}

export interface QueryEditability {
  query_id: string;
  updatable: boolean;
  /** The back end's code; the front end puts its own sentence here for several statement results. */
  reason?: "not_select" | "multi_relation" | "missing_pk" | "expression_column" | "read_only_conn" | "unknown" | (string & {});
  /** `database` is present where the server named the table's database itself (MySQL). */
  base_table?: { database?: string; schema: string; name: string };
  pk_columns?: string[];
  column_map?: { result_index: number; column: string; writable: boolean }[];
}

export interface JobProgress {
  job_id: string;
  kind: string;
  phase: string;
  rows_done: number;
  statements_done?: number | null;
  bytes_done: number;
  total_hint?: number | null;
  message?: string | null;
}

export interface JobFinished {
  job_id: string;
  ok: boolean;
  path?: string | null;
  error?: ErrorRecord | null;
}

export interface UpdateCheckResult {
  available: boolean;
  current_version: string;
  version: string | null;
  notes: string | null;
}

export interface BuildInfo {
  version: string;
  git_commit: string;
  build_date: string;
}

export interface JobStarted {
  job_id: string;
}

/** A request record whose fields belong to the Part of its screen. */
export type RequestRecord = Record<string, unknown>;
