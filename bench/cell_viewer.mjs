// The cell viewer on a 1 MB text, in Chromium against the real program. Prints one line per figure:
//   cell viewer  time from the double-click on the cell to "1,000,000 characters" painted (median of runs)
//
// The time is taken inside the page (the double-click event's time stamp to the frame after the count
// shows), so the driver's polling does not count. Run with the test services' keyring in the environment
// and the program built:
//   scripts/test-services start DIR && . DIR/env && node bench/cell_viewer.mjs
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchApp } from "../tests/e2e/support/app.mjs";
import { connectedPage, launchBrowser, typeSql } from "../tests/e2e/support/browser.mjs";

const SIZE = 1_000_000;
const RUNS = Number(process.env.VENNART_BENCH_RUNS ?? 7);
const DEADLINE = { timeout: 120_000 };
const COUNT = `${SIZE.toLocaleString("en-US")} characters`;

const scratch = mkdtempSync(join(tmpdir(), "vennart-bench-viewer-"));
const file = join(scratch, "big.db");
// One row per run, so that every run fetches its value (the front end keeps fetched values).
const rows = Array.from({ length: RUNS }, (_, i) => `('big${i}', printf('%.${SIZE}c', '${"abcdefg"[i % 7]}'))`);
execFileSync("sqlite3", [file], { input: `CREATE TABLE notes (name TEXT, note TEXT); INSERT INTO notes VALUES ${rows.join(", ")};` });
const app = await launchApp();
const browser = await launchBrowser();
try {
  await app.ipc("connection_upsert", { request: { name: "Big", engine: "sqlite", sqlite_path: file } });
  const { page } = await connectedPage(browser.context, app, "Big", DEADLINE);
  await page.getByRole("button", { name: "New query", exact: true }).click();
  await typeSql(page, "SELECT name, note FROM notes ORDER BY name;", DEADLINE);
  await page.keyboard.press("Control+Enter");
  const grid = page.locator("[data-result-grid]");
  await grid.getByRole("cell", { name: `big${RUNS - 1}`, exact: true }).waitFor(DEADLINE);
  const times = [];
  for (let run = 0; run < RUNS; run++) {
    const took = page.evaluate(
      (count) =>
        new Promise((done) => {
          addEventListener(
            "dblclick",
            (event) => {
              const started = event.timeStamp;
              const seen = () => [...document.querySelectorAll('[role="dialog"] span')].some((s) => s.textContent === count);
              const finish = () => requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - started)));
              if (seen()) return finish();
              const watch = new MutationObserver(() => {
                if (!seen()) return;
                watch.disconnect();
                finish();
              });
              watch.observe(document.body, { subtree: true, childList: true, characterData: true });
            },
            { capture: true, once: true },
          );
        }),
      COUNT,
    );
    await grid.getByRole("cell").nth(2 * run + 1).dblclick();
    times.push(Math.round(await took));
    await page.keyboard.press("Escape");
    await page.getByRole("dialog").waitFor({ state: "detached", ...DEADLINE });
  }
  times.sort((a, b) => a - b);
  console.log(`cell viewer ${times[Math.floor(times.length / 2)]} ms (min ${times[0]}, max ${times[times.length - 1]}, ${RUNS} runs; ${SIZE} characters, aim under 200 ms)`);
} finally {
  await browser.close();
  await app.stop();
  rmSync(scratch, { recursive: true, force: true });
}
