import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { options } from "preact";
import { describe, expect, it, vi } from "vitest";
import type { ContainerSummary } from "../shell/records";
import { answer, invoke } from "../test/bridgeFake";
import { renderWithClient, testQueryClient } from "../test/render";
import { groupContainers, portsText } from "./containers";
import { ContainersPage } from "./ContainersPage";
import { container, deferred, inProject } from "../test/fixtures";

vi.mock("../shell/bridge");

const names = (list: ContainerSummary[]) => list.map((c) => c.name);
const calls = (cmd: string) => invoke.mock.calls.filter(([c]) => c === cmd).map(([, a]) => a);

describe("grouping by Compose project", () => {
  it("groups by project name, sorts groups and members by name, and counts over the whole list", () => {
    const grouped = groupContainers([
      inProject("web", "web-worker", { state: "exited" }),
      container("zeta"),
      inProject("api", "api-db"),
      inProject("web", "web-app"),
      container("alpha", { state: "paused" }),
      container("blank", { labels: { "com.docker.compose.project": "" } }),
      inProject("web", "web-app", { id: "second-web-app" }),
    ]);
    expect(grouped.groups.map((g) => [g.project, names(g.containers)])).toEqual([
      ["api", ["api-db"]],
      ["web", ["web-app", "web-app", "web-worker"]],
    ]);
    expect(grouped.groups[1].containers[1].id).toBe("second-web-app");
    expect(names(grouped.ungrouped)).toEqual(["alpha", "blank", "zeta"]);
    expect([grouped.total, grouped.running]).toEqual([7, 5]);
  });

  it("an empty list gives nothing", () => {
    expect(groupContainers([])).toEqual({ groups: [], ungrouped: [], total: 0, running: 0 });
  });

  it("orders by the reader's text order, not by character codes", () => {
    const grouped = groupContainers([
      inProject("gamma", "gamma-web"),
      inProject("Beta", "beta-web"),
      inProject("alpha", "alpha-db"),
      container("gamma"),
      container("Beta"),
      container("alpha"),
    ]);
    expect(grouped.groups.map((g) => g.project)).toEqual(["alpha", "Beta", "gamma"]);
    expect(names(grouped.ungrouped)).toEqual(["alpha", "Beta", "gamma"]);
  });
});

describe("ports text", () => {
  it.each([
    ["no ports", [], "\u2014"],
    ["only unpublished ports", [{ public: null, private: 80, protocol: "tcp" }], "\u2014"],
    [
      "one port published on two host addresses",
      [
        { public: 8080, private: 80, protocol: "tcp" },
        { public: 8080, private: 80, protocol: "tcp" },
      ],
      "8080:80/tcp, 8080:80/tcp",
    ],
    [
      "published and unpublished mixed",
      [
        { public: null, private: 443, protocol: "tcp" },
        { public: 5353, private: 53, protocol: "udp" },
      ],
      "5353:53/udp",
    ],
    [
      "several, in the engine's changing order: by host port, then container port and protocol",
      [
        { public: 9000, private: 9000, protocol: "tcp" },
        { public: 53, private: 53, protocol: "udp" },
        { public: 53, private: 53, protocol: "tcp" },
        { public: 443, private: 8443, protocol: "tcp" },
        { public: 443, private: 443, protocol: "tcp" },
      ],
      "53:53/tcp, 53:53/udp, 443:443/tcp, 443:8443/tcp, 9000:9000/tcp",
    ],
  ])("%s", (_name, ports, text) => {
    expect(portsText(ports)).toBe(text);
  });
});

function showPage(list: ContainerSummary[] | (() => unknown), client = testQueryClient()) {
  answer("list_containers", list);
  for (const cmd of ["start_container", "stop_container", "restart_container", "remove_container"]) answer(cmd, null);
  answer("stream_logs", null);
  answer("stop_log_stream", null);
  return renderWithClient(<ContainersPage />, client);
}

const subtitle = () => screen.getByRole("heading", { level: 1, name: "Containers" }).nextElementSibling?.textContent;
const row = (name: string) => screen.getByText(name, { selector: "div.font-medium" }).closest("tr")!;
const bodyRows = () =>
  [...document.querySelectorAll<HTMLTableRowElement>("tbody tr")].map((tr) =>
    tr.hasAttribute("data-project") ? `[${tr.getAttribute("data-project")}]` : tr.cells.length === 1 ? `-${tr.textContent}-` : tr.cells[0].querySelector(".font-medium")!.textContent,
  );

const group = (project: string, size: number) =>
  Array.from({ length: size }, (_, i) => inProject(project, `${project}-${i + 1}`));

describe("ContainersPage", () => {
  it("while the first list loads: Loading…, no subtitle; an empty list shows the empty block and no table", async () => {
    const list = deferred<ContainerSummary[]>();
    showPage(() => list.promise);
    expect(screen.getByText("Loading\u2026")).toBeInTheDocument();
    expect(subtitle()).toBeUndefined();
    await act(async () => list.resolve([]));
    expect(await screen.findByText(/^No containers\. Start one with/)).toHaveTextContent(
      "No containers. Start one with docker run and it'll show up here.",
    );
    expect(screen.getByText("docker run").tagName).toBe("CODE");
    expect(screen.queryByRole("table")).toBeNull();
    expect(subtitle()).toBeUndefined();
  });

  it("shows a failed list's message, and keeps an older list under it", async () => {
    let fail = false;
    const { client } = showPage(() => (fail ? Promise.reject({ kind: "Docker", message: "Docker API error: gone" }) : [container("web")]));
    await screen.findByText("web");
    fail = true;
    await act(() => client.refetchQueries({ queryKey: ["containers"] }));
    expect(await screen.findByText("Docker API error: gone")).toHaveClass("text-vindle-danger");
    expect(screen.getByText("web")).toBeInTheDocument();
    expect(screen.queryByText(/No containers/)).toBeNull();
  });

  it("draws the groups in name order, then Ungrouped, with counts per group and in the subtitle", async () => {
    showPage([container("solo", { state: "exited" }), inProject("web", "web-b"), inProject("api", "api-a", { state: "exited" }), inProject("web", "web-a")]);
    await screen.findByText("solo");
    expect(subtitle()).toBe("2 running · 4 total");
    expect(bodyRows()).toEqual(["[api]", "api-a", "[web]", "web-a", "web-b", "-Ungrouped-", "solo"]);
    expect(document.querySelector('[data-project="web"]')).toHaveTextContent("web 2/2 running");
    expect(document.querySelector('[data-project="api"]')).toHaveTextContent("api 0/1 running");
    expect([...document.querySelectorAll("thead th")].map((th) => th.textContent)).toEqual([
      "Name",
      "Image",
      "State",
      "Status",
      "Ports",
      "Actions",
    ]);
  });

  it("draws no Ungrouped separator without any Compose containers", async () => {
    showPage([container("b"), container("a")]);
    await screen.findByText("a");
    expect(bodyRows()).toEqual(["a", "b"]);
  });

  it("starts a group of 5 expanded and one of 6 collapsed; a click's choice holds whatever the size becomes", async () => {
    let list = [...group("five", 5), ...group("six", 6)];
    const { client } = showPage(() => list);
    await screen.findByText("five-1");
    expect(bodyRows().filter((r) => r.startsWith("six"))).toEqual([]);
    expect(bodyRows().filter((r) => r.startsWith("five"))).toHaveLength(5);
    expect(document.querySelector('[data-project="six"] button')).toHaveAttribute("aria-expanded", "false");

    fireEvent.click(document.querySelector('[data-project="six"] td')!);
    expect(bodyRows().filter((r) => r.startsWith("six-"))).toHaveLength(6);

    // The untouched group collapses by itself once it grows past five; the chosen one stays open.
    list = [...group("five", 6), ...group("six", 7)];
    await act(() => client.refetchQueries({ queryKey: ["containers"] }));
    await waitFor(() => expect(bodyRows().filter((r) => r.startsWith("six-"))).toHaveLength(7));
    expect(bodyRows().filter((r) => r.startsWith("five-"))).toEqual([]);
  });

  it.each([
    ["running", "bg-vindle-ok/10 text-vindle-ok border-vindle-ok/20", "Stop"],
    ["exited", "bg-vindle-muted/10 text-vindle-muted border-vindle-muted/20", "Start"],
    ["created", "bg-vindle-warn/10 text-vindle-warn border-vindle-warn/20", "Start"],
    ["paused", "bg-vindle-warn/10 text-vindle-warn border-vindle-warn/20", "Start"],
    ["restarting", "bg-vindle-warn/10 text-vindle-warn border-vindle-warn/20", "Start"],
  ])("state %s: badge colours and the %s button", async (state, classes, button) => {
    showPage([container("box", { state })]);
    await screen.findByText("box");
    expect(within(row("box")).getByText(state)).toHaveClass(...classes.split(" "), "rounded-full", "border");
    expect(within(row("box")).getAllByRole("button").map((b) => b.title)).toEqual(["View logs", button, "Restart", "Remove"]);
  });

  it("shows a row's name, short id, image, status and ports", async () => {
    showPage([
      container("web", {
        id: "0123456789abcdef0123",
        status: "Up 5 minutes",
        ports: [{ public: 8080, private: 80, protocol: "tcp" }],
      }),
    ]);
    await screen.findByText("web");
    expect([...row("web").cells].slice(0, 5).map((c) => c.textContent)).toEqual([
      "web0123456789ab",
      "nginx:alpine",
      "running",
      "Up 5 minutes",
      "8080:80/tcp",
    ]);
  });

  it.each([
    ["Stop", "running", "stop_container", { id: "c1", timeoutSeconds: null }],
    ["Start", "exited", "start_container", { id: "c1" }],
    ["Restart", "exited", "restart_container", { id: "c1" }],
  ])("%s calls its command, is disabled while it runs, and refreshes the list and disk usage", async (title, state, cmd, args) => {
    const reply = deferred<null>();
    const { client } = showPage([container("box", { id: "c1", state })]);
    answer(cmd, () => reply.promise);
    await screen.findByText("box");
    const invalidate = vi.spyOn(client, "invalidateQueries");
    fireEvent.click(within(row("box")).getByTitle(title));
    await waitFor(() => expect(within(row("box")).getByTitle(title)).toBeDisabled());
    // In flight: a spinner in place of the icon, and the button says it is busy.
    expect(within(row("box")).getByTitle(title)).toHaveAttribute("aria-busy", "true");
    expect(within(row("box")).getByTitle(title).querySelector("svg")).toHaveClass("animate-spin");
    expect(within(row("box")).getAllByRole("button").filter((b) => b.hasAttribute("aria-busy"))).toHaveLength(1);
    expect(calls(cmd)).toEqual([args]);
    await act(async () => reply.resolve(null));
    await waitFor(() => expect(within(row("box")).getByTitle(title)).toBeEnabled());
    expect(within(row("box")).getByTitle(title)).not.toHaveAttribute("aria-busy");
    expect(within(row("box")).getByTitle(title).querySelector("svg")).not.toHaveClass("animate-spin");
    expect(invalidate.mock.calls.map(([f]) => f?.queryKey)).toEqual([["containers"], ["system", "df"]]);
  });

  it("a failed action shows nothing and refreshes nothing", async () => {
    const { client } = showPage([container("box", { id: "c1", state: "exited" })]);
    answer("start_container", () => Promise.reject({ kind: "Docker", message: "Docker API error: nope" }));
    await screen.findByText("box");
    const invalidate = vi.spyOn(client, "invalidateQueries");
    fireEvent.click(within(row("box")).getByTitle("Start"));
    await waitFor(() => expect(calls("start_container")).toHaveLength(1));
    await act(() => new Promise((r) => setTimeout(r, 20)));
    expect(within(row("box")).getByTitle("Start")).toBeEnabled();
    expect(screen.queryByText(/nope/)).toBeNull();
    expect(invalidate).not.toHaveBeenCalled();
  });

  // The engine refuses to remove a running, restarting or paused container unless forced.
  it.each([
    ["running", true],
    ["restarting", true],
    ["paused", true],
    ["exited", false],
    ["created", false],
    ["dead", false],
  ])("removing a %s container sends force %s after the confirmation", async (state, force) => {
    showPage([container("box", { id: "c1", state })]);
    await screen.findByText("box");
    fireEvent.click(within(row("box")).getByTitle("Remove"));
    expect(calls("remove_container")).toEqual([]);
    fireEvent.click(within(row("box")).getByRole("button", { name: "Confirm" }));
    await waitFor(() => expect(calls("remove_container")).toEqual([{ id: "c1", force }]));
  });

  it("keeps one mark per row, disables Confirm while its removal runs, and unmarks when it settles, even on failure", async () => {
    const reply = deferred<null>();
    showPage([container("a", { id: "ca" }), container("b", { id: "cb" })]);
    answer("remove_container", () => reply.promise);
    await screen.findByText("a");
    fireEvent.click(within(row("a")).getByTitle("Remove"));
    fireEvent.click(within(row("b")).getByTitle("Remove"));
    expect(screen.getAllByRole("button", { name: "Confirm" })).toHaveLength(2);
    fireEvent.click(within(row("a")).getByRole("button", { name: "Confirm" }));
    await waitFor(() => expect(within(row("a")).getByRole("button", { name: "Confirm" })).toBeDisabled());
    expect(within(row("a")).getByRole("button", { name: "Confirm" })).toHaveAttribute("aria-busy", "true");
    expect(within(row("b")).getByRole("button", { name: "Confirm" })).toBeEnabled();
    expect(within(row("b")).getByRole("button", { name: "Confirm" })).not.toHaveAttribute("aria-busy");
    await act(async () => reply.reject({ kind: "Docker", message: "Docker API error: conflict" }));
    await waitFor(() => expect(within(row("a")).getByTitle("Remove")).toBeInTheDocument());
    expect(within(row("b")).getByRole("button", { name: "Confirm" })).toBeInTheDocument();
    expect(screen.getByText("a")).toBeInTheDocument();
  });

  it("an unchanged poll redraws nothing; a changed container redraws its own row alone", async () => {
    let list = [container("a"), container("b", { state: "exited" }), container("c")];
    // A new answer each time, as the bridge decodes one.
    const { client } = showPage(() => JSON.parse(JSON.stringify(list)));
    await screen.findByText("c");
    const drawn: string[] = [];
    const previous = options.diffed;
    options.diffed = (vnode) => {
      if (typeof vnode.type === "function") {
        const props = vnode.props as { container?: ContainerSummary };
        drawn.push(props.container ? `${vnode.type.name}:${props.container.name}` : vnode.type.name);
      }
      previous?.(vnode);
    };
    try {
      await act(() => client.refetchQueries({ queryKey: ["containers"] }));
      expect(drawn).toEqual([]);

      list = [list[0], { ...list[1], state: "running", status: "Up 1 second" }, list[2]];
      await act(() => client.refetchQueries({ queryKey: ["containers"] }));
      await waitFor(() => expect(within(row("b")).getByText("running")).toBeInTheDocument());
      expect(drawn.filter((name) => name.startsWith("ContainerRowView"))).toEqual(["ContainerRowView:b"]);
    } finally {
      options.diffed = previous;
    }
  });

  it("a row drawn again (here: its group closed and opened) keeps its mark and its action in flight", async () => {
    const reply = deferred<null>();
    showPage([inProject("web", "web-a", { id: "ca" }), inProject("web", "web-b", { id: "cb" })]);
    answer("stop_container", () => reply.promise);
    await screen.findByText("web-a");
    fireEvent.click(within(row("web-a")).getByTitle("Stop"));
    fireEvent.click(within(row("web-b")).getByTitle("Remove"));
    await waitFor(() => expect(within(row("web-a")).getByTitle("Stop")).toBeDisabled());
    const toggle = () => fireEvent.click(document.querySelector('[data-project="web"] td')!);
    toggle();
    await waitFor(() => expect(screen.queryByText("web-a")).toBeNull());
    toggle();
    await screen.findByText("web-a");
    expect(within(row("web-a")).getByTitle("Stop")).toBeDisabled();
    expect(within(row("web-b")).getByRole("button", { name: "Confirm" })).toBeInTheDocument();
    await act(async () => reply.resolve(null));
    await waitFor(() => expect(within(row("web-a")).getByTitle("Stop")).toBeEnabled());
  });

  it.each([
    ["running", "Stop"],
    ["exited", "Start"],
  ])("a %s row's buttons are named by what they act on, and keep their titles", async (state, action) => {
    showPage([container("blog-mysql-1", { state })]);
    await screen.findByText("blog-mysql-1");
    const buttons = within(row("blog-mysql-1")).getAllByRole("button");
    expect(buttons.map((b) => [b.title, b.getAttribute("aria-label")])).toEqual([
      ["View logs", "View logs of blog-mysql-1"],
      [action, `${action} blog-mysql-1`],
      ["Restart", "Restart blog-mysql-1"],
      ["Remove", "Remove blog-mysql-1"],
    ]);
    expect(screen.getByRole("button", { name: "Refresh containers" })).toHaveAttribute("title", "Refresh");
  });

  it("a group header is a tab stop that Enter and Space toggle, telling whether it is expanded", async () => {
    const user = userEvent.setup();
    showPage([...group("six", 6), container("solo")]);
    await screen.findByText("solo");
    const toggle = () => screen.getByRole("button", { name: "six 6/6 running" });
    expect(toggle()).toHaveAttribute("aria-expanded", "false");
    // The first tab stop after the page header's refresh button.
    await user.click(screen.getByTitle("Refresh"));
    await user.tab();
    expect(document.activeElement).toBe(toggle());
    await user.keyboard("{Enter}");
    expect(bodyRows().filter((r) => r.startsWith("six-"))).toHaveLength(6);
    expect(toggle()).toHaveAttribute("aria-expanded", "true");
    expect(document.activeElement).toBe(toggle());
    await user.keyboard(" ");
    expect(bodyRows().filter((r) => r.startsWith("six-"))).toEqual([]);
    expect(toggle()).toHaveAttribute("aria-expanded", "false");
    // A click on the button is one toggle, not two (it also reaches the row).
    await user.click(toggle());
    expect(toggle()).toHaveAttribute("aria-expanded", "true");
  });

  it("the refresh button refetches the list at once", async () => {
    showPage([container("a")]);
    await screen.findByText("a");
    const before = calls("list_containers").length;
    fireEvent.click(screen.getByTitle("Refresh"));
    await waitFor(() => expect(calls("list_containers")).toHaveLength(before + 1));
  });
});
