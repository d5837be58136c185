/**
 * The page's order for names: the reader's locale-aware text order, as localeCompare gives it; one
 * collator compares ten thousand names many times faster than localeCompare does.
 */
export const compareNames = new Intl.Collator().compare;

const UNITS = ["B", "KB", "MB", "GB", "TB"];

export function formatBytes(n: number | null | undefined): string {
  if (typeof n !== "number" || Number.isNaN(n) || n <= 0) return "0 B";
  let value = n;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit++;
  }
  const text = value < 10 && unit > 0 ? value.toFixed(1) : String(Math.round(value));
  return `${text} ${UNITS[unit]}`;
}

const MINUTE = 60;
const HOUR = 3600;
const DAY = 86400;
const MONTH = 30 * DAY;

/** Age of a moment given in whole Unix seconds, from the current clock. */
export function formatAge(t: number | null | undefined): string {
  if (typeof t !== "number" || Number.isNaN(t) || t === 0) return "\u2014";
  const d = Date.now() / 1000 - t;
  if (d < MINUTE) return `${Math.floor(d)}s ago`;
  if (d < HOUR) return `${Math.floor(d / MINUTE)}m ago`;
  if (d < DAY) return `${Math.floor(d / HOUR)}h ago`;
  if (d < MONTH) return `${Math.floor(d / DAY)}d ago`;
  return `${Math.floor(d / MONTH)}mo ago`;
}

export function shortId(id: string): string {
  const bare = id.startsWith("sha256:") ? id.slice("sha256:".length) : id;
  return bare.slice(0, 12);
}
