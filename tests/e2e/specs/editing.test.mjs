// Editing in Chromium against the real program, on SQLite and the test services' PostgreSQL and MariaDB:
// pending edits saved in their order with the deletion acknowledgement, several cell edits of a query tab
// saved at once, a row deleted meanwhile stopping the save, transactions rolled back, the cell viewer on a
// 1 MB value, the new-row form, structure changes and the links diagram.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchApp } from "../support/app.mjs";
import { connectedPage, launchBrowser, typeSql, unexpectedProblems as unexpected } from "../support/browser.mjs";
import { sqliteShell } from "../support/sqlite.mjs";

const DEADLINE = { timeout: 30_000 };
const BIG = 1_000_000;
const env = process.env;
const tag = `ed${process.pid}`;
const ITEMS = `${tag}_items`;

function fixtureSql(engine) {
  const serial = { sqlite: "INTEGER PRIMARY KEY", postgres: "bigserial PRIMARY KEY", mysql: "BIGINT AUTO_INCREMENT PRIMARY KEY" }[engine];
  const big = engine === "mysql" ? "LONGTEXT" : "TEXT";
  const repeat = { sqlite: `printf('%.${BIG}c', 'x')`, postgres: `repeat('x', ${BIG})`, mysql: `REPEAT('x', ${BIG})` }[engine];
  return [
    `CREATE TABLE ${tag}_items (id ${serial}, name VARCHAR(100) NOT NULL, note ${big}, qty INTEGER DEFAULT 0);`,
    `CREATE TABLE ${tag}_tags (id INTEGER PRIMARY KEY, item_id BIGINT REFERENCES ${tag}_items (id), label VARCHAR(40));`,
    `INSERT INTO ${tag}_items (name, note, qty) VALUES ('one', 'a', 1), ('two', 'b', 2), ('three', 'c', 3), ('four', 'd', 4), ('five', 'e', 5);`,
    `INSERT INTO ${tag}_items (name, note, qty) VALUES ('big', ${repeat}, 6);`,
    `INSERT INTO ${tag}_tags VALUES (1, 1, 'red');`,
  ].join("\n");
}

const ENGINES = [
  {
    engine: "sqlite",
    name: "Edit SQLite",
    setup(scratch) {
      const path = join(scratch, "edit.db");
      execFileSync("sqlite3", [path], { input: fixtureSql("sqlite") });
      this.path = path;
      return { engine: "sqlite", sqlite_path: path };
    },
    run(sql) {
      return sqliteShell(this.path, sql, ["-separator", "|"]);
    },
    teardown() {},
  },
  env.VENNART_TEST_PG_PORT && {
    engine: "postgres",
    name: "Edit PG",
    setup() {
      this.teardown();
      this.run(fixtureSql("postgres"));
      this.run(`CREATE SCHEMA ${tag}_sales; CREATE TABLE ${tag}_sales.orders (id serial PRIMARY KEY, item text); INSERT INTO ${tag}_sales.orders (item) VALUES ('kettle');`);
      return {
        engine: "postgres",
        host: env.VENNART_TEST_PG_HOST ?? "127.0.0.1",
        port: Number(env.VENNART_TEST_PG_PORT),
        database: env.VENNART_TEST_PG_DATABASE,
        username: env.VENNART_TEST_PG_USER,
        password: env.VENNART_TEST_PG_PASSWORD,
      };
    },
    run(sql) {
      const args = ["-h", env.VENNART_TEST_PG_HOST ?? "127.0.0.1", "-p", env.VENNART_TEST_PG_PORT, "-U", env.VENNART_TEST_PG_USER];
      return execFileSync("psql", [...args, "-d", env.VENNART_TEST_PG_DATABASE, "-v", "ON_ERROR_STOP=1", "-qAt", "-F", "|", "-c", "SET client_min_messages TO warning", "-f", "-"], {
        input: sql,
        env: { ...env, PGPASSWORD: env.VENNART_TEST_PG_PASSWORD },
      })
        .toString()
        .trim();
    },
    teardown() {
      this.run(`DROP TABLE IF EXISTS ${tag}_tags, ${tag}_items; DROP SCHEMA IF EXISTS ${tag}_sales CASCADE;`);
    },
  },
  env.VENNART_TEST_MARIADB_PORT && {
    engine: "mysql",
    name: "Edit MariaDB",
    setup() {
      this.teardown();
      this.run(fixtureSql("mysql"));
      return {
        engine: "mysql",
        host: env.VENNART_TEST_MARIADB_HOST ?? "127.0.0.1",
        port: Number(env.VENNART_TEST_MARIADB_PORT),
        database: env.VENNART_TEST_MARIADB_DATABASE,
        username: env.VENNART_TEST_MARIADB_USER,
        password: env.VENNART_TEST_MARIADB_PASSWORD,
      };
    },
    run(sql) {
      const args = ["-h", env.VENNART_TEST_MARIADB_HOST ?? "127.0.0.1", "-P", env.VENNART_TEST_MARIADB_PORT, "-u", env.VENNART_TEST_MARIADB_USER];
      return execFileSync("mariadb", [...args, "-N", "-B", env.VENNART_TEST_MARIADB_DATABASE], {
        input: sql,
        env: { ...env, MYSQL_PWD: env.VENNART_TEST_MARIADB_PASSWORD },
      })
        .toString()
        .trim()
        .replace(/\t/g, "|");
    },
    teardown() {
      this.run(`DROP TABLE IF EXISTS ${tag}_tags; DROP TABLE IF EXISTS ${tag}_items;`);
    },
  },
].filter(Boolean);

/** Catalog questions the structure runs ask each engine: a column's default and whether an index exists. */
const CATALOG = {
  sqlite: {
    columnDefault: (table, column) => `SELECT dflt_value FROM pragma_table_info('${table}') WHERE name = '${column}';`,
    indexCount: (name) => `SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = '${name}';`,
  },
  postgres: {
    columnDefault: (table, column) => `SELECT column_default FROM information_schema.columns WHERE table_name = '${table}' AND column_name = '${column}';`,
    indexCount: (name) => `SELECT count(*) FROM pg_indexes WHERE indexname = '${name}';`,
  },
  mysql: {
    columnDefault: (table, column) =>
      `SELECT column_default FROM information_schema.columns WHERE table_schema = database() AND table_name = '${table}' AND column_name = '${column}';`,
    indexCount: (name) => `SELECT count(*) FROM information_schema.statistics WHERE table_schema = database() AND index_name = '${name}';`,
  },
};

/** Commands a run needs that this build may not have yet. */
async function missingCommands(app, commands) {
  const missing = [];
  for (const command of commands) {
    const answer = await app.ipc(command, { request: {}, connectionId: "00000000-0000-4000-8000-000000000000" });
    if (/not implemented/.test(JSON.stringify(answer.body))) missing.push(command);
  }
  return missing;
}

describe("editing", () => {
  let app;
  let browser;
  let scratch;
  let missingEdit = [];
  let missingSchema = [];
  before(async () => {
    scratch = mkdtempSync(join(tmpdir(), "vennart-e2e-edit-"));
    app = await launchApp();
    for (const target of ENGINES) {
      const saved = await app.ipc("connection_upsert", { request: { name: target.name, ...target.setup(scratch) } });
      assert.equal(saved.ok, true, JSON.stringify(saved.body));
      // An engine this build cannot open yet leaves its runs skipped.
      const opened = await app.ipc("connection_open", { id: saved.body.id });
      if (opened.ok) await app.ipc("connection_close", { id: opened.body.connection_id });
      else target.unavailable = `${target.engine} does not open in this build: ${JSON.stringify(opened.body)}`;
    }
    missingEdit = await missingCommands(app, ["preview_update", "apply_update", "delete_rows", "insert_row"]);
    missingSchema = await missingCommands(app, ["schema_get", "get_table_details", "add_column", "create_index", "list_foreign_keys"]);
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await app?.stop();
    for (const target of ENGINES) target.teardown();
    rmSync(scratch, { recursive: true, force: true });
  });

  const connect = (name) => connectedPage(browser.context, app, name, DEADLINE);

  async function runQuery(page, sql) {
    await page.getByRole("button", { name: "New query", exact: true }).click();
    await typeSql(page, sql, DEADLINE);
    await page.keyboard.press("Control+Enter");
    return page.locator("[data-result-grid]");
  }

  const tables = (page) => page.getByRole("region", { name: "Tables" });
  // A table of the first schema is named with its schema once a connection shows more than one (PostgreSQL
  // here, with its second schema).
  const tableButton = (page, table) =>
    tables(page).getByRole("button", { name: new RegExp(`^(public\\.)?${table.replace(".", "\\.")}$`) });
  async function openView(page, table, item) {
    await tableButton(page, table).click({ button: "right" });
    await page.getByRole("menuitem", { name: item }).click();
  }

  async function editCell(page, grid, shown, typed) {
    // The result can be edited once its key is known, which a loaded machine may take a while to learn after
    // the rows show: a double-click before then only says that the rows are read-only.
    await grid.locator('[role="columnheader"] button[title*=" · PK"]').first().waitFor(DEADLINE);
    await grid.getByRole("cell", { name: shown, exact: true }).dblclick();
    const editor = page.getByRole("dialog", { name: "Edit this cell" });
    await editor.getByRole("textbox").fill(typed);
    await editor.getByRole("button", { name: "Keep in wax" }).click();
    await editor.waitFor({ state: "detached", ...DEADLINE });
  }

  const structureSkip = (target, editing = false) => {
    const missing = [...(editing ? missingEdit : []), ...missingSchema];
    return target.unavailable ?? (missing.length > 0 ? `not in this build yet: ${missing.join(", ")}` : null);
  };
  const editSkip = (target) => target.unavailable ?? (missingEdit.length > 0 ? `not in this build yet: ${missingEdit.join(", ")}` : null);

  for (const target of ENGINES) {
    describe(target.engine, () => {
      it("saves two edited cells and a deletion in order, after the deletion is acknowledged", async (t) => {
        if (editSkip(target)) return t.skip(editSkip(target));
        const { page, problems, requests } = await connect(target.name);
        const grid = await runQuery(page, `SELECT id, name, qty FROM ${ITEMS} WHERE id <= 5 ORDER BY id;`);
        await editCell(page, grid, "one", "uno");
        await editCell(page, grid, "two", "dos");
        await grid.getByRole("button", { name: "Select row 5" }).click();
        await page.getByRole("toolbar", { name: "Selection" }).getByRole("button", { name: "Delete" }).click();
        await page.getByRole("dialog", { name: "Mark 1 row for deletion?" }).getByRole("button", { name: "Mark in wax" }).click();
        await page.getByText("3 changes in wax").waitFor(DEADLINE);

        await page.getByRole("region", { name: "Wax" }).getByRole("button", { name: "Review" }).click();
        const panel = page.getByRole("dialog", { name: "Your wax" });
        await panel.getByRole("button", { name: "SQL" }).click();
        await panel.getByText(/UPDATE .*uno/).waitFor(DEADLINE);
        await panel.getByText(/DELETE FROM .* WHERE .*= 5;/).waitFor(DEADLINE);
        await panel.getByRole("button", { name: "Save to database" }).click();

        const question = page.getByRole("dialog", { name: "Save to the database?" });
        const confirm = question.getByRole("button", { name: "Delete and save" });
        assert.equal(await confirm.isDisabled(), true);
        await question.getByText("I understand the deleted rows cannot be brought back").click();
        await confirm.click();
        await page.getByText("Saved 3 change(s)").first().waitFor(DEADLINE);
        assert.equal(target.run(`SELECT id, name FROM ${ITEMS} WHERE id <= 5 ORDER BY id;`), "1|uno\n2|dos\n3|three\n4|four");
        const order = requests.map((r) => r.command).filter((c) => ["preview_update", "apply_update", "delete_rows"].includes(c));
        assert.deepEqual(order.slice(-5), ["preview_update", "apply_update", "preview_update", "apply_update", "delete_rows"]);
        assert.deepEqual(unexpected(problems), []);
        await page.close();
      });

      it("stops the save at a row deleted meanwhile and keeps the edit in the wax", async (t) => {
        if (editSkip(target)) return t.skip(editSkip(target));
        const { page } = await connect(target.name);
        const grid = await runQuery(page, `SELECT id, name, qty FROM ${ITEMS} WHERE id IN (3, 4) ORDER BY id;`);
        await editCell(page, grid, "three", "tres");
        target.run(`DELETE FROM ${ITEMS} WHERE id = 3;`);
        await page.getByRole("region", { name: "Wax" }).getByRole("button", { name: "Save to database" }).click();
        const careful = page.getByRole("dialog", { name: "Save to the database?" });
        await careful.getByRole("button", { name: "Save to database" }).click();
        await page.getByText("row not found — it was changed or deleted; reload").first().waitFor(DEADLINE);
        await page.getByText("1 change in wax").waitFor(DEADLINE);
        await page.close();
      });

      it("rolls an applied edit back with the transaction, and the chip goes", async (t) => {
        if (editSkip(target)) return t.skip(editSkip(target));
        const { page } = await connect(target.name);
        const grid = await runQuery(page, `SELECT id, name, qty FROM ${ITEMS} WHERE id = 4;`);
        await page.getByRole("button", { name: "More actions" }).click();
        await page.getByRole("menuitem", { name: "Begin transaction" }).click();
        await page.getByRole("dialog", { name: "Work in a transaction" }).getByRole("button", { name: "Begin transaction" }).click();
        const chip = page.getByRole("button", { name: /^Transaction open/ });
        await chip.waitFor(DEADLINE);
        await editCell(page, grid, "four", "cuatro");
        await page.getByRole("region", { name: "Wax" }).getByRole("button", { name: "Apply in transaction" }).click();
        await page.getByRole("dialog", { name: "Apply these changes?" }).getByRole("button", { name: "Apply in transaction" }).click();
        await page.getByRole("button", { name: "Transaction open · 1 applied", exact: true }).waitFor(DEADLINE);
        await chip.click();
        const dialog = page.getByRole("dialog", { name: "Transaction open" });
        // The save applied one UPDATE; the reload of the query that follows only reads, so it is not counted.
        await dialog.getByText("1 statement applied.").waitFor(DEADLINE);
        assert.match(await dialog.getByLabel("Transaction log").textContent(), /UPDATE .*cuatro/);
        await dialog.getByRole("button", { name: "Roll back" }).click();
        await chip.waitFor({ state: "detached", ...DEADLINE });
        assert.equal(target.run(`SELECT name FROM ${ITEMS} WHERE id = 4;`), "four");
        await page.close();
      });

      it("saves three cell edits of a query tab in one save, to the table the query read", async (t) => {
        if (editSkip(target)) return t.skip(editSkip(target));
        // On MariaDB the query reads a same-named table of another database than the tab's.
        const other = target.engine === "mysql" ? `vennart_${tag}_other` : null;
        const table = other ? `${other}.${ITEMS}` : ITEMS;
        if (other) {
          target.run(`DROP DATABASE IF EXISTS ${other}; CREATE DATABASE ${other}; CREATE TABLE ${table} LIKE ${ITEMS};`);
          t.after(() => target.run(`DROP DATABASE IF EXISTS ${other};`));
        }
        target.run(`INSERT INTO ${table} (name, qty) VALUES ('q1', 7), ('q2', 8), ('q3', 9);`);
        const { page, problems } = await connect(target.name);
        const grid = await runQuery(page, `SELECT id, name, qty FROM ${table} WHERE name LIKE 'q_' ORDER BY name;`);
        await editCell(page, grid, "q1", "Q-one");
        await editCell(page, grid, "q2", "Q-two");
        await editCell(page, grid, "q3", "Q-three");
        await page.getByText("3 changes in wax").waitFor(DEADLINE);
        await page.getByRole("region", { name: "Wax" }).getByRole("button", { name: "Save to database" }).click();
        await page.getByRole("dialog", { name: "Save to the database?" }).getByRole("button", { name: "Save to database" }).click();
        await page.getByText("Saved 3 change(s)").first().waitFor(DEADLINE);
        assert.equal(target.run(`SELECT name, qty FROM ${table} WHERE qty IN (7, 8, 9) ORDER BY qty;`), "Q-one|7\nQ-two|8\nQ-three|9");
        if (other) assert.equal(target.run(`SELECT count(*) FROM ${ITEMS} WHERE name LIKE 'Q-%';`), "0");
        assert.deepEqual(unexpected(problems), []);
        await page.close();
      });

      it("marks the key column with a key icon in the data tab, in another schema too", async (t) => {
        if (target.unavailable) return t.skip(target.unavailable);
        const { page, problems } = await connect(target.name);
        const keyHeaders = () =>
          page.locator("[data-result-grid] [role=columnheader] button").evaluateAll((buttons) =>
            buttons.filter((b) => b.querySelector("svg")).map((b) => b.querySelector("[data-column-name]")?.textContent),
          );
        // The table's text columns arrive cut by the server, so the result alone does not name its key.
        await tableButton(page, ITEMS).click();
        // Row 4 is the one the earlier runs of this table leave as it was.
        await page.locator("[data-result-grid]").getByRole("cell", { name: "four", exact: true }).waitFor(DEADLINE);
        await page.waitForFunction(() => document.querySelector("[data-result-grid] [role=columnheader] button svg"), null, DEADLINE);
        assert.deepEqual(await keyHeaders(), ["id"]);
        if (target.engine === "postgres") {
          await tableButton(page, `${tag}_sales.orders`).click();
          await page.locator("[data-result-grid]").getByRole("cell", { name: "kettle", exact: true }).waitFor(DEADLINE);
          await page.waitForFunction(() => document.querySelector("[data-result-grid] [role=columnheader] button svg"), null, DEADLINE);
          assert.deepEqual(await keyHeaders(), ["id"]);
        }
        assert.deepEqual(unexpected(problems), []);
        await page.close();
      });

      it("loads a 1 MB value in full in the cell viewer", async (t) => {
        if (target.unavailable) return t.skip(target.unavailable);
        const { page, problems } = await connect(target.name);
        const grid = await runQuery(page, `SELECT name, note FROM ${ITEMS} WHERE name = 'big';`);
        const started = Date.now();
        await grid.getByRole("cell").nth(1).dblclick();
        const viewer = page.getByRole("dialog", { name: /Cell value|Edit this cell/ });
        await viewer.getByText(`${BIG.toLocaleString("en-US")} characters`).waitFor(DEADLINE);
        const took = Date.now() - started;
        console.log(`# budget: cell viewer on a 1 MB value ${target.engine}: ${took} ms`);
        assert.deepEqual(unexpected(problems), []);
        await page.close();
      });

      it("leaves a serial key out of a new row", async (t) => {
        if (structureSkip(target, true)) return t.skip(structureSkip(target, true));
        const { page, requests } = await connect(target.name);
        await tableButton(page, `${tag}_items`).click();
        await page.getByRole("button", { name: "Insert row" }).click();
        const form = page.getByRole("dialog", { name: "New row" });
        // The grid leaves room while the panel is open; an untouched panel slides out, inert, before it goes.
        await page.locator("[data-result-grid][data-inspecting]").waitFor(DEADLINE);
        await form.getByLabel("name", { exact: true }).waitFor(DEADLINE);
        await page.waitForFunction(() => document.activeElement?.closest('[aria-label="New row"]'), null, DEADLINE);
        await form.evaluate((panel) => {
          window.panelPhases = [];
          new MutationObserver(() => window.panelPhases.push(`${panel.dataset.phase}${panel.inert ? ":inert" : ""}`)).observe(panel, { attributes: true });
        });
        await page.keyboard.press("Escape");
        await form.waitFor({ state: "detached", ...DEADLINE });
        assert.ok((await page.evaluate(() => window.panelPhases)).includes("leaving:inert"));
        assert.equal(await page.locator("[data-result-grid][data-inspecting]").count(), 0);
        await page.getByRole("button", { name: "Insert row" }).click();
        // A serial key of PostgreSQL has its sequence as default; the others fill it without one.
        assert.match(await form.getByLabel("id", { exact: true }).getAttribute("placeholder"), /^(Auto|Database default)$/);
        await form.getByLabel("name", { exact: true }).fill("six");
        await form.getByRole("button", { name: "Keep in wax" }).click();
        await page.getByText("1 change in wax").waitFor(DEADLINE);
        await page.getByRole("region", { name: "Wax" }).getByRole("button", { name: "Save to database" }).click();
        await page.getByRole("dialog", { name: "Save to the database?" }).getByRole("button", { name: "Save to database" }).click();
        await page.getByText("Saved 1 change(s)").first().waitFor(DEADLINE);
        const insert = requests.find((r) => r.command === "insert_row");
        assert.deepEqual(insert.body.request.columns, ["name", "note", "qty"].filter((c) => insert.body.request.columns.includes(c)));
        assert.equal(insert.body.request.columns.includes("id"), false);
        assert.equal(target.run(`SELECT count(*) FROM ${ITEMS} WHERE name = 'six';`), "1");
        await page.close();
      });

      it("adds a column with a default, creates an index and drops it", async (t) => {
        if (structureSkip(target)) return t.skip(structureSkip(target));
        const { page, problems } = await connect(target.name);
        await openView(page, `${tag}_items`, "Open structure");
        await page.getByRole("button", { name: "Add column" }).click();
        const add = page.getByRole("dialog", { name: "Add a column" });
        await add.getByLabel("Column name").fill("rating");
        await add.getByLabel("Default value").fill("3");
        await add.getByText(/ADD COLUMN ["`]rating["`] .* DEFAULT 3;/).waitFor(DEADLINE);
        await add.getByRole("button", { name: "Add column" }).click();
        await add.waitFor({ state: "detached", ...DEADLINE });
        await page.getByRole("cell", { name: "rating", exact: true }).waitFor(DEADLINE);
        // MariaDB's catalog writes a text column's default as a quoted literal.
        assert.match(target.run(CATALOG[target.engine].columnDefault(ITEMS, "rating")), /^'?3'?$/);

        await page.getByRole("button", { name: "Add index" }).click();
        const index = page.getByRole("dialog", { name: "Add an index" });
        await index.getByRole("button", { name: "qty", exact: true }).click();
        await index.getByRole("button", { name: "name", exact: true }).click();
        await index.getByText(/ON \S*ed\d+_items["`] \(["`]qty["`], ["`]name["`]\);/).waitFor(DEADLINE);
        await index.getByRole("button", { name: "Create index" }).click();
        await index.waitFor({ state: "detached", ...DEADLINE });
        const indexName = `${tag}_items_qty_name_idx`;
        await page.getByText(indexName, { exact: true }).waitFor(DEADLINE);
        await page.getByText(indexName, { exact: true }).hover();
        await page.getByRole("listitem").filter({ hasText: indexName }).getByRole("button", { name: "Drop…" }).click();
        await page.getByRole("dialog", { name: `Drop “${indexName}”?` }).getByRole("button", { name: "Drop index" }).click();
        await page.getByText(indexName, { exact: true }).waitFor({ state: "detached", ...DEADLINE });
        assert.equal(target.run(CATALOG[target.engine].indexCount(indexName)), "0");
        assert.deepEqual(unexpected(problems), []);
        await page.close();
      });

      it("follows a foreign-key cell to a card with the linked row", async (t) => {
        if (structureSkip(target)) return t.skip(structureSkip(target));
        const { page, problems } = await connect(target.name);
        await tableButton(page, `${tag}_tags`).click();
        await page.getByRole("button", { name: "Follow link from item_id" }).click();
        const card = page.getByRole("dialog", { name: "Linked row" });
        await card.getByText(`${tag}_items · id 1`).waitFor(DEADLINE);
        await card.getByText(/^(one|uno)$/).waitFor(DEADLINE);
        // The curve runs from the link button's right edge to the card's left edge.
        const button = await page.getByRole("button", { name: "Follow link from item_id" }).boundingBox();
        const start = await page.locator("[data-link-curve] circle").first().evaluate((c) => [c.cx.baseVal.value, c.cy.baseVal.value]);
        const end = await page.locator("[data-link-curve] circle").last().evaluate((c) => c.cx.baseVal.value);
        assert.ok(Math.abs(start[0] - (button.x + button.width + 2)) < 1 && Math.abs(start[1] - (button.y + button.height / 2)) < 1);
        assert.ok(Math.abs(end - (await card.boundingBox()).x) < 1);
        await page.keyboard.press("Escape");
        await card.waitFor({ state: "detached", ...DEADLINE });
        assert.equal(await page.locator("[data-link-curve]").count(), 0);
        assert.deepEqual(unexpected(problems), []);
        await page.close();
      });

      it("draws the cards and threads of a table's links", async (t) => {
        if (structureSkip(target)) return t.skip(structureSkip(target));
        const { page, problems } = await connect(target.name);
        const started = Date.now();
        await openView(page, `${tag}_tags`, "Relationships");
        const diagram = page.getByRole("group", { name: "Entity relationship diagram" });
        await diagram.locator(`[data-card="${tag}_items"]`).waitFor(DEADLINE);
        await diagram.locator(`[data-card="${tag}_tags"]`).waitFor(DEADLINE);
        assert.equal(await diagram.locator("[data-thread]").count(), 1);
        console.log(`# budget: links diagram of two tables: ${Date.now() - started} ms`);
        await page.getByRole("button", { name: "List" }).click();
        await page.getByRole("button", { name: `Open ${tag}_items` }).waitFor(DEADLINE);
        assert.deepEqual(unexpected(problems), []);
        await page.close();
      });
    });
  }

  it("shows a row as JSON with Space and steps through the rows with the arrows", async () => {
    const { page, problems } = await connect("Edit SQLite");
    const grid = await runQuery(page, `SELECT id, name, qty FROM ${tag}_items WHERE id IN (4, 6) ORDER BY id;`);
    await grid.getByRole("cell", { name: "four", exact: true }).click();
    await page.keyboard.press(" ");
    const viewer = page.getByRole("dialog", { name: "Row 4" });
    await viewer.getByText('"name": "four"').waitFor(DEADLINE);
    await viewer.getByText("1 of 2").waitFor(DEADLINE);
    await page.keyboard.press("ArrowRight");
    await page.getByRole("dialog", { name: "Row 6" }).getByText('"qty": 6').waitFor(DEADLINE);
    await page.keyboard.press("Escape");
    await page.getByRole("dialog").waitFor({ state: "detached", ...DEADLINE });
    assert.deepEqual(unexpected(problems), []);
    await page.close();
  });
});
