// Query persistence against the real program: query tabs kept in the encrypted store survive a restart
// of the program, and inside the window no plain copy of them is left in local storage or on disk.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchApp } from "../support/app.mjs";
import { connectedPage, launchBrowser, typeSql, unexpectedProblems } from "../support/browser.mjs";

const DEADLINE = { timeout: 30_000 };
const MARKER = "kept in the encrypted store";

function filesUnder(folder) {
  return readdirSync(folder).flatMap((name) => {
    const path = join(folder, name);
    return statSync(path).isDirectory() ? filesUnder(path) : [path];
  });
}

const plainQueryKeys = (page) =>
  page.evaluate(() => Object.keys(localStorage).filter((key) => key.startsWith("vennart.query.")));

describe("query persistence", () => {
  let scratch;
  let dataDir;
  let browser;
  before(async () => {
    scratch = mkdtempSync(join(tmpdir(), "vennart-e2e-persist-"));
    dataDir = join(scratch, "data");
    execFileSync("sqlite3", [join(scratch, "notes.db")], { input: "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT);" });
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    rmSync(scratch, { recursive: true, force: true });
  });

  it("puts a query tab back after the program restarts, with no plain copy in local storage or on disk", async () => {
    let app = await launchApp({ dataDir });
    try {
      const saved = await app.ipc("connection_upsert", {
        request: { name: "Notes", engine: "sqlite", sqlite_path: join(scratch, "notes.db") },
      });
      assert.equal(saved.ok, true, JSON.stringify(saved.body));
      const { page, problems } = await connectedPage(browser.context, app, "Notes");
      await page.getByRole("button", { name: "New query", exact: true }).click();
      const stored = page.waitForRequest(
        (request) => request.url().endsWith("/ipc/query_persist_save_tabs") && (request.postData() ?? "").includes(MARKER),
        DEADLINE,
      );
      await typeSql(page, `select '${MARKER}' as note;`);
      const answered = await (await stored).response();
      assert.equal(answered?.status(), 200);
      assert.deepEqual(await plainQueryKeys(page), []);
      assert.deepEqual(unexpectedProblems(problems), []);
      await page.close();
    } finally {
      await app.stop();
    }
    for (const file of filesUnder(join(dataDir, "query"))) {
      assert.equal(readFileSync(file).includes(MARKER), false, `${file} holds the query text in the clear`);
    }

    app = await launchApp({ dataDir });
    try {
      const { page, problems } = await connectedPage(browser.context, app, "Notes");
      await page.getByRole("textbox", { name: "SQL query" }).getByText(MARKER).waitFor(DEADLINE);
      assert.deepEqual(await plainQueryKeys(page), []);
      assert.deepEqual(unexpectedProblems(problems), []);
      await page.close();
    } finally {
      await app.stop();
    }
  });
});
