// Serves the built page on a loopback port and opens it in Debian's Chromium with a stand-in
// for the window shell's bridge, so the page runs as it does in the program's web view.
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { extname, join, normalize, resolve } from "node:path";
import { chromium, type BrowserContext, type Page } from "playwright-core";

export const pageDir = resolve(import.meta.dirname, "../..");
export const distDir = join(pageDir, "dist");
export const resultsDir = join(pageDir, "test-results");

const contentTypes: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".png": "image/png",
};

export function requireDist(): void {
  if (!existsSync(join(distDir, "index.html"))) throw new Error("page/dist is missing: run `npm run build` first");
}

export async function serveDist(): Promise<{ url: string; close: () => Promise<void> }> {
  requireDist();
  const server: Server = createServer((req, res) => {
    const path = new URL(req.url ?? "/", "http://localhost").pathname;
    const file = normalize(join(distDir, path === "/" ? "index.html" : path));
    if (!file.startsWith(distDir + "/") || !existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "content-type": contentTypes[extname(file)] ?? "application/octet-stream" });
    res.end(readFileSync(file));
  });
  await new Promise<void>((ok) => server.listen(0, "127.0.0.1", ok));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}`,
    close: () => new Promise<void>((ok) => server.close(() => ok())),
  };
}

export interface StandIn {
  /** What docker_ping answers. */
  ping: boolean;
  /** Fixed answers of further commands, by command name (JSON values). */
  answers: Record<string, unknown>;
  /** Commands that fail, with the rejection each answers. */
  failures?: Record<string, unknown>;
}

// Runs in the page before its script: answers commands, hands out listener ids and records
// what the page asked of the shell in window.__shell.
function installStandIn({ ping, answers: fixed, failures = {} }: StandIn) {
  type Listener = { id: number; event: string };
  const shell = {
    calls: [] as { cmd: string; args: unknown }[],
    listeners: [] as Listener[],
    nextId: 1,
  };
  (window as unknown as { __shell: typeof shell }).__shell = shell;
  const answers: Record<string, (args: Record<string, unknown>) => unknown> = {
    ...Object.fromEntries(Object.entries(fixed).map(([cmd, value]) => [cmd, () => value])),
    host_os: () => "linux",
    docker_ping: () => ping,
    "plugin:event|listen": (args) => {
      const id = shell.nextId++;
      shell.listeners.push({ id, event: String(args.event) });
      return id;
    },
    "plugin:event|unlisten": (args) => {
      shell.listeners = shell.listeners.filter((l) => l.id !== args.eventId);
      return null;
    },
    "plugin:window|start_dragging": () => null,
  };
  (window as unknown as { webkit: unknown }).webkit = {
    messageHandlers: {
      ipc: {
        postMessage({ cmd, args }: { cmd: string; args: Record<string, unknown> }) {
          shell.calls.push({ cmd, args });
          const answer = answers[cmd];
          const reply = Object.hasOwn(failures, cmd)
            ? { ok: false, error: failures[cmd] }
            : answer
              ? { ok: true, value: answer(args) }
              : { ok: false, error: `Command ${cmd} not found` };
          return new Promise((ok) => setTimeout(() => ok(JSON.stringify(reply)), 5));
        },
      },
    },
  };
}

export interface Browser {
  context: BrowserContext;
  open(path: string, standIn?: Partial<StandIn>): Promise<Page>;
  close(): Promise<void>;
}

export async function openBrowser(baseUrl: string): Promise<Browser> {
  const profile = mkdtempSync(join(tmpdir(), "vindle-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.VINDLE_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    chromiumSandbox: false,
    viewport: { width: 1200, height: 780 },
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
    ],
  });
  return {
    context,
    async open(path, standIn = {}) {
      const page = await context.newPage();
      await page.addInitScript(installStandIn, { ping: true, answers: {}, ...standIn });
      await page.goto(baseUrl + path);
      return page;
    },
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

export function screenshotPath(name: string): string {
  mkdirSync(resultsDir, { recursive: true });
  return join(resultsDir, `${name}.png`);
}

/** Hands an event to every listener that the page registered for it, as the shell does. */
export async function deliverToPage(page: Page, event: string, payload: unknown) {
  await page.evaluate(
    ([name, value]) => {
      const w = window as unknown as {
        __shell: { listeners: { id: number; event: string }[] };
        __vindle__: { deliver(id: number, event: string, payload: unknown): void };
      };
      for (const l of w.__shell.listeners.filter((x) => x.event === name)) w.__vindle__.deliver(l.id, name as string, value);
    },
    [event, payload] as const,
  );
}

/** Waits until the page listens to the event. */
export const listening = (page: Page, event: string) =>
  page.waitForFunction(
    (name) => (window as unknown as { __shell: { listeners: { event: string }[] } }).__shell.listeners.some((l) => l.event === name),
    event,
  );
