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
    if (!Array.isArray(before) || !Array.isArray(after) || !after.every(isRecord)) {
      return replaceEqualDeep(before, after);
    }
    const earlier = new Map<string, unknown>();
    for (const record of before) if (isRecord(record)) earlier.set(key(record as T), record);
    let same = before.length === after.length;
    const out = after.map((record, i) => {
      const old = earlier.get(key(record as T));
      const kept = old === undefined ? record : replaceEqualDeep(old, record);
      if (kept !== before[i]) same = false;
      return kept;
    });
    return same ? before : out;
  };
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
