// A stream of events drawn at the screen's pace: what arrives between two drawings is handed over
// once, at the next frame, in arrival order.

export interface FrameQueue<T> {
  push(items: readonly T[]): void;
  /** Drops what is waiting; nothing more is handed over. */
  cancel(): void;
}

export interface FrameQueueOptions<T> {
  /**
   * At most the last `keep` wait: older ones would be pushed out of view by them anyway, and a
   * frame that is late (a hidden window) must not let the queue grow. Past twice `keep`, `compact`
   * makes the waiting items fewer (by default: the last `keep` of them).
   */
  keep?: number;
  compact?: (items: T[]) => T[];
  /** What an item counts as against `keep` (by default one), for items that each hold many. */
  weigh?: (item: T) => number;
  /**
   * The least time between two handovers, in milliseconds (by default none: every frame). What
   * comes after a quiet spell is still handed over at the next frame; a steady stream is drawn
   * that many times a second at most, each drawing taking all that came meanwhile.
   */
  gap?: number;
}

/** `apply` gets the items of one handover at once. */
export function frameQueue<T>(apply: (items: T[]) => void, options: FrameQueueOptions<T> = {}): FrameQueue<T> {
  const keep = options.keep ?? Number.POSITIVE_INFINITY;
  const compact = options.compact ?? ((items: T[]) => items.slice(items.length - keep));
  const weigh = options.weigh ?? (() => 1);
  const gap = options.gap ?? 0;
  let waiting: T[] = [];
  let weight = 0;
  let frame: number | undefined;
  let cancelled = false;
  let last = Number.NEGATIVE_INFINITY;
  const flush = (now: number) => {
    if (now - last < gap) {
      frame = requestAnimationFrame(flush);
      return;
    }
    last = now;
    frame = undefined;
    const items = waiting;
    waiting = [];
    weight = 0;
    if (!cancelled && items.length > 0) apply(items);
  };
  return {
    push(items) {
      if (cancelled || items.length === 0) return;
      for (const item of items) {
        waiting.push(item);
        weight += weigh(item);
      }
      if (weight > keep * 2) {
        waiting = compact(waiting);
        weight = waiting.reduce((sum, item) => sum + weigh(item), 0);
      }
      if (frame === undefined) frame = requestAnimationFrame(flush);
    },
    cancel() {
      cancelled = true;
      waiting = [];
      weight = 0;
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
