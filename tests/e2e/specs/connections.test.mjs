// The connection editor, the application root's connect road and its dialogs, driven in Chromium against
// the real program and the test services' keyring.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchApp } from "../support/app.mjs";
import { launchBrowser, newWatchedPage, openApp, leaveAndStay, reloadWhenSettled, unexpectedProblems as unexpected } from "../support/browser.mjs";

const DEADLINE = { timeout: 30_000 };


async function closeWelcome(page) {
  const welcome = page.getByRole("dialog", { name: "Welcome to Vennart" });
  await welcome.waitFor(DEADLINE);
  await page.keyboard.press("Escape");
  await welcome.waitFor({ state: "detached", ...DEADLINE });
}

async function openEditor(page) {
  await page.getByRole("button", { name: "New connection" }).click();
  const editor = page.getByRole("dialog", { name: "New connection" });
  await editor.waitFor(DEADLINE);
  return editor;
}

describe("connections", () => {
  let app;
  let browser;
  let scratch;
  before(async () => {
    scratch = mkdtempSync(join(tmpdir(), "vennart-e2e-files-"));
    app = await launchApp();
    browser = await launchBrowser();
    // The first visit hands the page its launch token; the runs below start from a page that has it.
    const { page } = await newWatchedPage(browser.context);
    await openApp(page, app);
    await page.close();
  });
  after(async () => {
    await browser?.close();
    await app?.stop();
    rmSync(scratch, { recursive: true, force: true });
  });

  async function start() {
    const watched = await newWatchedPage(browser.context);
    await openApp(watched.page, app);
    return watched;
  }

  it("starts with the welcome dialog; Escape closes a dialog and gives the focus back", async () => {
    const { page, problems } = await start();
    const welcome = page.getByRole("dialog", { name: "Welcome to Vennart" });
    await welcome.waitFor(DEADLINE);
    await welcome.getByText("Quick open").waitFor();
    assert.equal(await welcome.getByRole("switch", { name: "Show on startup" }).getAttribute("aria-checked"), "true");
    assert.ok(await welcome.getByRole("button", { name: "Get started" }).evaluate((b) => b === document.activeElement));
    await page.keyboard.press("Escape");
    await welcome.waitFor({ state: "detached", ...DEADLINE });

    const opener = page.getByRole("button", { name: "New connection" });
    const editor = await openEditor(page);
    await page.keyboard.press("Escape");
    await editor.waitFor({ state: "detached", ...DEADLINE });
    // The focus comes back to the button that opened the editor, once the dialog has finished closing.
    await page.waitForFunction((button) => button === document.activeElement, await opener.elementHandle(), DEADLINE);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it("saves a SQLite file, lists it and connects it", async () => {
    const { page, problems } = await start();
    await closeWelcome(page);
    const file = join(scratch, "notes.db");
    const editor = await openEditor(page);
    await editor.getByRole("button", { name: /SQLite/ }).click();
    await editor.getByLabel("Name", { exact: true }).fill("Notes");
    await editor.getByLabel("Database file").fill(file);
    await editor.getByRole("button", { name: "Save", exact: true }).click();
    await editor.waitFor({ state: "detached", ...DEADLINE });

    const listed = await app.ipc("connection_list");
    const profile = listed.body.find((p) => p.name === "Notes");
    assert.ok(profile, "the profile is saved");
    assert.equal(profile.sqlite_path, file);
    assert.equal(profile.engine, "sqlite");

    await page.getByRole("button", { name: "Connect to Notes" }).click();
    const switcher = page.getByRole("button", { name: "Connections" });
    await switcher.getByText("Notes", { exact: true }).waitFor(DEADLINE);
    // The back end answers for the connection the page shows: it is open there. Without the schema
    // commands the root reopens a connection whose schema would not load, so the id may still move.
    let connectionId;
    let begun;
    for (let attempt = 0; attempt < 50; attempt++) {
      connectionId = await switcher.getAttribute("data-connection-id");
      begun = await app.ipc("connection_tx_begin", { connectionId });
      if (begun.ok) break;
      await new Promise((done) => setTimeout(done, 200));
    }
    assert.equal(begun.ok, true, JSON.stringify(begun.body));
    assert.equal(begun.body.profile_id, profile.id);
    await app.ipc("connection_tx_rollback", { connectionId });
    assert.deepEqual(unexpected(problems), []);
    await page.close();
  });

  it("connects a new profile without keeping it", async () => {
    const { page, problems } = await start();
    await closeWelcome(page);
    const editor = await openEditor(page);
    await editor.getByRole("button", { name: /SQLite/ }).click();
    await editor.getByLabel("Name", { exact: true }).fill("Scratch pad");
    await editor.getByLabel("Database file").fill(join(scratch, "scratch.db"));
    await editor.getByRole("button", { name: "Connect", exact: true }).click();
    await editor.waitFor({ state: "detached", ...DEADLINE });
    await page.getByRole("button", { name: "Connections" }).getByText("Scratch pad", { exact: true }).waitFor(DEADLINE);
    const listed = await app.ipc("connection_list");
    assert.equal(listed.body.filter((p) => p.name === "Scratch pad").length, 0);
    assert.deepEqual(unexpected(problems), []);

    // Such a connection is gone after a restart: leaving the page asks first, and staying keeps it.
    assert.equal(await leaveAndStay(page), "beforeunload");
    assert.equal(page.isClosed(), false);
    await page.getByRole("button", { name: "Connections" }).getByText("Scratch pad", { exact: true }).waitFor(DEADLINE);
    await page.close();
  });

  it("shows why a file that cannot be opened does not connect", async () => {
    const { page, problems } = await start();
    await closeWelcome(page);
    // A regular file stands where the folder should be, so the database can be neither opened nor made.
    const blocker = join(scratch, "not-a-folder");
    writeFileSync(blocker, "");
    const editor = await openEditor(page);
    await editor.getByRole("button", { name: /SQLite/ }).click();
    await editor.getByLabel("Name", { exact: true }).fill("Missing");
    await editor.getByLabel("Database file").fill(join(blocker, "missing.db"));
    await editor.getByRole("button", { name: "Test connection" }).click();
    const alert = editor.getByRole("alert").filter({ hasText: "Could not connect." });
    await alert.waitFor(DEADLINE);
    await page.keyboard.press("Escape");
    await page.getByRole("button", { name: "Discard" }).click();
    await editor.waitFor({ state: "detached", ...DEADLINE });
    // The profile Test saved for a new connection is gone again once the dialog is left.
    await page.waitForFunction(async () => {
      const list = await window.__VENNART__.invoke("connection_list", {});
      return !list.some((p) => p.name === "Missing");
    }, null, DEADLINE);
    assert.deepEqual(unexpected(problems), []);
    await page.close();
  });

  it("refuses ports outside 1 to 65535 and follows the host with the TLS mode", async () => {
    const { page, problems } = await start();
    await closeWelcome(page);
    const editor = await openEditor(page);
    await editor.getByLabel("Name", { exact: true }).fill("Remote");
    const port = editor.getByLabel("Port");
    for (const text of ["0", "70000"]) {
      await port.fill(text);
      await editor.getByRole("alert").filter({ hasText: "Use a whole number from 1 to 65535." }).waitFor();
      for (const name of ["Save", "Connect", "Test connection"]) {
        assert.equal(await editor.getByRole("button", { name, exact: true }).isDisabled(), true, `${name} at port ${text}`);
      }
    }
    await port.fill("5432");
    assert.equal(await editor.getByRole("alert").count(), 0);
    assert.equal(await editor.getByRole("button", { name: "Save", exact: true }).isDisabled(), false);

    await editor.getByRole("tab", { name: "Security" }).click();
    assert.equal(await editor.getByLabel("SSL mode").inputValue(), "prefer");
    await editor.getByRole("tab", { name: "Details" }).click();
    await editor.getByLabel("Host").fill("db.example");
    await editor.getByRole("tab", { name: "Security" }).click();
    assert.equal(await editor.getByLabel("SSL mode").inputValue(), "require");
    await editor.getByText("Encrypted, but the server is not verified.").waitFor();
    assert.deepEqual(problems, []);
    await page.close();
  });

  it("turns spell checking and auto-correction off in every text field", async () => {
    const { page, problems } = await start();
    await closeWelcome(page);
    const editor = await openEditor(page);
    const fields = [];
    for (const section of ["Details", "Security", "SSH tunnel"]) {
      await editor.getByRole("tab", { name: section }).click();
      if (section === "SSH tunnel") await editor.getByRole("switch", { name: "Connect through an SSH tunnel" }).click();
      fields.push(
        ...(await page.evaluate(() =>
          [...document.querySelectorAll("input, textarea")].map((el) => ({
            label: el.labels?.[0]?.textContent ?? el.getAttribute("aria-label") ?? el.type,
            spellcheck: el.spellcheck,
            autocorrect: el.getAttribute("autocorrect"),
            autocapitalize: el.getAttribute("autocapitalize"),
          })),
        )),
      );
    }
    assert.ok(fields.length >= 10, `fields seen: ${fields.length}`);
    for (const field of fields) {
      assert.deepEqual(
        { spellcheck: field.spellcheck, autocorrect: field.autocorrect, autocapitalize: field.autocapitalize },
        { spellcheck: false, autocorrect: "off", autocapitalize: "off" },
        field.label,
      );
    }
    assert.deepEqual(problems, []);
    await page.close();
  });

  it("reveals the stored password and wipes it 30 seconds later", async () => {
    const password = "reveal-me-" + Math.random().toString(36).slice(2);
    const saved = await app.ipc("connection_upsert", {
      request: { name: "Keyed", engine: "postgres", host: "127.0.0.1", port: 5432, username: "u", password },
    });
    assert.equal(saved.ok, true, JSON.stringify(saved.body));
    const { page, problems } = await newWatchedPage(browser.context);
    await page.clock.install();
    await openApp(page, app);
    await closeWelcome(page);
    await page.getByRole("button", { name: "Actions for Keyed" }).click();
    await page.getByRole("menuitem", { name: "Edit…" }).click();
    const editor = page.getByRole("dialog", { name: "Edit connection" });
    await editor.waitFor(DEADLINE);
    const field = editor.getByLabel("Password", { exact: true });
    assert.equal(await field.getAttribute("placeholder"), "•••••••• (stored)");
    await editor.getByRole("button", { name: "Reveal Password" }).click();
    await page.waitForFunction((p) => [...document.querySelectorAll("input")].some((i) => i.value === p), password, DEADLINE);
    assert.equal(await field.inputValue(), password);
    assert.equal(await field.getAttribute("type"), "text");
    // The installed clock still runs with real time, which a busy machine stretches: stay well before the
    // wipe for the first look, then go well past it.
    await page.clock.fastForward(20_000);
    assert.equal(await field.inputValue(), password);
    await page.clock.fastForward(11_000);
    await page.waitForFunction(() => ![...document.querySelectorAll("input")].some((i) => i.value.startsWith("reveal-me-")), null, DEADLINE);
    assert.equal(await field.inputValue(), "");
    assert.deepEqual(problems, []);
    await page.close();
    await app.ipc("connection_delete", { id: saved.body.id });
  });

  it("switches to the dark theme and keeps it across a reload", async () => {
    const { page, problems } = await start();
    await closeWelcome(page);
    await page.getByRole("button", { name: "Switch theme" }).click();
    await page.waitForFunction(() => document.documentElement.classList.contains("dark"), null, DEADLINE);
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "dark");
    await reloadWhenSettled(page);
    await page.waitForFunction(() => document.documentElement.classList.contains("dark"), null, DEADLINE);
    await closeWelcome(page);
    await page.getByRole("button", { name: "Switch theme" }).click();
    await page.waitForFunction(() => !document.documentElement.classList.contains("dark"), null, DEADLINE);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it("shows the Auth error and its hint for a wrong PostgreSQL password", async (t) => {
    const env = process.env;
    const profile = {
      name: "PG wrong",
      engine: "postgres",
      host: env.VENNART_TEST_PG_HOST ?? "127.0.0.1",
      port: Number(env.VENNART_TEST_PG_PORT),
      database: env.VENNART_TEST_PG_DATABASE,
      username: env.VENNART_TEST_PG_USER,
    };
    // What the back end answers to the same attempt, made directly; the page must show it.
    const probe = await app.ipc("connection_upsert", { request: { ...profile, name: "PG probe" } });
    const answer = await app.ipc("connection_test", { id: probe.body.id, password: "not-the-password" });
    await app.ipc("connection_delete", { id: probe.body.id });
    if (!answer.ok && /not available in this build/.test(answer.body?.message ?? "")) {
      t.skip("this build has no PostgreSQL engine");
      return;
    }
    assert.equal(answer.ok, false, JSON.stringify(answer.body));
    assert.equal(answer.body.code, "Auth", JSON.stringify(answer.body));

    const { page, problems } = await start();
    await closeWelcome(page);
    const editor = await openEditor(page);
    await editor.getByLabel("Name", { exact: true }).fill(profile.name);
    await editor.getByLabel("Host").fill(profile.host);
    await editor.getByLabel("Port").fill(String(profile.port));
    await editor.getByLabel("Database", { exact: true }).fill(profile.database);
    await editor.getByLabel("Username").fill(profile.username);
    await editor.getByLabel("Password", { exact: true }).fill("not-the-password");
    await editor.getByRole("button", { name: "Test connection" }).click();
    const alert = editor.getByRole("alert").filter({ hasText: "Could not connect." });
    await alert.waitFor(DEADLINE);
    // At 1200×760 the answer lies below the fields of the dialog's scrolling body: it is brought into view.
    await alert.evaluate(
      (el) =>
        new Promise((done, fail) => {
          const deadline = Date.now() + 10_000;
          const check = () => {
            let body = el.parentElement;
            while (body && !/auto|scroll/.test(getComputedStyle(body).overflowY)) body = body.parentElement;
            const view = body ? body.getBoundingClientRect() : { top: 0, bottom: innerHeight };
            const box = el.getBoundingClientRect();
            if (box.top >= view.top - 1 && box.bottom <= view.bottom + 1) return done();
            if (Date.now() > deadline) return fail(new Error(`answer out of view: ${box.top}–${box.bottom} in ${view.top}–${view.bottom}`));
            requestAnimationFrame(check);
          };
          check();
        }),
    );
    const shown = await alert.textContent();
    assert.ok(shown.includes(answer.body.message), shown);
    if (answer.body.hint) assert.ok(shown.includes(`Hint: ${answer.body.hint}`), shown);
    await page.keyboard.press("Escape");
    await page.getByRole("button", { name: "Discard" }).click();
    assert.deepEqual(unexpected(problems), []);
    await page.close();
  });
});
