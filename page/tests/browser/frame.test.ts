import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { browserPerFile, deliverToPage, screenshotPath } from "./harness";

const browser = browserPerFile();

const shellCalls = (page: Page) =>
  page.evaluate(() => (window as unknown as { __shell: { calls: { cmd: string; args: unknown }[] } }).__shell.calls);

describe("the built page in Chromium at 1200 x 780", () => {
  it.each([
    ["dashboard", "Dashboard"],
    ["containers", "Containers"],
    ["images", "Images"],
    ["volumes", "Volumes"],
  ])("#/%s renders the frame", async (route, title) => {
    const page = await browser.open(`/#/${route}`);
    await page.getByRole("heading", { level: 1, name: title }).waitFor();
    await page.getByText("Docker connected").waitFor();

    const frame = await page.evaluate(() => {
      const box = (el: Element | null) => el && el.getBoundingClientRect().toJSON();
      return {
        strip: box(document.querySelector("[data-drag-strip]")),
        sidebar: box(document.querySelector("aside")),
        main: box(document.querySelector("main")),
        logo: box(document.querySelector("aside img")),
        current: [...document.querySelectorAll('nav a[aria-current="page"]')].map((a) => a.textContent),
        links: [...document.querySelectorAll("nav a")].map((a) => a.textContent),
        pageScroll: document.scrollingElement!.scrollHeight,
        background: getComputedStyle(document.body).backgroundColor,
        sidebarBackground: getComputedStyle(document.querySelector("aside")!).backgroundColor,
        os: document.body.dataset.os,
      };
    });
    expect(frame.strip).toMatchObject({ x: 0, y: 0, width: 1200, height: 24 });
    expect(frame.sidebar).toMatchObject({ x: 0, y: 24, width: 208, height: 756 });
    expect(frame.main).toMatchObject({ x: 208, y: 24, width: 992, height: 756 });
    expect(frame.logo).toMatchObject({ width: 24, height: 24 });
    expect(frame.links).toEqual(["Dashboard", "Containers", "Images", "Volumes"]);
    expect(frame.current).toEqual([title]);
    expect(frame.pageScroll).toBe(780);
    expect(frame.background).toBe("rgb(8, 16, 31)");
    expect(frame.sidebarBackground).toBe("rgb(14, 26, 48)");
    expect(frame.os).toBe("linux");
    const logoLoaded = await page.locator("aside img").evaluate((img: HTMLImageElement) => img.naturalWidth);
    expect(logoLoaded).toBe(1024);
    await page.screenshot({ path: screenshotPath(`route-${route}`) });
    await page.close();
  });

  it.each([["/"], ["/#/"]])("lands on #/dashboard from %s without an extra history entry", async (path) => {
    const direct = await browser.open("/#/dashboard");
    const entries = await direct.evaluate(() => history.length);
    await direct.close();
    const page = await browser.open(path);
    await page.getByRole("heading", { name: "Dashboard" }).waitFor();
    expect(await page.evaluate(() => [location.hash, history.length])).toEqual(["#/dashboard", entries]);
    // Going back leaves the page instead of returning to "/".
    await page.goBack();
    expect(page.url()).toBe("about:blank");
    await page.close();
  });

  it("renders nothing at an address without a route", async () => {
    const page = await browser.open("/#/nowhere");
    await page.waitForFunction(() =>
      (window as unknown as { __shell: { calls: unknown[] } }).__shell.calls.length >= 3,
    );
    await page.waitForTimeout(200);
    expect(await page.locator("#root").innerHTML()).toBe("");
    await page.close();
  });

  it("navigates by its links, moving the current marking", async () => {
    const page = await browser.open("/#/dashboard");
    await page.getByRole("link", { name: "Images" }).click();
    await page.getByRole("heading", { level: 1, name: "Images" }).waitFor();
    expect(page.url()).toMatch(/#\/images$/);
    expect(await page.locator('nav a[aria-current="page"]').allTextContents()).toEqual(["Images"]);
    await page.close();
  });

  it("draws theme colours with an opacity: a link under the pointer gets the half-transparent border colour", async () => {
    const page = await browser.open("/#/dashboard");
    const link = page.getByRole("link", { name: "Volumes" });
    await link.waitFor();
    const before = await link.evaluate((el) => getComputedStyle(el).backgroundColor);
    await link.hover();
    await expect
      .poll(() => link.evaluate((el) => [getComputedStyle(el).backgroundColor, getComputedStyle(el).color]))
      .toEqual([expect.stringMatching(/0\.5\)$/), "rgb(255, 255, 255)"]);
    expect(before).toBe("rgba(0, 0, 0, 0)");
    await page.close();
  });

  it("shows Checking… until the first answer and then follows docker:ping events", async () => {
    const page = await browser.open("/#/dashboard", { ping: false });
    await page.getByText("Docker unreachable").waitFor();
    await deliverToPage(page, "docker:ping", true);
    await page.getByText("Docker connected").waitFor();
    const dot = await page
      .getByText("Docker connected")
      .evaluate((el) => getComputedStyle(el.previousElementSibling!).backgroundColor);
    expect(dot).toBe("rgb(52, 211, 153)");
    await page.close();
  });

  it("starts a window drag from the top strip with the primary button only", async () => {
    const page = await browser.open("/#/volumes");
    await page.getByRole("heading", { name: "Volumes" }).waitFor();
    const drags = async () => (await shellCalls(page)).filter((c) => c.cmd === "plugin:window|start_dragging");
    await page.mouse.move(600, 12);
    await page.mouse.down({ button: "right" });
    await page.mouse.up({ button: "right" });
    await page.mouse.move(600, 300);
    await page.mouse.down();
    await page.mouse.up();
    expect(await drags()).toEqual([]);
    await page.mouse.move(600, 12);
    await page.mouse.down();
    await page.mouse.up();
    await expect.poll(drags).toEqual([{ cmd: "plugin:window|start_dragging", args: { label: "main" } }]);
    await page.close();
  });
});
