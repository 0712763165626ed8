// The sqlite3 shell on a file the running program may hold open: its busy timeout lets it wait out the
// program's locks (a write, a checkpoint) as any other program would, instead of failing with
// "database is locked".
import { execFileSync } from "node:child_process";

/** Runs `sql` in the shell on `path` (extra shell options in `args`); answers what it printed, trimmed. */
export function sqliteShell(path, sql, args = []) {
  return execFileSync("sqlite3", ["-cmd", ".timeout 30000", ...args, path], { input: sql, encoding: "utf8" }).trim();
}
