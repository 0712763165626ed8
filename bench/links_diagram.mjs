// The relationships diagram of a large schema, in Chromium against the real program: a hub table and 59
// tables pointing at it through 80 foreign keys. Prints one line per figure:
//   diagram  time from choosing "Relationships" to all 60 cards and 80 threads on screen (median of runs)
//
// Run with the test services' keyring in the environment and the program built:
//   scripts/test-services start DIR && . DIR/env && node bench/links_diagram.mjs
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchApp } from "../tests/e2e/support/app.mjs";
import { connectedPage, launchBrowser } from "../tests/e2e/support/browser.mjs";

const TABLES = 60;
const LINKS = 80;
const RUNS = Number(process.env.VENNART_BENCH_RUNS ?? 5);
const DEADLINE = { timeout: 120_000 };

function schemaSql() {
  const lines = ["CREATE TABLE hub (id INTEGER PRIMARY KEY, name TEXT);"];
  let links = 0;
  for (let t = 1; t < TABLES; t++) {
    const second = links + 2 <= LINKS - (TABLES - 1 - t) ? ", other_hub INTEGER REFERENCES hub (id)" : "";
    links += second ? 2 : 1;
    lines.push(`CREATE TABLE t${String(t).padStart(2, "0")} (id INTEGER PRIMARY KEY, hub_id INTEGER REFERENCES hub (id)${second}, label TEXT);`);
  }
  if (links !== LINKS) throw new Error(`fixture has ${links} links`);
  return lines.join("\n");
}

const scratch = mkdtempSync(join(tmpdir(), "vennart-bench-links-"));
const file = join(scratch, "links.db");
execFileSync("sqlite3", [file], { input: schemaSql() });
const app = await launchApp();
const browser = await launchBrowser();
try {
  await app.ipc("connection_upsert", { request: { name: "Links", engine: "sqlite", sqlite_path: file } });
  const times = [];
  for (let run = 0; run < RUNS; run++) {
    const { page } = await connectedPage(browser.context, app, "Links", DEADLINE);
    await page.setViewportSize({ width: 1400, height: 900 });
    const hub = page.getByRole("region", { name: "Tables" }).getByRole("button", { name: "hub", exact: true });
    await hub.click({ button: "right" });
    const started = Date.now();
    await page.getByRole("menuitem", { name: "Relationships" }).click();
    const diagram = page.getByRole("group", { name: "Entity relationship diagram" });
    await page.waitForFunction(
      ([cards, threads]) =>
        document.querySelectorAll("[data-card]").length === cards && document.querySelectorAll("[data-thread]").length === threads,
      [TABLES, LINKS],
      DEADLINE,
    );
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    times.push(Date.now() - started);
    await diagram.waitFor(DEADLINE);
    await page.close();
  }
  times.sort((a, b) => a - b);
  console.log(`diagram ${times[Math.floor(times.length / 2)]} ms (min ${times[0]}, max ${times[times.length - 1]}, ${RUNS} runs; ${TABLES} tables, ${LINKS} links, aim under 500 ms)`);
} finally {
  await browser.close();
  await app.stop();
  rmSync(scratch, { recursive: true, force: true });
}
