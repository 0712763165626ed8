// Exports, backups and restores in Chromium against the real program: a table to CSV and again over
// the same file through the replace prompt, a zip bundle of two tables, a SQLite backup as a file copy
// restored into a new file that opens, and a SQL script backup run into another database.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchApp } from "../support/app.mjs";
import { connectedPage, launchBrowser, unexpectedProblems as unexpected } from "../support/browser.mjs";
import { sqliteShell } from "../support/sqlite.mjs";

const DEADLINE = { timeout: 30_000 };

function shopSql() {
  const lines = [
    "CREATE TABLE customers (id INTEGER PRIMARY KEY, name TEXT);",
    "CREATE TABLE orders (id INTEGER PRIMARY KEY, customer_id INTEGER REFERENCES customers (id), status TEXT);",
    "INSERT INTO customers VALUES (1, 'Ada'), (2, 'Brook, \"B\"');",
  ];
  for (let i = 1; i <= 30; i++) lines.push(`INSERT INTO orders VALUES (${i}, ${(i % 2) + 1}, '${i % 3 ? "paid" : "pending"}');`);
  return lines.join("\n");
}

function sqlite(path, sql) {
  return sqliteShell(path, sql);
}

describe("transfer dialogs", () => {
  let app;
  let browser;
  let scratch;
  before(async () => {
    scratch = mkdtempSync(join(tmpdir(), "vennart-e2e-transfer-"));
    sqlite(join(scratch, "shop.db"), shopSql());
    app = await launchApp();
    const saved = await app.ipc("connection_upsert", { request: { name: "Shop", engine: "sqlite", sqlite_path: join(scratch, "shop.db") } });
    assert.equal(saved.ok, true, JSON.stringify(saved.body));
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await app?.stop();
    rmSync(scratch, { recursive: true, force: true });
  });

  const dialog = (page) => page.getByRole("dialog");

  async function openTable(page, name) {
    await page.getByRole("region", { name: "Tables" }).getByRole("button", { name, exact: true }).click();
    await page.getByRole("heading", { name, exact: true }).waitFor(DEADLINE);
  }

  async function openExport(page) {
    await page.getByRole("button", { name: "More actions" }).click();
    await page.getByRole("menuitem", { name: "Export rows…" }).click();
    await dialog(page).getByRole("list", { name: "Steps" }).waitFor(DEADLINE);
  }

  async function openFiles(page, card) {
    await page.getByRole("button", { name: "More actions" }).click();
    await page.getByRole("menuitem", { name: "Files · import, export, backup…" }).click();
    await dialog(page).getByRole("button", { name: new RegExp(`^${card}`) }).click();
  }

  async function toDestination(page, folder, name) {
    await dialog(page).getByRole("button", { name: "Next" }).click();
    await dialog(page).getByRole("button", { name: "Next" }).click();
    await dialog(page).getByLabel("Save to").fill(folder);
    if (name !== undefined) await dialog(page).getByLabel("File name").fill(name);
  }

  it("exports a table's rows to CSV, then replaces the file after asking", async () => {
    const { page, problems } = await connectedPage(browser.context, app, "Shop", DEADLINE);
    await openTable(page, "customers");
    const folder = join(scratch, "out");
    await openExport(page);
    assert.equal(await dialog(page).getByRole("button", { name: "These rows" }).getAttribute("aria-pressed"), "true");
    await toDestination(page, folder);
    await dialog(page).getByText(`CSV → ${folder}/customers-export.csv`).waitFor(DEADLINE);
    await dialog(page).getByRole("button", { name: "Export" }).click();
    await dialog(page).getByRole("heading", { name: "Export ready" }).waitFor(DEADLINE);
    await dialog(page).getByText(`saved to ${join(folder, "customers-export.csv")}`).waitFor(DEADLINE);
    const path = join(folder, "customers-export.csv");
    assert.equal(readFileSync(path, "utf8"), 'id,name\n1,Ada\n2,"Brook, ""B"""\n');
    await dialog(page).getByRole("button", { name: "Done" }).click();
    await dialog(page).waitFor({ state: "detached", ...DEADLINE });

    // The same export again: the back end refuses to replace the file until the user says so.
    sqlite(join(scratch, "shop.db"), "INSERT INTO customers VALUES (3, 'Cy');");
    await openExport(page);
    await toDestination(page, folder);
    await dialog(page).getByRole("button", { name: "Export" }).click();
    await dialog(page).getByText("“customers-export.csv” is already there. Replace it?").waitFor(DEADLINE);
    assert.equal(await dialog(page).getByRole("button", { name: "Export" }).isDisabled(), true);
    assert.equal(readFileSync(path, "utf8"), 'id,name\n1,Ada\n2,"Brook, ""B"""\n');
    await dialog(page).getByRole("button", { name: "Replace" }).click();
    await dialog(page).getByRole("heading", { name: "Export ready" }).waitFor(DEADLINE);
    assert.equal(readFileSync(path, "utf8"), 'id,name\n1,Ada\n2,"Brook, ""B"""\n3,Cy\n');
    await dialog(page).getByRole("button", { name: "Done" }).click();
    assert.deepEqual(unexpected(problems), []);
    await page.close();
  });

  it("exports two tables as one zip bundle", async () => {
    const { page, problems, requests } = await connectedPage(browser.context, app, "Shop", DEADLINE);
    await openTable(page, "orders");
    // The Files hub hands a bundle over to the export dialog.
    await openFiles(page, "A bundle");
    await dialog(page).getByRole("heading", { name: "Export a bundle" }).waitFor(DEADLINE);
    assert.equal(await dialog(page).getByRole("button", { name: "Several tables" }).getAttribute("aria-pressed"), "true");
    await dialog(page).getByRole("checkbox", { name: "customers" }).click();
    await dialog(page).getByText("2 of 2 selected").waitFor(DEADLINE);
    await dialog(page).getByRole("button", { name: "Next" }).click();
    await dialog(page).getByRole("button", { name: "One zip" }).waitFor(DEADLINE);
    await dialog(page).getByRole("button", { name: "Next" }).click();
    const folder = join(scratch, "bundle");
    await dialog(page).getByLabel("Save to").fill(folder);
    // A blank typed after the name is no part of the file: the summary shows what was typed, the done
    // text the file as written.
    await dialog(page).getByLabel("File name").fill("shop ");
    await dialog(page).getByText(`CSV · 2 tables → ${folder}/shop .zip`).waitFor(DEADLINE);
    await dialog(page).getByRole("button", { name: "Export" }).click();
    await dialog(page).getByRole("heading", { name: "Export ready" }).waitFor(DEADLINE);
    const done = await dialog(page).getByText(`saved to ${join(folder, "shop.zip")}`).innerText();
    assert.match(done, /^(.* · )?shop\.zip\n/);
    const start = requests.find((r) => r.command === "export_start");
    assert.equal(start.body.request.source.bundle, "zip");
    assert.deepEqual(start.body.request.source.tables.map((t) => t.table), ["customers", "orders"]);
    const listing = execFileSync("unzip", ["-Z1", join(folder, "shop.zip")]).toString().trim().split("\n").sort();
    assert.deepEqual(listing, ["customers.csv", "orders.csv"]);
    const orders = execFileSync("unzip", ["-p", join(folder, "shop.zip"), "orders.csv"]).toString().trim().split("\n");
    assert.equal(orders.length, 31);
    assert.equal(orders[0], "id,customer_id,status");
    assert.deepEqual(unexpected(problems), []);
    await page.close();
  });

  it("backs up a SQLite database as a file copy and restores it into a new file that opens", async () => {
    const { page, problems } = await connectedPage(browser.context, app, "Shop", DEADLINE);
    await openTable(page, "orders");
    const folder = join(scratch, "backups");
    await openFiles(page, "Backup");
    await dialog(page).getByRole("heading", { name: "Back up this database" }).waitFor(DEADLINE);
    assert.match(await dialog(page).getByLabel("File name").inputValue(), /^shop-\d{4}-\d{2}-\d{2}$/);
    await dialog(page).getByRole("button", { name: /^Database file copy/ }).click();
    await dialog(page).getByText("Close other apps that use this file for a clean copy.").waitFor(DEADLINE);
    await dialog(page).getByLabel("Save to").fill(folder);
    await dialog(page).getByLabel("File name").fill("shop-copy");
    await dialog(page).getByRole("button", { name: "Start backup" }).click();
    await dialog(page).getByRole("heading", { name: "Backup saved" }).waitFor(DEADLINE);
    const copy = join(folder, "shop-copy.db");
    await dialog(page).getByText(`saved to ${copy}`).waitFor(DEADLINE);
    assert.equal(sqlite(copy, "SELECT count(*) FROM orders;"), "30");
    await dialog(page).getByRole("button", { name: "Done" }).click();
    await dialog(page).waitFor({ state: "detached", ...DEADLINE });

    await openFiles(page, "Restore");
    await dialog(page).getByRole("heading", { name: "Restore a backup" }).waitFor(DEADLINE);
    await dialog(page).getByLabel("Backup file").fill(copy);
    await dialog(page).getByLabel("Backup file").blur();
    await dialog(page).getByText("SQLite database file").waitFor(DEADLINE);
    await dialog(page).getByRole("button", { name: "A new database" }).click();
    const restored = join(scratch, "restored", "shop-restored.db");
    await dialog(page).getByLabel("New database file").fill(restored);
    await dialog(page).getByText("shop-restored", { exact: true }).waitFor(DEADLINE);
    await dialog(page).getByRole("button", { name: "Restore", exact: true }).click();
    await dialog(page).getByRole("heading", { name: "Restore finished" }).waitFor(DEADLINE);
    // Nothing was replaced: the text says where the backup went.
    await dialog(page).getByText("The backup was written to the new file shop-restored.db; this database was not changed").waitFor(DEADLINE);
    assert.equal(await dialog(page).getByText("The database file was replaced by the backup").count(), 0);
    assert.equal(sqlite(restored, "SELECT count(*) FROM orders;"), "30");

    // Restoring over a file that exists asks first.
    const taken = join(scratch, "restored", "taken.db");
    sqlite(taken, "CREATE TABLE old (id INTEGER);");
    await dialog(page).getByRole("button", { name: "Done" }).click();
    await openFiles(page, "Restore");
    await dialog(page).getByLabel("Backup file").fill(copy);
    await dialog(page).getByLabel("Backup file").blur();
    await dialog(page).getByRole("button", { name: "A new database" }).click();
    await dialog(page).getByLabel("New database file").fill(taken);
    await dialog(page).getByRole("button", { name: "Restore", exact: true }).click();
    await dialog(page).getByText("“taken.db” is already there. Replace it?").waitFor(DEADLINE);
    await dialog(page).getByRole("button", { name: "Replace" }).click();
    await dialog(page).getByRole("heading", { name: "Restore finished" }).waitFor(DEADLINE);
    assert.equal(sqlite(taken, "SELECT count(*) FROM orders;"), "30");

    // The new file opens from the finished dialog as a saved connection, with its tables on the shelf.
    await dialog(page).getByRole("button", { name: "Open it" }).click();
    await dialog(page).waitFor({ state: "detached", ...DEADLINE });
    await page.getByRole("button", { name: "Connections" }).getByText("taken", { exact: true }).waitFor(DEADLINE);
    await page.getByRole("region", { name: "Tables" }).getByRole("button", { name: "orders", exact: true }).waitFor(DEADLINE);
    const profiles = await app.ipc("connection_list");
    assert.deepEqual(
      profiles.body.filter((p) => p.sqlite_path === taken).map((p) => p.name),
      ["taken"],
    );
    assert.deepEqual(unexpected(problems), []);
    await page.close();
  });

  it("backs up a database as a SQL script and runs it into another database", async () => {
    const empty = join(scratch, "empty.db");
    sqlite(empty, "CREATE TABLE keep (id INTEGER PRIMARY KEY);");
    const saved = await app.ipc("connection_upsert", { request: { name: "Empty", engine: "sqlite", sqlite_path: empty } });
    assert.equal(saved.ok, true, JSON.stringify(saved.body));

    const shop = await connectedPage(browser.context, app, "Shop", DEADLINE);
    await openTable(shop.page, "customers");
    await openFiles(shop.page, "Backup");
    await dialog(shop.page).getByLabel("Save to").fill(join(scratch, "scripts"));
    await dialog(shop.page).getByLabel("File name").fill("shop");
    await dialog(shop.page).getByRole("button", { name: "Start backup" }).click();
    await dialog(shop.page).getByRole("heading", { name: "Backup saved" }).waitFor(DEADLINE);
    assert.deepEqual(unexpected(shop.problems), []);
    await shop.page.close();

    const { page, problems, requests } = await connectedPage(browser.context, app, "Empty", DEADLINE);
    await openTable(page, "keep");
    await openFiles(page, "Restore");
    const script = join(scratch, "scripts", "shop.sql");
    await dialog(page).getByLabel("Backup file").fill(script);
    await dialog(page).getByLabel("Backup file").blur();
    await dialog(page).getByText(/^\d+ statements · \d+ (B|KB)$/).waitFor(DEADLINE);
    await dialog(page).getByRole("button", { name: "A new database" }).click();
    await dialog(page).getByText("A SQL script can only be restored into this database.", { exact: false }).waitFor(DEADLINE);
    assert.equal(await dialog(page).getByRole("button", { name: "Restore", exact: true }).isDisabled(), true);
    await dialog(page).getByRole("button", { name: "This database" }).click();
    assert.equal(await dialog(page).getByRole("button", { name: "Restore", exact: true }).isDisabled(), true);
    await dialog(page).getByRole("checkbox", { name: "I understand this changes current data" }).click();
    await dialog(page).getByRole("button", { name: "Restore", exact: true }).click();
    await dialog(page).getByRole("heading", { name: "Restore finished" }).waitFor(DEADLINE);
    await dialog(page).getByText("The script ran on this database").waitFor(DEADLINE);
    const start = requests.find((r) => r.command === "import_sql_start");
    const { connection_id: connectionId, ...restore } = start.body.request;
    assert.ok(connectionId);
    assert.deepEqual(restore, { path: script, stop_on_error: true, transaction: "all" });
    assert.equal(sqlite(empty, "SELECT count(*) FROM orders;"), "30");
    const names = "SELECT name FROM customers ORDER BY id;";
    assert.equal(sqlite(empty, names), sqlite(join(scratch, "shop.db"), names));
    assert.deepEqual(unexpected(problems), []);
    await page.close();
  });
});
