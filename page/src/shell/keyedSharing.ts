import { replaceEqualDeep } from "@tanstack/react-query";

/**
 * Structural sharing for a list of records that the engine answers in an order of its own, which
 * can change from one answer to the next: each record is matched with the earlier record of the
 * same key wherever that stood, so that an unchanged record keeps its object even when it moved.
 * The list itself stays the earlier one when it holds the same records in the same order. What it
 * gives is always equal to `after`; only which objects it is made of differs.
 */
export function shareByKey<T extends object>(key: (record: T) => string) {
  return (before: unknown, after: unknown): unknown => {
    // The query library also shares what `select` makes of the data, which is mostly the very list.
    if (before === after) return before;
    if (!Array.isArray(before) || !Array.isArray(after) || !after.every(isRecord)) {
      return replaceEqualDeep(before, after);
    }
    const earlier = new Map<string, unknown>();
    for (const record of before) if (isRecord(record)) earlier.set(key(record as T), record);
    let same = before.length === after.length;
    const out = after.map((record, i) => {
      const old = earlier.get(key(record as T));
      // Most records did not change: tell so without the copies that replaceEqualDeep makes.
      const kept = old === undefined ? record : sameJson(old, record) ? old : replaceEqualDeep(old, record);
      if (kept !== before[i]) same = false;
      return kept;
    });
    return same ? before : out;
  };
}

/** Whether two values as JSON reads them are equal, key order aside. Allocates nothing. */
export function sameJson(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) || Array.isArray(b)) {
    if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (!sameJson(a[i], b[i])) return false;
    return true;
  }
  const x = a as Record<string, unknown>;
  const y = b as Record<string, unknown>;
  let keys = 0;
  for (const key in x) {
    if (!Object.hasOwn(y, key) || !sameJson(x[key], y[key])) return false;
    keys++;
  }
  for (const _key in y) keys--;
  return keys === 0;
}

function isRecord(value: unknown): value is object {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/**
 * `sort` with a memory of its last answer: a list of the very objects that answer holds, in
 * whatever order, is answered by it again without sorting; with `shareByKey` that is every answer
 * in which nothing changed.
 */
export function sortedOnce<T>(sort: (list: T[]) => T[]): (list: T[]) => T[] {
  let last: T[] | undefined;
  return (list) => {
    if (last && last.length === list.length) {
      const members = new Set(last);
      if (list.every((item) => members.has(item))) return last;
    }
    last = sort(list);
    return last;
  };
}
