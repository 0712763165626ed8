// The data grid with a large result, in Chromium against the real program: a 50,000-row × 30-column
// query result in stream mode. Prints one line per figure:
//   first-paint  time from the query's answer to the first painted rows
//   dom-rows     the most grid rows in the page while wheel-scrolling through 10,000 rows
//   long-tasks   tasks over 50 ms during that scroll (count and longest)
//   client-sort  time from a header click to the sorted first row on screen, 50,000 rows
//
// Run with the test services' keyring in the environment and the program built:
//   scripts/test-services start DIR && . DIR/env && node bench/workspace_grid.mjs
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchApp } from "../tests/e2e/support/app.mjs";
import { launchBrowser, newWatchedPage, openApp } from "../tests/e2e/support/browser.mjs";

const ROWS = 50_000;
const COLUMNS = 30;
const SCROLL_ROWS = 10_000;
const DEADLINE = { timeout: 120_000 };

function resultSql() {
  const columns = [];
  for (let c = 1; c <= COLUMNS; c++) {
    if (c % 3 === 0) columns.push(`'row ' || i || ' col ${c}' AS c${c}`);
    else if (c === 2) columns.push(`(i * 7919) % ${ROWS} AS c${c}`);
    else columns.push(`i * ${c} AS c${c}`);
  }
  return `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${ROWS}) SELECT ${columns.join(", ")} FROM n;`;
}

const scratch = mkdtempSync(join(tmpdir(), "vennart-bench-grid-"));
const file = join(scratch, "bench.db");
execFileSync("sqlite3", [file], { input: "CREATE TABLE t (id INTEGER PRIMARY KEY);" });
const app = await launchApp();
const browser = await launchBrowser();
try {
  await app.ipc("connection_upsert", { request: { name: "Bench", engine: "sqlite", sqlite_path: file } });
  const first = await newWatchedPage(browser.context);
  await openApp(first.page, app);
  await first.page.close();

  const { page } = await newWatchedPage(browser.context);
  await page.setViewportSize({ width: 1400, height: 900 });
  await page.addInitScript(() => {
    localStorage.setItem("vennart.brand1.settings.showWelcome", "false");
    localStorage.setItem("vennart.settings.streamResults", "true");
    localStorage.setItem("vennart.brand1.settings.pageSize", "5000");
    window.__longTasks = [];
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.__longTasks.push({ start: entry.startTime, duration: entry.duration });
    }).observe({ type: "longtask", buffered: true });
    // The first frame that shows a grid row; the answer's arrival is the response's end in the
    // resource timeline (the bridge is frozen, so it cannot be wrapped).
    const watch = () => {
      if (document.querySelector("[data-result-grid] [data-offset]")) {
        requestAnimationFrame(() => (window.__paintedAt = performance.now()));
      } else requestAnimationFrame(watch);
    };
    requestAnimationFrame(watch);
  });
  await openApp(page, app);
  await page.getByRole("button", { name: "Connect to Bench" }).click();
  await page.getByRole("button", { name: "New query", exact: true }).click();
  const editor = page.getByRole("textbox", { name: "SQL query" });
  await editor.waitFor(DEADLINE);
  await editor.click();
  await page.keyboard.press("Control+A");
  await page.keyboard.press("Delete");
  await page.keyboard.insertText(resultSql());
  await page.keyboard.press("Control+Enter");
  await page.waitForFunction(() => window.__paintedAt !== undefined, null, DEADLINE);
  const firstPaint = await page.evaluate(
    () => window.__paintedAt - performance.getEntriesByType("resource").find((e) => e.name.includes("/ipc/query_execute")).responseEnd,
  );
  console.log(`first-paint ${firstPaint.toFixed(1)} ms (query answer to painted rows; ${COLUMNS} columns, first page of 5000 rows)`);

  // Stream every page in, then go back to the top.
  const scroller = page.locator("[data-grid-scroll]");
  const pill = page.getByRole("status", { name: "Result status" });
  const allLoaded = new RegExp(`of ${ROWS.toLocaleString("en-US")}(?!\\+)`);
  for (let i = 0; i < 200; i++) {
    const text = (await pill.textContent().catch(() => "")) ?? "";
    if (allLoaded.test(text)) break;
    await scroller.evaluate((el) => (el.scrollTop = el.scrollHeight));
    await page.waitForTimeout(150);
  }
  await pill.getByText(allLoaded).waitFor(DEADLINE);
  await scroller.evaluate((el) => (el.scrollTop = 0));
  await page.waitForTimeout(300);

  // Wheel through 10,000 rows, counting the grid rows in the page after each step.
  const rowHeight = await page.locator("[data-result-grid] [data-offset]").first().evaluate((el) => el.getBoundingClientRect().height);
  const visible = await scroller.evaluate((el, h) => Math.ceil(el.clientHeight / h), rowHeight);
  await page.evaluate(() => (window.__scrollFrom = performance.now()));
  const box = await scroller.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  const step = rowHeight * 25;
  let most = 0;
  for (let done = 0; done < SCROLL_ROWS * rowHeight; done += step) {
    await page.mouse.wheel(0, step);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
    most = Math.max(most, await page.locator("[data-result-grid] [data-offset]").count());
  }
  const reached = await scroller.evaluate((el, h) => Math.round(el.scrollTop / h), rowHeight);
  const long = await page.evaluate(() => window.__longTasks.filter((t) => t.start >= window.__scrollFrom));
  console.log(`dom-rows ${most} (visible ${visible}, budget ${visible + 40}; scrolled to row ${reached})`);
  console.log(
    `long-tasks ${long.length} over 50 ms during the scroll${long.length ? ` (longest ${Math.max(...long.map((t) => t.duration)).toFixed(0)} ms)` : ""}`,
  );

  // Client sort of every loaded row on a column of scattered numbers.
  await scroller.evaluate((el) => (el.scrollTop = 0));
  await page.waitForTimeout(300);
  const sortMs = await page.evaluate(async () => {
    const header = [...document.querySelectorAll("[data-result-grid] [role=columnheader] button")].find((b) =>
      b.textContent.startsWith("c2"),
    );
    const firstCell = () => document.querySelector("[data-result-grid] [data-offset] [role=cell]:nth-of-type(2)")?.textContent;
    const before = document.querySelector("[data-result-grid] [data-offset]")?.getAttribute("data-offset");
    const started = performance.now();
    header.click();
    await new Promise((resolve) => {
      const check = () => {
        const now = document.querySelector("[data-result-grid] [data-offset]")?.getAttribute("data-offset");
        if (now !== before) requestAnimationFrame(() => resolve());
        else requestAnimationFrame(check);
      };
      requestAnimationFrame(check);
    });
    void firstCell;
    return performance.now() - started;
  });
  console.log(`client-sort ${sortMs.toFixed(1)} ms (${ROWS} rows, numeric column, click to sorted rows on screen)`);
} finally {
  await browser.close();
  await app.stop();
  rmSync(scratch, { recursive: true, force: true });
}
