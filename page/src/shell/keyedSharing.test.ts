import { describe, expect, it, vi } from "vitest";
import { sameJson, shareByKey, sortedOnce } from "./keyedSharing";

interface Rec {
  name: string;
  size: number;
  labels: Record<string, string>;
}
const rec = (name: string, size = 1): Rec => ({ name, size, labels: { a: name } });
// Every answer arrives as fresh objects, as the bridge parses them.
const fresh = <T>(value: T): T => JSON.parse(JSON.stringify(value)) as T;
const share = shareByKey((r: Rec) => r.name);

describe("shareByKey", () => {
  const before = [rec("a"), rec("b"), rec("c")];

  it.each([
    ["the same records in the same order", ["a", "b", "c"], [], true],
    ["the same records moved", ["c", "a", "b"], [], false],
    ["one record changed", ["a", "b", "c"], ["b"], false],
    ["one moved and changed", ["b", "c", "a"], ["b"], false],
    ["one gone", ["a", "c"], [], false],
    ["one new", ["a", "d", "b", "c"], ["d"], false],
  ])("%s: equal to the answer, an unchanged record its earlier object", (_name, order, changed, sameList) => {
    const after = fresh(order.map((n) => (changed.includes(n) ? rec(n, 2) : rec(n))));
    const out = share(before, after) as Rec[];
    expect(out).toEqual(after);
    expect(out === before).toBe(sameList);
    for (const r of out) {
      const old = before.find((b) => b.name === r.name);
      expect(r === old).toBe(old !== undefined && !changed.includes(r.name));
    }
  });

  it.each([
    ["no earlier data", undefined, [rec("a")]],
    ["an answer that is no list", [rec("a")], { message: "x" }],
    ["a list of other things", [rec("a")], [1, 2]],
  ])("%s: shares as the query library does", (_name, earlier, after) => {
    expect(share(earlier, fresh(after))).toEqual(after);
  });

  it("answers the very list it is given again at once", () => {
    expect(share(before, before)).toBe(before);
  });
});

describe("sameJson", () => {
  it.each([
    ["equal records, keys in another order", { a: 1, b: { c: [1, "x", null] } }, { b: { c: [1, "x", null] }, a: 1 }, true],
    ["a value deep inside differs", { a: { b: [1, 2] } }, { a: { b: [1, 3] } }, false],
    ["a key more", { a: 1 }, { a: 1, b: 2 }, false],
    ["a key fewer", { a: 1, b: 2 }, { a: 1 }, false],
    ["a key of another name", { a: 1 }, { b: 1 }, false],
    ["an empty key more", { a: 1 }, { a: 1, "": 1 }, false],
    ["a list and an object", [1], { 0: 1 }, false],
    ["lists of other lengths", [1, 2], [1], false],
    ["null and an empty object", null, {}, false],
    ["a number and its text", 1, "1", false],
  ])("%s", (_name, a, b, same) => {
    expect(sameJson(a, b)).toBe(same);
    expect(sameJson(b, a)).toBe(same);
  });
});

describe("sortedOnce", () => {
  it("sorts again only when the members change", () => {
    const sort = vi.fn((list: Rec[]) => [...list].sort((x, y) => x.name.localeCompare(y.name)));
    const sorted = sortedOnce(sort);
    const [a, b, c] = [rec("a"), rec("b"), rec("c")];
    const first = sorted([c, a, b]);
    expect(first).toEqual([a, b, c]);
    expect(sorted([b, c, a])).toBe(first);
    expect(sort).toHaveBeenCalledTimes(1);
    // An equal record that is another object, one fewer, one more: sorted again.
    expect(sorted([b, c, rec("a")])).not.toBe(first);
    expect(sorted([b, c])).toEqual([b, c]);
    expect(sorted([a, b, c, rec("d")]).map((r) => r.name)).toEqual(["a", "b", "c", "d"]);
    expect(sort).toHaveBeenCalledTimes(4);
  });
});
