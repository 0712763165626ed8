// The command table against the back end's own list of commands and their argument keys.
import { existsSync, readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it, vi } from "vitest";
import { api } from "./api";
import { ApiError } from "./errors";
import { pickPath, pickSavePath } from "./pickers";

// method → [command, argument keys in the order the method takes them]; "?" marks a key sent as null
// when not given, "~" a key left out when not given.
const TABLE: Record<string, [string, string[]]> = {
  appUpdateCheck: ["app_update_check", []],
  appUpdateInstall: ["app_update_install", []],
  appRestart: ["app_restart", []],
  appOpenChangelog: ["app_open_changelog", []],
  appBuildInfo: ["app_build_info", []],
  connectionList: ["connection_list", []],
  connectionUpsert: ["connection_upsert", ["request"]],
  connectionDelete: ["connection_delete", ["id"]],
  connectionRename: ["connection_rename", ["id", "name"]],
  connectionDuplicate: ["connection_duplicate", ["id"]],
  connectionRevealSecrets: ["connection_reveal_secrets", ["id"]],
  connectionSetPrefs: ["connection_set_prefs", ["request"]],
  connectionTest: ["connection_test", ["id", "~password"]],
  connectionOpen: ["connection_open", ["id", "~password"]],
  connectionClose: ["connection_close", ["id"]],
  connectionReconnect: ["connection_reconnect", ["id"]],
  connectionTxBegin: ["connection_tx_begin", ["connectionId"]],
  connectionTxCommit: ["connection_tx_commit", ["connectionId"]],
  connectionTxRollback: ["connection_tx_rollback", ["connectionId"]],
  schemaGet: ["schema_get", ["connectionId"]],
  schemaRefresh: ["schema_refresh", ["connectionId"]],
  schemaLoadDatabase: ["schema_load_database", ["connectionId", "database"]],
  tableDetails: ["get_table_details", ["connectionId", "schema", "table", "?database"]],
  listForeignKeys: ["list_foreign_keys", ["connectionId", "?database", "?schema"]],
  queryExecute: ["query_execute", ["request", "?queryId"]],
  queryFetchPage: ["query_fetch_page", ["queryId"]],
  queryCancel: ["query_cancel", ["queryId"]],
  queryDispose: ["query_dispose", ["queryId"]],
  previewUpdate: ["preview_update", ["request"]],
  applyUpdate: ["apply_update", ["request"]],
  queryGetEditability: ["query_get_editability", ["queryId"]],
  sshTest: ["ssh_test", ["request"]],
  sshTrustHostKey: ["ssh_trust_host_key", ["request"]],
  tableDdl: ["table_ddl", ["connectionId", "schema", "table", "?database"]],
  dropTable: ["drop_table", ["connectionId", "schema", "table"]],
  createTable: ["create_table", ["request"]],
  addColumn: ["add_column", ["request"]],
  dropColumn: ["drop_column", ["request"]],
  alterColumn: ["alter_column", ["request"]],
  createIndex: ["create_index", ["request"]],
  dropIndex: ["drop_index", ["request"]],
  addForeignKey: ["add_foreign_key", ["request"]],
  dropConstraint: ["drop_constraint", ["request"]],
  insertRow: ["insert_row", ["request"]],
  deleteRows: ["delete_rows", ["request"]],
  exportCsv: ["export_result_csv", ["columns", "pages"]],
  tableBrowse: ["table_browse", ["request"]],
  tableCount: ["table_count", ["request"]],
  cellFetch: ["cell_fetch", ["request"]],
  cellFetchByQuery: ["cell_fetch_by_query", ["request"]],
  tableOpen: ["table_open", ["request"]],
  exportStart: ["export_start", ["request"]],
  importCsvPreview: ["import_csv_preview", ["request"]],
  importCsvApply: ["import_csv_apply", ["request"]],
  importSqlStart: ["import_sql_start", ["request"]],
  importSqlPreview: ["import_sql_preview", ["path", "?engine"]],
  backupStart: ["backup_start", ["request"]],
  restoreSqliteFile: ["restore_sqlite_file", ["request"]],
  jobCancel: ["job_cancel", ["jobId"]],
  jobProgress: ["job_get_progress", ["jobId"]],
  jobFinished: ["job_get_finished", ["jobId"]],
};

// Sent by the query-persistence client directly, not through the table.
const DIRECT: Record<string, string[]> = {
  query_persist_load_tabs: ["scope"],
  query_persist_save_tabs: ["scope", "tabsState"],
  query_persist_load_history: ["scope"],
  query_persist_save_history: ["scope", "entries"],
  query_persist_load_saved: ["scope"],
  query_persist_save_saved: ["scope", "entries"],
  query_persist_set_settings: ["settings"],
  query_persist_clear_history: [],
  query_persist_clear_all: [],
  query_persist_migrate: ["request"],
};

const keyName = (spec: string) => spec.replace(/^[?~]/, "");

interface Sent {
  command: string;
  args: Record<string, unknown>;
}

function recordingShell(answer: unknown = null): Sent[] {
  const sent: Sent[] = [];
  window.__VENNART__ = {
    invoke: async (command, args) => {
      sent.push({ command, args: args ?? {} });
      return answer;
    },
  };
  return sent;
}

type AnyMethod = (...args: unknown[]) => Promise<unknown>;
const method = (name: string) => (api as unknown as Record<string, AnyMethod>)[name];

describe("api", () => {
  it("has exactly the methods of the table", () => {
    expect(Object.keys(api).sort()).toEqual(Object.keys(TABLE).sort());
    expect(Object.keys(TABLE)).toHaveLength(61);
  });

  it.each(Object.entries(TABLE))("%s sends its command with the exact keys", async (name, [command, specs]) => {
    const sent = recordingShell();
    const given = specs.map((spec) => `value of ${keyName(spec)}`);
    await method(name)(...given);
    await method(name)(...specs.map((spec, i) => (spec.startsWith("?") || spec.startsWith("~") ? undefined : given[i])));
    expect(sent[0]).toEqual({ command, args: Object.fromEntries(specs.map((s, i) => [keyName(s), given[i]])) });
    const expectedWithout = Object.fromEntries(
      specs.flatMap((s, i) => (s.startsWith("~") ? [] : [[keyName(s), s.startsWith("?") ? null : given[i]]])),
    );
    expect(sent[1]).toEqual({ command, args: expectedWithout });
  });

  it("resolves a null answer as null and rejects only with ApiError", async () => {
    recordingShell(null);
    await expect(api.connectionClose("c")).resolves.toBeNull();
    window.__VENNART__ = {
      invoke: () => Promise.reject({ code: "Auth", message: "denied", engine_code: "28P01", hint: null }),
    };
    const failure = await api.connectionOpen("p").catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(ApiError);
    expect((failure as ApiError).toDto()).toEqual({ code: "Auth", message: "denied", engine_code: "28P01", hint: null });
  });

  it("outside the shell: updates refused, build info of a dev build, other methods fail as ApiError", async () => {
    await expect(api.appUpdateCheck()).rejects.toThrow("Updates are available in the desktop app.");
    await expect(api.appRestart()).rejects.toThrow("Updates are available in the desktop app.");
    await expect(api.appBuildInfo()).resolves.toEqual({ version: "dev", git_commit: "dev", build_date: "dev" });
    await expect(api.connectionList()).rejects.toBeInstanceOf(ApiError);
  });
});

describe("the back end's command list", () => {
  const listPath = resolve(process.env.VENNART_IPC_COMMANDS ?? resolve(__dirname, "../../../build/ipc_commands.json"));
  // The test command always names the list; a plain `npm test` before any build has none to compare.
  const mustExist = process.env.VENNART_IPC_COMMANDS !== undefined;

  it.skipIf(!mustExist && !existsSync(listPath))("knows every command and key the front end sends", () => {
    const list = JSON.parse(readFileSync(listPath, "utf8")) as {
      name: string;
      args: { key: string; required: boolean }[];
    }[];
    const backEnd = new Map(list.map((c) => [c.name, c.args]));
    const frontEnd: [string, string[]][] = [
      ...Object.values(TABLE).map(([command, specs]) => [command, specs] as [string, string[]]),
      ...Object.entries(DIRECT),
    ];
    for (const [command, specs] of frontEnd) {
      const args = backEnd.get(command);
      expect(args, `${command} is a back-end command`).toBeDefined();
      const known = new Set(args!.map((a) => a.key));
      for (const spec of specs) expect(known, `${command} takes ${keyName(spec)}`).toContain(keyName(spec));
      // A key the front end may leave out or send as null must not be required by the back end.
      for (const arg of args!) {
        const spec = specs.find((s) => keyName(s) === arg.key);
        if (arg.required) {
          expect(spec, `${command} always sends its required ${arg.key}`).toBeDefined();
          expect(spec!.startsWith("~"), `${command} never leaves out ${arg.key}`).toBe(false);
        }
      }
    }
    const reached = new Set(frontEnd.map(([command]) => command));
    const unreached = list.map((c) => c.name).filter((name) => !reached.has(name)).sort();
    expect(unreached).toEqual(["import_json_apply", "import_json_preview", "query_persist_get_settings"]);
  });
});

describe("pickers", () => {
  it("answer null outside the window without a dialog", async () => {
    recordingShell();
    await expect(pickPath({ title: "Open" })).resolves.toBeNull();
    await expect(pickSavePath({ title: "Save" })).resolves.toBeNull();
  });

  it("take the first path of a list and pass the dialog options", async () => {
    const open = vi.fn().mockResolvedValueOnce(["/a.csv", "/b.csv"]).mockResolvedValueOnce([]);
    const save = vi.fn().mockResolvedValue(null);
    window.__VENNART__ = { invoke: async () => null, dialog: { open, save } };
    const filters = [{ name: "CSV", extensions: ["csv", "tsv", "txt"] }];
    await expect(pickPath({ title: "Import", filters })).resolves.toBe("/a.csv");
    expect(open).toHaveBeenCalledWith({ title: "Import", filters, directory: false, multiple: false, defaultPath: undefined });
    await expect(pickPath({ directory: true })).resolves.toBeNull();
    await expect(pickSavePath({ defaultPath: "/tmp/x.csv" })).resolves.toBeNull();
    expect(save).toHaveBeenCalledWith({ title: undefined, filters: undefined, defaultPath: "/tmp/x.csv" });
  });
});
