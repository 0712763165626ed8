// The value editor on a 1 MB text, in Chromium against the real program. Prints one line per figure:
//   editor open   time from the double-click on the cell to the editor unlocked with "1,000,000 characters"
//   keystroke     time from a key press in the editor to the frame that shows the new character count
//   viewer open   the read-only cell viewer on the same kind of value (a result without a key)
// each the median of its runs, beside its aim.
//
// Times are taken inside the page (the event's time stamp to the second frame after the change shows), so
// the driver's polling does not count. The text is one line without a break opportunity, the worst case
// for the browser's text layout. Run with the test services' keyring in the environment and the program
// built:
//   scripts/test-services start DIR && . DIR/env && node bench/cell_editor.mjs
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchApp } from "../tests/e2e/support/app.mjs";
import { connectedPage, launchBrowser, typeSql } from "../tests/e2e/support/browser.mjs";

const SIZE = 1_000_000;
const RUNS = Number(process.env.VENNART_BENCH_RUNS ?? 5);
const KEYS = 9;
const DEADLINE = { timeout: 120_000 };
const count = (n) => `${n.toLocaleString("en-US")} characters`;

const scratch = mkdtempSync(join(tmpdir(), "vennart-bench-editor-"));
const file = join(scratch, "big.db");
// One row per run, so that every run fetches its value (the front end keeps fetched values).
const rows = Array.from({ length: RUNS }, (_, i) => `(${i + 1}, 'big${i}', printf('%.${SIZE}c', '${"abcdefg"[i % 7]}'))`);
execFileSync("sqlite3", [file], {
  input: `CREATE TABLE notes (id INTEGER PRIMARY KEY, name TEXT, note TEXT); INSERT INTO notes VALUES ${rows.join(", ")};`,
});

/**
 * Arms the page to time the next `event` to the frame after the one in which the dialog's footer shows
 * `text` (and, when `unlocked`, its field takes input); answers a function that waits for that time. The
 * listener is in place before this resolves: input and script calls reach the page on separate ways, so a
 * key sent right after an unanswered script call can arrive first.
 */
async function timeTo(page, event, text, unlocked) {
  await page.evaluate(
    ([event, text, unlocked]) => {
      window.__benchTime = new Promise((done) => {
        const seen = () =>
          [...document.querySelectorAll("[role=dialog] span")].some((s) => s.textContent === text) &&
          (!unlocked || Boolean(document.querySelector("[role=dialog] textarea:enabled, [role=dialog] [role=textbox][contenteditable=true]")));
        addEventListener(
          event,
          (e) => {
            const started = e.timeStamp;
            // Looked at once per frame: an observer of every change would itself slow the page.
            const look = () => (seen() ? requestAnimationFrame(() => done(performance.now() - started)) : requestAnimationFrame(look));
            setTimeout(look);
          },
          { capture: true, once: true },
        );
      });
    },
    [event, text, unlocked],
  );
  return async () => Math.round(await page.evaluate(() => window.__benchTime));
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const line = (name, values, aim) =>
  console.log(`${name.padEnd(12)} ${String(median(values)).padStart(6)} ms (min ${Math.min(...values)}, max ${Math.max(...values)}, ${values.length} runs; aim under ${aim} ms)`);

const app = await launchApp();
const browser = await launchBrowser();
try {
  await app.ipc("connection_upsert", { request: { name: "Big", engine: "sqlite", sqlite_path: file } });
  const { page } = await connectedPage(browser.context, app, "Big", DEADLINE);
  await page.getByRole("region", { name: "Tables" }).getByRole("button", { name: "notes", exact: true }).click();
  const grid = page.locator("[data-result-grid]");
  await grid.getByRole("cell", { name: `big${RUNS - 1}`, exact: true }).waitFor(DEADLINE);

  const opens = [];
  const keys = [];
  for (let run = 0; run < RUNS; run++) {
    const opened = await timeTo(page, "dblclick", count(SIZE), true);
    await grid.getByRole("cell").nth(3 * run + 2).dblclick();
    opens.push(await opened());
    const editor = page.getByRole("dialog", { name: "Edit this cell" });
    await editor.getByRole("textbox").focus();
    await page.keyboard.press("End");
    for (let k = 1; k <= KEYS; k++) {
      const typed = await timeTo(page, "keydown", count(SIZE + k), true);
      await page.keyboard.press("z");
      keys.push(await typed());
    }
    await editor.getByRole("button", { name: "Cancel" }).click();
    await editor.waitFor({ state: "detached", ...DEADLINE });
  }

  // The viewer: the same rows through a query without the key, which cannot be edited.
  await page.getByRole("button", { name: "New query", exact: true }).click();
  await typeSql(page, "SELECT name, note FROM notes ORDER BY name;", DEADLINE);
  await page.keyboard.press("Control+Enter");
  await grid.getByRole("cell", { name: `big${RUNS - 1}`, exact: true }).waitFor(DEADLINE);
  const views = [];
  for (let run = 0; run < RUNS; run++) {
    const viewed = await timeTo(page, "dblclick", count(SIZE), false);
    await grid.getByRole("cell").nth(2 * run + 1).dblclick();
    views.push(await viewed());
    await page.keyboard.press("Escape");
    await page.getByRole("dialog").waitFor({ state: "detached", ...DEADLINE });
  }

  console.log(`value editor and viewer on ${SIZE.toLocaleString("en-US")} characters (load ${execFileSync("uptime").toString().trim().replace(/.*load/, "load")})`);
  line("editor open", opens, 500);
  line("keystroke", keys, 50);
  line("viewer open", views, 200);
} finally {
  await browser.close();
  await app.stop();
  rmSync(scratch, { recursive: true, force: true });
}
