import { describe, expect, it, vi } from "vitest";
import { controlFrames } from "../test/frames";
import { frameQueue } from "./frames";

controlFrames();

describe("frameQueue", () => {
  // keep 10: past a waiting weight of 20 what waits is compacted to its last item.
  it.each([
    ["one each, twenty wait", Array(20).fill(1), undefined, 0, Array(20).fill("x")],
    ["one each, the twenty-first compacts", Array(21).fill(1), undefined, 1, ["x"]],
    ["weighed, twenty wait", [8, 8, 4], (s: string) => s.length, 0, ["x".repeat(8), "x".repeat(8), "xxxx"]],
    ["weighed, twenty-one compact", [8, 8, 5], (s: string) => s.length, 1, ["xxxxx"]],
    ["one heavy item", [30], (s: string) => s.length, 1, ["x".repeat(30)]],
  ])("while the frame is late, compacts by weight: %s", (_name, sizes, weigh, compactions, applied) => {
    const apply = vi.fn();
    const compact = vi.fn((items: string[]) => items.slice(-1));
    const queue = frameQueue<string>(apply, { keep: 10, compact, weigh });
    for (const size of sizes) queue.push(["x".repeat(size)]);
    expect(compact).toHaveBeenCalledTimes(compactions);
    vi.advanceTimersToNextFrame();
    expect(apply).toHaveBeenCalledTimes(1);
    expect(apply.mock.calls[0][0]).toEqual(applied);
  });

  it("counts what a compaction left: the next compaction comes only past twice the keep again", () => {
    const compact = vi.fn((items: string[]) => items.slice(-1));
    const queue = frameQueue<string>(() => undefined, { keep: 10, compact, weigh: (s) => s.length });
    queue.push(["x".repeat(25)]); // compacted to itself: weight 25, still heavy
    queue.push(["y"]); // 26: compacted to "y", weight 1
    expect(compact).toHaveBeenCalledTimes(2);
    for (let i = 0; i < 19; i++) queue.push(["z"]); // 20: not past
    expect(compact).toHaveBeenCalledTimes(2);
    queue.push(["z"]);
    expect(compact).toHaveBeenCalledTimes(3);
  });

  // Frames come every 16 ms; one item is pushed at each of `pushes` (ms), named by its time.
  it.each([
    ["no gap: at every frame", 0, [0, 20, 40, 60, 80], [16, 32, 48, 64, 96]],
    ["a steady stream, a gap of 100: ten times a second", 100, [0, 20, 40, 60, 80, 100, 120, 140, 160, 180, 200], [16, 128, 240]],
    ["after a quiet spell: at the next frame", 100, [0, 300, 301], [16, 304]],
  ])("hands over %s", (_name, gap, pushes, drawnAt) => {
    const handed: { at: number; items: string[] }[] = [];
    // The time that the timers are being advanced to (a frame runs inside the advance).
    let clock = 0;
    const queue = frameQueue<string>((items) => handed.push({ at: clock + 1, items }), { gap });
    for (; clock <= 400; clock++) {
      if (pushes.includes(clock)) queue.push([String(clock)]);
      vi.advanceTimersByTime(1);
    }
    expect(handed.map((h) => h.at)).toEqual(drawnAt);
    // Every item once, in order.
    expect(handed.flatMap((h) => h.items)).toEqual(pushes.map(String));
  });

  it("a cancelled queue hands nothing over, also while it waits out the gap", () => {
    const apply = vi.fn();
    const queue = frameQueue<string>(apply, { gap: 100 });
    queue.push(["a"]);
    vi.advanceTimersToNextFrame();
    queue.push(["b"]);
    vi.advanceTimersToNextFrame();
    queue.cancel();
    vi.advanceTimersByTime(500);
    expect(apply.mock.calls).toEqual([[["a"]]]);
  });
});
