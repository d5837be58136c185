// Guards what the program embeds: exactly five assets, and reports their Brotli sizes.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative, resolve, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { brotliCompressSync, constants } from "node:zlib";

const dist = resolve(dirname(fileURLToPath(import.meta.url)), "../dist");

function walk(dir) {
  return readdirSync(dir).flatMap((name) => {
    const full = join(dir, name);
    return statSync(full).isDirectory() ? walk(full) : ["/" + relative(dist, full)];
  });
}

const files = walk(dist).sort();
const script = files.filter((f) => /^\/assets\/index-[\w-]+\.js$/.test(f));
const style = files.filter((f) => /^\/assets\/index-[\w-]+\.css$/.test(f));
const expected = ["/index.html", "/logo.png", "/vindle.svg", ...script, ...style].sort();
if (script.length !== 1 || style.length !== 1 || JSON.stringify(files) !== JSON.stringify(expected)) {
  console.error(`page/dist must hold exactly five assets, found:\n  ${files.join("\n  ")}`);
  process.exit(1);
}

let stored = 0;
for (const f of [script[0], style[0]]) {
  const raw = readFileSync(join(dist, f));
  const br = brotliCompressSync(raw, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
  stored += br;
  console.log(`${f}: ${raw.length} bytes, ${br} bytes stored (brotli)`);
}
console.log(`script + stylesheet stored: ${stored} bytes`);
if (stored >= 100 * 1024) {
  console.error("script + stylesheet exceed the 100 KB budget");
  process.exit(1);
}
