// Components that draw at the next frame: the tests say when frames come.
import { act } from "@testing-library/react";
import { afterEach, beforeEach, vi } from "vitest";

/** Fakes the animation frames of every test in the importing file. */
export function controlFrames(): void {
  beforeEach(() => vi.useFakeTimers({ toFake: ["requestAnimationFrame", "cancelAnimationFrame"] }));
  afterEach(() => vi.useRealTimers());
}

/**
 * Sends events, then lets the frame that draws them come. `gap`: the least time between two
 * drawings of the component, let pass before the events are sent.
 */
export function inOneFrame(send: () => void, gap = 0): void {
  act(() => {
    if (gap > 0) vi.advanceTimersByTime(gap);
    send();
    vi.advanceTimersToNextFrame();
  });
}
