import { useEffect, useMemo, useRef, useState, type RefObject } from "react";

/** The rows of a long table body to draw: those in view and about one screen more on each side. */
export interface RowWindow {
  /** The first drawn row and the one after the last (an index into the keys). */
  first: number;
  end: number;
  /** Heights that stand in for the rows above and below the drawn ones. */
  before: number;
  after: number;
}

/** Row positions from the measured heights, or the estimates of rows never drawn yet. */
function rowStarts(keys: readonly string[], estimate: (index: number) => number, sizes: Map<string, number>) {
  const starts = new Float64Array(keys.length + 1);
  for (let i = 0; i < keys.length; i++) starts[i + 1] = starts[i] + (sizes.get(keys[i]) ?? estimate(i));
  return starts;
}

/** The number of rows that start at or above `offset`, by bisection. */
function rowsStartingBy(starts: Float64Array, offset: number): number {
  let low = 0;
  let high = starts.length - 1;
  while (low < high) {
    const mid = (low + high) >> 1;
    if (starts[mid] <= offset) low = mid + 1;
    else high = mid;
  }
  return low;
}

/**
 * Windows the body `body` of a table that scrolls in `area`. Each drawn `tr` carries its key in
 * `data-row-key`; its height is measured once it has been drawn (after the frame, so that the first
 * rows are on screen sooner) and kept for when it comes back.
 */
export function useRowWindow(
  keys: readonly string[],
  estimate: (index: number) => number,
  area: RefObject<HTMLElement | null>,
  body: RefObject<HTMLElement | null>,
): RowWindow {
  const sizes = useRef(new Map<string, number>());
  const [measured, setMeasured] = useState(0);
  const [view, setView] = useState({ top: 0, height: window.innerHeight });

  useEffect(() => {
    const el = area.current;
    if (!el) return;
    const update = () => {
      // The body starts below the header row and whatever the page shows above the table.
      const b = body.current;
      const offset = b ? b.getBoundingClientRect().top - el.getBoundingClientRect().top + el.scrollTop : 0;
      const next = { top: el.scrollTop - offset, height: el.clientHeight };
      setView((old) => (old.top === next.top && old.height === next.height ? old : next));
    };
    update();
    el.addEventListener("scroll", update, { passive: true });
    const resized = typeof ResizeObserver === "function" ? new ResizeObserver(update) : null;
    resized?.observe(el);
    return () => {
      el.removeEventListener("scroll", update);
      resized?.disconnect();
    };
  }, [area, body]);

  // `measured` stands for the contents of the sizes, which change in place.
  // eslint-disable-next-line react-hooks/exhaustive-deps -- the count of changes made in place
  const starts = useMemo(() => rowStarts(keys, estimate, sizes.current), [keys, estimate, measured]);

  const count = keys.length;
  // An area not laid out yet counts as the window's height.
  const height = view.height > 0 ? view.height : window.innerHeight;
  const margin = Math.ceil(height / Math.max(1, starts[count] / Math.max(1, count)));
  const first = Math.max(0, rowsStartingBy(starts, Math.max(0, view.top)) - 1 - margin);
  const end = Math.min(count, rowsStartingBy(starts, view.top + height) + margin);

  const indexOf = useMemo(() => new Map(keys.map((key, i) => [key, i])), [keys]);
  // After every drawing, which may have brought rows or changed their heights; a height that stays
  // sets nothing, so the measuring comes to rest.
  // eslint-disable-next-line react-hooks/exhaustive-deps -- on purpose after every drawing
  useEffect(() => {
    const rows = body.current?.children;
    if (!rows) return;
    let changed = false;
    for (const row of rows) {
      const key = (row as HTMLElement).dataset.rowKey;
      const index = key === undefined ? undefined : indexOf.get(key);
      if (index === undefined) continue;
      const height = (row as HTMLElement).offsetHeight;
      // Only a height other than the one the positions were worked out with moves anything.
      if ((sizes.current.get(key!) ?? estimate(index)) !== height) changed = true;
      sizes.current.set(key!, height);
    }
    if (changed) setMeasured((n) => n + 1);
  });

  return { first, end, before: starts[first], after: starts[count] - starts[end] };
}

/** A reference that always holds the latest `value`, for handlers that must keep their identity. */
export function useLatest<T>(value: T) {
  const ref = useRef(value);
  ref.current = value;
  return ref;
}
