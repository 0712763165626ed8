// The search bar and quick open in Chromium against the real program: a comparison typed into a table's
// search field becomes a chip and reloads the table through the server; Ctrl+K finds a table and opens it.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { connectedPage, runningAppAndBrowser, typeSql, unexpectedProblems as unexpected } from "../support/browser.mjs";

const DEADLINE = { timeout: 30_000 };
const SEARCH = "Search, filter, jump to a table or type SQL";

function shopSql() {
  const lines = [
    "CREATE TABLE customers (id INTEGER PRIMARY KEY, name TEXT);",
    "CREATE TABLE orders (id INTEGER PRIMARY KEY, customer_id INTEGER REFERENCES customers(id), status TEXT, total NUMERIC);",
    "INSERT INTO customers VALUES (1, 'Ada'), (2, 'Brook');",
    "CREATE TABLE products (id INTEGER PRIMARY KEY, title TEXT);",
    "INSERT INTO products VALUES (1, 'Kettle');",
  ];
  for (let i = 1; i <= 60; i++) lines.push(`INSERT INTO orders VALUES (${i}, ${(i % 2) + 1}, '${i % 3 ? "paid" : "pending"}', ${i * 10}.5);`);
  return lines.join("\n");
}

describe("search bar and quick open", () => {
  const running = runningAppAndBrowser();
  let scratch;
  before(async () => {
    scratch = mkdtempSync(join(tmpdir(), "vennart-e2e-search-"));
    execFileSync("sqlite3", [join(scratch, "shop.db")], { input: shopSql() });
    const saved = await running.app.ipc("connection_upsert", { request: { name: "Shop", engine: "sqlite", sqlite_path: join(scratch, "shop.db") } });
    assert.equal(saved.ok, true, JSON.stringify(saved.body));
  });
  after(() => rmSync(scratch, { recursive: true, force: true }));

  const browses = (requests, table) => requests.filter((r) => r.command === "table_browse" && r.body.request.table === table);

  it("turns status = paid into a chip and reloads, searches other text on the server and jumps to a table named exactly", async () => {
    const { page, problems, requests } = await connectedPage(running.browser.context, running.app, "Shop", DEADLINE);
    await page.getByRole("region", { name: "Tables" }).getByRole("button", { name: "orders", exact: true }).click();
    const pill = page.getByRole("status", { name: "Result status" });
    await pill.getByText("1–25 of 60").waitFor(DEADLINE);

    const field = page.getByLabel(SEARCH);
    await field.fill("status = paid");
    await page.getByRole("listbox", { name: "Suggestions" }).getByText("Show rows where status is paid").waitFor(DEADLINE);
    await field.press("Enter");
    await page.getByRole("button", { name: "Remove filter status" }).waitFor(DEADLINE);
    assert.equal(await field.inputValue(), "");
    await pill.getByText("1–25 of 40").waitFor(DEADLINE);
    const filtered = browses(requests, "orders").at(-1).body.request;
    assert.equal(filtered.offset, 0);
    assert.deepEqual(filtered.filter, {
      combinator: "and",
      rules: [{ column: "status", op: "eq", value: { type: "Text", value: "paid" } }],
      row_search: null,
    });

    // The server's rows are shown as it filtered them: its contains ignores case, and the grid does not
    // filter them again with the page's own, case-sensitive rules.
    await page.getByRole("button", { name: "Remove filter status" }).click();
    await pill.getByText("1–25 of 60").waitFor(DEADLINE);
    await field.fill("status : PAI");
    await field.press("Enter");
    await pill.getByText("1–25 of 40").waitFor(DEADLINE);
    await page.locator("[data-result-grid]").getByRole("cell", { name: "paid" }).first().waitFor(DEADLINE);

    // A number column refuses a word, and removing the chip loads every row again.
    await field.fill("id = lots");
    await field.press("Enter");
    await page.getByRole("alert").getByText("id requires a number.").waitFor(DEADLINE);
    await page.getByRole("button", { name: "Remove filter status" }).click();
    await pill.getByText("1–25 of 60").waitFor(DEADLINE);
    assert.equal(browses(requests, "orders").at(-1).body.request.filter, null);

    // Other text searches the rows through the server; a table's exact name opens that table.
    await field.fill("pending");
    await field.press("Enter");
    await pill.getByText("1–20 of 20").waitFor(DEADLINE);
    assert.equal(browses(requests, "orders").at(-1).body.request.filter.row_search, "pending");
    assert.equal(await field.inputValue(), "pending");
    await field.fill("MAIN.Customers");
    await field.press("Enter");
    await page.getByRole("heading", { name: "customers", level: 1 }).waitFor(DEADLINE);
    assert.deepEqual(unexpected(problems), []);
    await page.close();
  });

  it("runs a typed SELECT in a new query tab on the second Enter and filters its loaded rows while typing", async () => {
    const { page, problems, requests } = await connectedPage(running.browser.context, running.app, "Shop", DEADLINE);
    await page.getByRole("region", { name: "Tables" }).getByRole("button", { name: "customers", exact: true }).click();
    await page.getByRole("status", { name: "Result status" }).getByText("1–2 of 2").waitFor(DEADLINE);
    const field = page.getByLabel(SEARCH);
    await field.fill("select name from customers where id < 10");
    await field.press("Enter");
    await page.getByRole("option", { name: /Run this as a query/, selected: true }).waitFor(DEADLINE);
    assert.equal(requests.filter((r) => r.command === "query_execute").length, 0);
    await field.press("Enter");
    await page.getByRole("heading", { name: "Query", level: 1 }).waitFor(DEADLINE);
    const grid = page.locator("[data-result-grid]");
    await grid.getByRole("cell", { name: "Brook", exact: true }).waitFor(DEADLINE);

    // The query tab's field narrows the rows it holds without asking the server.
    const sent = requests.length;
    await page.getByLabel(SEARCH).fill("brk");
    await grid.getByRole("cell", { name: "Ada", exact: true }).waitFor({ state: "detached", ...DEADLINE });
    await grid.getByRole("cell", { name: "Brook", exact: true }).waitFor(DEADLINE);
    await page.getByRole("button", { name: "Clear search" }).click();
    await grid.getByRole("cell", { name: "Ada", exact: true }).waitFor(DEADLINE);
    const asked = requests.slice(sent).map((r) => r.command);
    assert.deepEqual(asked.filter((c) => c === "query_execute" || c.startsWith("query_fetch") || c === "table_browse"), []);
    assert.deepEqual(unexpected(problems), []);
    await page.close();
  });

  it("shows a data tab's filter in a query tab on that table as labelled information that filters none of its rows", async () => {
    const { page, problems } = await connectedPage(running.browser.context, running.app, "Shop", DEADLINE);
    await page.getByRole("region", { name: "Tables" }).getByRole("button", { name: "orders", exact: true }).click();
    const pill = page.getByRole("status", { name: "Result status" });
    await pill.getByText("1–25 of 60").waitFor(DEADLINE);
    await page.getByLabel(SEARCH).fill("status = pending");
    await page.getByLabel(SEARCH).press("Enter");
    await pill.getByText("1–20 of 20").waitFor(DEADLINE);

    await page.getByRole("button", { name: "New query", exact: true }).click();
    await typeSql(page, "SELECT id, status FROM orders ORDER BY id;", DEADLINE);
    await page.keyboard.press("Control+Enter");
    const grid = page.locator("[data-result-grid]");
    await grid.getByRole("cell", { name: "paid", exact: true }).first().waitFor(DEADLINE);
    const chips = page.getByRole("group", { name: "Active filters" });
    // Whose they are is said in words, not only to a screen reader.
    await chips.getByText("Active filters", { exact: true }).waitFor(DEADLINE);
    await chips.getByText("status = pending", { exact: true }).waitFor(DEADLINE);
    assert.match(await chips.innerText(), /orders/);
    assert.match(await pill.innerText(), /60/);
    assert.deepEqual(unexpected(problems), []);
    await page.close();
  });

  it("finds a table with Ctrl+K and opens it", async () => {
    const { page, problems, requests } = await connectedPage(running.browser.context, running.app, "Shop", DEADLINE);
    await page.getByRole("region", { name: "Tables" }).getByRole("button", { name: "orders", exact: true }).waitFor(DEADLINE);
    await page.keyboard.press("Control+K");
    const palette = page.getByRole("dialog", { name: "Duzizi · go to anything" });
    const field = palette.getByRole("combobox", { name: "Go to a table, database, query, connection or action" });
    await field.waitFor(DEADLINE);
    await field.fill("prod");
    const options = palette.getByRole("listbox", { name: "Results" }).getByRole("option");
    await options.first().getByText("products").waitFor(DEADLINE);
    // The preview shows the highlighted table's columns with their types.
    await palette.getByText("INTEGER").first().waitFor(DEADLINE);
    await field.press("Enter");
    await palette.waitFor({ state: "detached", ...DEADLINE });
    await page.getByRole("heading", { name: "products", level: 1 }).waitFor(DEADLINE);
    await page.locator("[data-result-grid]").getByRole("cell", { name: "Kettle", exact: true }).waitFor(DEADLINE);
    assert.equal(browses(requests, "products").length, 1);
    assert.deepEqual(unexpected(problems), []);
    await page.close();
  });
});
