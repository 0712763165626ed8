// The real window under a virtual display (the test command runs this folder under xvfb-run), driven by
// WebKit's own WebDriver: it opens at its size, shows the page, the page answers through the window's
// bridge, a setting changed in the window is still there after the window is closed and started again,
// and a SQLite table opens with its rows.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, rmSync, readFileSync, existsSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { writeFileSync } from "node:fs";
import { BINARY, launchApp } from "../support/app.mjs";

const DEADLINE_MS = 60_000;
// One driver call, a new session (the program's start) included, on a loaded two-core machine.
const CALL_DEADLINE_MS = 120_000;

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
    await sleep(100);
  }
}

// WebKitWebDriver starts the program with --automation and drives its window. `restart` replaces the driver
// with a new one (the programs it started go with the old one).
async function startDriver(env) {
  let driver;
  let base;
  let output = "";
  const launch = async () => {
    const port = await freePort();
    // Its own process group, so that the programs it starts go with it when the run ends, even one that hung
    // while starting (each holds the driver's output pipes open, which would keep this run from ending).
    driver = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], {
      env,
      stdio: ["ignore", "pipe", "pipe"],
      detached: true,
    });
    driver.stdout.on("data", (c) => (output += c));
    driver.stderr.on("data", (c) => (output += c));
    base = `http://127.0.0.1:${port}`;
    await until("WebKitWebDriver", async () => (await fetch(`${base}/status`)).ok);
  };
  const call = async (method, path, body) => {
    let response;
    let answer;
    try {
      response = await fetch(`${base}${path}`, {
        method,
        headers: { "Content-Type": "application/json" },
        body: body === undefined ? undefined : JSON.stringify(body),
        signal: AbortSignal.timeout(CALL_DEADLINE_MS),
      });
      answer = await response.json();
    } catch (error) {
      throw new Error(`${method} ${path}: ${error.message}\n${output}`);
    }
    if (!response.ok) throw new Error(`${method} ${path}: ${JSON.stringify(answer)}\n${output}`);
    return answer.value;
  };
  const stop = async () => {
    for (const signal of ["SIGTERM", "SIGKILL"]) {
      try {
        process.kill(-driver.pid, signal);
      } catch {
        break; // The group is gone.
      }
      await sleep(signal === "SIGTERM" ? 2000 : 0);
    }
    driver.stdout.destroy();
    driver.stderr.destroy();
  };
  const restart = async () => {
    await stop();
    await launch();
  };
  await launch();
  return { call, stop, restart, output: () => output };
}

// What a program that never answered its driver was doing: its state and, where gdb is at hand, its main
// thread's stack, printed for the run's log.
function describeStuckProgram(readyFile) {
  if (!existsSync(readyFile)) return "the program wrote no ready file";
  const pid = pidOf(readyFile);
  const run = (command, args) => {
    try {
      return execFileSync(command, args, { encoding: "utf8", timeout: 30_000, stdio: ["ignore", "pipe", "pipe"] });
    } catch (error) {
      return `${command}: ${error.message}`;
    }
  };
  return `${run("ps", ["-L", "-o", "pid,lwp,stat,wchan:32,comm", "-p", String(pid)])}\n${run("gdb", ["-p", String(pid), "-batch", "-ex", "thread apply 1 bt"])}`;
}

async function openWindow(driver, readyFile) {
  const capabilities = {
    alwaysMatch: { "webkitgtk:browserOptions": { binary: BINARY, args: ["--automation", "--ready-file", readyFile] } },
  };
  let session;
  try {
    session = await driver.call("POST", "/session", { capabilities });
  } catch (error) {
    // Seen once in many runs on a loaded machine: the program started but its driver never reached it. Say
    // what it was doing, and start once more with a new driver.
    console.error(`${error.message}\n${describeStuckProgram(readyFile)}`);
    await driver.restart();
    rmSync(readyFile, { force: true });
    session = await driver.call("POST", "/session", { capabilities });
  }
  const id = session.sessionId;
  const script = (source, args = []) => driver.call("POST", `/session/${id}/execute/sync`, { script: source, args });
  const asyncScript = (source, args = []) => driver.call("POST", `/session/${id}/execute/async`, { script: source, args });
  await until("the page and its bridge", () =>
    script("return document.readyState === 'complete' && typeof window.__VENNART__?.invoke === 'function';"),
  );
  // A session ends when its program has ended: the next one starts on the same data folder.
  const close = async () => {
    const pid = existsSync(readyFile) ? pidOf(readyFile) : null;
    await driver.call("DELETE", `/session/${id}`);
    if (pid !== null) await until("the program to end with its window", () => !alive(pid));
  };
  return { id, script, asyncScript, close };
}

function pidOf(readyFile) {
  return JSON.parse(readFileSync(readyFile, "utf8")).pid;
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

describe("the window", { skip: !process.env.DISPLAY && "needs a display (run under xvfb-run)" }, () => {
  let scratch;
  let driver;
  before(async () => {
    if (!process.env.DBUS_SESSION_BUS_ADDRESS) throw new Error("no Secret Service: source the test services' env");
    scratch = mkdtempSync(join(tmpdir(), "vennart-window-"));
    driver = await startDriver({ ...process.env, VENNART_DATA_DIR: join(scratch, "data") });
  });
  after(async () => {
    await driver?.stop();
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  });

  it("opens on the page, answers through its bridge and keeps a setting across a restart", async () => {
    const readyFile = join(scratch, "ready.json");
    const first = await openWindow(driver, readyFile);
    const pid = await until("the ready file", () => existsSync(readyFile) && pidOf(readyFile));

    const info = await first.asyncScript(
      "const done = arguments[arguments.length - 1];" +
        "window.__VENNART__.invoke('app_build_info', {}).then(done, (e) => done({ failed: JSON.stringify(e) }));",
    );
    assert.equal(info.version, "0.15.27", JSON.stringify(info));
    const rejected = await first.asyncScript(
      "const done = arguments[arguments.length - 1];" +
        "window.__VENNART__.invoke('no_such_command', {}).then(() => done('resolved'), (e) => done(e));",
    );
    assert.equal(rejected, "Command no_such_command not found");
    assert.equal(await first.script("return location.origin + location.pathname;"), "vennart://app/index.html");

    // The window as the display shows it: its title, its size, and a picture that is not blank.
    const geometry = execFileSync("xwininfo", ["-name", "Vennart"], { encoding: "utf8" });
    assert.match(geometry, /Width: 1200\b/);
    assert.match(geometry, /Height: 760\b/);
    const shot = join(scratch, "window.png");
    execFileSync("import", ["-window", "root", shot]);
    const spread = Number(execFileSync("convert", [shot, "-colorspace", "Gray", "-format", "%[fx:standard_deviation]", "info:"], { encoding: "utf8" }));
    assert.ok(spread > 0.01, `screenshot is blank (deviation ${spread})`);

    await first.script("localStorage.setItem('vennart.brand1.theme', 'dark');");
    await first.close();
    assert.equal(alive(pid), false);

    rmSync(readyFile, { force: true });
    const second = await openWindow(driver, readyFile);
    assert.equal(await second.script("return localStorage.getItem('vennart.brand1.theme');"), "dark");
    await until("the dark theme", () => second.script("return document.documentElement.dataset.theme === 'dark';"));
    await second.close();
  });

  it("writes an announced download to the chosen path and refuses one it was not told about", async () => {
    const readyFile = join(scratch, "ready-download.json");
    const page = await openWindow(driver, readyFile);
    const target = join(scratch, "chosen", "selection.csv");
    execFileSync("mkdir", ["-p", join(scratch, "chosen")]);
    const download = (announce) =>
      page.asyncScript(
        "const [path, announce, done] = arguments;" +
          "const written = announce ? window.__VENNART__.saveNextDownload(path) : Promise.resolve('unannounced');" +
          "const link = document.createElement('a');" +
          "link.href = URL.createObjectURL(new Blob(['id,name\\n1,Ada\\n'], { type: 'text/csv' }));" +
          "link.download = 'selection.csv'; document.body.appendChild(link); link.click(); link.remove();" +
          "written.then((v) => done({ ok: v }), (e) => done({ failed: String(e) }));",
        [target, announce],
      );
    assert.deepEqual(await download(true), { ok: true });
    assert.equal(readFileSync(target, "utf8"), "id,name\n1,Ada\n");
    rmSync(target);
    assert.deepEqual(await download(false), { ok: "unannounced" });
    await until("the refusal of the unannounced download", () => driver.output().includes("a download the page did not announce was refused"));
    assert.equal(existsSync(target), false);
    await page.close();
  });

  it("opens a SQLite table and shows its rows", async () => {
    const db = join(scratch, "window.db");
    execFileSync("sqlite3", [db], {
      input: "CREATE TABLE events (id INTEGER PRIMARY KEY, kind TEXT);\n" + "INSERT INTO events VALUES (1, 'buy'), (2, 'sell'), (3, 'hold');\n",
    });
    // The profile is saved before the window starts (the home screen reads the list at start), by the
    // program itself on the same data folder.
    const headless = await launchApp({ dataDir: join(scratch, "data") });
    const saved = await headless.ipc("connection_upsert", { request: { name: "Window shop", engine: "sqlite", sqlite_path: db } });
    await headless.stop({ keepData: true });
    assert.equal(saved.ok, true, JSON.stringify(saved.body));
    const readyFile = join(scratch, "ready-table.json");
    const page = await openWindow(driver, readyFile);
    const click = (selector, text) =>
      page.script(
        "const [selector, text] = arguments;" +
          "const found = [...document.querySelectorAll(selector)].find((el) => text === null || el.textContent.trim() === text);" +
          "if (!found) return false; found.click(); return true;",
        [selector, text],
      );
    await click("[role=dialog] button", "Get started");
    await until("the connection card", () => click('button[aria-label="Connect to Window shop"]', null));
    await until("the table on the shelf", () => click('[aria-label="Tables"] button', "events"));
    await until("the table's rows", () =>
      page.script("const grid = document.querySelector('[data-result-grid]'); return Boolean(grid) && grid.textContent.includes('sell') && grid.textContent.includes('hold');"),
    );
    // The display is painted a moment after the page has its rows.
    await sleep(3000);
    const shot = join(scratch, "table.png");
    execFileSync("import", ["-window", "root", shot]);
    if (process.env.VENNART_WINDOW_SHOT) writeFileSync(process.env.VENNART_WINDOW_SHOT, readFileSync(shot));
    // The window shows more than the home screen's flat sheet: the grid's lines and text.
    const grid = Number(execFileSync("convert", [shot, "-crop", "1000x500+400+300", "-colorspace", "Gray", "-format", "%[fx:standard_deviation]", "info:"], { encoding: "utf8" }));
    assert.ok(grid > 0.02, `the window's middle is flat (deviation ${grid})`);
    const spread = Number(execFileSync("convert", [shot, "-colorspace", "Gray", "-format", "%[fx:standard_deviation]", "info:"], { encoding: "utf8" }));
    assert.ok(spread > 0.01, `screenshot is blank (deviation ${spread})`);
    await page.close();
  });
});
