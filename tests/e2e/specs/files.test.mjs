// The files dialog against the real program: a CSV file imported into a new table through the mapping
// and preview steps, a table export handed to the export dialog, and SQL files previewed and run, one of
// them past a failing statement.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { connectedPage, runningAppAndBrowser, unexpectedProblems } from "../support/browser.mjs";
import { sqliteShell } from "../support/sqlite.mjs";

const DEADLINE = { timeout: 30_000 };

const sqlite = (path, sql) => sqliteShell(path, sql);

describe("files dialog", () => {
  const running = runningAppAndBrowser();
  let scratch;
  let database;
  before(async () => {
    scratch = mkdtempSync(join(tmpdir(), "vennart-e2e-files-"));
    database = join(scratch, "shop.db");
    sqlite(database, "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT);");
    const saved = await running.app.ipc("connection_upsert", { request: { name: "Shop", engine: "sqlite", sqlite_path: database } });
    assert.equal(saved.ok, true, JSON.stringify(saved.body));
  });
  after(() => rmSync(scratch, { recursive: true, force: true }));

  async function openScene(card) {
    const { page, problems } = await connectedPage(running.browser.context, running.app, "Shop", DEADLINE);
    await page.getByRole("button", { name: "Import, export and backup" }).click();
    const hub = page.getByRole("dialog", { name: "Files" });
    await hub.getByRole("button", { name: new RegExp(`^${card}`) }).click();
    return { page, problems };
  }

  it("imports a CSV file into a new table through mapping and preview", async () => {
    const csv = join(scratch, "people.csv");
    // Three records on four lines: a quoted name spans two.
    writeFileSync(csv, 'name,age\nAda,36\n"Brook\nJr",41\nCy,29\n');
    const { page, problems } = await openScene("CSV file");
    const dialog = page.getByRole("dialog", { name: "Import CSV" });
    await dialog.getByLabel("File path").fill(csv);
    await dialog.getByLabel("File path").press("Enter");
    await dialog.getByRole("button", { name: "A new table" }).click();
    await dialog.getByLabel("New table name").fill("people");
    await dialog.getByRole("button", { name: "Next" }).click();
    await dialog.getByText("Match each column in the file to a column in").waitFor(DEADLINE);
    assert.equal(await dialog.getByRole("combobox", { name: "Column age" }).inputValue(), "age");
    await dialog.getByRole("button", { name: "Next" }).click();
    await dialog.getByText("3 rows found").waitFor(DEADLINE);
    await dialog.getByText("0 will be skipped").waitFor(DEADLINE);
    await dialog.getByRole("button", { name: "Import 3 rows" }).click();
    await dialog.getByText("Import finished").waitFor(DEADLINE);
    await dialog.getByText("3 rows added to people").waitFor(DEADLINE);
    await dialog.getByRole("button", { name: "Done" }).click();
    await dialog.waitFor({ state: "detached", ...DEADLINE });
    assert.equal(sqlite(database, "SELECT name || ':' || age FROM people ORDER BY name;"), "Ada:36\nBrook\nJr:41\nCy:29");
    // The new table is on the shelf without a manual refresh.
    await page.getByRole("region", { name: "Tables" }).getByRole("button", { name: "people", exact: true }).waitFor(DEADLINE);
    assert.deepEqual(unexpectedProblems(problems), []);
    await page.close();
  });

  it("hands a table export to the export dialog", async () => {
    const { page, problems } = await openScene("A table");
    await page.getByRole("dialog", { name: "Export a table" }).waitFor(DEADLINE);
    assert.equal(await page.getByRole("dialog", { name: "Files" }).count(), 0);
    assert.equal(await page.getByRole("group", { name: "Source" }).getByRole("button", { name: "One table" }).getAttribute("aria-pressed"), "true");
    assert.deepEqual(unexpectedProblems(problems), []);
    await page.close();
  });

  it("previews a SQL file's head and statement count and runs it", async () => {
    const script = join(scratch, "notes.sql");
    const statements = Array.from({ length: 12 }, (_, i) => `INSERT INTO notes (body) VALUES ('note ${i + 1}');`);
    writeFileSync(script, `${statements.join("\n")}\n`);
    const { page, problems } = await openScene("SQL file");
    const dialog = page.getByRole("dialog", { name: "Run a SQL file" });
    await dialog.getByLabel("File path").fill(script);
    await dialog.getByLabel("File path").press("Enter");
    await dialog.getByText(/^12 statements · \d+ B$/).waitFor(DEADLINE);
    await dialog.getByText("INSERT INTO notes (body) VALUES ('note 1');").first().waitFor(DEADLINE);
    await dialog.getByText(/-- … \d+ more statements/).waitFor(DEADLINE);
    await dialog.getByRole("button", { name: "Run script" }).click();
    const done = page.getByRole("dialog", { name: "Run SQL file" });
    await done.getByText("Script finished").waitFor(DEADLINE);
    await done.getByText(/^12 statements ran without errors · [\d,]+ ms$/).waitFor(DEADLINE);
    assert.equal(sqlite(database, "SELECT count(*) FROM notes;"), "12");
    assert.deepEqual(unexpectedProblems(problems), []);
    await page.close();
  });

  it("says how many statements failed when a run went on past them", async () => {
    const script = join(scratch, "mixed.sql");
    writeFileSync(script, "INSERT INTO notes (body) VALUES ('a');\nINSERT INTO nowhere VALUES (1);\nINSERT INTO notes (body) VALUES ('b');\n");
    const { page, problems } = await openScene("SQL file");
    const dialog = page.getByRole("dialog", { name: "Run a SQL file" });
    await dialog.getByLabel("File path").fill(script);
    await dialog.getByLabel("File path").press("Enter");
    await dialog.getByText(/^3 statements · /).waitFor(DEADLINE);
    await dialog.getByRole("switch", { name: "All or nothing" }).click();
    await dialog.getByRole("switch", { name: "Stop at the first error" }).click();
    await dialog.getByRole("button", { name: "Run script" }).click();
    const done = page.getByRole("dialog", { name: "Run SQL file" });
    await done.getByText(/^2 of 3 statements ran; 1 failed · /).waitFor(DEADLINE);
    await done.getByText(/1 statement failed; the first \(sql statement 2\): .*nowhere/).waitFor(DEADLINE);
    assert.equal(await done.getByText("ran without errors").count(), 0);
    assert.deepEqual(unexpectedProblems(problems), []);
    await page.close();
  });
});
