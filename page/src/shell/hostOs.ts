import { queryOptions, useQuery } from "@tanstack/react-query";
import { api } from "./api";

/**
 * Marks the body with the host's system so that the stylesheet can switch the header drag
 * regions off where the window has a normal title bar. Does not wait for the answer.
 */
export function detectHostOs(): void {
  api.hostOs().then(
    (os) => document.body.setAttribute("data-os", os),
    () => document.body.setAttribute("data-os", /linux/i.test(navigator.userAgent) ? "linux" : "macos"),
  );
}

/** The shell's one query: the host's system name, asked once per page load. */
export const hostOsQuery = () =>
  queryOptions({ queryKey: ["host", "os"], queryFn: api.hostOs, staleTime: Infinity, gcTime: Infinity });

export function useHostOs() {
  return useQuery(hostOsQuery());
}
