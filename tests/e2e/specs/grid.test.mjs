// The grid and its results in Chromium against the real program, on a SQLite file: where a new page
// starts, far pages of a query result, the page field's Enter, what a failed or read-only result tells,
// and the question before the page goes with pending edits.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchApp } from "../support/app.mjs";
import { connectedPage, launchBrowser, leaveAndStay, typeSql, unexpectedProblems as unexpected } from "../support/browser.mjs";

const DEADLINE = { timeout: 30_000 };
const LONG = { timeout: 90_000 };

const FIXTURE = [
  "CREATE TABLE events (id INTEGER PRIMARY KEY, kind TEXT NOT NULL, amount INTEGER);",
  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000)",
  "  INSERT INTO events SELECT i, CASE i % 2 WHEN 0 THEN 'buy' ELSE 'sell' END, i * 3 FROM n;",
  "CREATE TABLE notes (body TEXT, author TEXT);",
  "INSERT INTO notes VALUES ('first note', 'ada'), ('second note', 'brook'), ('日本語のメモ 🎉', 'chiyo');",
].join("\n");

describe("grid", () => {
  let app;
  let browser;
  let scratch;
  before(async () => {
    scratch = mkdtempSync(join(tmpdir(), "vennart-e2e-grid-"));
    execFileSync("sqlite3", [join(scratch, "day.db")], { input: FIXTURE });
    app = await launchApp();
    const saved = await app.ipc("connection_upsert", { request: { name: "Day", engine: "sqlite", sqlite_path: join(scratch, "day.db") } });
    assert.equal(saved.ok, true, JSON.stringify(saved.body));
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
  const scrollTop = (page) => page.locator("[data-grid-scroll]").evaluate((el) => el.scrollTop);

  async function runQuery(page, sql, keys = "Control+Enter") {
    await page.getByRole("button", { name: "New query", exact: true }).click();
    await typeSql(page, sql, DEADLINE);
    await page.keyboard.press(keys);
    return page.locator("[data-result-grid]");
  }

  it("starts the next page and a new sort at their first row", async () => {
    const { page, problems } = await connect();
    await tables(page).getByRole("button", { name: "events", exact: true }).click();
    await pill(page).getByText(/^1–25 of/).waitFor(DEADLINE);
    // SQLite's database and schema are both "main": the place is said once.
    assert.equal((await page.getByRole("button", { name: "Choose database and schema" }).textContent()).trim(), "main");
    const grid = page.locator("[data-result-grid]");
    await page.locator("[data-grid-scroll]").evaluate((el) => (el.scrollTop = el.scrollHeight));
    await page.waitForFunction(() => document.querySelector("[data-grid-scroll]").scrollTop > 200);

    await pill(page).getByRole("button", { name: "Next page" }).click();
    await pill(page).getByText(/^26–50 of/).waitFor(DEADLINE);
    await grid.getByRole("cell", { name: "26", exact: true }).first().waitFor(DEADLINE);
    assert.equal(await scrollTop(page), 0);

    await page.locator("[data-grid-scroll]").evaluate((el) => (el.scrollTop = el.scrollHeight));
    await page.waitForFunction(() => document.querySelector("[data-grid-scroll]").scrollTop > 200);
    await grid.getByRole("columnheader", { name: /amount/ }).click();
    await page.waitForFunction(() => document.querySelector("[data-grid-scroll]").scrollTop === 0, null, DEADLINE);
    assert.deepEqual(unexpected(problems), []);
    await page.close();
  });

  it("marks on the shelf the table that is shown, in each of its views", async () => {
    const { page, problems } = await connect();
    const marked = () => tables(page).locator("[aria-current]").allTextContents();
    await tables(page).getByRole("button", { name: "events", exact: true }).click();
    await pill(page).getByText(/^1–25 of/).waitFor(DEADLINE);
    await tables(page).getByRole("button", { name: "notes", exact: true }).click();
    await page.locator("[data-result-grid]").getByRole("cell", { name: "first note" }).waitFor(DEADLINE);
    assert.deepEqual(await marked(), ["notes"]);
    // Back to events, then its links: notes is still the data tab opened last, but events is shown.
    await tables(page).getByRole("button", { name: "events", exact: true }).click();
    await pill(page).getByText(/^1–25 of/).waitFor(DEADLINE);
    assert.deepEqual(await marked(), ["events"]);
    const views = page.getByRole("group", { name: "Table view" });
    for (const view of ["Links", "Columns", "Rows"]) {
      await views.getByRole("button", { name: view }).click();
      await views.getByRole("button", { name: view, pressed: true }).waitFor(DEADLINE);
      assert.deepEqual(await marked(), ["events"], view);
    }
    assert.deepEqual(unexpected(problems), []);
    await page.close();
  });

  it("shows each column's whole name in its header, the type giving way first", async () => {
    const { page } = await connect();
    await tables(page).getByRole("button", { name: "events", exact: true }).click();
    const header = page.locator("[data-result-grid]").getByRole("columnheader", { name: /^id/ });
    await header.waitFor(DEADLINE);
    const cut = await page
      .locator("[data-result-grid] [role=columnheader] button > span:not([aria-hidden]):not(.font-mono)")
      .evaluateAll((names) => names.filter((n) => n.scrollWidth > n.clientWidth + 1).map((n) => n.textContent));
    assert.deepEqual(cut, []);
    await page.close();
  });

  it("goes to a far page of a query result with Enter and lands on the last page it reached", async () => {
    const { page, problems } = await connect();
    await runQuery(page, "SELECT * FROM events;");
    await pill(page).getByText(/^1–/).waitFor(DEADLINE);
    await pill(page).getByRole("button", { name: "Row navigation" }).click();
    const dialog = page.getByRole("dialog", { name: "Move through rows" });
    await dialog.getByRole("button", { name: "25", exact: true }).click();
    await dialog.getByLabel("Page number").fill("3000");
    await dialog.getByLabel("Page number").press("Enter");
    await dialog.waitFor({ state: "detached", ...DEADLINE });
    // Forty more fetches of 1,000 rows reach 41,000 rows: their last page, with Next still open.
    await pill(page).getByText("40,976–41,000 of 41,000+").waitFor(LONG);
    assert.equal(await pill(page).getByRole("button", { name: "Next page" }).isDisabled(), false);
    assert.equal(await page.locator("[data-result-grid]").getByRole("cell", { name: "41000", exact: true }).count(), 1);
    assert.deepEqual(unexpected(problems), []);
    await page.close();
  });

  it("shows no empty-result invitation under a failed statement", async () => {
    const { page } = await connect();
    await runQuery(page, "SELECT * FROM nowhere_at_all;");
    await page.getByText("Statement 1 failed").first().waitFor(DEADLINE);
    assert.equal(await page.getByText(/No results yet/).count(), 0);
    await page.close();
  });

  it("says why the rows of several statement results and of a table without a key cannot be edited", async () => {
    const { page } = await connect();
    const grid = await runQuery(page, "SELECT * FROM events WHERE id < 3;\nSELECT * FROM events WHERE id < 3;", "Control+Shift+Enter");
    await page.getByRole("group", { name: "Results" }).waitFor(DEADLINE);
    await grid.getByRole("cell", { name: "sell", exact: true }).first().dblclick();
    await page.getByText("Multiple statement results are read-only; run one statement to edit rows").first().waitFor(DEADLINE);

    await tables(page).getByRole("button", { name: "notes", exact: true }).click();
    const notes = page.locator("[data-result-grid]");
    await notes.getByRole("cell", { name: "first note", exact: true }).dblclick();
    await page.getByText("notes has no primary key, so its rows are read-only.").first().waitFor(DEADLINE);

    // The row panel of such a table closes with Escape, though none of its fields can take the focus.
    await notes.getByRole("button", { name: "Open row 1" }).click({ force: true });
    const panel = page.getByRole("dialog", { name: /row/i }).last();
    await panel.waitFor(DEADLINE);
    await page.waitForFunction(() => document.activeElement?.closest("aside[role=dialog]") !== null, null, DEADLINE);
    await page.keyboard.press("Escape");
    await page.locator("aside[role=dialog]").waitFor({ state: "detached", ...DEADLINE });
    await page.close();
  });

  it("asks before the page goes while an edit is pending, and keeps the edit when declined", async () => {
    const { page } = await connect();
    await tables(page).getByRole("button", { name: "events", exact: true }).click();
    const grid = page.locator("[data-result-grid]");
    await grid.getByRole("cell", { name: "sell", exact: true }).first().dblclick();
    const editor = page.getByRole("dialog", { name: "Edit this cell" });
    await editor.getByRole("textbox").fill("hold");
    await editor.getByRole("button", { name: "Keep in wax" }).click();
    await page.getByText("1 change in wax").waitFor(DEADLINE);

    assert.equal(await leaveAndStay(page), "beforeunload");
    assert.equal(page.isClosed(), false);
    await page.getByText("1 change in wax").waitFor(DEADLINE);
    await page.close();
  });

  it("draws Japanese text and emoji with real fonts, not empty boxes", async () => {
    const { page } = await connect();
    await tables(page).getByRole("button", { name: "notes", exact: true }).click();
    const cell = page.locator("[data-result-grid]").getByRole("cell", { name: "日本語のメモ 🎉", exact: true });
    await cell.waitFor(DEADLINE);
    await cell.evaluate((el) => el.setAttribute("data-font-probe", ""));
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("DOM.enable");
    await cdp.send("CSS.enable");
    const { root } = await cdp.send("DOM.getDocument", { depth: -1 });
    const { nodeId } = await cdp.send("DOM.querySelector", { nodeId: root.nodeId, selector: "[data-font-probe]" });
    const used = new Set();
    const walk = async (id) => {
      const { fonts } = await cdp.send("CSS.getPlatformFontsForNode", { nodeId: id });
      for (const font of fonts) used.add(font.familyName);
      const { node } = await cdp.send("DOM.describeNode", { nodeId: id, depth: 1 });
      for (const child of node.children ?? []) if (child.nodeType === 1) await walk((await cdp.send("DOM.pushNodesByBackendIdsToFrontend", { backendNodeIds: [child.backendNodeId] })).nodeIds[0]);
    };
    await walk(nodeId);
    const families = [...used];
    assert.ok(families.some((f) => /Noto Sans CJK|Noto Sans Mono CJK/.test(f)), `Japanese drawn with ${families.join(", ")}`);
    assert.ok(families.includes("Noto Color Emoji"), `emoji drawn with ${families.join(", ")}`);
    await page.close();
  });
});
