// Closing the real window as a person does (the window manager's close, under a virtual display) while an
// edit is pending: the window asks through the page, "stay" keeps the window and the edit, "leave" closes
// it. WebKit's WebDriver answers the page's question as a user prompt.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { launchApp } from "../support/app.mjs";
import { alive, startDriver, startWindowManager, until } from "../support/webdriver.mjs";

// The question the window puts before it closes, as the driver reads it.
const question = (page) =>
  until("the question before closing", async () => {
    const text = await page.call("GET", "/alert/text");
    return typeof text === "string" ? text : null;
  });

describe("closing the window", { skip: !process.env.DISPLAY && "needs a display (run under xvfb-run)" }, () => {
  let scratch;
  let manager;
  let driver;
  before(async () => {
    if (!process.env.DBUS_SESSION_BUS_ADDRESS) throw new Error("no Secret Service: source the test services' env");
    scratch = mkdtempSync(join(tmpdir(), "vennart-window-closing-"));
    const db = join(scratch, "closing.db");
    execFileSync("sqlite3", [db], { input: "CREATE TABLE events (id INTEGER PRIMARY KEY, kind TEXT);\nINSERT INTO events VALUES (1, 'buy'), (2, 'sell');\n" });
    // The profile is saved before the window starts (the home screen reads the list at start).
    const headless = await launchApp({ dataDir: join(scratch, "data") });
    const saved = await headless.ipc("connection_upsert", { request: { name: "Closing shop", engine: "sqlite", sqlite_path: db } });
    await headless.stop({ keepData: true });
    assert.equal(saved.ok, true, JSON.stringify(saved.body));
    // A bare X display has no window manager, and so no close to press: start a small one.
    manager = await startWindowManager();
    driver = await startDriver({ ...process.env, VENNART_DATA_DIR: join(scratch, "data") });
  });
  after(async () => {
    await driver?.stop();
    manager?.stop();
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  });

  it("asks before a pending edit is lost, and staying keeps the window and the edit", async () => {
    const page = await driver.openWindow(join(scratch, "ready.json"));
    await page.click("[role=dialog] button", "Get started");
    await page.click('button[aria-label="Connect to Closing shop"]');
    await page.click('[aria-label="Tables"] button', "events");
    await page.doubleClick("[data-result-grid] [role=cell]", "sell");
    await page.type({ selector: '[role=dialog] input[aria-label^="Edit"]' }, "hold");
    await page.click("[role=dialog] button", "Keep in wax");
    await until("the edit in wax", async () => (await page.pageText()).includes("1 change in wax"));

    manager.close("Vennart");
    assert.match(await question(page), /1 pending edit is not saved/);
    await page.must("POST", "/alert/dismiss", {});

    // Still there a while later: the window, the program and the edit.
    await sleep(2000);
    assert.match(manager.windows(), /Vennart/);
    assert.equal(alive(page.pid), true);
    assert.match(await page.pageText(), /1 change in wax/);

    manager.close("Vennart");
    await question(page);
    await page.must("POST", "/alert/accept", {});
    await until("the program to end with its window", () => !alive(page.pid));
    await page.closed();
  });

  it("says that a connection made without saving is lost with it", async () => {
    const page = await driver.openWindow(join(scratch, "ready-unsaved.json"));
    await page.click("[role=dialog] button", "Get started");
    await page.click("button", "New connection");
    const sqlite = await until("the SQLite choice", () =>
      page.script("return [...document.querySelectorAll('[role=dialog] button')].find((b) => b.textContent.includes('SQLite')) ?? null;"),
    );
    await page.must("POST", `/element/${Object.values(sqlite)[0]}/click`, {});
    await page.type({ label: "Name" }, "Scratch pad");
    await page.type({ label: "Database file" }, join(scratch, "scratch.db"));
    await page.click("[role=dialog] button", "Connect");
    await until("the connection", () => page.script("return document.querySelector('button[aria-label=\"Connections\"]')?.textContent.includes('Scratch pad') ?? false;"));

    manager.close("Vennart");
    assert.match(await question(page), /Scratch pad was connected without saving it/);
    await page.must("POST", "/alert/accept", {});
    await until("the program to end with its window", () => !alive(page.pid));
    await page.closed();
  });
});
