import { describe, expect, it } from "vitest";
import { container, image, inProject, systemDf, versionInfo, volume } from "../../src/test/fixtures";
import { browserPerFile, deliverToPage, listening, screenshotPath } from "./harness";

const browser = browserPerFile();

const web = inProject("shop", "shop-web", {
  id: "5e1f00aa11bb22cc33dd",
  ports: [{ public: 8080, private: 80, protocol: "tcp" }],
});

const answers = {
  colima_status: { state: "running", profile: "default", arch: "aarch64", runtime: "docker" },
  colima_get_config: { cpu: 4, memory_gib: 8, disk_gib: 100 },
  get_settings: { colima_binary_path: null },
  docker_version: versionInfo,
  system_df: systemDf,
  list_containers: [
    web,
    inProject("shop", "shop-db", { image: "postgres:16", state: "exited", status: "Exited (0) 3 hours ago" }),
    container("scratchpad", { image: "alpine:3.20", state: "created", status: "Created" }),
  ],
  list_images: [
    image("4b7f0a", { repo_tags: ["nginx:alpine", "nginx:1.27-alpine"], containers: 1 }),
    image("9c2e11", { repo_tags: [], dangling: true, size: 1_048_576 }),
  ],
  list_volumes: [volume("shop_pgdata"), volume("buildkit-cache")],
  stream_logs: null,
  stop_log_stream: null,
};

describe("the four pages in Chromium with engine data", () => {
  it.each([
    ["dashboard", ["Colima VM", "default profile · aarch64 · docker", "Running", "Layers", "3.0 GB"]],
    ["containers", ["1 running · 3 total", "shop", "1/2 running", "shop-web", "8080:80/tcp", "Ungrouped", "scratchpad"]],
    ["images", ["2 total · 1 dangling", "nginx:1.27-alpine", "<dangling>", "4b7f0a000000"]],
    ["volumes", ["2 total", "shop_pgdata", "/var/lib/docker/volumes/buildkit-cache/_data"]],
  ])("#/%s draws its real page", async (route, texts) => {
    const page = await browser.open(`/#/${route}`, { answers });
    for (const text of texts) await page.getByText(text, { exact: true }).first().waitFor();
    // Nothing of the page spills out of the window: only the main area scrolls.
    expect(await page.evaluate(() => document.scrollingElement!.scrollHeight)).toBe(780);
    await page.screenshot({ path: screenshotPath(`page-${route}`) });
    await page.close();
  });

  it("the dashboard's header names the engine, and the three counters sit side by side", async () => {
    const page = await browser.open("/#/dashboard", { answers });
    await page.getByText("Docker 27.3.1 · API 1.47 · linux/arm64").waitFor();
    const tops = await page.locator("[data-disk-usage] > div").evaluateAll((cards) =>
      cards.map((c) => Math.round(c.getBoundingClientRect().top)),
    );
    expect(tops).toHaveLength(4);
    expect(new Set(tops.slice(0, 3)).size).toBe(1);
    expect(tops[3]).toBeGreaterThan(tops[0]);
    await page.close();
  });

  it("the output panel shows colima:output lines as they come, coloured by stream", async () => {
    const page = await browser.open("/#/dashboard", { answers });
    await listening(page, "colima:output");
    await deliverToPage(page, "colima:output", { stream: "system", line: "$ colima start --profile default" });
    await deliverToPage(page, "colima:output", { stream: "stderr", line: "  time=\"now\" level=info" });
    await page.getByRole("button", { name: "Output (2)" }).click();
    const colours = await page.locator("[data-line-id]").evaluateAll((lines) =>
      lines.map((l) => [l.textContent, getComputedStyle(l).color]),
    );
    expect(colours).toEqual([
      ["$ colima start --profile default", "rgb(46, 139, 240)"],
      ['  time="now" level=info', "rgb(251, 191, 36)"],
    ]);
    await page.close();
  });

  it("the log drawer follows a container, and scrolling up stops the autoscroll", async () => {
    const page = await browser.open("/#/containers", { answers });
    await page.getByText("shop-web", { exact: true }).waitFor();
    await page.getByRole("row").filter({ hasText: "shop-web" }).getByTitle("View logs").click();
    const drawer = page.locator("[data-log-drawer]");
    await drawer.waitFor();
    expect(await drawer.evaluate((el) => el.getBoundingClientRect().toJSON())).toMatchObject({ x: 560, width: 640, height: 780 });
    await listening(page, `logs:${web.id}`);
    const lines = Array.from({ length: 300 }, (_, i) => `2026-12-16T07:00:00Z GET /item/${i + 1} 200`).join("\n");
    await deliverToPage(page, `logs:${web.id}`, lines + "\n");
    await page.getByText("GET /item/300 200").waitFor();
    const area = page.locator("[data-log-area]");
    const distance = () => area.evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight);
    await expect.poll(distance).toBeLessThan(1);
    const checkbox = page.getByRole("checkbox", { name: "Autoscroll" });
    expect(await checkbox.isChecked()).toBe(true);

    await area.hover();
    await page.mouse.wheel(0, -400);
    await expect.poll(() => checkbox.isChecked()).toBe(false);
    const top = await area.evaluate((el) => el.scrollTop);
    await deliverToPage(page, `logs:${web.id}`, "2026-12-16T07:00:01Z one more\n");
    await page.getByText("one more").waitFor();
    expect(await area.evaluate((el) => el.scrollTop)).toBe(top);

    await checkbox.check();
    await expect.poll(distance).toBeLessThan(1);
    await page.screenshot({ path: screenshotPath("log-drawer") });

    await drawer.getByRole("button", { name: "Close" }).click();
    await drawer.waitFor({ state: "detached" });
    // The stream is stopped by the drawer's effect clean-up, which runs after the next paint, not
    // when its element leaves the document.
    const calls = () =>
      page.evaluate(() =>
        (window as unknown as { __shell: { calls: { cmd: string; args: { id?: string } }[] } }).__shell.calls
          .filter((c) => c.cmd === "stream_logs" || c.cmd === "stop_log_stream")
          .map((c) => [c.cmd, c.args.id]),
      );
    await expect.poll(calls, { timeout: 5000 }).toEqual([
      ["stream_logs", web.id],
      ["stop_log_stream", web.id],
    ]);
    await page.close();
  });

  it("moving the disk slider offers the reset, whose dialog names the new size", async () => {
    const page = await browser.open("/#/dashboard", { answers });
    await page.getByRole("button", { name: "Stop" }).waitFor();
    await page.getByText("100 GiB", { exact: true }).waitFor();
    const disk = page.getByRole("slider", { name: "Disk" });
    await disk.focus();
    await page.keyboard.press("ArrowRight");
    await page.getByText("110 GiB", { exact: true }).waitFor();
    await page.getByText("Resize destroys the VM and all its containers").waitFor();
    expect(await page.getByRole("button", { name: "Stop" }).count()).toBe(0);
    await page.getByRole("button", { name: "Reset VM & Apply\u2026" }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByText("110 GiB", { exact: true }).waitFor();
    expect(await dialog.evaluate((el) => Math.round(el.getBoundingClientRect().width))).toBe(480);
    await page.screenshot({ path: screenshotPath("reset-dialog") });
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "detached" });
    await page.close();
  });

  it("at 900 px a failed start holding a long path wraps inside its column, clear of the buttons", async () => {
    const path = "/home/someone/.colima/_lima/colima/sock_" + "0123456789abcdef".repeat(10);
    const page = await browser.open("/#/dashboard", {
      answers: { ...answers, colima_status: { state: "stopped", profile: "default" } },
      failures: { colima_start: { kind: "Colima", message: `colima start failed: cannot reach ${path}` } },
    });
    await page.setViewportSize({ width: 900, height: 780 });
    await page.getByRole("button", { name: "Start" }).click();
    const error = page.locator("[data-card-error]");
    await error.waitFor();
    const box = await error.evaluate((el) => {
      const card = el.closest("[data-colima-card]")!;
      const start = [...document.querySelectorAll("button")].find((b) => b.textContent === "Start")!;
      return {
        right: el.getBoundingClientRect().right,
        overflow: el.scrollWidth - el.clientWidth,
        buttons: start.getBoundingClientRect().left,
        card: card.getBoundingClientRect().right,
      };
    });
    expect(box.overflow).toBeLessThanOrEqual(0);
    expect(box.right).toBeLessThanOrEqual(box.buttons);
    expect(box.right).toBeLessThanOrEqual(box.card);
    await page.screenshot({ path: screenshotPath("colima-error-900") });
    await page.close();
  });

  it("1,000 containers: only the rows in view and a screen around them are drawn, down to the last row", async () => {
    const many = [
      ...Array.from({ length: 4 }, (_, i) => inProject("shop", `shop-${i}`)),
      ...Array.from({ length: 996 }, (_, i) =>
        container(`box-${String(i).padStart(4, "0")}`, { state: i % 3 ? "exited" : "running" }),
      ),
    ];
    const page = await browser.open("/#/containers", { answers: { ...answers, list_containers: many } });
    await page.getByText("box-0000", { exact: true }).waitFor();
    const state = () =>
      page.evaluate(() => {
        const area = document.querySelector("thead")!.closest(".overflow-auto")!;
        const rows = [...document.querySelectorAll("tbody tr")].filter((tr) => !tr.hasAttribute("aria-hidden"));
        const inView = rows.filter((tr) => {
          const r = tr.getBoundingClientRect();
          return r.bottom > area.getBoundingClientRect().top && r.top < area.getBoundingClientRect().bottom;
        });
        const names = (list: Element[]) => list.map((tr) => tr.querySelector(".font-medium")?.textContent ?? "");
        return {
          drawn: rows.length,
          inView: inView.length,
          firstInView: names(inView)[0],
          lastDrawn: names(rows).at(-1),
          headTop: document.querySelector("thead th")!.getBoundingClientRect().top - area.getBoundingClientRect().top,
          total: area.scrollHeight,
        };
      });
    const top = await state();
    expect(top.firstInView).toBe("shop");
    expect(top.drawn).toBeLessThan(3 * top.inView + 3);
    expect(top.drawn).toBeGreaterThanOrEqual(2 * top.inView - 2);
    expect(top.total).toBeGreaterThan(1000 * 50);
    await page.getByText("336 running · 1000 total", { exact: true }).waitFor();
    await page.getByText("4/4 running", { exact: true }).waitFor();

    // Halfway: a window of rows around the view, the header still at the top.
    await page.evaluate(() => document.querySelector("thead")!.closest(".overflow-auto")!.scrollTo(0, 25_000));
    await expect.poll(async () => (await state()).firstInView).toMatch(/^box-04/);
    const middle = await state();
    expect(middle.drawn).toBeLessThan(3 * middle.inView + 3);
    expect(Math.round(middle.headTop)).toBe(0);

    // The end: the last row is drawn and its actions answer.
    await page.evaluate(() => {
      const area = document.querySelector("thead")!.closest(".overflow-auto")!;
      area.scrollTo(0, area.scrollHeight);
    });
    const last = page.getByRole("row").filter({ hasText: "box-0995" });
    await last.waitFor();
    expect((await state()).lastDrawn).toBe("box-0995");
    await last.getByTitle("Remove").click();
    await last.getByRole("button", { name: "Confirm" }).waitFor();

    // An unchanged answer changes nothing in the document.
    await page.evaluate(() => {
      const w = window as unknown as { __mutations: number };
      w.__mutations = 0;
      new MutationObserver((records) => (w.__mutations += records.length)).observe(document.querySelector("tbody")!, {
        subtree: true,
        childList: true,
        attributes: true,
        characterData: true,
      });
    });
    const listed = () =>
      page.evaluate(
        () => (window as unknown as { __shell: { calls: { cmd: string }[] } }).__shell.calls.filter((c) => c.cmd === "list_containers").length,
      );
    const before = await listed();
    await page.getByTitle("Refresh").click();
    await expect.poll(listed).toBe(before + 1);
    await page.waitForTimeout(200);
    expect(await page.evaluate(() => (window as unknown as { __mutations: number }).__mutations)).toBe(0);
    await page.screenshot({ path: screenshotPath("containers-1000-end") });
    await page.close();
  });

  it("the settings dialog opens from the sidebar over the page", async () => {
    const page = await browser.open("/#/images", { answers });
    await page.getByRole("button", { name: "Settings" }).click();
    const dialog = page.getByRole("dialog");
    await dialog.waitFor();
    expect(await dialog.evaluate((el) => Math.round(el.getBoundingClientRect().width))).toBe(520);
    await page.screenshot({ path: screenshotPath("settings-dialog") });
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "detached" });
    await page.close();
  });
});
