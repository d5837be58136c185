// Every page and dialog, and the log drawer, checked by axe-core in Chromium, and the keys that
// reach the controls behind collapsed groups and inside dialogs pressed on a real keyboard.
import { readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { container, image, inProject, systemDf, versionInfo, volume } from "../../src/test/fixtures";
import { deliverToPage, listening, openBrowser, resultsDir, screenshotPath, serveDist, type Browser } from "./harness";

const axeSource = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

let server: Awaited<ReturnType<typeof serveDist>>;
let browser: Browser;
// What axe found in each view, of every impact, for the record.
const found: Record<string, { id: string; impact: string | null; nodes: number }[]> = {};

beforeAll(async () => {
  server = await serveDist();
  browser = await openBrowser(server.url);
});

afterAll(async () => {
  writeFileSync(join(resultsDir, "axe.json"), JSON.stringify(found, null, 2) + "\n");
  await browser?.close();
  await server?.close();
});

const crashy = container("crashy", { id: "c7a500aa11bb22cc33dd", image: "bb:latest", state: "restarting", status: "Restarting (1) 2 seconds ago" });
const blog = [
  inProject("blog", "blog-mysql-1", { image: "mysql:8.4" }),
  inProject("blog", "blog-web-1", { ports: [{ public: 8080, private: 80, protocol: "tcp" }] }),
  ...Array.from({ length: 5 }, (_, i) => inProject("blog", `blog-worker-${i + 1}`, { state: "exited", status: "Exited (0) 1 hour ago" })),
];
const answers = {
  colima_status: { state: "running", profile: "default", arch: "x86_64", runtime: "docker" },
  colima_get_config: { cpu: 2, memory_gib: 2, disk_gib: 60 },
  get_settings: { colima_binary_path: "/usr/local/bin/colima" },
  docker_version: versionInfo,
  system_df: systemDf,
  list_containers: [
    ...blog,
    inProject("cache", "cache-redis-1", { image: "redis:7" }),
    crashy,
  ],
  list_images: [
    image("bb", { repo_tags: ["bb:latest", "bb:1"], containers: 1 }),
    image("0d1e2f", { repo_tags: [], dangling: true }),
  ],
  list_volumes: [volume("blog_db"), volume("9f".repeat(32))],
  stream_logs: null,
  stop_log_stream: null,
};

interface Finding {
  id: string;
  impact: string | null;
  help: string;
  targets: string[];
}

/** Runs axe on the page as it stands; the violations that a user would meet, colour contrast aside. */
async function check(page: Page, view: string): Promise<Finding[]> {
  await page.evaluate(axeSource);
  const violations = await page.evaluate(async () => {
    const axe = (window as unknown as { axe: { run(ctx: Document, o: object): Promise<{ violations: Array<{ id: string; impact: string | null; help: string; nodes: Array<{ target: unknown[] }> }> }> } }).axe;
    const result = await axe.run(document, { resultTypes: ["violations"] });
    return result.violations.map((v) => ({ id: v.id, impact: v.impact, help: v.help, targets: v.nodes.map((n) => String(n.target)) }));
  });
  found[view] = violations.map((v) => ({ id: v.id, impact: v.impact, nodes: v.targets.length }));
  // The theme's colours are fixed as they are; contrast is not this check's business.
  return violations.filter((v) => (v.impact === "serious" || v.impact === "critical") && v.id !== "color-contrast");
}

const views: [string, string, (page: Page) => Promise<void>][] = [
  ["dashboard", "/#/dashboard", async (page) => void (await page.getByText("Colima VM").waitFor())],
  [
    "dashboard with the output open",
    "/#/dashboard",
    async (page) => {
      await listening(page, "colima:output");
      await deliverToPage(page, "colima:output", { stream: "system", line: "$ colima start --profile default" });
      await page.getByRole("button", { name: "Output (1)" }).click();
      await page.getByText("$ colima start --profile default").waitFor();
    },
  ],
  ["containers", "/#/containers", async (page) => void (await page.getByText("crashy", { exact: true }).waitFor())],
  [
    "containers with the log drawer open",
    "/#/containers",
    async (page) => {
      await page.getByRole("button", { name: "View logs of crashy" }).click();
      await listening(page, `logs:${crashy.id}`);
      await deliverToPage(page, `logs:${crashy.id}`, "2026-12-16T07:00:00Z crashy: exiting with 1\n");
      await page.getByText("crashy: exiting with 1").waitFor();
    },
  ],
  ["images", "/#/images", async (page) => void (await page.getByText("bb:latest").waitFor())],
  ["volumes", "/#/volumes", async (page) => void (await page.getByText("blog_db", { exact: true }).waitFor())],
  [
    "settings dialog",
    "/#/dashboard",
    async (page) => {
      await page.getByRole("button", { name: "Settings", exact: true }).click();
      await page.getByRole("dialog", { name: "Settings" }).waitFor();
    },
  ],
  [
    "reset dialog",
    "/#/dashboard",
    async (page) => {
      const disk = page.getByRole("slider", { name: "Disk" });
      await disk.focus();
      await page.keyboard.press("ArrowRight");
      await page.getByRole("button", { name: "Reset VM & Apply\u2026" }).click();
      await page.getByRole("dialog", { name: "Reset the Colima VM?" }).waitFor();
    },
  ],
];

describe("axe-core on every view in Chromium", () => {
  it.each(views)("%s: no serious or critical violation", async (view, path, reach) => {
    const page = await browser.open(path, { answers });
    await reach(page);
    expect(await check(page, view)).toEqual([]);
    await page.close();
  });
});

const activeLabel = (page: Page) =>
  page.evaluate(() => {
    const el = document.activeElement as HTMLElement | null;
    return {
      inDialog: !!el?.closest("[role=dialog]"),
      name: el?.getAttribute("aria-label") ?? el?.textContent?.trim() ?? "",
    };
  });

describe("keys in Chromium", () => {
  it("a collapsed group is opened from the keyboard, and its rows' buttons are reached by Tab", async () => {
    const page = await browser.open("/#/containers", { answers });
    const toggle = page.getByRole("button", { name: "blog 2/7 running" });
    await toggle.waitFor();
    expect(await toggle.getAttribute("aria-expanded")).toBe("false");
    expect(await page.getByText("blog-mysql-1", { exact: true }).count()).toBe(0);
    await toggle.focus();
    await page.keyboard.press("Enter");
    await page.getByText("blog-mysql-1", { exact: true }).waitFor();
    expect(await toggle.getAttribute("aria-expanded")).toBe("true");
    await page.keyboard.press("Tab");
    expect((await activeLabel(page)).name).toBe("View logs of blog-mysql-1");
    await page.keyboard.press("Shift+Tab");
    await page.keyboard.press("Space");
    await page.getByText("blog-mysql-1", { exact: true }).waitFor({ state: "detached" });
    await page.close();
  });

  it("Tab and Shift+Tab stay inside the settings dialog, Enter behind it changes no page, and focus comes back", async () => {
    const page = await browser.open("/#/images", { answers });
    const opener = page.getByRole("button", { name: "Settings", exact: true });
    await opener.click();
    await page.getByRole("dialog", { name: "Settings" }).waitFor();
    expect(await activeLabel(page)).toEqual({ inDialog: true, name: "" });
    expect(await page.evaluate(() => (document.activeElement as HTMLInputElement).value)).toBe("/usr/local/bin/colima");
    const names = [];
    for (const key of ["Tab", "Tab", "Tab", "Tab", "Tab", "Shift+Tab", "Shift+Tab", "Shift+Tab"]) {
      await page.keyboard.press(key);
      const at = await activeLabel(page);
      expect(at.inDialog).toBe(true);
      names.push(at.name);
    }
    expect(names).toEqual(["Detect automatically", "Cancel", "Save", "Close settings", "", "Close settings", "Save", "Cancel"]);
    await page.keyboard.press("Enter");
    await page.getByRole("dialog").waitFor({ state: "detached" });
    expect(await page.evaluate(() => location.hash)).toBe("#/images");
    expect(await opener.evaluate((el) => el === document.activeElement)).toBe(true);
    await page.screenshot({ path: screenshotPath("settings-dialog-keys") });
    await page.close();
  });
});
