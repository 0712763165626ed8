// The real window under a virtual display (the test command runs this folder under xvfb-run), driven by
// WebKit's own WebDriver: it opens at its size, shows the page, the page answers through the window's
// bridge, a setting changed in the window is still there after the window is closed and started again,
// and a SQLite table opens with its rows.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { launchApp } from "../support/app.mjs";
import { alive, startDriver, until } from "../support/webdriver.mjs";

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
    const first = await driver.openWindow(readyFile);
    const pid = first.pid;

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
    const second = await driver.openWindow(readyFile);
    assert.equal(await second.script("return localStorage.getItem('vennart.brand1.theme');"), "dark");
    await until("the dark theme", () => second.script("return document.documentElement.dataset.theme === 'dark';"));
    await second.close();
  });

  it("writes an announced download to the chosen path and refuses one it was not told about", async () => {
    const readyFile = join(scratch, "ready-download.json");
    const page = await driver.openWindow(readyFile);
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
    const page = await driver.openWindow(readyFile);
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
