// The served front end in a browser: its policy, a clean start, the bridge, and settings that persist.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { launchApp } from "../support/app.mjs";
import { launchBrowser, newWatchedPage, openApp, reloadWhenSettled } from "../support/browser.mjs";

const POLICY =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; " +
  "font-src 'self' data:; connect-src 'self' ipc:; object-src 'none'; base-uri 'none'; " +
  "frame-ancestors 'none'; form-action 'none'";

describe("served front end", () => {
  let app;
  let browser;
  before(async () => {
    app = await launchApp();
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await app?.stop();
  });

  it("serves the entry page, its scripts and fonts under the policy, and nothing else", async () => {
    const { page } = await newWatchedPage(browser.context);
    const served = [];
    page.on("response", (response) => {
      if (response.url().startsWith(app.url)) served.push(response);
    });
    await openApp(page, app);
    await page.evaluate(() => document.fonts.ready);
    const entry = served.find((r) => new URL(r.url()).pathname === "/" && r.status() === 200);
    assert.ok(entry, "the entry page was served");
    assert.equal(entry.headers()["content-security-policy"], POLICY);
    assert.match(entry.headers()["content-type"], /^text\/html/);
    const script = served.find((r) => /\/assets\/index-[\w-]+\.js$/.test(r.url()));
    assert.ok(script, "the main script was served");
    assert.match(script.headers()["content-type"], /^text\/javascript/);
    assert.equal(script.headers()["content-security-policy"], POLICY);
    const missing = await page.evaluate(async () => (await fetch("/assets/nothing-here.js")).status);
    assert.equal(missing, 404);
    await page.close();
  });

  it("starts without a console error, loads neither the code editor nor the graph layout, and answers app_build_info through its bridge", async () => {
    const { page, problems } = await newWatchedPage(browser.context);
    const requested = [];
    page.on("request", (request) => requested.push(request.url()));
    await openApp(page, app);
    const info = await page.evaluate(() => window.__VENNART__.invoke("app_build_info", {}));
    assert.equal(info.version, "0.15.27");
    assert.match(info.git_commit, /^[0-9a-f]{12}$/);
    await page.waitForLoadState("networkidle");
    assert.deepEqual(problems, []);
    assert.deepEqual(requested.filter((url) => /vendor-(codemirror|dagre)-/.test(url)), []);
    await page.close();
  });

  it("keeps a setting across a reload", async () => {
    const { page, problems } = await newWatchedPage(browser.context);
    await openApp(page, app);
    await page.evaluate(() => localStorage.setItem("vennart.brand1.theme", "dark"));
    await reloadWhenSettled(page);
    await page.waitForFunction(() => document.documentElement.dataset.theme === "dark");
    assert.deepEqual(problems, []);
    await page.close();
  });
});
