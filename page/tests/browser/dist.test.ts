// The five assets that the program embeds, as the build wrote them.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { inflateSync } from "node:zlib";
import { describe, expect, it } from "vitest";
import { distDir, requireDist } from "./harness";

function files(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const full = join(dir, name);
    return statSync(full).isDirectory() ? files(full) : ["/" + relative(distDir, full)];
  });
}

describe("page/dist", () => {
  requireDist();
  const all = files(distDir).sort();
  const script = all.find((f) => f.endsWith(".js"))!;
  const style = all.find((f) => f.endsWith(".css"))!;

  it("holds exactly the five assets", () => {
    expect(all).toHaveLength(5);
    expect(script).toMatch(/^\/assets\/index-[\w-]+\.js$/);
    expect(style).toMatch(/^\/assets\/index-[\w-]+\.css$/);
    expect(all).toEqual(["/index.html", "/logo.png", "/vindle.svg", script, style].sort());
  });

  it("has the start document as described, naming the built script and stylesheet", () => {
    const html = readFileSync(join(distDir, "index.html"), "utf8");
    const doc = new DOMParser().parseFromString(html, "text/html");
    expect(doc.documentElement.lang).toBe("en");
    expect(doc.characterSet.toUpperCase()).toBe("UTF-8");
    expect(html).toMatch(/<meta charset="UTF-8"/);
    const icon = doc.querySelector('link[rel="icon"]')!;
    expect([icon.getAttribute("href"), icon.getAttribute("type")]).toEqual(["/vindle.svg", "image/svg+xml"]);
    expect(doc.querySelector('meta[name="viewport"]')!.getAttribute("content")).toBe(
      "width=device-width, initial-scale=1.0",
    );
    expect(doc.title).toBe("Colima Vindle");
    const scripts = [...doc.querySelectorAll("script")];
    expect(scripts.map((s) => [s.type, s.getAttribute("src")])).toEqual([["module", script]]);
    const sheets = [...doc.querySelectorAll('link[rel="stylesheet"]')];
    expect(sheets.map((s) => s.getAttribute("href"))).toEqual([style]);
    expect(doc.querySelector('meta[http-equiv="Content-Security-Policy" i]')).toBeNull();
    expect(doc.body.className).toBe("bg-vindle-bg");
    expect([...doc.body.children].map((e) => e.outerHTML)).toEqual(['<div id="root"></div>']);
  });

  it("draws the page icon: a 64 x 64 dark rounded square with the house cut with door and windows", () => {
    const svg = new DOMParser().parseFromString(readFileSync(join(distDir, "vindle.svg"), "utf8"), "image/svg+xml");
    const root = svg.documentElement;
    expect([root.getAttribute("width"), root.getAttribute("height"), root.getAttribute("viewBox")]).toEqual([
      "64",
      "64",
      "0 0 64 64",
    ]);
    const rects = [...root.querySelectorAll("rect")].map((r) =>
      ["x", "y", "width", "height", "rx", "fill"].map((a) => r.getAttribute(a)),
    );
    expect(rects).toEqual([
      [null, null, "64", "64", "12", "#0e0f12"],
      ["27", "38", "10", "14", null, "#0e0f12"],
      ["17", "34", "6", "6", null, "#0e0f12"],
      ["41", "34", "6", "6", null, "#0e0f12"],
    ]);
    const house = root.querySelector("path")!;
    const points = house.getAttribute("d")!.match(/\d+ \d+/g);
    expect(points).toEqual(["12 30", "32 14", "52 30", "52 52", "12 52"]);
    expect(["fill", "stroke", "stroke-width", "stroke-linejoin"].map((a) => house.getAttribute(a))).toEqual([
      "#5eead4",
      "#5eead4",
      "2",
      "round",
    ]);
  });

  it("has an opaque 1024 x 1024 RGBA logo", () => {
    const png = readFileSync(join(distDir, "logo.png"));
    expect(png.subarray(0, 8)).toEqual(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]));
    expect([png.readUInt32BE(16), png.readUInt32BE(20), png[24], png[25]]).toEqual([1024, 1024, 8, 6]);
    const chunks: Buffer[] = [];
    for (let at = 8; at < png.length; ) {
      const length = png.readUInt32BE(at);
      if (png.toString("ascii", at + 4, at + 8) === "IDAT") chunks.push(png.subarray(at + 8, at + 8 + length));
      at += 12 + length;
    }
    const raw = inflateSync(Buffer.concat(chunks));
    const row = 1 + 1024 * 4;
    expect(raw.length).toBe(row * 1024);
    for (let y = 0; y < 1024; y++) {
      expect(raw[y * row]).toBe(0); // unfiltered rows, so the alpha bytes can be read directly
      for (let x = 0; x < 1024; x++) if (raw[y * row + 1 + x * 4 + 3] !== 255) throw new Error(`pixel ${x},${y} is not opaque`);
    }
  });
});
