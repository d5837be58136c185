import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { ContainerSummary } from "../shell/records";
import { answer, emit, holdConfirmations, invoke, live, subscriptions } from "../test/bridgeFake";
import { controlFrames, inOneFrame } from "../test/frames";
import { renderWithClient } from "../test/render";
import { ContainersPage } from "./ContainersPage";
import { container, deferred } from "../test/fixtures";
import { lastLines, logDrawGap, LogDrawer } from "./LogDrawer";

vi.mock("../shell/bridge");

const a = container("alpha", { id: "aaaaaaaaaaaa1111" });
const b = container("beta", { id: "bbbbbbbbbbbb2222" });
const commands = () =>
  invoke.mock.calls.filter(([c]) => c === "stream_logs" || c === "stop_log_stream").map(([c, args]) => [c, args?.id]);
const lines = () => [...document.querySelectorAll("[data-log-area] .log-line")].map((l) => l.textContent);
const logArea = () => document.querySelector("[data-log-area]") as HTMLElement;

// jsdom lays nothing out: the log area's height is what a test gives it. A line of the drawer is 18
// pixels high, so a view of a million pixels has every line drawn.
function viewHeight(area: HTMLElement, height: number) {
  Object.defineProperty(area, "clientHeight", { configurable: true, get: () => height });
}

controlFrames();
// The drawer draws new lines at most every `logDrawGap`: each step of these tests comes after it.
const inOneDrawing = (send: () => void) => inOneFrame(send, logDrawGap);

function showDrawer(target: ContainerSummary | null = a) {
  answer("stream_logs", null);
  answer("stop_log_stream", null);
  const onClose = vi.fn();
  const view = renderWithClient(<LogDrawer container={target} onClose={onClose} />);
  return { ...view, onClose, show: (next: ContainerSummary | null) => view.rerender(<LogDrawer container={next} onClose={onClose} />) };
}

describe("LogDrawer", () => {
  it("renders nothing without a container", () => {
    const { container: root } = showDrawer(null);
    expect(root).toBeEmptyDOMElement();
    expect(subscriptions).toHaveLength(0);
  });

  it("listens first and asks for the stream only once the listener is in place", async () => {
    holdConfirmations();
    showDrawer(a);
    expect(subscriptions.map((s) => s.event)).toEqual(["logs:aaaaaaaaaaaa1111"]);
    await act(async () => undefined);
    expect(commands()).toEqual([]);
    await act(async () => subscriptions[0].confirm());
    expect(commands()).toEqual([["stream_logs", "aaaaaaaaaaaa1111"]]);
    expect(screen.getByText("alpha")).toHaveClass("font-medium");
    expect(screen.getByText("aaaaaaaaaaaa")).toHaveClass("font-mono");
    expect(screen.getByText("Waiting for output\u2026")).toHaveClass("italic");
  });

  it("closed before its listener is in place: no listener is left and no stream is started", async () => {
    holdConfirmations();
    const { show } = showDrawer(a);
    show(null);
    await act(async () => subscriptions[0].confirm());
    expect(live("logs:aaaaaaaaaaaa1111")).toHaveLength(0);
    expect(commands().filter(([c]) => c === "stream_logs")).toEqual([]);
  });

  it.each([
    ["a line, an empty line, a second line and a final break", "one\n\ntwo\n", ["one", "two"]],
    ["a line without a break", "partial", ["partial"]],
    ["breaks only", "\n\n", []],
    ["leading blanks", "  indented\n", ["  indented"]],
  ])("splits %s", async (_name, payload, expected) => {
    showDrawer(a);
    await act(async () => undefined);
    inOneDrawing(() => emit("logs:aaaaaaaaaaaa1111", payload));
    expect(lines()).toEqual(expected);
  });

  it("shows a line that came in two chunks as two lines, and keeps the last 2000 of 2500", async () => {
    showDrawer(a);
    await act(async () => undefined);
    viewHeight(logArea(), 1e6);
    inOneDrawing(() => {
      emit("logs:aaaaaaaaaaaa1111", "2026-01-01T00:00:00Z hel");
      emit("logs:aaaaaaaaaaaa1111", "lo\n");
    });
    expect(lines()).toEqual(["2026-01-01T00:00:00Z hel", "lo"]);
    inOneDrawing(() => {
      for (let i = 1; i <= 25; i++) {
        emit("logs:aaaaaaaaaaaa1111", Array.from({ length: 100 }, (_, j) => `l${(i - 1) * 100 + j + 1}`).join("\n"));
      }
    });
    const held = lines();
    expect(held).toHaveLength(2000);
    expect([held[0], held[1999]]).toEqual(["l501", "l2500"]);
  });

  it.each([
    ["the cap inside a chunk", ["a\nb\nc", "d\n"], 3, ["b", "c", "d"]],
    ["the cap at a chunk's first line", ["a\nb\n", "c\nd"], 2, ["c", "d"]],
    ["empty pieces on both sides of the cut", ["a\n\nb\n\n", "\n", "c"], 2, ["b", "c"]],
    ["fewer lines than the cap", ["\nx\n", "", "y"], 5, ["x", "y"]],
    ["a line split over two chunks", ["hel", "lo\n"], 2, ["hel", "lo"]],
  ])("of the chunks, takes the last lines up to the cap: %s", (_name, chunks, cap, expected) => {
    expect(lastLines(chunks, cap)).toEqual(expected);
  });

  it("a frame that comes late still shows the newest 2000 lines, also behind many chunks without a line", async () => {
    showDrawer(a);
    await act(async () => undefined);
    viewHeight(logArea(), 1e6);
    inOneDrawing(() => {
      for (let i = 0; i < 6000; i++) emit("logs:aaaaaaaaaaaa1111", `line ${i}\n`);
      // Chunks that hold no line at all must not push the lines before them out.
      for (let i = 0; i < 9000; i++) emit("logs:aaaaaaaaaaaa1111", "\n");
    });
    const held = lines();
    expect(held).toHaveLength(2000);
    expect([held[0], held[1999]]).toEqual(["line 4000", "line 5999"]);
  });

  it("draws a flood at most every logDrawGap, and a line after a quiet spell at the next frame", async () => {
    showDrawer(a);
    await act(async () => undefined);
    viewHeight(logArea(), 1e6);
    inOneDrawing(() => emit("logs:aaaaaaaaaaaa1111", "one\n"));
    expect(lines()).toEqual(["one"]);
    // Within the gap: waits, then comes with what followed it.
    inOneFrame(() => emit("logs:aaaaaaaaaaaa1111", "two\n"));
    inOneFrame(() => emit("logs:aaaaaaaaaaaa1111", "three\n"));
    expect(lines()).toEqual(["one"]);
    act(() => vi.advanceTimersByTime(logDrawGap));
    expect(lines()).toEqual(["one", "two", "three"]);
    // After a quiet spell: at the next frame.
    act(() => vi.advanceTimersByTime(5000));
    inOneFrame(() => emit("logs:aaaaaaaaaaaa1111", "four\n"));
    expect(lines()).toEqual(["one", "two", "three", "four"]);
  });

  it("a frame that comes late after chunks of many lines each shows the newest 2000 of them", async () => {
    showDrawer(a);
    await act(async () => undefined);
    viewHeight(logArea(), 1e6);
    inOneDrawing(() => {
      for (let c = 0; c < 50; c++) {
        emit("logs:aaaaaaaaaaaa1111", Array.from({ length: 1000 }, (_, i) => `c${c} l${i}\n`).join(""));
      }
    });
    const held = lines();
    expect(held).toHaveLength(2000);
    expect([held[0], held[999], held[1000], held[1999]]).toEqual(["c48 l0", "c48 l999", "c49 l0", "c49 l999"]);
  });

  describe("a full drawer", () => {
    const id = "logs:aaaaaaaaaaaa1111";
    const numbered = (prefix: string, from: number, count: number) =>
      Array.from({ length: count }, (_, i) => `${prefix} ${from + i}`).join("\n");

    // What the frames did to the log area's nodes: lines put in and taken out, and texts rewritten.
    function watch(area: Element) {
      const observer = new MutationObserver(() => undefined);
      observer.observe(area, { childList: true, subtree: true, characterData: true });
      const isLine = (n: Node) => n instanceof HTMLElement && n.classList.contains("log-line");
      // A node put in or taken out, with the lines inside it.
      const linesIn = (n: Node) =>
        n instanceof HTMLElement ? (isLine(n) ? 1 : 0) + n.querySelectorAll(".log-line").length : 0;
      return () => {
        const records = observer.takeRecords();
        const count = (pick: (r: MutationRecord) => NodeList) =>
          records.reduce((n, r) => n + [...pick(r)].reduce((m, node) => m + linesIn(node), 0), 0);
        const rewritten = records.filter((r) => r.type === "characterData" || (r.type === "childList" && isLine(r.target)));
        return { in: count((r) => r.addedNodes), out: count((r) => r.removedNodes), rewritten: rewritten.length };
      };
    }

    async function fullDrawer(height = 1e6) {
      showDrawer(a);
      await act(async () => undefined);
      const area = logArea();
      viewHeight(area, height);
      inOneDrawing(() => emit(id, numbered("old", 0, 2000)));
      let scrolls = 0;
      let top = 0;
      Object.defineProperty(area, "scrollTop", {
        configurable: true,
        get: () => top,
        set: (to: number) => {
          top = to;
          scrolls++;
        },
      });
      return { area, scrolls: () => scrolls };
    }

    it("given 500 chunks, one a frame, moves one line out and one in per frame and rewrites no text", async () => {
      const { area, scrolls } = await fullDrawer();
      const changes = watch(area);
      for (let i = 0; i < 500; i++) {
        inOneDrawing(() => emit(id, `new ${i}\n`));
        expect(changes()).toEqual({ in: 1, out: 1, rewritten: 0 });
      }
      expect(scrolls()).toBe(500);
      const held = lines();
      expect(held).toHaveLength(2000);
      expect([held[0], held[1499], held[1500], held[1999]]).toEqual(["old 500", "old 1999", "new 0", "new 499"]);
    });

    it("applies the 500 chunks of one frame as one update with one scroll", async () => {
      const { area, scrolls } = await fullDrawer();
      const changes = watch(area);
      inOneDrawing(() => {
        for (let i = 0; i < 500; i++) emit(id, `new ${i}\n`);
      });
      expect(changes()).toEqual({ in: 500, out: 500, rewritten: 0 });
      expect(scrolls()).toBe(1);
      expect([lines()[0], lines()[1999]]).toEqual(["old 500", "new 499"]);
    });

    describe("in a view of 600 pixels", () => {
      // The lines in the document, and the lines that the heights standing in for the rest make.
      function drawing(area: HTMLElement) {
        const spacers = [area.firstElementChild, area.lastElementChild].map((el) => parseFloat((el as HTMLElement).style.height) || 0);
        const shown = lines();
        return { first: shown[0], last: shown.at(-1), drawn: shown.length, held: shown.length + (spacers[0] + spacers[1]) / 18 };
      }

      async function flooded() {
        const view = await fullDrawer(600);
        Object.defineProperty(view.area, "scrollHeight", { configurable: true, get: () => 2000 * 18 });
        const changes = watch(view.area);
        inOneDrawing(() => emit(id, numbered("new", 0, 2000)));
        // Taken before the records are handed to the observer at the next await.
        return { ...view, changed: changes() };
      }

      it("a frame of 2000 new lines draws only the newest that fill it and a margin", async () => {
        const { area, changed, scrolls } = await flooded();
        expect(changed).toEqual({ in: 100, out: 100, rewritten: 0 });
        expect(scrolls()).toBe(1);
        expect(drawing(area)).toEqual({ first: "new 1900", last: "new 1999", drawn: 100, held: 2000 });
      });

      describe("with autoscroll off, lines leaving the head take the view up with them", () => {
        // The line at the top of the view: jsdom lays nothing out, so it is found by the heights.
        function lineAtTop(area: HTMLElement) {
          const above = parseFloat((area.firstElementChild as HTMLElement).style.height) || 0;
          return lines()[Math.floor((area.scrollTop - above) / 18)];
        }

        it.each([
          ["10 lines a frame, three frames", [10, 10, 10], [17820, 17640, 17460], "new 1000"],
          ["500 lines in one frame", [500], [9000], "new 1000"],
          ["the line at the top becoming the oldest", [1000], [0], "new 1000"],
          ["the line at the top dropped itself", [1001], [0], "new 1001"],
        ])("%s", async (_name, frames, tops, top) => {
          const { area } = await flooded();
          area.scrollTop = 18000;
          fireEvent.scroll(area);
          expect(lineAtTop(area)).toBe("new 1000");
          const seen: number[] = [];
          let next = 0;
          for (const count of frames) {
            inOneDrawing(() => emit(id, numbered("more", next, count)));
            next += count;
            seen.push(area.scrollTop);
          }
          expect(seen).toEqual(tops);
          expect(lineAtTop(area)).toBe(top);
          expect(drawing(area).held).toBe(2000);
          expect(screen.getByRole("checkbox", { name: "Autoscroll" })).not.toBeChecked();
        });
      });

      it("a window made taller draws the lines that now fit", async () => {
        const { area } = await flooded();
        viewHeight(area, 1200);
        act(() => void window.dispatchEvent(new Event("resize")));
        expect(drawing(area)).toEqual({ first: "new 1850", last: "new 1999", drawn: 150, held: 2000 });
      });

      it.each([
        ["the top", 0, "new 0", "new 99", 100],
        ["the middle", 18000, "new 950", "new 1099", 150],
      ])("scrolled to %s, draws the lines there and a margin", async (_name, top, first, last, drawn) => {
        const { area } = await flooded();
        area.scrollTop = top;
        fireEvent.scroll(area);
        expect(screen.getByRole("checkbox", { name: "Autoscroll" })).not.toBeChecked();
        expect(drawing(area)).toEqual({ first, last, drawn, held: 2000 });
      });
    });
  });

  it("switching to another container stops the first stream, empties the lines and follows the second", async () => {
    const { show } = showDrawer(a);
    await act(async () => undefined);
    inOneDrawing(() => emit("logs:aaaaaaaaaaaa1111", "from a\n"));
    show(b);
    await act(async () => undefined);
    expect(commands()).toEqual([
      ["stream_logs", "aaaaaaaaaaaa1111"],
      ["stop_log_stream", "aaaaaaaaaaaa1111"],
      ["stream_logs", "bbbbbbbbbbbb2222"],
    ]);
    expect(live("logs:aaaaaaaaaaaa1111")).toHaveLength(0);
    expect(lines()).toEqual([]);
    expect(screen.getByText("beta")).toBeInTheDocument();
    inOneDrawing(() => emit("logs:bbbbbbbbbbbb2222", "from b\n"));
    expect(lines()).toEqual(["from b"]);
  });

  it("closing stops the stream and drops what still arrives; a failing stop is ignored", async () => {
    const { show, onClose } = showDrawer(a);
    answer("stop_log_stream", () => Promise.reject("Command stop_log_stream not found"));
    await act(async () => undefined);
    const sub = subscriptions[0];
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(onClose).toHaveBeenCalledOnce();
    show(null);
    await act(async () => undefined);
    expect(sub.ended).toBe(true);
    expect(commands().at(-1)).toEqual(["stop_log_stream", "aaaaaaaaaaaa1111"]);
  });

  it("a stop waits for its stream's start to settle, and a reopened drawer's start for that stop", async () => {
    const { show } = showDrawer(a);
    const started = deferred<null>();
    answer("stream_logs", () => started.promise);
    await act(async () => undefined);
    expect(commands()).toEqual([["stream_logs", "aaaaaaaaaaaa1111"]]);
    show(null);
    await act(async () => undefined);
    expect(commands()).toEqual([["stream_logs", "aaaaaaaaaaaa1111"]]);
    const stopped = deferred<null>();
    answer("stop_log_stream", () => stopped.promise);
    await act(async () => started.resolve(null));
    expect(commands().at(-1)).toEqual(["stop_log_stream", "aaaaaaaaaaaa1111"]);
    answer("stream_logs", null);
    show(a);
    await act(async () => undefined);
    expect(commands()).toHaveLength(2);
    await act(async () => stopped.resolve(null));
    expect(commands()).toEqual([
      ["stream_logs", "aaaaaaaaaaaa1111"],
      ["stop_log_stream", "aaaaaaaaaaaa1111"],
      ["stream_logs", "aaaaaaaaaaaa1111"],
    ]);
  });

  it("is a region named after its container and takes the focus when it opens", async () => {
    const { show } = showDrawer(a);
    await act(async () => undefined);
    expect(screen.getByRole("region", { name: "Logs of alpha" })).toContainElement(document.activeElement as HTMLElement);
    expect(document.activeElement).toBe(logArea());
    (document.activeElement as HTMLElement).blur();
    show(b);
    await act(async () => undefined);
    expect(screen.getByRole("region", { name: "Logs of beta" })).toContainElement(document.activeElement as HTMLElement);
  });

  it.each([
    ["Escape", true, { key: "Escape", code: "Escape" }],
    ["an Escape the engine names Unidentified", true, { key: "Unidentified", code: "Escape" }],
    ["Esc, the older name", true, { key: "Esc" }],
    ["Enter", false, { key: "Enter", code: "Enter" }],
    ["Shift+Tab as this web view sends it", false, { key: "Unidentified", code: "Tab", keyCode: 9, shiftKey: true }],
  ])("%s pressed in the drawer, closing it: %s", async (_name, closes, press) => {
    const { onClose } = showDrawer(a);
    await act(async () => undefined);
    for (const target of [logArea(), screen.getByRole("checkbox", { name: "Autoscroll" })]) fireEvent.keyDown(target, press);
    expect(onClose).toHaveBeenCalledTimes(closes ? 2 : 0);
  });

  it("a failed stream start leaves Waiting for output…", async () => {
    showDrawer(a);
    answer("stream_logs", () => Promise.reject({ kind: "SocketNotFound", message: "Colima socket not found" }));
    await act(async () => undefined);
    expect(screen.getByText("Waiting for output\u2026")).toBeInTheDocument();
  });

  describe("autoscroll", () => {
    // The log area's geometry: 1000 pixels of content in a 200-pixel window.
    function geometry(area: HTMLElement) {
      Object.defineProperty(area, "scrollHeight", { configurable: true, get: () => 1000 });
      Object.defineProperty(area, "clientHeight", { configurable: true, get: () => 200 });
    }

    it.each([
      ["39 pixels above the bottom", 761, true],
      ["40 pixels above the bottom", 760, false],
      ["far up", 100, false],
    ])("scrolling to %s leaves autoscroll %s", async (_name, top, on) => {
      showDrawer(a);
      await act(async () => undefined);
      const area = document.querySelector("[data-log-area]") as HTMLElement;
      geometry(area);
      inOneDrawing(() => emit("logs:aaaaaaaaaaaa1111", "x\n"));
      expect(area.scrollTop).toBe(1000);
      area.scrollTop = top;
      fireEvent.scroll(area);
      const box = screen.getByRole("checkbox", { name: "Autoscroll" });
      if (on) expect(box).toBeChecked();
      else expect(box).not.toBeChecked();
    });

    it("is on again at every opening, of the same container or another", async () => {
      const { show } = showDrawer(a);
      await act(async () => undefined);
      const box = () => screen.getByRole("checkbox", { name: "Autoscroll" });
      fireEvent.click(box());
      expect(box()).not.toBeChecked();
      show(null);
      show(a);
      await act(async () => undefined);
      expect(box()).toBeChecked();
      const area = document.querySelector("[data-log-area]") as HTMLElement;
      geometry(area);
      inOneDrawing(() => emit("logs:aaaaaaaaaaaa1111", "x\n"));
      expect(area.scrollTop).toBe(1000);
      fireEvent.click(box());
      show(b);
      await act(async () => undefined);
      expect(box()).toBeChecked();
    });

    it("off, new lines leave the view where the user left it; ticking it jumps to the newest line", async () => {
      showDrawer(a);
      await act(async () => undefined);
      const area = document.querySelector("[data-log-area]") as HTMLElement;
      geometry(area);
      inOneDrawing(() => emit("logs:aaaaaaaaaaaa1111", "x\n"));
      area.scrollTop = 300;
      fireEvent.scroll(area);
      inOneDrawing(() => emit("logs:aaaaaaaaaaaa1111", "y\n"));
      expect(area.scrollTop).toBe(300);
      fireEvent.click(screen.getByRole("checkbox", { name: "Autoscroll" }));
      expect(area.scrollTop).toBe(1000);
    });
  });
});

describe("log drawer on the containers page", () => {
  it.each([
    ["Escape", () => fireEvent.keyDown(document.activeElement!, { key: "Escape", code: "Escape" })],
    ["its close button", () => fireEvent.click(screen.getByRole("button", { name: "Close" }))],
  ])("closed by %s, gives the focus back to the View logs of the row it showed", async (_name, close) => {
    answer("list_containers", [a, b]);
    answer("stream_logs", null);
    answer("stop_log_stream", null);
    renderWithClient(<ContainersPage />);
    await screen.findByText("alpha", { selector: "div.font-medium" });
    const viewLogs = (name: string) =>
      within(screen.getAllByText(name).map((e) => e.closest("tr")).find(Boolean)!).getByTitle("View logs");
    fireEvent.click(viewLogs("alpha"));
    fireEvent.click(viewLogs("beta"));
    const drawer = await screen.findByRole("region", { name: "Logs of beta" });
    await waitFor(() => expect(drawer).toContainElement(document.activeElement as HTMLElement));
    close();
    await waitFor(() => expect(document.querySelector("[data-log-drawer]")).toBeNull());
    await waitFor(() => expect(document.activeElement).toBe(viewLogs("beta")));
  });

  it("opens from View logs, moves to another container, and leaving the page stops the stream", async () => {
    answer("list_containers", [a, b]);
    answer("stream_logs", null);
    answer("stop_log_stream", null);
    const { unmount } = renderWithClient(<ContainersPage />);
    await screen.findByText("alpha", { selector: "div.font-medium" });
    const rowOf = (name: string) => screen.getAllByText(name).map((e) => e.closest("tr")).find(Boolean)!;
    fireEvent.click(within(rowOf("alpha")).getByTitle("View logs"));
    await waitFor(() => expect(commands()).toEqual([["stream_logs", "aaaaaaaaaaaa1111"]]));
    fireEvent.click(within(rowOf("beta")).getByTitle("View logs"));
    await waitFor(() => expect(commands().at(-1)).toEqual(["stream_logs", "bbbbbbbbbbbb2222"]));
    expect(within(document.querySelector("[data-log-drawer]") as HTMLElement).getByText("beta")).toBeInTheDocument();
    unmount();
    expect(commands().at(-1)).toEqual(["stop_log_stream", "bbbbbbbbbbbb2222"]);
  });
});
