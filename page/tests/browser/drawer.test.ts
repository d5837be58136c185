import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { container, inProject } from "../../src/test/fixtures";
import { browserPerFile, deliverToPage, listening, screenshotPath } from "./harness";

const browser = browserPerFile();

const web = inProject("shop", "shop-web", { id: "5e1f00aa11bb22cc33dd" });
const answers = {
  list_containers: [web, container("scratchpad", { state: "exited", status: "Exited (0) 1 hour ago" })],
  stream_logs: null,
  stop_log_stream: null,
};
const event = `logs:${web.id}`;

async function openDrawer(): Promise<Page> {
  const page = await browser.open("/#/containers", { answers });
  await page.getByRole("row").filter({ hasText: "shop-web" }).getByTitle("View logs").click();
  await page.getByRole("region", { name: "Logs of shop-web" }).waitFor();
  await listening(page, event);
  return page;
}

// Two frames: the one that takes the chunks in, and the one after its layout.
const frames = (page: Page) =>
  page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));

// Lines of the container, every fifth long enough to wrap over several rows of the drawer.
const logLines = (from: number, count: number) =>
  Array.from({ length: count }, (_, i) => {
    const n = from + i;
    return `2026-12-16T07:00:00Z line ${n}` + (n % 5 === 0 ? ` ${"payload ".repeat(40)}` : "");
  }).join("\n") + "\n";

// The line at the top of the log area and how far below the area's top it starts.
const topLine = (page: Page) =>
  page.locator("[data-log-area]").evaluate((area) => {
    const top = area.getBoundingClientRect().top;
    const line = [...area.querySelectorAll(".log-line")].find((l) => l.getBoundingClientRect().bottom > top)!;
    return { text: line.textContent!.split(" ").slice(0, 3).join(" "), offset: Math.round(line.getBoundingClientRect().top - top) };
  });

describe("the log drawer in Chromium", () => {
  it("with autoscroll off at 2000 lines, the lines in view stay there until they are dropped themselves", async () => {
    const page = await openDrawer();
    const area = page.locator("[data-log-area]");
    await deliverToPage(page, event, logLines(0, 2000));
    await page.getByText("2026-12-16T07:00:00Z line 1999", { exact: true }).waitFor();

    await area.hover();
    await page.mouse.wheel(0, -6000);
    const checkbox = page.getByRole("checkbox", { name: "Autoscroll" });
    await expect.poll(() => checkbox.isChecked()).toBe(false);
    // The wheel's scroll may still be running: the view is read once it has come to rest.
    let before = await topLine(page);
    await expect
      .poll(async () => {
        await frames(page);
        const now = await topLine(page);
        const still = now.text === before.text && now.offset === before.offset;
        before = now;
        return still;
      })
      .toBe(true);
    const first = Number(before.text.split(" ")[2]);
    expect(first).toBeGreaterThan(1500);
    expect(first).toBeLessThan(1950);

    // A container's steady rate, then a burst: the same line stays at the same place.
    let next = 2000;
    for (const count of [3, 3, 3, 40, 40, 600]) {
      await deliverToPage(page, event, logLines(next, count));
      next += count;
      await frames(page);
      expect(await topLine(page)).toEqual(before);
    }
    expect(await checkbox.isChecked()).toBe(false);
    await page.screenshot({ path: screenshotPath("log-drawer-held") });

    // Once that line is dropped itself, the view shows the oldest line held.
    await deliverToPage(page, event, logLines(next, first + 1 - (next - 2000)));
    await frames(page);
    expect(await area.evaluate((el) => el.scrollTop)).toBe(0);
    expect((await topLine(page)).text).toBe(`2026-12-16T07:00:00Z line ${first + 1}`);

    // Ticking Autoscroll follows the newest line again.
    await checkbox.check();
    await expect.poll(() => area.evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight)).toBeLessThan(1);
    await page.close();
  });

  it("takes the focus when it opens, and Escape gives it back to the row's View logs", async () => {
    const page = await openDrawer();
    const inDrawer = () => page.evaluate(() => document.activeElement?.closest("[data-log-drawer]") !== null);
    await expect.poll(inDrawer).toBe(true);
    // Shift+Tab and Tab walk the drawer's own controls.
    await page.keyboard.press("Shift+Tab");
    expect(await page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("Close");
    await page.keyboard.press("Tab");
    expect(await inDrawer()).toBe(true);
    await page.keyboard.press("Escape");
    await page.locator("[data-log-drawer]").waitFor({ state: "detached" });
    await expect
      .poll(() =>
        page.evaluate(() => {
          const focused = document.activeElement;
          return [focused?.getAttribute("title"), focused?.closest("tr")?.querySelector(".font-medium")?.textContent];
        }),
      )
      .toEqual(["View logs", "shop-web"]);
    await page.close();
  });
});
