import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { deferred } from "../test/fixtures";
import type { ColimaConfig, ColimaState, ColimaStatus } from "../shell/records";
import { answer, invoke } from "../test/bridgeFake";
import { renderWithClient, testQueryClient } from "../test/render";
import { ColimaCard } from "./ColimaCard";
import { cleanupSummary, colimaStateDotClass, colimaStateLabel } from "./hooks";

vi.mock("../shell/bridge");

const status = (state: ColimaState, more: Partial<ColimaStatus> = {}): ColimaStatus => ({
  state,
  profile: "default",
  arch: null,
  runtime: null,
  ...more,
});

const config: ColimaConfig = { cpu: 4, memory_gib: 8, disk_gib: 100 };

interface Setup {
  state?: ColimaState | (() => Promise<ColimaStatus>);
  config?: ColimaConfig | (() => Promise<ColimaConfig>);
  host?: string;
}

async function showCard({ state = "running", config: cfg = config, host = "linux" }: Setup = {}) {
  answer("colima_status", typeof state === "function" ? state : status(state));
  answer("colima_get_config", cfg);
  answer("host_os", host);
  const view = renderWithClient(<ColimaCard />, testQueryClient());
  if (typeof state !== "function") await screen.findByText(colimaStateLabel(state));
  if (typeof cfg !== "function") await screen.findByText(`${cfg.cpu} ${cfg.cpu === 1 ? "core" : "cores"}`);
  return view;
}

const slider = (name: string) => screen.getByRole("slider", { name });
const move = (name: string, value: number) => fireEvent.input(slider(name), { target: { value: String(value) } });
const calls = (cmd: string) => invoke.mock.calls.filter(([c]) => c === cmd).map(([, args]) => args);
const buttonTexts = (root: HTMLElement) => within(root).queryAllByRole("button").map((b) => b.textContent);
const actionArea = () => document.querySelector("[data-colima-card] > div:nth-child(3) > div:last-child") as HTMLElement;
const stateLabel = () => document.querySelector("[data-state-label]")!;
const dot = () => stateLabel().previousElementSibling!;

describe("colima state texts", () => {
  it.each([
    ["running", "Running", "bg-vindle-ok"],
    ["stopped", "Stopped", "bg-vindle-muted"],
    ["not_installed", "Not installed", "bg-vindle-danger"],
    ["unknown", "Unknown", "bg-vindle-warn"],
    ["starting", "Unknown", "bg-vindle-warn"],
  ])("%s reads %s with a %s dot", (state, label, dotClass) => {
    expect(colimaStateLabel(state)).toBe(label);
    expect(colimaStateDotClass(state)).toBe(dotClass);
  });

  it.each([
    [[], false, "no processes killed, state not cleared. Try Start again."],
    [[41], true, "killed 1 process, state cleared. Try Start again."],
    [[41, 42], false, "killed 2 processes, state not cleared. Try Start again."],
  ])("clean-up summary of %j, cleared %s", (killed_pids, state_cleared, text) => {
    expect(cleanupSummary({ killed_pids, state_cleared })).toBe(text);
  });
});

describe("ColimaCard header", () => {
  it("before the first status answer reads Checking… with a warning dot and checks in the action area", async () => {
    answer("colima_status", () => new Promise(() => undefined));
    answer("colima_get_config", config);
    answer("host_os", "linux");
    renderWithClient(<ColimaCard />);
    expect(stateLabel()).toHaveTextContent(/^Checking\u2026$/);
    expect(dot()).toHaveClass("bg-vindle-warn", "size-2");
    expect(actionArea()).toHaveTextContent(/^Checking Colima\u2026$/);
    expect(screen.getByText("default profile")).toBeInTheDocument();
  });

  it.each([
    ["arch and runtime", { arch: "aarch64", runtime: "docker" }, "default profile · aarch64 · docker"],
    ["arch only", { arch: "x86_64" }, "default profile · x86_64"],
    ["runtime without arch", { runtime: "docker" }, "default profile"],
    ["another profile", { profile: "work" }, "work profile"],
  ])("profile line with %s", async (_name, more, text) => {
    answer("colima_status", status("running", more));
    answer("colima_get_config", config);
    answer("host_os", "linux");
    renderWithClient(<ColimaCard />);
    await screen.findByText("Running");
    expect(document.querySelector("[data-profile-line]")!.textContent).toBe(text);
  });
});

describe("ColimaCard action area", () => {
  it.each<[string, Setup, number | null, (string | null)[], RegExp | null]>([
    ["running", { state: "running" }, null, ["Stop", "Restart"], null],
    ["stopped", { state: "stopped" }, null, ["Start"], null],
    ["running with the disk changed", { state: "running" }, 120, ["Reset VM & Apply\u2026"], null],
    ["stopped with the disk changed", { state: "stopped" }, 120, ["Reset VM & Apply\u2026"], null],
    [
      "unknown, whose hint wins over a changed disk",
      { state: "unknown" },
      120,
      [],
      /^Couldn't determine Colima state \u2014 daemon may be stuck\. Use Clean up stale processes below to recover, then try Start\.$/,
    ],
    [
      "not installed on linux",
      { state: "not_installed", host: "linux" },
      null,
      [],
      /^Colima isn't installed\. On Linux you typically don't need it \u2014 Docker runs natively\.Set DOCKER_HOST=unix:\/\/\/var\/run\/docker\.sock before launching this app and the Containers, Images and Volumes tabs will work against your native daemon\. The Colima VM controls on this card will stay disabled\.$/,
    ],
    [
      "not installed on another host",
      { state: "not_installed", host: "macos" },
      null,
      [],
      /^Colima isn't installed or its path can't be found\. Open Settings to set the path manually, or run brew install colima\.$/,
    ],
  ])("%s", async (_name, setup, disk, buttons, text) => {
    await showCard(setup);
    if (disk !== null) move("Disk", disk);
    expect(buttonTexts(actionArea())).toEqual(buttons);
    if (text) expect(actionArea()).toHaveTextContent(text);
  });

  it("moving the disk back to the stored size brings Stop and Restart back, and the warning goes", async () => {
    await showCard({ state: "running" });
    move("Disk", 120);
    expect(screen.getByText("Resize destroys the VM and all its containers")).toHaveClass("text-vindle-warn");
    move("Disk", 100);
    expect(buttonTexts(actionArea())).toEqual(["Stop", "Restart"]);
    expect(screen.queryByText("Resize destroys the VM and all its containers")).toBeNull();
  });

  it("the host answer not being there yet counts as another host", async () => {
    answer("colima_status", status("not_installed"));
    answer("colima_get_config", config);
    answer("host_os", () => new Promise(() => undefined));
    renderWithClient(<ColimaCard />);
    expect(await screen.findByText(/brew install colima/)).toBeInTheDocument();
  });

  it.each<[ColimaState, boolean]>([
    ["not_installed", true],
    ["running", false],
    ["unknown", false],
  ])("sliders with state %s are disabled: %s", async (state, disabled) => {
    await showCard({ state });
    for (const name of ["CPU", "Memory", "Disk"]) {
      if (disabled) expect(slider(name)).toBeDisabled();
      else expect(slider(name)).toBeEnabled();
    }
  });
});

describe("ColimaCard sliders and actions", () => {
  it("a failed configuration leaves 1, 1 and 20, and Start sends those", async () => {
    answer("colima_start", null);
    await showCard({ state: "stopped", config: () => Promise.reject({ kind: "Colima", message: "parse x: bad" }) });
    await waitFor(() => expect(invoke.mock.calls.some(([c]) => c === "colima_get_config")).toBe(true));
    await act(async () => undefined);
    expect([slider("CPU"), slider("Memory"), slider("Disk")].map((s) => (s as HTMLInputElement).value)).toEqual([
      "1",
      "1",
      "20",
    ]);
    expect(screen.getByText("1 core")).toBeInTheDocument();
    expect(screen.queryByText(/parse x/)).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Start" }));
    await waitFor(() => expect(calls("colima_start")).toEqual([{ args: { cpu: 1, memory_gib: 1, disk_gib: 20 } }]));
  });

  it("follows the configuration when it changes, and keeps the user's values on an equal refetch", async () => {
    let current = config;
    answer("colima_status", status("running"));
    answer("colima_get_config", () => current);
    answer("host_os", "linux");
    const { client } = renderWithClient(<ColimaCard />);
    await waitFor(() => expect(slider("Memory")).toHaveValue("8"));
    move("Memory", 12);
    const fetches = calls("colima_get_config").length;
    await act(() => client.refetchQueries({ queryKey: ["colima", "config"] }));
    await act(() => new Promise((r) => setTimeout(r, 20)));
    expect(calls("colima_get_config")).toHaveLength(fetches + 1);
    expect(slider("Memory")).toHaveValue("12");
    current = { cpu: 6, memory_gib: 8, disk_gib: 100 };
    await act(() => client.refetchQueries({ queryKey: ["colima", "config"] }));
    await waitFor(() =>
      expect([slider("CPU"), slider("Memory"), slider("Disk")].map((s) => (s as HTMLInputElement).value)).toEqual([
        "6",
        "8",
        "100",
      ]),
    );
  });

  it.each([
    ["the stored sizes", config, ["4 cores", "8 GiB", "100 GiB"]],
    ["one processor", { cpu: 1, memory_gib: 2, disk_gib: 60 }, ["1 core", "2 GiB", "60 GiB"]],
  ])("each slider tells its value with its unit: %s", async (_name, cfg, texts) => {
    await showCard({ state: "running", config: cfg });
    expect(["CPU", "Memory", "Disk"].map((name) => slider(name).getAttribute("aria-valuetext"))).toEqual(texts);
  });

  it("a stored size outside the range is shown and sent as it is", async () => {
    answer("colima_start", null);
    await showCard({ state: "stopped", config: { cpu: 32, memory_gib: 8, disk_gib: 100 } });
    expect(screen.getByText("32 cores")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Start" }));
    await waitFor(() => expect(calls("colima_start")).toEqual([{ args: { cpu: 32, memory_gib: 8, disk_gib: 100 } }]));
  });

  it("reads Restart & Apply once a size moved; Restart sends no disk size", async () => {
    answer("colima_restart", null);
    await showCard({ state: "running" });
    expect(screen.getByRole("button", { name: "Restart" })).toBeInTheDocument();
    move("CPU", 6);
    fireEvent.click(screen.getByRole("button", { name: "Restart & Apply" }));
    await waitFor(() => expect(calls("colima_restart")).toEqual([{ args: { cpu: 6, memory_gib: 8 } }]));
  });

  it.each<[string, ColimaState, string, string, string]>([
    ["a stop of a running instance", "running", "Stop", "Working\u2026", "Stopping\u2026"],
    ["a restart of a running instance", "running", "Restart", "Working\u2026", "Restarting\u2026"],
    ["a start of a stopped instance", "stopped", "Start", "Starting\u2026", "Starting\u2026"],
  ])("while %s runs, the dot pulses and everything but the clean-up is disabled", async (_n, state, button, label, text) => {
    const reply = deferred<null>();
    for (const cmd of ["colima_start", "colima_stop", "colima_restart"]) answer(cmd, () => reply.promise);
    const { client } = await showCard({ state });
    fireEvent.click(screen.getByRole("button", { name: button }));
    await waitFor(() => expect(stateLabel()).toHaveTextContent(label));
    expect(dot()).toHaveClass("animate-pulse");
    expect(screen.getByRole("button", { name: text })).toBeDisabled();
    for (const b of within(actionArea()).getAllByRole("button")) expect(b).toBeDisabled();
    for (const name of ["CPU", "Memory", "Disk"]) expect(slider(name)).toBeDisabled();
    const invalidate = vi.spyOn(client, "invalidateQueries");
    await act(async () => reply.resolve(null));
    await waitFor(() => expect(dot()).not.toHaveClass("animate-pulse"));
    expect(invalidate.mock.calls.map(([f]) => f?.queryKey)).toEqual([
      ["colima", "status"],
      ["colima", "config"],
      ["containers"],
      ["images"],
      ["volumes"],
      ["system", "df"],
    ]);
  });

  it.each([
    ["an error record's message", { kind: "ColimaTimeout", message: "Colima command 'start' timed out after 300s." }, "Colima command 'start' timed out after 300s."],
    ["a plain-text rejection unchanged", "invalid args `args` for command `colima_start`: bad", "invalid args `args` for command `colima_start`: bad"],
  ])("a failed start shows %s with the clean-up row", async (_name, rejection, text) => {
    answer("colima_start", () => Promise.reject(rejection));
    await showCard({ state: "stopped" });
    expect(screen.queryByRole("button", { name: "Clean up stale processes" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Start" }));
    expect(await screen.findByText(text)).toHaveClass("text-vindle-danger");
    expect(screen.getByRole("button", { name: "Clean up stale processes" })).toHaveAttribute(
      "title",
      "SIGKILL any stale colima/lima processes, then retry Start",
    );
  });
});

describe("ColimaCard clean-up", () => {
  it("runs, shows Cleaning… on its own button only, then the summary; it refreshes the Colima queries only", async () => {
    const reply = deferred<unknown>();
    answer("colima_cleanup_stale_processes", () => reply.promise);
    answer("colima_stop", null);
    const { client } = await showCard({ state: "unknown" });
    fireEvent.click(screen.getByRole("button", { name: "Clean up stale processes" }));
    expect(await screen.findByRole("button", { name: "Cleaning\u2026" })).toBeDisabled();
    for (const name of ["CPU", "Memory", "Disk"]) expect(slider(name)).toBeEnabled();
    const invalidate = vi.spyOn(client, "invalidateQueries");
    await act(async () => reply.resolve({ killed_pids: [7, 9], state_cleared: true }));
    expect(await screen.findByText("killed 2 processes, state cleared. Try Start again.")).toHaveClass(
      "text-vindle-muted",
    );
    expect(invalidate.mock.calls.map(([f]) => f?.queryKey)).toEqual([["colima"]]);
  });

  it("after a failed start: a running clean-up leaves Start usable, and the error stays until Start runs again", async () => {
    let starts = 0;
    answer("colima_start", () => (++starts === 1 ? Promise.reject({ kind: "Other", message: "first start failed" }) : null));
    const cleanup = deferred<unknown>();
    answer("colima_cleanup_stale_processes", () => cleanup.promise);
    await showCard({ state: "stopped" });
    fireEvent.click(screen.getByRole("button", { name: "Start" }));
    await screen.findByText("first start failed");
    fireEvent.click(screen.getByRole("button", { name: "Clean up stale processes" }));
    expect(await screen.findByRole("button", { name: "Cleaning\u2026" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Start" })).toBeEnabled();
    await act(async () => cleanup.resolve({ killed_pids: [], state_cleared: false }));
    await screen.findByText("no processes killed, state not cleared. Try Start again.");
    expect(screen.getByText("first start failed")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Start" }));
    await waitFor(() => expect(screen.queryByText("first start failed")).toBeNull());
    expect(starts).toBe(2);
  });

  it("shows a failed clean-up as Cleanup failed: and its message", async () => {
    answer("colima_cleanup_stale_processes", () => Promise.reject({ kind: "Other", message: "Unexpected: gone" }));
    await showCard({ state: "unknown" });
    fireEvent.click(screen.getByRole("button", { name: "Clean up stale processes" }));
    expect(await screen.findByText("Cleanup failed: Unexpected: gone")).toHaveClass("text-vindle-danger");
  });
});

describe("ColimaCard reset", () => {
  async function openReset() {
    const view = await showCard({ state: "running" });
    move("Disk", 120);
    fireEvent.click(screen.getByRole("button", { name: "Reset VM & Apply\u2026" }));
    return view;
  }

  it("deletes, then starts with the sliders' sizes, then closes the dialog", async () => {
    const del = deferred<null>();
    answer("colima_delete", () => del.promise);
    answer("colima_start", null);
    await openReset();
    const dialog = screen.getByRole("dialog");
    expect(dialog).toHaveTextContent("The new VM will be created with 120 GiB of disk. This can take a minute or two.");
    fireEvent.click(within(dialog).getByRole("button", { name: "Reset VM & Apply" }));
    expect(await within(dialog).findByRole("button", { name: "Resetting\u2026" })).toBeDisabled();
    expect(within(dialog).getByRole("button", { name: "Cancel" })).toBeDisabled();
    expect(calls("colima_start")).toEqual([]);
    await act(async () => del.resolve(null));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(invoke.mock.calls.map(([c]) => c).filter((c) => c === "colima_delete" || c === "colima_start")).toEqual([
      "colima_delete",
      "colima_start",
    ]);
    expect(calls("colima_start")).toEqual([{ args: { cpu: 4, memory_gib: 8, disk_gib: 120 } }]);
  });

  it("a failed delete starts nothing and keeps the dialog open with its buttons usable", async () => {
    answer("colima_delete", () => Promise.reject({ kind: "Colima", message: "Colima error: delete failed" }));
    answer("colima_start", null);
    await openReset();
    fireEvent.click(screen.getByRole("button", { name: "Reset VM & Apply" }));
    expect(await screen.findByText("Colima error: delete failed")).toBeInTheDocument();
    const dialog = screen.getByRole("dialog");
    expect(within(dialog).getByRole("button", { name: "Reset VM & Apply" })).toBeEnabled();
    expect(within(dialog).getByRole("button", { name: "Cancel" })).toBeEnabled();
    expect(calls("colima_start")).toEqual([]);
    fireEvent.click(within(dialog).getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("a failed start after the delete keeps the dialog open and shows the error", async () => {
    answer("colima_delete", null);
    answer("colima_start", () => Promise.reject({ kind: "Colima", message: "Colima error: start failed" }));
    await openReset();
    fireEvent.click(screen.getByRole("button", { name: "Reset VM & Apply" }));
    expect(await screen.findByText("Colima error: start failed")).toBeInTheDocument();
    expect(screen.getByRole("dialog")).toBeInTheDocument();
  });

  it("is named by its title, takes focus on its Cancel, and gives it back to the button that opened it", async () => {
    await showCard({ state: "running" });
    move("Disk", 120);
    const opener = screen.getByRole("button", { name: "Reset VM & Apply\u2026" });
    opener.focus();
    fireEvent.click(opener);
    const dialog = screen.getByRole("dialog", { name: "Reset the Colima VM?" });
    expect(document.activeElement).toBe(within(dialog).getByRole("button", { name: "Cancel" }));
    fireEvent.click(within(dialog).getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it("the dialog's text names what is lost", async () => {
    await openReset();
    expect(screen.getByRole("dialog")).toHaveTextContent(
      "Reset the Colima VM?Changing disk allocation requires destroying and re-creating the VM. This will permanently delete every container, image, and named volume in the default profile. Bind mounts on your host filesystem are not affected.The new VM will be created with 120 GiB of disk. This can take a minute or two.",
    );
    expect(screen.getByText("permanently delete every container, image, and named volume")).toHaveClass(
      "text-vindle-danger",
      "font-medium",
    );
  });
});
