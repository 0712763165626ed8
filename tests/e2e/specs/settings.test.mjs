// The settings dialog against the real program: the query-persistence switches reach the back end's
// settings file, and the licences page lists the npm packages of the bundle.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { isDeepStrictEqual } from "node:util";
import { newWatchedPage, openApp, runningAppAndBrowser, unexpectedProblems } from "../support/browser.mjs";

const DEADLINE = { timeout: 30_000 };

async function openSettings(page, app, section) {
  await page.addInitScript(() => localStorage.setItem("vennart.brand1.settings.showWelcome", "false"));
  await openApp(page, app);
  await page.keyboard.press("Control+,");
  const dialog = page.getByRole("dialog", { name: "Settings" });
  await dialog.getByRole("navigation", { name: "Settings" }).getByRole("button", { name: section }).click();
  return dialog;
}

describe("settings dialog", () => {
  const running = runningAppAndBrowser();

  it("carries the two query-persistence switches to the back end's settings file", async () => {
    const { app, browser } = running;
    const { page, problems } = await newWatchedPage(browser.context);
    const dialog = await openSettings(page, app, "Privacy");
    const settingsFile = join(app.dataDir, "query", "settings.json");
    const stored = () => {
      try {
        return JSON.parse(readFileSync(settingsFile, "utf8"));
      } catch {
        return null;
      }
    };
    const waitStored = async (expected) => {
      const deadline = Date.now() + DEADLINE.timeout;
      while (!isDeepStrictEqual(stored(), expected) && Date.now() < deadline) await sleep(100);
      assert.deepEqual(stored(), expected);
    };
    await dialog.getByRole("switch", { name: "Remember query history" }).click();
    await waitStored({ remember_history: false, persistence_enabled: true });
    await dialog.getByRole("switch", { name: "Keep query tabs and saved queries" }).click();
    await waitStored({ remember_history: false, persistence_enabled: false });
    await dialog.getByRole("switch", { name: "Remember query history" }).click();
    await waitStored({ remember_history: true, persistence_enabled: false });
    await dialog.getByRole("button", { name: "Close" }).click();
    await dialog.waitFor({ state: "detached", ...DEADLINE });
    assert.deepEqual(unexpectedProblems(problems), []);
    await page.close();
  });

  it("lists every npm package of the bundle with its licence", async () => {
    const { app, browser } = running;
    const { page, problems } = await newWatchedPage(browser.context);
    const dialog = await openSettings(page, app, "About");
    await dialog.getByRole("button", { name: "Open-source licenses" }).click();
    const lockfile = JSON.parse(readFileSync(join(import.meta.dirname, "../../../frontend/package-lock.json"), "utf8"));
    const installed = (name) => lockfile.packages[`node_modules/${name}`];
    for (const name of ["react", "react-dom", "zustand", "@codemirror/view", "@radix-ui/react-dialog", "tailwind-merge"]) {
      const row = dialog.getByRole("row", { name: `${name} ${installed(name).version}`, exact: false });
      await row.first().waitFor(DEADLINE);
      assert.match(await row.first().textContent(), new RegExp(`${installed(name).license}$`));
    }
    await dialog.getByRole("row", { name: "Figtree font OFL-1.1" }).waitFor(DEADLINE);
    await dialog.getByRole("textbox", { name: "Search licenses" }).fill("zzz-no-such");
    await dialog.getByText("No project matches.").waitFor(DEADLINE);
    assert.deepEqual(unexpectedProblems(problems), []);
    await page.close();
  });
});
