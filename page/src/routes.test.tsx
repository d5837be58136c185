import { screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { answer } from "./test/bridgeFake";
import { renderAt } from "./test/render";

vi.mock("./shell/bridge");

const pages = [
  ["#/dashboard", "Dashboard"],
  ["#/containers", "Containers"],
  ["#/images", "Images"],
  ["#/volumes", "Volumes"],
] as const;

describe("routes", () => {
  it.each([
    ["without a hash", ""],
    ["at the path /", "#/"],
  ])("opening the page %s lands on /dashboard without an extra history entry", async (_name, hash) => {
    window.location.hash = hash;
    const entries = window.history.length;
    answer("docker_ping", new Promise(() => undefined));
    renderAt(hash);
    expect(await screen.findByRole("heading", { name: "Dashboard" })).toBeInTheDocument();
    expect(window.location.hash).toBe("#/dashboard");
    expect(window.history.length).toBe(entries);
  });

  it.each(pages)("%s draws the layout and its page header, with exactly one current link", async (hash, title) => {
    answer("docker_ping", new Promise(() => undefined));
    renderAt(hash);
    expect(await screen.findByRole("heading", { level: 1, name: title })).toBeInTheDocument();
    const links = screen.getAllByRole("link");
    expect(links.map((l) => l.textContent)).toEqual(["Dashboard", "Containers", "Images", "Volumes"]);
    const current = links.filter((l) => l.getAttribute("aria-current") === "page");
    expect(current.map((l) => l.textContent)).toEqual([title]);
    expect(current[0]).toHaveClass("bg-vindle-border", "text-white");
    for (const other of links.filter((l) => l !== current[0])) expect(other).toHaveClass("text-vindle-muted");
  });

  it.each([["#/settings"], ["#/dashboard/extra"], ["#/dashboards"], ["#/Images"], ["#/DASHBOARD"]])("%s renders nothing, not even the layout", (hash) => {
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const { container } = renderAt(hash);
    expect(container).toBeEmptyDOMElement();
  });
});
