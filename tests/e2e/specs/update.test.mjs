// The update dialog in Chromium against the real program: the launch check reaches the back end, and an
// offered update is installed through it.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { setTimeout as sleep } from "node:timers/promises";
import { newWatchedPage, openApp, runningAppAndBrowser, unexpectedProblems as unexpected } from "../support/browser.mjs";

const DEADLINE = { timeout: 30_000 };
const isCall = (command) => (response) => new URL(response.url()).pathname === `/ipc/${command}`;

describe("update dialog", () => {
  const running = runningAppAndBrowser();

  /**
   * A page whose settings check for updates at launch and skip the welcome dialog, set before its first
   * load: a reload would abort the first load's calls and count them as failures.
   */
  async function startChecking() {
    const watched = await newWatchedPage(running.browser.context);
    await watched.page.addInitScript(() => {
      localStorage.setItem("vennart.brand1.settings.autoUpdateCheck", "true");
      localStorage.setItem("vennart.brand1.settings.showWelcome", "false");
    });
    return watched;
  }

  it("checks at launch when asked to; this build's refusal opens no dialog", async () => {
    const { page, problems } = await startChecking();
    const answered = page.waitForResponse(isCall("app_update_check"), DEADLINE);
    await openApp(page, running.app);
    const response = await answered;
    assert.equal(response.status(), 400);
    assert.match((await response.json()).message, /^Updates are not set up in this build/);
    await sleep(500);
    assert.equal(await page.getByRole("dialog").count(), 0);
    assert.deepEqual(unexpected(problems), []);
    await page.close();
  });

  it("offers an update the check found, shows the back end's refusal to install it, and Later closes it", async () => {
    const { page, problems } = await startChecking();
    // No update server can answer in the test setting: only the check's answer stands in for it.
    await page.route("**/ipc/app_update_check", (route) =>
      route.fulfill({
        status: 200,
        contentType: "application/json",
        body: JSON.stringify({ available: true, current_version: "0.15.27", version: "9.9.9", notes: "Faster pages." }),
      }),
    );
    await openApp(page, running.app);
    const dialog = page.getByRole("dialog", { name: "Update available" });
    await dialog.waitFor(DEADLINE);
    await dialog.getByText("Version 9.9.9 is ready to install.").waitFor(DEADLINE);
    const install = dialog.getByRole("button", { name: "Install" });
    assert.equal(await install.evaluate((button) => button === document.activeElement), true);

    const installed = page.waitForResponse(isCall("app_update_install"), DEADLINE);
    await install.click();
    assert.equal((await installed).status(), 400);
    await dialog.getByRole("alert").filter({ hasText: "Check for updates first" }).waitFor(DEADLINE);
    await dialog.getByRole("button", { name: "Install" }).waitFor(DEADLINE);

    await dialog.getByRole("button", { name: "Later" }).click();
    await dialog.waitFor({ state: "detached", ...DEADLINE });
    assert.deepEqual(unexpected(problems), []);
    await page.close();
  });
});
