// How the screens are laid out in Chromium against the real program, on a SQLite file: the rows after a
// change of density, the query toolbar's row count, the pager and toolbar in a small window, the row
// editor's binary and long values, the connection cards' names, and how soon a dialog shows after its
// click.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchApp } from "../support/app.mjs";
import { connectedPage, launchBrowser, newWatchedPage, openApp, typeSql, unexpectedProblems as unexpected } from "../support/browser.mjs";

const DEADLINE = { timeout: 30_000 };
const LONG_NAME = "Quarterly revenue reconciliation archive";

const FIXTURE = [
  "CREATE TABLE events (id INTEGER PRIMARY KEY, kind TEXT NOT NULL, amount INTEGER);",
  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)",
  "  INSERT INTO events SELECT i, CASE i % 2 WHEN 0 THEN 'buy' ELSE 'sell' END, i * 3 FROM n;",
  "CREATE TABLE files (id INTEGER PRIMARY KEY, name TEXT, data BLOB, notes TEXT);",
  "INSERT INTO files VALUES (1, 'logo.png', randomblob(2048), replace(hex(zeroblob(5632)), '00', 'a '));",
].join("\n");

// Texts inside `selector` that the layout breaks over more than one line, and children of a row that
// the layout pushed onto a second row.
async function wrapped(where) {
  return where.evaluate((root) => {
    const broken = [];
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (!node.textContent.trim()) continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      const lines = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
      if (lines.size > 1) broken.push(node.textContent.trim());
    }
    const tops = new Set(
      [...root.children].filter((c) => c.getBoundingClientRect().width > 0).map((c) => Math.round(c.getBoundingClientRect().top + c.getBoundingClientRect().height / 2)),
    );
    return { broken, rows: tops.size, overflow: root.scrollWidth > root.clientWidth + 1 };
  });
}

describe("layout", () => {
  let app;
  let browser;
  let scratch;
  before(async () => {
    scratch = mkdtempSync(join(tmpdir(), "vennart-e2e-layout-"));
    execFileSync("sqlite3", [join(scratch, "day.db")], { input: FIXTURE });
    app = await launchApp();
    for (const name of ["Day", LONG_NAME]) {
      const saved = await app.ipc("connection_upsert", { request: { name, engine: "sqlite", sqlite_path: join(scratch, "day.db") } });
      assert.equal(saved.ok, true, JSON.stringify(saved.body));
    }
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await app?.stop();
    rmSync(scratch, { recursive: true, force: true });
  });

  const connect = () => connectedPage(browser.context, app, "Day", DEADLINE);
  const tables = (page) => page.getByRole("region", { name: "Tables" });
  const pill = (page) => page.getByRole("status", { name: "Result status" });

  it("packs an open table's rows together when the density changes to Compact", async () => {
    const { page, problems } = await connect();
    await tables(page).getByRole("button", { name: "events", exact: true }).click();
    await pill(page).getByText(/^1–25 of/).waitFor(DEADLINE);
    const rowBoxes = () =>
      page.locator("[data-result-grid] [role=row]").evaluateAll((rows) =>
        rows
          .map((r) => r.getBoundingClientRect())
          .sort((a, b) => a.top - b.top)
          .slice(1, 8)
          .map((r) => ({ top: Math.round(r.top), height: Math.round(r.height) })),
      );
    const gaps = (boxes) => boxes.slice(1).map((box, i) => box.top - (boxes[i].top + boxes[i].height));
    assert.deepEqual(gaps(await rowBoxes()), [0, 0, 0, 0, 0, 0]);

    await page.keyboard.press("Control+,");
    const settings = page.getByRole("dialog", { name: "Settings" });
    await settings.getByRole("button", { name: "Appearance" }).click();
    await settings.getByRole("group", { name: "Density" }).getByRole("button", { name: "Compact" }).click();
    await page.keyboard.press("Escape");
    await settings.waitFor({ state: "detached", ...DEADLINE });
    await page.waitForFunction(() => {
      const rows = [...document.querySelectorAll("[data-result-grid] [role=row]")];
      return rows.length > 2 && rows.every((r) => Math.round(r.getBoundingClientRect().height) === 36);
    }, null, DEADLINE);
    assert.deepEqual(gaps(await rowBoxes()), [0, 0, 0, 0, 0, 0]);
    assert.deepEqual(unexpected(problems), []);
    await page.close();
  });

  it("says the query toolbar's rows are the first ones read while more remain", async () => {
    const { page } = await connect();
    await page.getByRole("button", { name: "New query", exact: true }).click();
    await typeSql(page, "SELECT * FROM events;", DEADLINE);
    await page.keyboard.press("Control+Enter");
    const status = page.getByRole("status", { name: "Statement status" });
    await status.getByText(/^1,000\+ rows · \d+ ms$/).waitFor(DEADLINE);

    await typeSql(page, "SELECT * FROM events WHERE id <= 3;", DEADLINE);
    await page.keyboard.press("Control+Enter");
    await status.getByText(/^3 rows · \d+ ms$/).waitFor(DEADLINE);
    await page.close();
  });

  it("keeps the pager and the query toolbar on one line in a 900×600 window", async () => {
    const { page } = await connect();
    await page.setViewportSize({ width: 900, height: 600 });
    await tables(page).getByRole("button", { name: "events", exact: true }).click();
    await pill(page).getByText(/^1–25 of/).waitFor(DEADLINE);
    const pager = await wrapped(pill(page));
    assert.deepEqual(pager, { broken: [], rows: 1, overflow: false });

    await page.getByRole("button", { name: "New query", exact: true }).click();
    await typeSql(page, "SELECT * FROM events;", DEADLINE);
    await page.keyboard.press("Control+Enter");
    await page.getByRole("status", { name: "Statement status" }).getByText(/rows · \d+ ms$/).waitFor(DEADLINE);
    await pill(page).getByText(/^1–/).waitFor(DEADLINE);
    const toolbar = await wrapped(page.getByRole("status", { name: "Statement status" }).locator("xpath=.."));
    assert.deepEqual(toolbar, { broken: [], rows: 1, overflow: false });
    assert.deepEqual(await wrapped(pill(page)), { broken: [], rows: 1, overflow: false });
    await page.close();
  });

  it("shows a binary value's size and a long text in a tall field in the row editor", async () => {
    const { page, problems } = await connect();
    await tables(page).getByRole("button", { name: "files", exact: true }).click();
    const grid = page.locator("[data-result-grid]");
    await grid.getByRole("cell", { name: "logo.png", exact: true }).waitFor(DEADLINE);
    await grid.getByRole("button", { name: "Open row 1" }).click({ force: true });
    const panel = page.locator("aside[role=dialog]");
    await panel.waitFor(DEADLINE);
    const blob = panel.getByLabel("Edit data");
    await blob.waitFor(DEADLINE);
    assert.match(await blob.evaluate((el) => `${el.value ?? ""} ${el.placeholder ?? ""} ${el.textContent}`), /2048 bytes/);
    const notes = panel.getByLabel("Edit notes");
    await notes.waitFor(DEADLINE);
    const box = await notes.boundingBox();
    assert.ok(box.height >= 100, `the 11 KB text sits in a box ${box.height} px high`);
    assert.deepEqual(unexpected(problems), []);
    await page.close();
  });

  it("shows a connection card's whole name without cutting a word", async () => {
    const { page } = await newWatchedPage(browser.context);
    await page.addInitScript(() => localStorage.setItem("vennart.brand1.settings.showWelcome", "false"));
    await openApp(page, app);
    const card = page.getByRole("button", { name: `Connect to ${LONG_NAME}`, exact: true });
    await card.waitFor(DEADLINE);
    const nameOf = (root) =>
      root.evaluate((li, name) => {
        const holder = [...li.querySelectorAll("*")].find((el) => el.children.length === 0 && el.textContent.trim() === name);
        if (!holder) return { found: false };
        return { found: true, clipped: holder.scrollWidth > holder.clientWidth + 1 || holder.scrollHeight > holder.clientHeight + 1 };
      }, LONG_NAME);
    assert.deepEqual(await nameOf(card.locator("xpath=..")), { found: true, clipped: false });
    await card.click();
    const current = page.getByRole("button", { name: "Connections" });
    await current.waitFor(DEADLINE);
    assert.deepEqual(await nameOf(current), { found: true, clipped: false });
    await page.close();
  });

  it("shows a dialog soon after its click", async () => {
    const { page } = await connect();
    await tables(page).getByRole("button", { name: "events", exact: true }).click();
    await pill(page).getByText(/^1–25 of/).waitFor(DEADLINE);
    // Time from the press to the first frame that paints the dialog; the first opening of each also
    // fetches its code.
    const timeToDialog = () =>
      page.evaluate(
        () =>
          new Promise((done) => {
            let pressed = 0;
            const look = () => {
              const dialog = document.querySelector("[role=dialog]");
              if (dialog && Number(getComputedStyle(dialog).opacity) === 1) done(performance.now() - pressed);
              else requestAnimationFrame(look);
            };
            addEventListener("click", () => ((pressed = performance.now()), requestAnimationFrame(look)), { capture: true, once: true });
          }),
      );
    const grid = page.locator("[data-result-grid]");
    const openers = [
      ["Settings", page.getByRole("button", { name: "Settings", exact: true })],
      ["Import, export and backup", page.getByRole("button", { name: "Import, export and backup", exact: true })],
      ["row editor", grid.getByRole("button", { name: "Open row 1", exact: true })],
    ];
    for (const [name, opener] of openers) {
      for (const time of ["first", "again"]) {
        const timing = timeToDialog();
        await opener.click({ force: true });
        const ms = await timing;
        console.log(`${name} (${time}): ${Math.round(ms)} ms`);
        // The dialog's own work is a frame or two; a loaded machine may add seconds, never the page.
        assert.ok(ms < 5_000, `${name} appeared after ${ms} ms`);
        // Escape reaches a dialog once it holds the focus.
        await page.waitForFunction(() => document.activeElement?.closest("[role=dialog]") != null, null, DEADLINE);
        await page.keyboard.press("Escape");
        await page.locator("[role=dialog]").first().waitFor({ state: "detached", ...DEADLINE });
      }
    }
    await page.close();
  });
});
