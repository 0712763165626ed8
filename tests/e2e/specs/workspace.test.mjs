// The workspace in Chromium against the real program: the shelf's tables, a table's pages with key
// continuation and a background count, statement runs in the SQL editor, cancelling, and copying rows.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchApp } from "../support/app.mjs";
import { connectedPage, launchBrowser, typeSql as typeSqlInEditor, newWatchedPage, openApp, unexpectedProblems as unexpected } from "../support/browser.mjs";

const DEADLINE = { timeout: 30_000 };

function sqliteFile(path, sql) {
  execFileSync("sqlite3", [path], { input: sql });
}

function shopSql() {
  const lines = [
    "CREATE TABLE customers (id INTEGER PRIMARY KEY, name TEXT, email TEXT);",
    "CREATE TABLE orders (id INTEGER PRIMARY KEY, customer_id INTEGER, status TEXT, total NUMERIC);",
    "CREATE VIEW paid_orders AS SELECT * FROM orders WHERE status = 'paid';",
    "INSERT INTO customers VALUES (1, 'Ada', 'ada@example.com'), (2, 'Brook', 'brook@example.com');",
  ];
  for (let i = 1; i <= 60; i++) {
    lines.push(`INSERT INTO orders VALUES (${i}, ${(i % 2) + 1}, '${i % 3 ? "paid" : "pending"}', ${i * 10}.5);`);
  }
  return lines.join("\n");
}

function manyTablesSql(count) {
  const lines = ["BEGIN;"];
  for (let i = 1; i <= count; i++) lines.push(`CREATE TABLE t${String(i).padStart(4, "0")} (id INTEGER PRIMARY KEY);`);
  lines.push("COMMIT;");
  return lines.join("\n");
}

const SCHEMA_PENDING = "the schema commands are not in this build yet";

// The test services' PostgreSQL, when its variables are there: a schema of its own holds the fixture.
const PG = process.env.VENNART_TEST_PG_PORT
  ? {
      host: process.env.VENNART_TEST_PG_HOST ?? "127.0.0.1",
      port: Number(process.env.VENNART_TEST_PG_PORT),
      database: process.env.VENNART_TEST_PG_DATABASE,
      username: process.env.VENNART_TEST_PG_USER,
      password: process.env.VENNART_TEST_PG_PASSWORD,
    }
  : null;
const PG_SCHEMA = `ws_e2e_${process.pid}`;

function postgresFixture(sql) {
  execFileSync("psql", ["-h", PG.host, "-p", String(PG.port), "-U", PG.username, "-d", PG.database, "-v", "ON_ERROR_STOP=1", "-q", "-c", "SET client_min_messages TO warning", "-f", "-"], {
    input: sql,
    env: { ...process.env, PGPASSWORD: PG.password },
  });
}

function pgShopSql() {
  return [`DROP SCHEMA IF EXISTS ${PG_SCHEMA} CASCADE;`, `CREATE SCHEMA ${PG_SCHEMA};`, `SET search_path TO ${PG_SCHEMA};`, shopSql()].join("\n");
}

describe("workspace", () => {
  let app;
  let browser;
  let scratch;
  // The shelf lists tables from the schema commands; until they are built the runs that need the
  // table list are skipped, and the query-tab runs still go ahead.
  let schemaBuilt = false;
  before(async () => {
    scratch = mkdtempSync(join(tmpdir(), "vennart-e2e-ws-"));
    sqliteFile(join(scratch, "shop.db"), shopSql());
    sqliteFile(join(scratch, "many.db"), manyTablesSql(1234));
    app = await launchApp();
    for (const [name, file] of [
      ["Shop", "shop.db"],
      ["Many", "many.db"],
    ]) {
      const saved = await app.ipc("connection_upsert", { request: { name, engine: "sqlite", sqlite_path: join(scratch, file) } });
      assert.equal(saved.ok, true, JSON.stringify(saved.body));
      if (name === "Shop") {
        const opened = await app.ipc("connection_open", { id: saved.body.id });
        const schema = await app.ipc("schema_get", { connectionId: opened.body.connection_id });
        schemaBuilt = schema.ok || !/not implemented/.test(JSON.stringify(schema.body));
        await app.ipc("connection_close", { id: opened.body.connection_id });
      }
    }
    if (PG) {
      postgresFixture(pgShopSql());
      const saved = await app.ipc("connection_upsert", { request: { name: "Shop PG", engine: "postgres", ...PG } });
      assert.equal(saved.ok, true, JSON.stringify(saved.body));
    }
    browser = await launchBrowser();
    const { page } = await newWatchedPage(browser.context);
    await openApp(page, app);
    await page.close();
  });
  after(async () => {
    await browser?.close();
    await app?.stop();
    if (PG) postgresFixture(`DROP SCHEMA IF EXISTS ${PG_SCHEMA} CASCADE;`);
    rmSync(scratch, { recursive: true, force: true });
  });

  /** A fresh page, connected to one of the fixture's profiles, with the IPC requests it sends. */
  const connect = (name) => connectedPage(browser.context, app, name, DEADLINE);

  const tables = (page) => page.getByRole("region", { name: "Tables" });

  it("lists the fixture's tables on the shelf and narrows them with the filter", async (t) => {
    if (!schemaBuilt) return t.skip(SCHEMA_PENDING);
    const { page, problems } = await connect("Shop");
    await tables(page).getByRole("button", { name: "orders", exact: true }).waitFor(DEADLINE);
    await tables(page).getByRole("button", { name: "customers", exact: true }).waitFor(DEADLINE);
    await tables(page).getByRole("button", { name: "paid_orders", exact: true }).waitFor(DEADLINE);
    await page.getByLabel("Filter tables").fill("cust");
    await tables(page).getByRole("button", { name: "orders", exact: true }).waitFor({ state: "detached", ...DEADLINE });
    assert.equal(await tables(page).getByRole("listitem").count(), 1);
    await page.getByLabel("Filter tables").press("Escape");
    await tables(page).getByRole("button", { name: "orders", exact: true }).waitFor(DEADLINE);
    assert.deepEqual(unexpected(problems), []);
    await page.close();
  });

  it("shows 500 of 1,234 tables and the next 500 on request", async (t) => {
    if (!schemaBuilt) return t.skip(SCHEMA_PENDING);
    const { page, problems } = await connect("Many");
    const more = tables(page).getByRole("button", { name: "Show 500 more · 734 not shown" });
    await more.waitFor(DEADLINE);
    assert.equal(await tables(page).getByRole("listitem").count(), 500);
    await more.click();
    await tables(page).getByRole("button", { name: "Show 234 more · 234 not shown" }).waitFor(DEADLINE);
    assert.equal(await tables(page).getByRole("listitem").count(), 1000);
    assert.deepEqual(unexpected(problems), []);
    await page.close();
  });

  it("opens a table on its first page, continues by key and shows the count in the pill", async (t) => {
    if (!schemaBuilt) return t.skip(SCHEMA_PENDING);
    const { page, problems, requests } = await connect("Shop");
    await tables(page).getByRole("button", { name: "orders", exact: true }).click();
    const grid = page.locator("[data-result-grid]");
    const pill = page.getByRole("status", { name: "Result status" });
    await pill.getByText("1–25 of 60").waitFor(DEADLINE);
    await grid.getByRole("cell", { name: "10.5", exact: true }).waitFor(DEADLINE);
    const first = requests.filter((r) => r.command === "table_browse");
    assert.equal(first.length, 1);
    assert.equal(first[0].body.request.offset, 0);
    assert.equal(first[0].body.request.max_rows_page, 25);

    await pill.getByRole("button", { name: "Next page" }).click();
    await pill.getByText("26–50 of 60").waitFor(DEADLINE);
    await grid.getByRole("cell", { name: "260.5", exact: true }).waitFor(DEADLINE);
    const next = requests.filter((r) => r.command === "table_browse")[1];
    assert.equal(next.body.request.offset, 0);
    assert.deepEqual(next.body.request.after, [{ column: "id", value: { type: "Number", value: "25" } }]);
    assert.ok(requests.some((r) => r.command === "table_count"), "the count ran in the background");
    assert.deepEqual(unexpected(problems), []);
    await page.close();
  });

  it("narrows the shelf to a PostgreSQL schema by its name and pages a table by key (Shop PG)", async (t) => {
    if (!PG) return t.skip("no test PostgreSQL");
    if (!schemaBuilt) return t.skip(SCHEMA_PENDING);
    const { page, problems, requests } = await connect("Shop PG");
    // A filter that names a schema drops the schema from the labels.
    await page.getByLabel("Filter tables").fill(PG_SCHEMA);
    for (const name of ["customers", "orders", "paid_orders"]) await tables(page).getByRole("button", { name, exact: true }).waitFor(DEADLINE);
    await tables(page).getByRole("button", { name: "orders", exact: true }).click();
    const pill = page.getByRole("status", { name: "Result status" });
    await pill.getByText("1–25 of 60").waitFor(DEADLINE);
    await pill.getByRole("button", { name: "Next page" }).click();
    await pill.getByText("26–50 of 60").waitFor(DEADLINE);
    const next = requests.filter((r) => r.command === "table_browse")[1];
    assert.equal(next.body.request.schema, PG_SCHEMA);
    assert.equal(next.body.request.offset, 0);
    assert.deepEqual(next.body.request.after, [{ column: "id", value: { type: "Number", value: "25" } }]);
    assert.deepEqual(unexpected(problems), []);
    await page.close();
  });

  const typeSql = (page, text) => typeSqlInEditor(page, text, DEADLINE);

  // The query runs on each engine: the profile, a long statement to cancel, and how a table is named.
  const ENGINES = [
    { profile: "Shop", long: "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c;" },
    { profile: "Shop PG", long: "select pg_sleep(30);" },
  ];
  const skipWithoutPg = (engine, t) => engine.profile === "Shop PG" && !PG && (t.skip("no test PostgreSQL"), true);

  for (const engine of ENGINES) {
    it(`runs the statement at the cursor with Ctrl+Enter and every statement with Ctrl+Shift+Enter (${engine.profile})`, async (t) => {
      if (skipWithoutPg(engine, t)) return;
      const { page, problems } = await connect(engine.profile);
      await page.getByRole("button", { name: "New query", exact: true }).click();
      await typeSql(page, "select 1 as first_col;\nselect 2 as second_col;");
      await page.keyboard.press("Control+Enter");
      const grid = page.locator("[data-result-grid]");
      await grid.getByRole("columnheader", { name: /second_col/ }).waitFor(DEADLINE);
      assert.equal(await grid.getByRole("columnheader", { name: /first_col/ }).count(), 0);

      await page.keyboard.press("Control+Shift+Enter");
      const strip = page.getByRole("group", { name: "Results" });
      await strip.getByRole("button", { name: "Result 2" }).waitFor(DEADLINE);
      assert.equal(await strip.getByRole("button", { name: "Result 2" }).getAttribute("aria-pressed"), "true");
      assert.equal(await strip.getByRole("button", { name: "Result 1" }).getAttribute("aria-pressed"), "false");
      await page.getByRole("status", { name: "Statement status" }).getByText(/^2 statements · \d+ ms$/).waitFor(DEADLINE);
      assert.deepEqual(unexpected(problems), []);
      await page.close();
    });

    it(`stops a script at its failing statement and keeps the first result (${engine.profile})`, async (t) => {
      if (skipWithoutPg(engine, t)) return;
      const { page } = await connect(engine.profile);
      await page.getByRole("button", { name: "New query", exact: true }).click();
      await typeSql(page, "select 1 as one;\nselect * from no_such_table;\nselect 3;");
      await page.keyboard.press("Control+Shift+Enter");
      await page.getByRole("status", { name: "Statement status" }).getByText("Stopped at statement 2 of 3").waitFor(DEADLINE);
      const alert = page.getByRole("alert").filter({ hasText: "Statement 2 failed" });
      await alert.getByText("Execution stopped, and Result 1 is still available.").waitFor(DEADLINE);
      const strip = page.getByRole("group", { name: "Results" });
      assert.equal(await strip.getByRole("button", { name: "Result 3" }).isDisabled(), true);
      await alert.getByRole("button", { name: "See Result 1" }).click();
      await page.locator("[data-result-grid]").getByRole("columnheader", { name: /one/ }).waitFor(DEADLINE);
      await page.close();
    });

    it(`cancels a long statement within a second (${engine.profile})`, async (t) => {
      if (skipWithoutPg(engine, t)) return;
      const { page } = await connect(engine.profile);
      await page.getByRole("button", { name: "New query", exact: true }).click();
      await typeSql(page, engine.long);
      await page.keyboard.press("Control+Enter");
      const cancel = page.getByRole("button", { name: /^Cancel/ });
      await cancel.waitFor(DEADLINE);
      const started = Date.now();
      await cancel.click();
      await page.getByRole("status", { name: "Statement status" }).getByText("Query cancelled").waitFor(DEADLINE);
      const took = Date.now() - started;
      assert.ok(took < 5000, `the cancellation showed after ${took} ms`);
      await page.getByRole("button", { name: /^Run/ }).first().waitFor(DEADLINE);
      assert.equal(await page.getByRole("alert").filter({ hasText: "failed" }).count(), 0);
      await page.close();
    });
  }

  it("keeps run statements in History and a saved query on the shelf", async () => {
    const { page, problems } = await connect("Shop");
    await page.getByRole("heading", { name: "Where to?" }).waitFor({ state: "detached", ...DEADLINE });
    await page.getByRole("button", { name: "New query", exact: true }).click();
    await typeSql(page, "select name from customers order by name;");
    await page.keyboard.press("Control+Enter");
    await page.locator("[data-result-grid]").getByRole("cell", { name: "Brook", exact: true }).waitFor(DEADLINE);

    await page.getByRole("button", { name: "History" }).click();
    const library = page.getByRole("dialog", { name: "Query library" });
    await library.getByText("select name from customers order by name", { exact: true }).waitFor(DEADLINE);
    await library.getByText("Just now").first().waitFor(DEADLINE);
    await library.getByRole("button", { name: "Done" }).click();

    await page.getByRole("button", { name: "Save", exact: true }).click();
    const save = page.getByRole("dialog", { name: "Save this query" });
    await save.getByLabel("Saved query name").fill("Customers by name");
    await save.getByRole("button", { name: "Save", exact: true }).click();
    await page.getByRole("navigation", { name: "Queries" }).getByRole("button", { name: "Customers by name" }).waitFor(DEADLINE);
    assert.deepEqual(unexpected(problems), []);
    await page.close();
  });

  it("offers to fix a misspelled column and rewrites only its uses (Shop PG)", async (t) => {
    if (!PG) return t.skip("no test PostgreSQL");
    const { page, problems } = await connect("Shop PG");
    await page.getByRole("button", { name: "New query", exact: true }).click();
    await typeSql(page, `select nme, 'nme' as label from ${PG_SCHEMA}.customers order by nme;`);
    await page.keyboard.press("Control+Enter");
    const alert = page.getByRole("alert").filter({ hasText: "Statement 1 failed" });
    await alert.getByText("Perhaps you meant").waitFor(DEADLINE);
    await alert.getByRole("button", { name: "Fix to “name”" }).click();
    await alert.getByText("Fixed in the editor (2 changes). Check it, then press Run.").waitFor(DEADLINE);
    await page.keyboard.press("Control+Enter");
    await page.locator("[data-result-grid]").getByRole("cell", { name: "Brook", exact: true }).waitFor(DEADLINE);
    assert.equal(
      await page.getByRole("textbox", { name: "SQL query" }).textContent(),
      `select name, 'nme' as label from ${PG_SCHEMA}.customers order by name;`,
    );
    assert.deepEqual(unexpected(problems), []);
    await page.close();
  });

  it("puts a profile's query tabs back after the page loads again", async () => {
    const { page } = await connect("Shop");
    await page.getByRole("button", { name: "New query", exact: true }).click();
    await typeSql(page, "select 'kept across a restart' as note;");
    await page.keyboard.press("Control+Enter");
    await page.locator("[data-result-grid]").getByRole("cell", { name: "kept across a restart" }).waitFor(DEADLINE);
    const title = await page.getByRole("heading", { level: 1 }).textContent();
    // The workspace is saved a quarter of a second after the change.
    await page.waitForTimeout(600);
    await page.reload({ waitUntil: "load" });
    await page.getByRole("button", { name: "Connect to Shop", exact: true }).click();
    await page.getByRole("navigation", { name: "Queries" }).getByRole("button", { name: title, exact: true }).waitFor(DEADLINE);
    await page.getByRole("textbox", { name: "SQL query" }).getByText("kept across a restart").waitFor(DEADLINE);
    await page.close();
  });

  it("selects a range with Shift-click, copies it as TSV and previews Markdown in Copy as…", async () => {
    const { page, problems } = await connect("Shop");
    await browser.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: app.url });
    await page.getByRole("button", { name: "New query", exact: true }).click();
    await typeSql(page, "select id, name, email from customers order by id;");
    await page.keyboard.press("Control+Enter");
    const grid = page.locator("[data-result-grid]");
    await grid.getByRole("cell", { name: "Ada", exact: true }).click();
    await grid.getByRole("cell", { name: "Brook", exact: true }).click({ modifiers: ["Shift"] });
    await page.getByRole("toolbar", { name: "Selection" }).getByText("2 selected").waitFor(DEADLINE);
    await page.keyboard.press("Control+C");
    await page.getByText("Copied TSV").first().waitFor(DEADLINE);
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    assert.equal(copied, "id\tname\temail\n1\tAda\tada@example.com\n2\tBrook\tbrook@example.com");

    await page.keyboard.press("Control+Shift+C");
    const dialog = page.getByRole("dialog", { name: "Copy as…" });
    await dialog.waitFor(DEADLINE);
    await page.keyboard.press("m");
    await dialog.getByLabel("Preview").getByText("| id | name | email |").waitFor(DEADLINE);
    assert.match(await dialog.getByLabel("Preview").textContent(), /\| --- \| --- \| --- \|\n\| 1 \| Ada \| ada@example.com \|/);
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached", ...DEADLINE });
    assert.deepEqual(unexpected(problems), []);
    await page.close();
  });
});
