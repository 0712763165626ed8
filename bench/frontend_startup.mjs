// Front-end start-up budget: the entry chunks' sizes (gzipped) and the time from launching the program to
// the first paint of its page in Chromium. Measures; asserts nothing. See bench/README.md.
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { gzipSync } from "node:zlib";
import { setTimeout as sleep } from "node:timers/promises";
import { fileURLToPath } from "node:url";
import { launchBrowser } from "../tests/e2e/support/browser.mjs";

const root = resolve(fileURLToPath(new URL(".", import.meta.url)), "..");
const dist = process.env.VENNART_FRONTEND_DIST ?? join(root, "build/frontend/dist");
const runs = Number(process.env.VENNART_BENCH_RUNS ?? 7);

function kib(bytes) {
  return `${(bytes / 1024).toFixed(1)} KiB`;
}

// The entry graph: what index.html loads before anything runs (the script, its preloads, the style sheet).
const html = readFileSync(join(dist, "index.html"), "utf8");
const entryFiles = [...html.matchAll(/(?:src|href)="\/(assets\/[^"]+\.(?:js|css))"/g)].map((m) => m[1]);
let total = 0;
let totalGz = 0;
console.log("entry graph (raw, gzipped):");
for (const file of entryFiles) {
  const bytes = readFileSync(join(dist, file));
  const gz = gzipSync(bytes, { level: 9 }).length;
  total += bytes.length;
  totalGz += gz;
  console.log(`  ${file}  ${kib(bytes.length)}  ${kib(gz)}`);
}
console.log(`  all  ${kib(total)}  ${kib(totalGz)}`);
const lazy = readdirSync(join(dist, "assets")).filter((f) => /^(vendor-codemirror|vendor-dagre)-/.test(f));
const inEntry = entryFiles.filter((f) => /vendor-(codemirror|dagre)-/.test(f));
console.log(`code editor and graph layout chunks: ${lazy.join(", ") || "none built yet"}; in the entry graph: ${inEntry.join(", ") || "none"}`);

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const browser = await launchBrowser();
const launchToReady = [];
const navigationToPaint = [];
const launchToPaint = [];
try {
  for (let run = 0; run < runs; run += 1) {
    const scratch = mkdtempSync(join(tmpdir(), "vennart-bench-"));
    const ready = join(scratch, "ready.json");
    const started = performance.now();
    // scripts/start brings a private Secret Service when the desktop offers none.
    const program = spawn(join(root, "scripts/start"), ["--headless", "--ready-file", ready], {
      env: { ...process.env, VENNART_DATA_DIR: join(scratch, "data"), DISPLAY: "" },
      stdio: "ignore",
    });
    while (!existsSync(ready)) await sleep(2);
    const readyAt = performance.now();
    const { url, token } = JSON.parse(readFileSync(ready, "utf8"));
    const page = await browser.context.newPage();
    const navigated = performance.now();
    await page.goto(`${url}#token=${token}`);
    await page.waitForFunction(() => performance.getEntriesByName("first-contentful-paint").length > 0);
    const paint = await page.evaluate(() => performance.getEntriesByName("first-contentful-paint")[0].startTime);
    await page.close();
    launchToReady.push(readyAt - started);
    navigationToPaint.push(paint);
    launchToPaint.push(navigated - started + paint);
    program.kill("SIGTERM");
    await new Promise((done) => program.on("exit", done));
    rmSync(scratch, { recursive: true, force: true });
  }
} finally {
  await browser.close();
}
console.log(`launch to listening: median ${median(launchToReady).toFixed(0)} ms (${runs} runs)`);
console.log(`navigation to first contentful paint: median ${median(navigationToPaint).toFixed(0)} ms`);
console.log(`launch to first contentful paint: median ${median(launchToPaint).toFixed(0)} ms`);
