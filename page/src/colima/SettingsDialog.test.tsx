import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { MemoryRouter } from "react-router";
import { describe, expect, it, vi } from "vitest";
import { deferred } from "../test/fixtures";
import { Sidebar } from "../shell/Sidebar";
import type { Settings } from "../shell/records";
import { answer, invoke } from "../test/bridgeFake";
import { renderWithClient, testQueryClient } from "../test/render";

vi.mock("../shell/bridge");

function showSidebar(stored: string | null | (() => Promise<Settings>) = "/usr/local/bin/colima") {
  answer("docker_ping", true);
  answer("get_settings", typeof stored === "function" ? stored : { colima_binary_path: stored });
  answer("update_settings", ({ settings }: Record<string, unknown>) => settings);
  const client = testQueryClient();
  const invalidate = vi.spyOn(client, "invalidateQueries");
  const view = renderWithClient(
    <MemoryRouter>
      <Sidebar />
    </MemoryRouter>,
    client,
  );
  return { ...view, client, invalidated: () => invalidate.mock.calls.map(([f]) => f?.queryKey) };
}

const field = () => screen.getByRole("textbox") as HTMLInputElement;
const saved = () => invoke.mock.calls.filter(([c]) => c === "update_settings").map(([, a]) => a);

async function open(path?: string) {
  fireEvent.click(screen.getByRole("button", { name: "Settings" }));
  if (path !== undefined) await waitFor(() => expect(field().value).toBe(path));
  return screen.getByRole("dialog");
}

describe("SettingsDialog", () => {
  it("fetches the settings once when the sidebar draws, before it is opened", async () => {
    showSidebar();
    await waitFor(() => expect(invoke.mock.calls.filter(([c]) => c === "get_settings")).toHaveLength(1));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("opens empty with the placeholder when no path is stored", async () => {
    showSidebar(null);
    await waitFor(() => expect(invoke.mock.calls.some(([c]) => c === "get_settings")).toBe(true));
    const dialog = await open();
    await act(async () => undefined);
    expect(field().value).toBe("");
    expect(field()).toHaveAttribute("placeholder", "/opt/homebrew/bin/colima");
    expect(field()).toHaveAttribute("spellcheck", "false");
    expect(dialog).toHaveTextContent(
      "Leave blank to auto-detect. Production builds launched from Finder don't inherit Homebrew on PATH; if Colima Vindle can't find your colima binary, set the absolute path here.",
    );
    expect(dialog).toHaveStyle({ width: "520px" });
  });

  it.each<[string, string, string | null]>([
    ["a path with blanks around it", "  /opt/colima/bin/colima \t", "/opt/colima/bin/colima"],
    ["a field of only blanks", "   ", null],
    ["an empty field", "", null],
  ])("saves %s trimmed, blank as null, and closes", async (_name, typed, sent) => {
    const { invalidated, client } = showSidebar();
    await open("/usr/local/bin/colima");
    fireEvent.input(field(), { target: { value: typed } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(saved()).toEqual([{ settings: { colima_binary_path: sent } }]);
    expect(client.getQueryData<Settings>(["settings"])).toEqual({ colima_binary_path: sent });
    expect(invalidated()).toEqual([["colima", "status"]]);
    await open(sent ?? "");
  });

  it("Detect automatically saves null whatever the field holds; the next opening is empty", async () => {
    showSidebar();
    await open("/usr/local/bin/colima");
    fireEvent.input(field(), { target: { value: "/somewhere/colima" } });
    fireEvent.click(screen.getByRole("button", { name: "Detect automatically" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(saved()).toEqual([{ settings: { colima_binary_path: null } }]);
    await open("");
  });

  it("while a save runs, Save reads Saving… and the footer is disabled; the X still closes and the save goes on", async () => {
    showSidebar();
    const reply = deferred<Settings>();
    answer("update_settings", () => reply.promise);
    const dialog = await open("/usr/local/bin/colima");
    fireEvent.click(within(dialog).getByRole("button", { name: "Save" }));
    const saving = await within(dialog).findByRole("button", { name: "Saving\u2026" });
    expect(saving).toBeDisabled();
    expect(within(dialog).getByRole("button", { name: "Cancel" })).toBeDisabled();
    expect(within(dialog).getByRole("button", { name: "Detect automatically" })).toBeDisabled();
    fireEvent.click(within(dialog).getByRole("button", { name: "Close settings" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    await act(async () => reply.resolve({ colima_binary_path: "/usr/bin/colima" }));
    await open("/usr/bin/colima");
  });

  it("Cancel drops what was typed: the next opening shows the stored value", async () => {
    showSidebar();
    await open("/usr/local/bin/colima");
    fireEvent.input(field(), { target: { value: "/typed" } });
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    await open("/usr/local/bin/colima");
    expect(saved()).toEqual([]);
  });

  it("a failed save keeps the dialog open with the field as typed, and shows the error again at the next opening", async () => {
    showSidebar();
    answer("update_settings", () =>
      Promise.reject({ kind: "SettingsIo", message: "Settings error: rename: Permission denied" }),
    );
    await open("/usr/local/bin/colima");
    fireEvent.input(field(), { target: { value: "/typed/colima" } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    expect(await screen.findByText("Settings error: rename: Permission denied")).toHaveClass("text-vindle-danger");
    expect(field().value).toBe("/typed/colima");
    expect(screen.getByRole("button", { name: "Save" })).toBeEnabled();
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await open("/usr/local/bin/colima");
    expect(screen.getByText("Settings error: rename: Permission denied")).toBeInTheDocument();
  });

  it("a failed settings query leaves the field empty, shows nothing, and saving still works", async () => {
    showSidebar(() => Promise.reject({ kind: "SettingsIo", message: "Settings error: parse x: bad" }));
    await open();
    await waitFor(() => expect(invoke.mock.calls.some(([c]) => c === "get_settings")).toBe(true));
    await act(() => new Promise((r) => setTimeout(r, 20)));
    expect(field().value).toBe("");
    expect(screen.queryByText(/parse x/)).toBeNull();
    fireEvent.input(field(), { target: { value: "/usr/bin/colima" } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(saved()).toEqual([{ settings: { colima_binary_path: "/usr/bin/colima" } }]);
  });

  it("is named Settings, takes focus in its field, and gives it back to the sidebar's button on closing", async () => {
    showSidebar();
    const opener = screen.getByRole("button", { name: "Settings" });
    opener.focus();
    await open("/usr/local/bin/colima");
    expect(screen.getByRole("dialog", { name: "Settings" })).toBeInTheDocument();
    expect(document.activeElement).toBe(field());
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(document.activeElement).toBe(opener);
  });

  it("Tab and Shift+Tab never leave the open dialog for the sidebar's links behind it", async () => {
    showSidebar();
    const dialog = await open("/usr/local/bin/colima");
    const seen = new Set<Element | null>();
    for (let i = 0; i < 8; i++) {
      fireEvent.keyDown(document.activeElement!, { key: "Tab", code: "Tab", keyCode: 9, shiftKey: i % 3 === 0 });
      seen.add(document.activeElement);
    }
    expect([...seen].every((el) => dialog.contains(el))).toBe(true);
  });

  it("Enter in the field neither saves nor closes; the dimmed layer does not close", async () => {
    showSidebar();
    const dialog = await open("/usr/local/bin/colima");
    fireEvent.keyDown(field(), { key: "Enter" });
    fireEvent.keyDown(field(), { key: "Escape" });
    fireEvent.click(dialog.parentElement!);
    expect(screen.getByRole("dialog")).toBeInTheDocument();
    expect(saved()).toEqual([]);
  });
});
