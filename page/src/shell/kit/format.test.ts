import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { formatAge, formatBytes, shortId } from "./format";

describe("formatBytes", () => {
  it.each([
    [0, "0 B"],
    [-5, "0 B"],
    [undefined, "0 B"],
    [null, "0 B"],
    [Number.NaN, "0 B"],
    [512, "512 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [10239, "10.0 KB"],
    [10240, "10 KB"],
    [1048575, "1024 KB"],
    [1024 ** 2, "1.0 MB"],
    [5.5 * 1024 ** 3, "5.5 GB"],
    [1024 ** 4, "1.0 TB"],
    [1024 ** 5, "1024 TB"],
  ])("%s gives %s", (n, text) => {
    expect(formatBytes(n)).toBe(text);
  });
});

describe("formatAge", () => {
  const now = 1_700_000_000;
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(now * 1000);
  });
  afterEach(() => vi.useRealTimers());

  it.each([
    ["no moment", 0, "\u2014"],
    ["59.9 s ago", now - 59.9, "59s ago"],
    ["60 s ago", now - 60, "1m ago"],
    ["3599 s ago", now - 3599, "59m ago"],
    ["3600 s ago", now - 3600, "1h ago"],
    ["86399 s ago", now - 86399, "23h ago"],
    ["one day ago", now - 86400, "1d ago"],
    ["just under 30 days ago", now - 2_591_999, "29d ago"],
    ["30 days ago", now - 2_592_000, "1mo ago"],
    ["two years ago", now - 730 * 86400, "24mo ago"],
    ["3 s in the future", now + 3, "-3s ago"],
  ])("%s", (_name, t, text) => {
    expect(formatAge(t)).toBe(text);
  });

  it.each([[undefined], [null], [Number.NaN]])("%s gives the dash", (t) => {
    expect(formatAge(t)).toBe("\u2014");
  });
});

describe("shortId", () => {
  const hex = "0123456789abcdef".repeat(4);
  it.each([
    ["an image id with its prefix", `sha256:${hex}`, "0123456789ab"],
    ["a container id without prefix", hex, "0123456789ab"],
    ["a short id", "abc", "abc"],
    ["the prefix later in the text", `ab${"sha256:"}cdefghijkl`, "absha256:cde"],
    ["the prefix only once", "sha256:sha256:0123456789", "sha256:01234"],
  ])("%s", (_name, id, short) => {
    expect(shortId(id)).toBe(short);
  });
});
