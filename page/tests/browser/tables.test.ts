import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { container, image, inProject, systemDf, versionInfo, volume } from "../../src/test/fixtures";
import { browserPerFile, screenshotPath } from "./harness";

const browser = browserPerFile();

// 64 hex digits, one text per seed.
const hex = (seed: number) =>
  seed.toString(16).padStart(8, "0") + Array.from({ length: 56 }, (_, i) => ((seed * 7 + i * 13) % 16).toString(16)).join("");
const huge = "x".repeat(100_000);

// The long texts that pushed the tables out of the window: anonymous volumes, images shown by
// their full id, a name without a single break point.
const answers = {
  colima_status: { state: "running", profile: "default", arch: "x86_64", runtime: "docker" },
  colima_get_config: { cpu: 2, memory_gib: 2, disk_gib: 60 },
  get_settings: { colima_binary_path: null },
  docker_version: versionInfo,
  system_df: systemDf,
  list_containers: [
    inProject("blog", "blog-mysql-1", { image: `sha256:${hex(1)}`, status: "Up About a minute" }),
    inProject("blog", huge, { state: "restarting", status: "Restarting (1) 3 seconds ago" }),
    container("retagged", { image: `sha256:${hex(2)}`, state: "exited", status: "Exited (137) 2 hours ago" }),
    container("web", {
      ports: [
        { public: 8080, private: 80, protocol: "tcp" },
        { public: 8443, private: 443, protocol: "tcp" },
      ],
    }),
  ],
  list_images: [
    image(hex(3), { repo_tags: [`registry.example.com/${huge}:latest`], size: 1_992_294, created: Date.now() / 1000 - 180 }),
    image(hex(4), { repo_tags: [], dangling: true, created: Date.now() / 1000 - 180 }),
    image("b0b0", { repo_tags: ["busybox:latest"], containers: 3 }),
  ],
  list_volumes: [volume(hex(5)), volume(hex(6)), volume(huge), volume("shop_pgdata")],
  stream_logs: null,
  stop_log_stream: null,
};

const pages = [
  ["containers", "blog-mysql-1"],
  ["images", "busybox:latest"],
  ["volumes", "shop_pgdata"],
] as const;

/** The left edges of the header's cells, in pixels. */
const columnEdges = (page: Page) =>
  page.evaluate(() => [...document.querySelectorAll("thead th")].map((th) => Math.round(th.getBoundingClientRect().left)));

describe("tables inside the window", () => {
  describe.each([
    [900, 600],
    [1200, 780],
  ])("at %i×%i", (width, height) => {
    it.each(pages)("#/%s: every row's actions in view, long texts cut in their column", async (route, text) => {
      const page = await browser.open(`/#/${route}`, { answers });
      await page.setViewportSize({ width, height });
      await page.getByText(text, { exact: true }).first().waitFor();
      const layout = await page.evaluate(() => {
        const scroller = document.querySelector("thead")!.closest(".overflow-auto")!;
        const rows = [...document.querySelectorAll("tbody tr")].filter((tr) => !tr.hasAttribute("aria-hidden"));
        return {
          overflow: scroller.scrollWidth - scroller.clientWidth,
          removes: rows
            .map((tr) => tr.querySelector('[title="Remove"]'))
            .filter((b) => b !== null)
            .map((b) => b!.getBoundingClientRect().toJSON() as DOMRect),
          // Texts cut with "…" carry the whole of themselves in their tooltip.
          cut: [...document.querySelectorAll("tbody [title]")]
            .filter((el) => el.scrollWidth > el.clientWidth)
            .map((el) => ({
              whole: el.getAttribute("title") === el.textContent,
              ellipsis: getComputedStyle(el).textOverflow,
            })),
        };
      });
      expect(layout.overflow).toBeLessThanOrEqual(0);
      expect(layout.removes.length).toBe(answers[`list_${route}`].length);
      for (const box of layout.removes) {
        expect(box.left).toBeGreaterThanOrEqual(0);
        expect(box.right).toBeLessThanOrEqual(width);
        expect(box.width).toBeGreaterThan(0);
      }
      expect(layout.cut.length).toBeGreaterThan(0);
      for (const cut of layout.cut) expect(cut).toEqual({ whole: true, ellipsis: "ellipsis" });
      await page.screenshot({ path: screenshotPath(`table-${route}-${width}`) });
      await page.close();
    });

    it("short cells stay on one line", async () => {
      const page = await browser.open("/#/containers", { answers });
      await page.setViewportSize({ width, height });
      await page.getByText("Up About a minute", { exact: true }).waitFor();
      // A text on one line is laid out as one box, whatever is cut off its end.
      const lines = (on: Page, text: string | RegExp) =>
        on.getByText(text, { exact: true }).first().evaluate((el) => {
          const range = document.createRange();
          range.selectNodeContents(el);
          return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
        });
      for (const text of ["Up About a minute", "restarting", "8080:80/tcp, 8443:443/tcp"]) expect(await lines(page, text)).toBe(1);
      await page.close();

      const images = await browser.open("/#/images", { answers });
      await images.setViewportSize({ width, height });
      await images.getByText("busybox:latest", { exact: true }).waitFor();
      // The images were made three minutes old when this file loaded; a slow run ages them further.
      for (const text of ["1.9 MB", /^\d+m ago$/]) expect(await lines(images, text)).toBe(1);
      await images.close();
    });

    it("marking a row for removal moves no column", async () => {
      for (const [route, text] of pages) {
        const page = await browser.open(`/#/${route}`, { answers });
        await page.setViewportSize({ width, height });
        await page.getByText(text, { exact: true }).first().waitFor();
        const before = await columnEdges(page);
        await page.getByRole("row").filter({ hasText: text }).getByTitle("Remove").click();
        await page.getByRole("button", { name: "Confirm" }).waitFor();
        expect(await columnEdges(page)).toEqual(before);
        await page.close();
      }
    });
  });

  it.each([
    ["containers", { list_containers: Array.from({ length: 1000 }, (_, i) => container(i === 990 ? huge : `box-${String(i).padStart(4, "0")}`, { image: i % 7 ? "nginx:alpine" : `sha256:${hex(i)}` })) }],
    ["images", { list_images: Array.from({ length: 1000 }, (_, i) => image(hex(i), { repo_tags: i === 990 ? [huge] : [`app-${i}:latest`], created: 1_700_000_000 - i })) }],
    ["volumes", { list_volumes: Array.from({ length: 1000 }, (_, i) => volume(i === 990 ? huge : i % 2 ? hex(i) : `data-${i}`)) }],
  ] as const)("#/%s with 1,000 rows: the columns stand where they stood at the top when scrolled to the end", async (route, list) => {
    const page = await browser.open(`/#/${route}`, { answers: { ...answers, ...list } });
    await page.setViewportSize({ width: 900, height: 600 });
    await page.locator("tbody tr[data-row-key]").first().waitFor();
    const top = await columnEdges(page);
    const cells = () =>
      page.evaluate(() => {
        const row = [...document.querySelectorAll("tbody tr[data-row-key]")].at(-1)!;
        return [...(row as HTMLTableRowElement).cells].map((c) => Math.round(c.getBoundingClientRect().left));
      });
    const topCells = await cells();
    await page.evaluate(() => {
      const el = document.querySelector("thead")!.closest(".overflow-auto")!;
      el.scrollTo(0, el.scrollHeight);
    });
    await expect.poll(() => page.evaluate(() => document.querySelectorAll("tbody tr[data-row-key]").length < 200 &&
      [...document.querySelectorAll("tbody tr[data-row-key]")].some((tr) => tr.textContent!.includes("xxxxxxxxxx")))).toBe(true);
    expect(await columnEdges(page)).toEqual(top);
    expect(await cells()).toEqual(topCells);
    expect(await page.evaluate(() => { const el = document.querySelector("thead")!.closest(".overflow-auto")!; return el.scrollWidth - el.clientWidth; })).toBeLessThanOrEqual(0);
    await page.screenshot({ path: screenshotPath(`table-${route}-1000-end`) });
    await page.close();
  });

  it("images sharing a second answered in a new order draw nothing anew; 1,000 volumes draw a window of rows", async () => {
    const same = Array.from({ length: 500 }, (_, i) => image(hex(i), { repo_tags: [`app-${i}:latest`], created: 1_700_000_000 - Math.floor(i / 50) }));
    const page = await browser.open("/#/images", { answers: { ...answers, list_images: same } });
    await page.getByText("500 total · 0 dangling", { exact: true }).waitFor();
    expect(await page.locator("tbody tr[data-row-key]").count()).toBeLessThan(100);
    // The next answer holds the same images, each second's images in another order.
    await page.evaluate((list) => {
      const w = window as unknown as { webkit: { messageHandlers: { ipc: { postMessage: (m: { cmd: string }) => unknown } } }; __mutations: number };
      const ipc = w.webkit.messageHandlers.ipc;
      const post = ipc.postMessage.bind(ipc);
      const shuffled = [...list].sort((a, b) => b.created - a.created || (a.id < b.id ? 1 : -1));
      ipc.postMessage = (m) => (m.cmd === "list_images" ? Promise.resolve(JSON.stringify({ ok: true, value: shuffled })) : post(m));
      w.__mutations = 0;
      new MutationObserver((records) => (w.__mutations += records.length)).observe(document.querySelector("tbody")!, {
        subtree: true,
        childList: true,
        attributes: true,
        characterData: true,
      });
    }, same);
    await page.getByTitle("Refresh").click();
    await page.waitForTimeout(300);
    expect(await page.evaluate(() => (window as unknown as { __mutations: number }).__mutations)).toBe(0);
    await page.close();

    const volumes = await browser.open("/#/volumes", {
      answers: { ...answers, list_volumes: Array.from({ length: 1000 }, (_, i) => volume(`v-${String(i).padStart(4, "0")}`)) },
    });
    await volumes.getByText("1000 total", { exact: true }).waitFor();
    expect(await volumes.locator("tbody tr[data-row-key]").count()).toBeLessThan(100);
    await volumes.evaluate(() => {
      const el = document.querySelector("thead")!.closest(".overflow-auto")!;
      el.scrollTo(0, el.scrollHeight);
    });
    await volumes.getByText("v-0999", { exact: true }).waitFor();
    const head = await volumes.evaluate(
      () => document.querySelector("thead th")!.getBoundingClientRect().top - document.querySelector("thead")!.closest(".overflow-auto")!.getBoundingClientRect().top,
    );
    expect(Math.round(head)).toBe(0);
    await volumes.close();
  });

  it("ids, names and tags are set in a Linux monospace face, not Courier", async () => {
    const page = await browser.open("/#/volumes", { answers });
    await page.getByText("shop_pgdata", { exact: true }).waitFor();
    const family = await page.getByText("shop_pgdata", { exact: true }).evaluate((el) => getComputedStyle(el).fontFamily);
    expect(family.split(",")[0].trim().replace(/"/g, "")).toBe("DejaVu Sans Mono");
    expect(family.indexOf("monospace")).toBeLessThan(family.indexOf("Courier New"));
    await page.close();
  });
});

