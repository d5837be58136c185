// A stream of events drawn at the screen's pace: what arrives between two frames is handed over
// once, at the next frame, in arrival order.

export interface FrameQueue<T> {
  push(items: readonly T[]): void;
  /** Drops what is waiting; nothing more is handed over. */
  cancel(): void;
}

/**
 * `apply` gets the items of one frame at once. At most the last `keep` wait: older ones would be
 * pushed out of view by them anyway, and a frame that is late (a hidden window) must not let the
 * queue grow. Past twice `keep`, `compact` makes the waiting items fewer (by default: the last
 * `keep` of them).
 */
export function frameQueue<T>(
  apply: (items: T[]) => void,
  keep = Number.POSITIVE_INFINITY,
  compact: (items: T[]) => T[] = (items) => items.slice(items.length - keep),
): FrameQueue<T> {
  let waiting: T[] = [];
  let frame: number | undefined;
  let cancelled = false;
  const flush = () => {
    frame = undefined;
    const items = waiting;
    waiting = [];
    if (!cancelled && items.length > 0) apply(items);
  };
  return {
    push(items) {
      if (cancelled || items.length === 0) return;
      for (const item of items) waiting.push(item);
      if (waiting.length > keep * 2) waiting = compact(waiting);
      if (frame === undefined) frame = requestAnimationFrame(flush);
    },
    cancel() {
      cancelled = true;
      waiting = [];
      if (frame !== undefined) cancelAnimationFrame(frame);
      frame = undefined;
    },
  };
}

/** `held` followed by `fresh`, keeping only the last `cap`. */
export function appendCapped<T>(held: readonly T[], fresh: readonly T[], cap: number): T[] {
  if (fresh.length >= cap) return fresh.slice(fresh.length - cap);
  const drop = Math.max(0, held.length + fresh.length - cap);
  return held.slice(drop).concat(fresh);
}
