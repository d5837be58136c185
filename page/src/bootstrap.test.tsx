import { QueryClientProvider, useQuery } from "@tanstack/react-query";
import { act, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { startPage } from "./bootstrap";
import { useHostOs } from "./shell/hostOs";
import { createQueryClient, refetchOnWindowFocus } from "./shell/queryClient";
import { answer, emit, invoke, subscriptions } from "./test/bridgeFake";

vi.mock("./shell/bridge");

const settle = () => act(async () => new Promise((r) => setTimeout(r, 0)));

/** `beforeDrawn` runs as the first element is put into the root, whether the renderer draws at
 * once or later: it sees what had happened before anything was drawn. */
function mountPage(beforeDrawn?: (root: HTMLElement) => void) {
  const root = document.createElement("div");
  document.body.append(root);
  let drawn = false;
  const firstDraw = () => {
    if (drawn) return;
    drawn = true;
    beforeDrawn?.(root);
  };
  const { appendChild, insertBefore } = root;
  root.appendChild = function <T extends Node>(node: T) {
    firstDraw();
    return appendChild.call(this, node) as T;
  };
  root.insertBefore = function <T extends Node>(node: T, child: Node | null) {
    firstDraw();
    return insertBefore.call(this, node, child) as T;
  };
  let page!: ReturnType<typeof startPage>;
  act(() => {
    page = startPage(root);
  });
  expect(drawn).toBe(true);
  return { root, ...page };
}

let mounted: ReturnType<typeof mountPage> | undefined;

afterEach(() => {
  act(() => mounted?.app.unmount());
  mounted?.root.remove();
  mounted = undefined;
  document.body.removeAttribute("data-os");
});

describe("start-up", () => {
  it("asks for the host, starts the two page-wide listeners, then draws the page", async () => {
    answer("host_os", "linux");
    answer("docker_ping", true);
    window.location.hash = "#/volumes";
    mounted = mountPage((root) => {
      expect(invoke.mock.calls[0][0]).toBe("host_os");
      expect(subscriptions.slice(0, 2).map((s) => s.event)).toEqual(["docker:event", "colima:status"]);
      expect(root).toBeEmptyDOMElement();
    });
    await settle();
    expect(screen.getByRole("heading", { name: "Volumes" })).toBeInTheDocument();
    expect(document.body).toHaveAttribute("data-os", "linux");
  });

  it("has no data-os until the host has answered", async () => {
    let reply!: (os: string) => void;
    answer("host_os", () => new Promise<string>((r) => (reply = r)));
    answer("docker_ping", true);
    mounted = mountPage();
    await settle();
    expect(document.body).not.toHaveAttribute("data-os");
    reply("linux");
    await settle();
    expect(document.body).toHaveAttribute("data-os", "linux");
  });

  it.each([
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15", "linux"],
    ["Mozilla/5.0 (X11; LINUX aarch64)", "linux"],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15", "macos"],
  ])("guesses data-os from the user agent %s when the host question is rejected", async (agent, os) => {
    vi.spyOn(navigator, "userAgent", "get").mockReturnValue(agent);
    answer("docker_ping", true);
    mounted = mountPage();
    await settle();
    expect(document.body).toHaveAttribute("data-os", os);
  });

  it("the page-wide listeners write into the cache the drawn page reads", async () => {
    answer("host_os", "linux");
    answer("docker_ping", true);
    answer("colima_status", { state: "stopped", profile: "default", arch: null, runtime: null });
    window.location.hash = "#/dashboard";
    mounted = mountPage();
    expect(await screen.findByText("Stopped")).toBeInTheDocument();
    act(() => emit("colima:status", { state: "running", profile: "default", arch: null, runtime: null }));
    expect(await screen.findByText("Running")).toBeInTheDocument();
  });

  it("gives the one query cache its defaults", () => {
    const { queries } = createQueryClient().getDefaultOptions();
    expect(queries).toMatchObject({ staleTime: 2000, refetchOnWindowFocus: true, retry: 1 });
  });
});

describe("refetch when the window regains focus", () => {
  function Watched({ fetch }: { fetch: () => Promise<string> }) {
    const { data } = useQuery({ queryKey: ["watched"], queryFn: fetch, staleTime: 0 });
    return <p>{data ?? "none"}</p>;
  }

  it.each([
    ["the window's focus event", () => window.dispatchEvent(new Event("focus"))],
    ["the page becoming visible", () => window.dispatchEvent(new Event("visibilitychange"))],
  ])("follows %s", async (_name, regain) => {
    refetchOnWindowFocus();
    const fetch = vi.fn(() => Promise.resolve("answer"));
    const client = createQueryClient();
    render(
      <QueryClientProvider client={client}>
        <Watched fetch={fetch} />
      </QueryClientProvider>,
    );
    await screen.findByText("answer");
    expect(fetch).toHaveBeenCalledTimes(1);
    await act(async () => regain());
    await settle();
    expect(fetch).toHaveBeenCalledTimes(2);
  });
});

describe("useHostOs", () => {
  function Host() {
    const { data } = useHostOs();
    return <p>{data ?? "asking"}</p>;
  }

  it("asks the backend once per page load, however often it is used or the window regains focus", async () => {
    refetchOnWindowFocus();
    answer("host_os", "linux");
    const client = createQueryClient();
    const { rerender } = render(
      <QueryClientProvider client={client}>
        <Host />
      </QueryClientProvider>,
    );
    await screen.findByText("linux");
    rerender(
      <QueryClientProvider client={client}>
        <Host />
        <Host />
      </QueryClientProvider>,
    );
    await act(async () => window.dispatchEvent(new Event("focus")));
    await settle();
    expect(invoke.mock.calls.filter(([cmd]) => cmd === "host_os")).toHaveLength(1);
  });
});
