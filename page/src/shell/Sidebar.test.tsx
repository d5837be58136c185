import { act, fireEvent, render, screen } from "@testing-library/react";
import { MemoryRouter } from "react-router";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { answer, emit, holdConfirmations, live, subscriptions } from "../test/bridgeFake";
import { Sidebar } from "./Sidebar";

vi.mock("./bridge");
vi.mock("../colima/SettingsDialog", () => ({
  SettingsDialog: ({ open, onClose }: { open: boolean; onClose: () => void }) =>
    open ? (
      <button type="button" onClick={onClose}>
        close settings
      </button>
    ) : null,
}));

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const renderSidebar = () =>
  render(
    <MemoryRouter initialEntries={["/dashboard"]}>
      <Sidebar />
    </MemoryRouter>,
  );

function indicator() {
  const text = screen.getByText(/^(Checking…|Docker connected|Docker unreachable)$/);
  return { text: text.textContent, dot: text.previousElementSibling };
}

describe("Sidebar", () => {
  beforeEach(() => answer("docker_ping", new Promise(() => undefined)));

  it("shows the brand: the logo at 24 pixels and the product name", () => {
    const { container } = renderSidebar();
    const logo = container.querySelector("img")!;
    expect(logo).toHaveAttribute("src", "/logo.png");
    expect(logo).toHaveAttribute("alt", "");
    expect(logo).toHaveClass("size-6");
    expect(screen.getByText("Colima Vindle")).toBeInTheDocument();
  });

  it("opens the settings dialog with its button, and the dialog closes itself", () => {
    renderSidebar();
    expect(screen.queryByText("close settings")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    fireEvent.click(screen.getByText("close settings"));
    expect(screen.queryByText("close settings")).toBeNull();
  });
});

describe("Docker indicator", () => {
  it.each([
    ["the engine answers", () => Promise.resolve(true), "Docker connected", "bg-vindle-ok"],
    ["the engine does not answer", () => Promise.resolve(false), "Docker unreachable", "bg-vindle-danger"],
    ["the ping is rejected", () => Promise.reject("Command docker_ping not found"), "Docker unreachable", "bg-vindle-danger"],
  ])("reads Checking… until the first answer, then follows it when %s", async (_name, reply, text, dot) => {
    const ping = deferred<void>();
    answer("docker_ping", () => ping.promise.then(reply));
    renderSidebar();
    expect(indicator()).toEqual({ text: "Checking\u2026", dot: expect.any(HTMLElement) });
    expect(indicator().dot).toHaveClass("bg-vindle-muted", "size-1.5", "rounded-full");
    await act(async () => ping.resolve());
    expect(indicator().text).toBe(text);
    expect(indicator().dot).toHaveClass(dot);
  });

  it("follows every docker:ping event", async () => {
    answer("docker_ping", true);
    renderSidebar();
    await screen.findByText("Docker connected");
    act(() => emit("docker:ping", false));
    expect(indicator().text).toBe("Docker unreachable");
    act(() => emit("docker:ping", true));
    expect(indicator().text).toBe("Docker connected");
  });

  it("lets a slow first reply overwrite a newer event's value until the next event", async () => {
    const ping = deferred<boolean>();
    answer("docker_ping", () => ping.promise);
    renderSidebar();
    await act(async () => undefined);
    act(() => emit("docker:ping", true));
    expect(indicator().text).toBe("Docker connected");
    await act(async () => ping.resolve(false));
    expect(indicator().text).toBe("Docker unreachable");
    act(() => emit("docker:ping", true));
    expect(indicator().text).toBe("Docker connected");
  });

  it("ends its subscription when the sidebar goes away", async () => {
    answer("docker_ping", true);
    const { unmount } = renderSidebar();
    await screen.findByText("Docker connected");
    expect(live("docker:ping")).toHaveLength(1);
    unmount();
    await act(async () => undefined);
    expect(live("docker:ping")).toHaveLength(0);
  });

  it("leaves no subscription behind when it goes away before the shell confirmed it", async () => {
    holdConfirmations();
    const ping = deferred<boolean>();
    answer("docker_ping", () => ping.promise);
    const { unmount } = renderSidebar();
    unmount();
    const [sub] = subscriptions;
    await act(async () => {
      sub.confirm();
      ping.resolve(true);
    });
    expect(sub.ended).toBe(true);
    expect(live("docker:ping")).toHaveLength(0);
  });
});
