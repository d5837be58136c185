import type { ReactNode } from "react";
import type { Rejection } from "../records";

/** While a page's first query has no data. `bare` drops the outer spacing. */
export function LoadingBlock({ bare = false }: { bare?: boolean }) {
  return <div className={bare ? "text-sm text-vindle-muted" : "p-6 text-sm text-vindle-muted"}>Loading…</div>;
}

/** The text of a rejection: an error record's message, or a plain-text rejection as it is. */
export function rejectionText(error: unknown): string {
  if (error && typeof error === "object" && "message" in error) return String((error as { message: unknown }).message);
  return String(error);
}

export function ErrorBlock({ error }: { error: Rejection | unknown }) {
  return <div className="p-6 text-sm text-vindle-danger">{rejectionText(error)}</div>;
}

export function EmptyBlock({ children }: { children: ReactNode }) {
  return <div className="p-12 text-center text-sm text-vindle-muted">{children}</div>;
}
