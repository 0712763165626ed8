// Debian's Chromium driven by playwright-core (never a downloaded browser), with the flags this machine
// needs: no sandbox as root, and no background traffic to hosts the closed network refuses.
import { after, before } from "node:test";
import { chromium } from "playwright-core";
import { launchApp } from "./app.mjs";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

export const CHROMIUM = process.env.VENNART_CHROMIUM ?? "/usr/bin/chromium";

const FLAGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

/** A persistent context in a new empty profile folder; close() removes the folder. */
export async function launchBrowser() {
  const profile = mkdtempSync(join(tmpdir(), "vennart-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: FLAGS,
    viewport: { width: 1200, height: 760 },
  });
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// The page's own static files: the built assets and the icon; and the push of the query-persistence
// switches that every page load makes, which the next load makes again.
const ABANDONABLE_REQUEST = /^\/(assets\/[^/]+|favicon\.svg|ipc\/query_persist_set_settings)$/;

/**
 * A page that records console errors, page errors and refused requests (a policy violation shows as a
 * console error), so that a test can assert that the page ran cleanly.
 */
export async function newWatchedPage(context) {
  const page = await context.newPage();
  const problems = [];
  page.on("console", (message) => {
    if (message.type() === "error") problems.push(`console: ${message.text()}`);
  });
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  page.on("requestfailed", (request) => {
    const error = request.failure()?.errorText;
    // A font or icon still loading when the test reloads or closes the page is cancelled by the page
    // itself; on a slow machine that happens often and says nothing about the program. Any other aborted
    // IPC call still counts.
    if (error === "net::ERR_ABORTED" && ABANDONABLE_REQUEST.test(new URL(request.url()).pathname)) return;
    problems.push(`request failed: ${request.url()} ${error}`);
  });
  return { page, problems };
}

/** Opens the application's page with the launch token and waits until the bridge is there. */
export async function openApp(page, app) {
  const response = await page.goto(app.pageUrl(), { waitUntil: "load" });
  if (response && response.status() === 401) {
    // A host that still takes the token as a start-page query (and keeps it in a cookie).
    await page.goto(`${app.url}?token=${app.token}`, { waitUntil: "load" });
  }
  await page.waitForFunction(() => typeof window.__VENNART__?.invoke === "function");
  return page;
}

/**
 * Reloads the page once the calls of its load have been answered: a reload aborts calls still in flight,
 * and a watched page counts those as failures.
 */
// Asks to leave the page and declines when a question comes: answers the question's type, or "no question"
// when none came within 20 s.
export async function leaveAndStay(page) {
  const asked = new Promise((done) => {
    const silence = setTimeout(() => done("no question"), 20_000);
    page.once("dialog", async (dialog) => {
      clearTimeout(silence);
      const type = dialog.type();
      await dialog.dismiss();
      done(type);
    });
  });
  await page.close({ runBeforeUnload: true });
  return asked;
}

export async function reloadWhenSettled(page) {
  await page.waitForLoadState("networkidle");
  await page.reload({ waitUntil: "load" });
}

/**
 * A fresh watched page without the welcome dialog, connected to the saved profile of that name, with
 * the IPC requests it sends (command and argument object) in order.
 */
export async function connectedPage(context, app, name, deadline = { timeout: 30_000 }) {
  const watched = await newWatchedPage(context);
  const { page } = watched;
  const requests = [];
  page.on("request", (request) => {
    const match = /\/ipc\/([a-z_]+)$/.exec(request.url());
    if (match) requests.push({ command: match[1], body: JSON.parse(request.postData() || "{}") });
  });
  await page.addInitScript(() => localStorage.setItem("vennart.brand1.settings.showWelcome", "false"));
  await openApp(page, app);
  await page.getByRole("button", { name: `Connect to ${name}`, exact: true }).click();
  await page.getByRole("button", { name: "Connections" }).waitFor(deadline);
  return { ...watched, requests };
}

/** Replaces the SQL editor's text of the active query tab; answers the editor. */
export async function typeSql(page, text, deadline = { timeout: 30_000 }) {
  const editor = page.getByRole("textbox", { name: "SQL query" });
  await editor.waitFor(deadline);
  await editor.click();
  await page.keyboard.press("Control+A");
  await page.keyboard.press("Delete");
  await page.keyboard.insertText(text);
  return editor;
}

// A rejected IPC call reaches the page as an HTTP 400, which Chromium logs as a failed resource load;
// tests that expect a refusal allow exactly that line and nothing else.
const REFUSED_CALL = /Failed to load resource: the server responded with a status of 400/;
export const unexpectedProblems = (problems) => problems.filter((p) => !REFUSED_CALL.test(p));

/**
 * Inside a describe block: the program and a browser for its tests, started before the first and stopped
 * after the last; `app` and `browser` are filled in once started.
 */
export function runningAppAndBrowser(appOptions = {}) {
  const running = { app: undefined, browser: undefined };
  before(async () => {
    running.app = await launchApp(appOptions);
    running.browser = await launchBrowser();
  });
  after(async () => {
    await running.browser?.close();
    await running.app?.stop();
  });
  return running;
}
