import { QueryClient, focusManager } from "@tanstack/react-query";

/** The page's one query cache: data fresh for 2 s, refetched on window focus, one retry. */
export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: { staleTime: 2000, refetchOnWindowFocus: true, retry: 1 },
    },
  });
}

/**
 * The query library only watches visibilitychange, which a web view inside a desktop window fires
 * when the window is hidden or minimised, not when the user switches to another window and back.
 * The window's own focus event covers the second case.
 */
export function refetchOnWindowFocus(): void {
  focusManager.setEventListener((handleFocus) => {
    const onChange = () => handleFocus();
    window.addEventListener("visibilitychange", onChange, false);
    window.addEventListener("focus", onChange, false);
    return () => {
      window.removeEventListener("visibilitychange", onChange);
      window.removeEventListener("focus", onChange);
    };
  });
}
