// The real window driven by WebKit's own WebDriver under a virtual display, for the window runs: a driver
// whose every call has a deadline, a session on the program's window, and the few page steps the runs
// take. stop() ends what was started here: the driver and the programs it started, by process group.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, readFileSync, rmSync } from "node:fs";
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

const readyPid = (readyFile) => (existsSync(readyFile) ? JSON.parse(readFileSync(readyFile, "utf8")).pid : null);

// What a program that its driver never reached was doing: its threads and, where gdb is at hand, its main
// thread's stack, for the run's log.
function describeStuckProgram(readyFile) {
  const pid = readyPid(readyFile);
  if (pid === null) return "the program wrote no ready file";
  const run = (command, args) => {
    try {
      return execFileSync(command, args, { encoding: "utf8", timeout: 30_000, stdio: ["ignore", "pipe", "pipe"] });
    } catch (error) {
      return `${command}: ${error.message}`;
    }
  };
  return `${run("ps", ["-L", "-o", "pid,lwp,stat,wchan:32,comm", "-p", String(pid)])}\n${run("gdb", ["-p", String(pid), "-batch", "-ex", "thread apply 1 bt"])}`;
}

/** Starts WebKitWebDriver (which starts the program with --automation) with `env`. */
export async function startDriver(env) {
  let child;
  let base;
  let output = "";
  const launch = async () => {
    const port = await freePort();
    // Its own process group, so that the programs it starts go with it, even one that hung while starting
    // (each holds the driver's output pipes open, which would keep the run from ending).
    child = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], { env, stdio: ["ignore", "pipe", "pipe"], detached: true });
    child.stdout.on("data", (c) => (output += c));
    child.stderr.on("data", (c) => (output += c));
    base = `http://127.0.0.1:${port}`;
    await until("WebKitWebDriver", async () => (await fetch(`${base}/status`, { signal: AbortSignal.timeout(CALL_MS) })).ok);
  };
  const stopGroup = async () => {
    for (const signal of ["SIGTERM", "SIGKILL"]) {
      try {
        process.kill(-child.pid, signal);
      } catch {
        break; // The group is gone.
      }
      await sleep(signal === "SIGTERM" ? 2000 : 0);
    }
    child.stdout.destroy();
    child.stderr.destroy();
  };
  await launch();

  /** One call: the answer's value, or the WebDriver error as { error, message }. */
  const call = async (method, path, body) => {
    let response;
    let answer;
    try {
      response = await fetch(`${base}${path}`, {
        method,
        headers: { "Content-Type": "application/json" },
        body: body === undefined ? undefined : JSON.stringify(body),
        signal: AbortSignal.timeout(CALL_MS),
      });
      answer = await response.json();
    } catch (error) {
      throw new Error(`${method} ${path}: ${error.message}\n${output}`);
    }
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
    const capabilities = { alwaysMatch: { "webkitgtk:browserOptions": { binary: BINARY, args: ["--automation", "--ready-file", readyFile] } } };
    let opened;
    try {
      opened = await must("POST", "/session", { capabilities });
    } catch (error) {
      // Seen once in many runs on a loaded machine: the program started but its driver never reached it.
      // Say what it was doing, and start once more with a new driver (the old one goes with its programs).
      console.error(`${error.message}\n${describeStuckProgram(readyFile)}`);
      await stopGroup();
      rmSync(readyFile, { force: true });
      await launch();
      opened = await must("POST", "/session", { capabilities });
    }
    const id = opened.sessionId;
    const pid = await until("the ready file", () => existsSync(readyFile) && JSON.parse(readFileSync(readyFile, "utf8")).pid);
    const entry = { id, pid, open: true };
    sessions.push(entry);
    const at = (path) => `/session/${id}${path}`;
    const script = (source, args = []) => must("POST", at("/execute/sync"), { script: source, args });
    const asyncScript = (source, args = []) => must("POST", at("/execute/async"), { script: source, args });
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
      asyncScript,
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
      /** Ends the session and waits for its program to end: the next one starts on the same data folder. */
      close: async () => {
        entry.open = false;
        await must("DELETE", at(""));
        await until("the program to end with its window", () => !alive(pid));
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
      }
      await stopGroup();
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
