// Starts the real executable for a browser test: headless, on an ephemeral loopback port, with its own
// data folder and the Secret Service of the test services (DBUS_SESSION_BUS_ADDRESS from their env).
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { setTimeout as sleep } from "node:timers/promises";

const here = fileURLToPath(new URL(".", import.meta.url));
export const REPO_ROOT = resolve(here, "../../..");
export const BINARY = process.env.VENNART_BINARY ?? join(REPO_ROOT, "build/app/vennart");

const STARTUP_DEADLINE_MS = 60_000;

/**
 * Launches `vennart --headless --ready-file …` and waits for its ready file.
 * options.dataDir reuses a data folder (a restart); options.env adds variables; options.args adds arguments.
 */
export async function launchApp(options = {}) {
  if (!process.env.DBUS_SESSION_BUS_ADDRESS) {
    throw new Error("no Secret Service: source the test services' env (scripts/test-services start DIR)");
  }
  const scratch = mkdtempSync(join(tmpdir(), "vennart-e2e-"));
  const dataDir = options.dataDir ?? join(scratch, "data");
  const readyFile = join(scratch, "ready.json");
  const env = { ...process.env, VENNART_DATA_DIR: dataDir, ...options.env };
  if (!options.window) {
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
  }
  const args = [...(options.window ? [] : ["--headless"]), "--ready-file", readyFile, ...(options.args ?? [])];
  const child = spawn(options.binary ?? BINARY, args, { env, stdio: ["ignore", "pipe", "pipe"] });
  let output = "";
  child.stdout.on("data", (chunk) => (output += chunk));
  child.stderr.on("data", (chunk) => (output += chunk));
  const exited = new Promise((done) => child.on("exit", (code, signal) => done({ code, signal })));

  const deadline = Date.now() + STARTUP_DEADLINE_MS;
  let ready = null;
  while (ready === null) {
    if (child.exitCode !== null || child.signalCode !== null) {
      throw new Error(`vennart exited during start-up:\n${output}`);
    }
    if (Date.now() > deadline) {
      child.kill("SIGKILL");
      throw new Error(`vennart wrote no ready file within ${STARTUP_DEADLINE_MS} ms:\n${output}`);
    }
    if (existsSync(readyFile)) {
      try {
        ready = JSON.parse(readFileSync(readyFile, "utf8"));
      } catch {
        // Written by rename, so a partial file is not expected; try again all the same.
      }
    }
    if (ready === null) await sleep(50);
  }

  const app = {
    ...ready,
    dataDir,
    process: child,
    output: () => output,
    exited,
    /** The address that opens the page with this launch's token. */
    pageUrl: () => `${ready.url}#token=${ready.token}`,
    /** One IPC call as the page's bridge makes it; resolves { ok, status, body }. */
    async ipc(command, args = {}) {
      const response = await fetch(`${ready.url}ipc/${encodeURIComponent(command)}`, {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-Vennart-Token": ready.token },
        body: JSON.stringify(args),
      });
      const text = await response.text();
      return { ok: response.ok, status: response.status, body: text === "" ? null : JSON.parse(text) };
    },
    /** Stops the program (SIGTERM, then SIGKILL after a generous wait); keeps the data folder when asked. */
    async stop({ keepData = false } = {}) {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill("SIGTERM");
        const late = setTimeout(() => child.kill("SIGKILL"), 20_000);
        await exited;
        clearTimeout(late);
      }
      rmSync(readyFile, { force: true });
      if (!keepData && options.dataDir === undefined) rmSync(scratch, { recursive: true, force: true });
      return exited;
    },
  };
  return app;
}
