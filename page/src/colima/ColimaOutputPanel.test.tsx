import { act, fireEvent, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { emit, holdConfirmations, live, subscriptions } from "../test/bridgeFake";
import { controlFrames, inOneFrame } from "../test/frames";
import { renderWithClient } from "../test/render";
import { ColimaOutputPanel } from "./ColimaOutputPanel";

vi.mock("../shell/bridge");

async function showPanel() {
  const view = renderWithClient(<ColimaOutputPanel />);
  await act(async () => undefined);
  return view;
}

controlFrames();

const send = (line: string, stream = "stdout") => inOneFrame(() => emit("colima:output", { stream, line }));
const toggle = () => screen.getByRole("button", { name: /^Output/ });
const shown = () => [...document.querySelectorAll("[data-line-id]")];

describe("ColimaOutputPanel", () => {
  it("starts collapsed and empty; opened, it says there is no output yet", async () => {
    await showPanel();
    expect(toggle()).toHaveTextContent(/^Output$/);
    expect(toggle()).toHaveAttribute("aria-expanded", "false");
    expect(screen.queryByText(/No output yet/)).toBeNull();
    fireEvent.click(toggle());
    expect(toggle()).toHaveAttribute("aria-expanded", "true");
    expect(
      screen.getByText("No output yet. Run Start, Stop, or Restart above to see live progress."),
    ).toHaveClass("italic");
    expect(screen.queryByTitle("Clear output")).toBeNull();
  });

  it("collects while closed; opening shows the held lines, scrolled to the newest", async () => {
    const height = vi.spyOn(HTMLElement.prototype, "scrollHeight", "get").mockReturnValue(900);
    await showPanel();
    await send("$ colima start --profile default", "system");
    await send("INFO starting", "stdout");
    await send("WARN slow", "stderr");
    expect(toggle()).toHaveTextContent("Output(3)");
    fireEvent.click(toggle());
    expect(shown().map((l) => [l.textContent, l.className.match(/text-vindle-\w+/)?.[0]])).toEqual([
      ["$ colima start --profile default", "text-vindle-accent"],
      ["INFO starting", "text-vindle-muted"],
      ["WARN slow", "text-vindle-warn"],
    ]);
    const box = document.querySelector("[data-output-lines]") as HTMLElement;
    expect(box.scrollTop).toBe(900);
    height.mockReturnValue(1200);
    await send("next");
    expect(box.scrollTop).toBe(1200);
  });

  it("keeps the last 500 of 501 lines and counts (500)", async () => {
    await showPanel();
    inOneFrame(() => {
      for (let i = 1; i <= 501; i++) emit("colima:output", { stream: "stdout", line: `line ${i}` });
    });
    expect(toggle()).toHaveTextContent("Output(500)");
    fireEvent.click(toggle());
    const lines = shown();
    expect(lines).toHaveLength(500);
    expect([lines[0].textContent, lines[499].textContent]).toEqual(["line 2", "line 501"]);
  });

  it("draws the lines that arrive within one frame as one update, with one scroll", async () => {
    await showPanel();
    fireEvent.click(toggle());
    inOneFrame(() => {
      for (let i = 1; i <= 500; i++) emit("colima:output", { stream: "stdout", line: `line ${i}` });
    });
    const box = document.querySelector("[data-output-lines]") as HTMLElement;
    let scrolls = 0;
    Object.defineProperty(box, "scrollTop", { configurable: true, get: () => 0, set: () => void scrolls++ });
    const observer = new MutationObserver(() => undefined);
    observer.observe(box, { childList: true });
    // Each line in a task of its own, as separate deliveries from the shell come, within one frame.
    for (let i = 501; i <= 600; i++) await act(async () => emit("colima:output", { stream: "stderr", line: `line ${i}` }));
    act(() => vi.advanceTimersToNextFrame());
    const records = observer.takeRecords();
    const moved = (pick: (r: MutationRecord) => NodeList) => records.reduce((n, r) => n + pick(r).length, 0);
    expect([moved((r) => r.addedNodes), moved((r) => r.removedNodes)]).toEqual([100, 100]);
    expect(scrolls).toBe(1);
    const lines = shown();
    expect([lines[0].textContent, lines[499].textContent]).toEqual(["line 101", "line 600"]);
    expect(toggle()).toHaveTextContent("Output(500)");
  });

  it("Clear empties the panel and the next line takes the next id, not 0", async () => {
    await showPanel();
    await send("a");
    await send("b");
    fireEvent.click(toggle());
    fireEvent.click(screen.getByTitle("Clear output"));
    expect(shown()).toHaveLength(0);
    expect(toggle()).toHaveTextContent(/^Output$/);
    await send("c");
    expect(shown().map((l) => [l.getAttribute("data-line-id"), l.textContent])).toEqual([["2", "c"]]);
  });

  it("keeps a line's leading blanks, and interleaves two runs in arrival order", async () => {
    await showPanel();
    fireEvent.click(toggle());
    await send("$ colima start", "system");
    await send("$ colima stop", "system");
    await send("  killed 2 stale processes: 10, 11", "system");
    await send("stopping", "stdout");
    expect(shown().map((l) => l.textContent)).toEqual([
      "$ colima start",
      "$ colima stop",
      "  killed 2 stale processes: 10, 11",
      "stopping",
    ]);
    expect(shown()[2]).toHaveClass("whitespace-pre-wrap");
  });

  it("ends its subscription on unmount, also one confirmed only afterwards", async () => {
    const { unmount } = await showPanel();
    expect(live("colima:output")).toHaveLength(1);
    unmount();
    await act(async () => undefined);
    expect(live("colima:output")).toHaveLength(0);

    holdConfirmations();
    const late = renderWithClient(<ColimaOutputPanel />);
    late.unmount();
    const pending = subscriptions.at(-1)!;
    await act(async () => pending.confirm());
    expect(pending.ended).toBe(true);
  });
});
