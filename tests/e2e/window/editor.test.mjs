// The SQL editor in the real window, whose web view draws overlay scroll bars: the last line under a long
// one stays readable above the editor's horizontal scroll bar.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchApp } from "../support/app.mjs";
import { startDriver, until } from "../support/webdriver.mjs";

describe("the SQL editor in the window", { skip: !process.env.DISPLAY && "needs a display (run under xvfb-run)" }, () => {
  let scratch;
  let driver;
  before(async () => {
    if (!process.env.DBUS_SESSION_BUS_ADDRESS) throw new Error("no Secret Service: source the test services' env");
    scratch = mkdtempSync(join(tmpdir(), "vennart-window-editor-"));
    const db = join(scratch, "editor.db");
    execFileSync("sqlite3", [db], { input: "CREATE TABLE events (id INTEGER PRIMARY KEY, kind TEXT);\n" });
    const headless = await launchApp({ dataDir: join(scratch, "data") });
    const saved = await headless.ipc("connection_upsert", { request: { name: "Editor shop", engine: "sqlite", sqlite_path: db } });
    await headless.stop({ keepData: true });
    assert.equal(saved.ok, true, JSON.stringify(saved.body));
    driver = await startDriver({ ...process.env, VENNART_DATA_DIR: join(scratch, "data") });
  });
  after(async () => {
    await driver?.stop();
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  });

  it("keeps the last line above the horizontal scroll bar", async () => {
    const page = await driver.openWindow(join(scratch, "ready.json"));
    await page.click("[role=dialog] button", "Get started");
    await page.click('button[aria-label="Connect to Editor shop"]');
    await page.click("button", "New query");
    await page.click(".cm-content");
    const long = `SELECT id, kind, ${Array.from({ length: 40 }, (_, i) => `id * ${i + 1} AS times_${i + 1}`).join(", ")} FROM events`;
    const text = [long, ...Array.from({ length: 30 }, (_, i) => `-- note ${i + 1}`), "WHERE id < 10;"].join("\n");
    // Typed as one insertion: key by key, the driver takes minutes over a text of this length.
    await page.script("const content = document.querySelector('.cm-content'); content.focus(); return document.execCommand('insertText', false, arguments[0]);", [text]);
    const place = await until("the whole text in the editor", () =>
      page.script(
        "const scroller = document.querySelector('.cm-scroller');" +
          "const last = [...document.querySelectorAll('.cm-line')].pop();" +
          "if (last?.textContent !== 'WHERE id < 10;' || scroller.scrollWidth <= scroller.clientWidth) return null;" +
          "scroller.scrollTop = scroller.scrollHeight;" +
          "const top = scroller.getBoundingClientRect().top + scroller.clientTop;" +
          "return { lineBottom: last.getBoundingClientRect().bottom, textBottom: top + scroller.clientHeight, bar: scroller.offsetHeight - scroller.clientHeight - scroller.clientTop * 2 };",
      ),
    );
    // An overlay bar takes no room and is drawn over the last line; the editor's own bar sits below it.
    assert.ok(place.bar > 0, `the horizontal scroll bar takes no room (${JSON.stringify(place)})`);
    assert.ok(place.lineBottom <= place.textBottom + 0.5, JSON.stringify(place));
    await page.close();
  });
});
