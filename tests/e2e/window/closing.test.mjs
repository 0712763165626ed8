// Closing the real window as a person does (the window manager's close, under a virtual display) while an
// edit is pending: the window asks through the page, "stay" keeps the window and the edit, "leave" closes
// it. Driven by WebKit's own WebDriver, which answers the page's question as a user prompt.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { BINARY, launchApp } from "../support/app.mjs";

// Generous: the machine may be loaded, and every step waits for its condition rather than for a time.
const DEADLINE_MS = 90_000;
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

async function until(what, probe) {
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

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

function stop(child) {
  if (child && child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
}

const windows = () => execFileSync("wmctrl", ["-l"], { encoding: "utf8" });

describe("closing the window", { skip: !process.env.DISPLAY && "needs a display (run under xvfb-run)" }, () => {
  let scratch;
  let windowManager;
  let driver;
  let output = "";
  let base;
  let session;
  let pid;

  // One WebDriver call; the answer's value, or the WebDriver error as { error, message }.
  async function call(method, path, body) {
    const response = await fetch(`${base}${path}`, {
      method,
      headers: { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(CALL_MS),
    });
    const answer = await response.json();
    if (!response.ok) return { error: answer.value?.error ?? String(response.status), message: answer.value?.message };
    return answer.value;
  }
  async function must(method, path, body) {
    const value = await call(method, path, body);
    if (value && typeof value === "object" && "error" in value && Object.keys(value).length <= 2) {
      throw new Error(`${method} ${path}: ${JSON.stringify(value)}\n${output}`);
    }
    return value;
  }
  const script = (source, args = []) => must("POST", `/session/${session}/execute/sync`, { script: source, args });
  const pageText = () => script("return document.body.innerText;");
  // The page element matching the selector (and text, when given), as a WebDriver element reference.
  const element = (selector, text = null) =>
    until(`${selector} ${text ?? ""}`, () =>
      script(
        "const [selector, text] = arguments;" +
          "return [...document.querySelectorAll(selector)].find((el) => text === null || el.textContent.trim() === text) ?? null;",
        [selector, text],
      ),
    );
  const click = async (selector, text = null) => must("POST", `/session/${session}/element/${Object.values(await element(selector, text))[0]}/click`, {});
  const doubleClick = async (selector, text) => {
    const target = await element(selector, text);
    await must("POST", `/session/${session}/actions`, {
      actions: [
        {
          type: "pointer",
          id: "mouse",
          parameters: { pointerType: "mouse" },
          actions: [
            { type: "pointerMove", origin: target, x: 0, y: 0 },
            { type: "pointerDown", button: 0 },
            { type: "pointerUp", button: 0 },
            { type: "pointerDown", button: 0 },
            { type: "pointerUp", button: 0 },
          ],
        },
      ],
    });
  };
  // The window manager's close, as its close button or Alt+F4 sends it.
  const closeAsAPerson = () => execFileSync("wmctrl", ["-c", "Vennart"]);
  const question = () => until("the question before closing", async () => {
    const text = await call("GET", `/session/${session}/alert/text`);
    return typeof text === "string" ? { text } : null;
  });

  before(async () => {
    if (!process.env.DBUS_SESSION_BUS_ADDRESS) throw new Error("no Secret Service: source the test services' env");
    scratch = mkdtempSync(join(tmpdir(), "vennart-window-closing-"));
    const db = join(scratch, "closing.db");
    execFileSync("sqlite3", [db], { input: "CREATE TABLE events (id INTEGER PRIMARY KEY, kind TEXT);\nINSERT INTO events VALUES (1, 'buy'), (2, 'sell');\n" });
    const headless = await launchApp({ dataDir: join(scratch, "data") });
    const saved = await headless.ipc("connection_upsert", { request: { name: "Closing shop", engine: "sqlite", sqlite_path: db } });
    await headless.stop({ keepData: true });
    assert.equal(saved.ok, true, JSON.stringify(saved.body));

    // A bare X display has no window manager, and so no close button to press: start a small one.
    windowManager = spawn("openbox", ["--sm-disable"], { stdio: "ignore" });
    await until("the window manager", () => execFileSync("wmctrl", ["-m"], { encoding: "utf8" }).includes("Openbox"));

    const port = await freePort();
    driver = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], {
      env: { ...process.env, VENNART_DATA_DIR: join(scratch, "data") },
      stdio: ["ignore", "pipe", "pipe"],
    });
    driver.stdout.on("data", (c) => (output += c));
    driver.stderr.on("data", (c) => (output += c));
    base = `http://127.0.0.1:${port}`;
    await until("WebKitWebDriver", async () => (await fetch(`${base}/status`, { signal: AbortSignal.timeout(CALL_MS) })).ok);
  });

  after(async () => {
    if (session) await call("DELETE", `/session/${session}`).catch(() => {});
    if (pid && alive(pid)) process.kill(pid, "SIGTERM");
    stop(driver);
    stop(windowManager);
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  });

  it("asks before a pending edit is lost, and staying keeps the window and the edit", async () => {
    const readyFile = join(scratch, "ready.json");
    const opened = await must("POST", "/session", {
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: BINARY, args: ["--automation", "--ready-file", readyFile] } } },
    });
    session = opened.sessionId;
    pid = await until("the ready file", () => existsSync(readyFile) && JSON.parse(readFileSync(readyFile, "utf8")).pid);
    await until("the page", () => script("return document.readyState === 'complete' && typeof window.__VENNART__?.invoke === 'function';"));

    await click("[role=dialog] button", "Get started");
    await click('button[aria-label="Connect to Closing shop"]');
    await click('[aria-label="Tables"] button', "events");
    await doubleClick("[data-result-grid] [role=cell]", "sell");
    const field = await element('[role=dialog][aria-label="Edit this cell"] input, [role=dialog] input[aria-label^="Edit"]');
    const fieldId = Object.values(field)[0];
    await must("POST", `/session/${session}/element/${fieldId}/clear`, {});
    await must("POST", `/session/${session}/element/${fieldId}/value`, { text: "hold" });
    await click("[role=dialog] button", "Keep in wax");
    await until("the edit in wax", async () => (await pageText()).includes("1 change in wax"));

    closeAsAPerson();
    const asked = await question();
    assert.match(asked.text, /1 pending edit is not saved/);
    await must("POST", `/session/${session}/alert/dismiss`, {});

    // Still there a while later: the window, the program and the edit.
    await sleep(2000);
    assert.match(windows(), /Vennart/);
    assert.equal(alive(pid), true);
    assert.match(await pageText(), /1 change in wax/);

    closeAsAPerson();
    await question();
    await must("POST", `/session/${session}/alert/accept`, {});
    await until("the program to end with its window", () => !alive(pid));
    session = null;
  });
});
