// The launch token stays with the program's own page. A page served by another local process on another
// port gets no cookie that unlocks anything, cannot load the bridge or any served file, cannot open the
// events socket and cannot make a call; the program's own page keeps working after a reload.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import http from "node:http";
import { launchApp } from "../support/app.mjs";
import { launchBrowser, openApp } from "../support/browser.mjs";

// Tries each way into the program at `target` and records in window.results what came of it.
const otherPage = (target) => `<!doctype html><meta charset="utf-8"><script>
  const target = ${JSON.stringify(target)};
  const results = {};
  const outcome = (promise) => promise.then((r) => "answered " + r.status + " " + r.type, (e) => "rejected");
  const bridge = new Promise((done) => {
    const script = document.createElement("script");
    script.src = target + "__vennart/bridge.js";
    script.onload = () => done("loaded");
    script.onerror = () => done("error");
    document.head.appendChild(script);
  });
  const events = new Promise((done) => {
    const socket = new WebSocket(target.replace("http:", "ws:") + "events");
    socket.onopen = () => done("open");
    socket.onerror = () => done("error");
  });
  Promise.all([
    bridge.then((r) => (results.bridge = r)),
    outcome(fetch(target + "ipc/connection_upsert", {
      method: "POST",
      body: JSON.stringify({ request: { name: "planted", engine: "sqlite" } }),
    })).then((r) => (results.call = r)),
    outcome(fetch(target, { mode: "no-cors" })).then((r) => (results.page = r)),
    outcome(fetch(target + "__vennart/bridge.js", { mode: "no-cors" })).then((r) => (results.script = r)),
    events.then((r) => (results.events = r)),
  ]).then(() => {
    results.vennart = typeof window.__VENNART__;
    window.results = results;
  });
</script>`;

describe("the launch token", () => {
  let app;
  let browser;
  let other;
  const received = [];
  before(async () => {
    app = await launchApp();
    browser = await launchBrowser();
    other = http.createServer((request, response) => {
      received.push({ url: request.url, cookie: request.headers.cookie ?? "" });
      response.setHeader("Content-Type", "text/html; charset=utf-8");
      response.end(otherPage(app.url));
    });
    await new Promise((listening) => other.listen(0, "127.0.0.1", listening));
  });
  after(async () => {
    other?.close();
    await browser?.close();
    await app?.stop();
  });

  it("leaves the address bar and keeps the page working across a reload", async () => {
    const page = await browser.context.newPage();
    await openApp(page, app);
    assert.equal(new URL(page.url()).hash, "");
    assert.equal((await page.evaluate(() => window.__VENNART__.invoke("app_build_info", {}))).version, "0.15.27");
    await page.reload({ waitUntil: "load" });
    await page.waitForFunction(() => typeof window.__VENNART__?.invoke === "function");
    assert.equal((await page.evaluate(() => window.__VENNART__.invoke("app_build_info", {}))).version, "0.15.27");
    assert.deepEqual(await browser.context.cookies(), []);
    await page.close();
  });

  it("gives a page of another local server nothing", async () => {
    const page = await browser.context.newPage();
    await page.goto(`http://127.0.0.1:${other.address().port}/`);
    const results = await (await page.waitForFunction(() => window.results)).jsonValue();
    assert.deepEqual(results, {
      bridge: "error",
      call: "rejected",
      page: "rejected",
      script: "rejected",
      events: "error",
      vennart: "undefined",
    });
    // The call ran nothing, and no request to the other server carried a cookie.
    assert.deepEqual((await app.ipc("connection_list")).body, []);
    assert.ok(received.length > 0);
    for (const request of received) assert.equal(request.cookie, "", request.url);
    await page.close();
  });
});
