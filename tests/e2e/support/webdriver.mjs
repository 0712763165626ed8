// The real window driven by WebKit's own WebDriver under a virtual display, for the window runs: a driver
// whose every call has a deadline, a session on the program's window, and the few page steps the runs
// take. stop() ends what was started here, by process.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { createServer } from "node:net";
import { setTimeout as sleep } from "node:timers/promises";
import { BINARY } from "./app.mjs";

// Generous: the machine may be loaded, and every step waits for its condition rather than for a time.
export const DEADLINE_MS = 90_000;
const CALL_MS = 60_000;

function freePort() {
  return new Promise((done, fail) => {
    const server = createServer();
    server.once("error", fail);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => done(port));
    });
  });
}

export async function until(what, probe) {
  const deadline = Date.now() + DEADLINE_MS;
  for (;;) {
    try {
      const value = await probe();
      if (value) return value;
    } catch {
      // Not yet.
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(200);
  }
}

export function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

function stopChild(child) {
  if (child && child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
}

const isError = (value) => value !== null && typeof value === "object" && typeof value.error === "string" && Object.keys(value).length <= 2;

/** Starts WebKitWebDriver (which starts the program with --automation) with `env`. */
export async function startDriver(env) {
  const port = await freePort();
  const child = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], { env, stdio: ["ignore", "pipe", "pipe"] });
  let output = "";
  child.stdout.on("data", (c) => (output += c));
  child.stderr.on("data", (c) => (output += c));
  const base = `http://127.0.0.1:${port}`;
  await until("WebKitWebDriver", async () => (await fetch(`${base}/status`, { signal: AbortSignal.timeout(CALL_MS) })).ok);

  /** One call: the answer's value, or the WebDriver error as { error, message }. */
  const call = async (method, path, body) => {
    const response = await fetch(`${base}${path}`, {
      method,
      headers: { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(CALL_MS),
    });
    const answer = await response.json();
    if (!response.ok) return { error: answer.value?.error ?? String(response.status), message: answer.value?.message };
    return answer.value;
  };
  const must = async (method, path, body) => {
    const value = await call(method, path, body);
    if (isError(value)) throw new Error(`${method} ${path}: ${JSON.stringify(value)}\n${output}`);
    return value;
  };
  const sessions = [];

  /** Opens the program's window with its ready file and waits for the page and its bridge. */
  async function openWindow(readyFile) {
    const opened = await must("POST", "/session", {
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: BINARY, args: ["--automation", "--ready-file", readyFile] } } },
    });
    const id = opened.sessionId;
    const pid = await until("the ready file", () => existsSync(readyFile) && JSON.parse(readFileSync(readyFile, "utf8")).pid);
    const entry = { id, pid, open: true };
    sessions.push(entry);
    const at = (path) => `/session/${id}${path}`;
    const script = (source, args = []) => must("POST", at("/execute/sync"), { script: source, args });
    await until("the page and its bridge", () =>
      script("return document.readyState === 'complete' && typeof window.__VENNART__?.invoke === 'function';"),
    );
    // The page element matching the selector (and text, when given), as a WebDriver element reference.
    const element = (selector, text = null) =>
      until(`${selector} ${text ?? ""}`, () =>
        script(
          "const [selector, text] = arguments;" +
            "return [...document.querySelectorAll(selector)].find((el) => text === null || el.textContent.trim() === text) ?? null;",
          [selector, text],
        ),
      );
    const elementId = (reference) => Object.values(reference)[0];
    return {
      pid,
      call: (method, path, body) => call(method, at(path), body),
      must: (method, path, body) => must(method, at(path), body),
      script,
      element,
      pageText: () => script("return document.body.innerText;"),
      click: async (selector, text = null) => must("POST", at(`/element/${elementId(await element(selector, text))}/click`), {}),
      doubleClick: async (selector, text = null) => {
        const origin = await element(selector, text);
        const press = [
          { type: "pointerDown", button: 0 },
          { type: "pointerUp", button: 0 },
        ];
        await must("POST", at("/actions"), {
          actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [{ type: "pointerMove", origin, x: 0, y: 0 }, ...press, ...press] }],
        });
      },
      /** Types into the field that the selector, or the label with this exact text, names. */
      type: async ({ selector = null, label = null }, text) => {
        const field = label
          ? await until(`the field ${label}`, () =>
              script("return [...document.querySelectorAll('label')].find((l) => l.textContent.trim() === arguments[0])?.control ?? null;", [label]),
            )
          : await element(selector);
        await must("POST", at(`/element/${elementId(field)}/clear`), {});
        await must("POST", at(`/element/${elementId(field)}/value`), { text });
      },
      /** The window went with its program: the driver still holds its session, which it may refuse to end. */
      closed: async () => {
        entry.open = false;
        await call("DELETE", at("")).catch(() => {});
      },
      close: async () => {
        entry.open = false;
        await must("DELETE", at(""));
      },
    };
  }

  return {
    output: () => output,
    openWindow,
    /** Ends every window still open (through its session, else its program) and the driver. */
    async stop() {
      for (const entry of sessions) {
        if (entry.open) await call("DELETE", `/session/${entry.id}`).catch(() => {});
        if (alive(entry.pid)) process.kill(entry.pid, "SIGTERM");
      }
      stopChild(child);
    },
  };
}

/** A small window manager on the display, so that windows have a close to press; stop() ends it. */
export async function startWindowManager() {
  const child = spawn("openbox", ["--sm-disable"], { stdio: "ignore" });
  await until("the window manager", () => execFileSync("wmctrl", ["-m"], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] }).includes("Openbox"));
  return {
    /** The window manager's close, as its close button or Alt+F4 sends it. */
    close: (title) => execFileSync("wmctrl", ["-c", title]),
    windows: () => execFileSync("wmctrl", ["-l"], { encoding: "utf8" }),
    stop: () => stopChild(child),
  };
}
