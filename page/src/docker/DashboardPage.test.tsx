import { act, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { SystemDf } from "../shell/records";
import { answer, invoke } from "../test/bridgeFake";
import { renderWithClient, testQueryClient } from "../test/render";
import { DashboardPage } from "./DashboardPage";
import { systemDf, versionInfo } from "../test/fixtures";
import { StatCard } from "./StatCard";
import { render } from "@testing-library/react";
import { onDockerEvent } from "./events";

vi.mock("../shell/bridge");

const never = () => new Promise(() => undefined);
const subtitle = () => screen.getByRole("heading", { level: 1, name: "Dashboard" }).nextElementSibling?.textContent;
const cards = () =>
  [...document.querySelectorAll("[data-disk-usage] > div")].map((card) => [...card.children].map((line) => line.textContent));
const noEngine = { kind: "Docker", message: "Docker API error: connection refused" };

function showDashboard(df: unknown, version: unknown = versionInfo, client = testQueryClient()) {
  answer("colima_status", never);
  answer("colima_get_config", never);
  answer("host_os", "linux");
  answer("system_df", df);
  answer("docker_version", version);
  return renderWithClient(<DashboardPage />, client);
}

describe("DashboardPage", () => {
  it("with the engine answering: version in the subtitle, the Colima card, three cards and the layers panel", async () => {
    showDashboard(systemDf);
    await waitFor(() => expect(subtitle()).toBe("Docker 27.3.1 · API 1.47 · linux/arm64"));
    expect(screen.getByText("Colima VM")).toBeInTheDocument();
    await waitFor(() => expect(cards()).toHaveLength(4));
    expect(cards()).toEqual([
      ["Containers", "4", "1.5 KB on disk"],
      ["Images", "2", "5 active · 1.5 GB", "512 MB reclaimable"],
      ["Volumes", "3", "10 MB on disk", "2.0 KB reclaimable"],
      [
        "Layers",
        "3.0 GB",
        "Total on-disk storage used by image layers. Pruning images is what actually reduces this.",
      ],
    ]);
    expect(screen.queryByText("Loading\u2026")).toBeNull();
  });

  it("with the engine unreachable: Connected to Colima, Loading… until the disk usage failed, then the fixed text and no cards", async () => {
    let rejectDf!: (e: unknown) => void;
    showDashboard(() => new Promise((_, reject) => (rejectDf = reject)), () => Promise.reject(noEngine));
    expect(subtitle()).toBe("Connected to Colima");
    expect(screen.getByText("Loading\u2026")).toHaveClass("text-sm", "text-vindle-muted");
    await waitFor(() => expect(rejectDf).toBeDefined());
    await act(async () => rejectDf(noEngine));
    expect(await screen.findByText("Couldn't load disk usage. Is Colima running?")).toHaveClass("text-vindle-danger");
    expect(screen.queryByText(/connection refused/)).toBeNull();
    expect(screen.queryByText("Loading\u2026")).toBeNull();
    expect(cards()).toEqual([]);
    expect(subtitle()).toBe("Connected to Colima");
  });

  it("does not retry the version, and never asks again once answered", async () => {
    const client = testQueryClient();
    client.setDefaultOptions({ queries: { retry: 1, retryDelay: 0 } });
    showDashboard(systemDf, () => Promise.reject(noEngine), client);
    await waitFor(() => expect(client.getQueryState(["system", "version"])?.status).toBe("error"));
    expect(invoke.mock.calls.filter(([c]) => c === "docker_version")).toHaveLength(1);
  });

  it("after a failed refetch shows the failure text and the last good cards together", async () => {
    let fail = false;
    const { client } = showDashboard(() => (fail ? Promise.reject(noEngine) : systemDf));
    await waitFor(() => expect(cards()).toHaveLength(4));
    fail = true;
    await act(() => client.refetchQueries({ queryKey: ["system", "df"] }));
    expect(await screen.findByText("Couldn't load disk usage. Is Colima running?")).toBeInTheDocument();
    expect(cards()).toHaveLength(4);
  });

  it("a container event refreshes the counters without waiting for the poll", async () => {
    let df = systemDf;
    const { client } = showDashboard(() => df);
    await waitFor(() => expect(cards()).toHaveLength(4));
    df = { ...systemDf, containers_total: 5 };
    act(() => onDockerEvent(client, { Type: "container", Action: "start" }));
    await waitFor(() => expect(cards()[0]).toEqual(["Containers", "5", "1.5 KB on disk"]));
  });

  it("with nothing reclaimable, no card has a reclaimable line; a negative size shows 0 B", async () => {
    const none: SystemDf = {
      ...systemDf,
      images_reclaimable: 0,
      volumes_reclaimable: 0,
      containers_reclaimable: 0,
      containers_size: -1,
    };
    showDashboard(none);
    await waitFor(() => expect(cards()).toHaveLength(4));
    expect(screen.queryByText(/reclaimable/)).toBeNull();
    expect(cards()[0]).toEqual(["Containers", "4", "0 B on disk"]);
  });
});

describe("StatCard", () => {
  it.each([
    ["no sub and no reclaimable", {}, ["Images", "7"]],
    ["an empty sub", { sub: "" }, ["Images", "7"]],
    ["a negative reclaimable", { reclaimable: -5 }, ["Images", "7"]],
    ["both", { sub: "3 active · 1.0 KB", reclaimable: 1536 }, ["Images", "7", "3 active · 1.0 KB", "1.5 KB reclaimable"]],
  ])("with %s", (_name, more, lines) => {
    const { container } = render(<StatCard label="Images" value={7} {...more} />);
    expect([...container.firstElementChild!.children].map((l) => l.textContent)).toEqual(lines);
  });

  it("writes a text value as it is", () => {
    render(<StatCard label="Layers" value="n/a" />);
    expect(screen.getByText("n/a")).toHaveClass("text-2xl", "font-semibold");
  });
});
