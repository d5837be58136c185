// Components that draw at the next frame: the tests say when frames come.
import { act } from "@testing-library/react";
import { afterEach, beforeEach, vi } from "vitest";

/** Fakes the animation frames of every test in the importing file. */
export function controlFrames(): void {
  beforeEach(() => vi.useFakeTimers({ toFake: ["requestAnimationFrame", "cancelAnimationFrame"] }));
  afterEach(() => vi.useRealTimers());
}

/** Sends events, then lets the frame that draws them come. */
export function inOneFrame(send: () => void): void {
  act(() => {
    send();
    vi.advanceTimersToNextFrame();
  });
}
