import { QueryClientProvider, type QueryClient } from "@tanstack/react-query";
import { useLayoutEffect } from "react";
import { createRoot, type Root } from "react-dom/client";
import { HashRouter } from "react-router";
import { colimaStatusSubscription } from "./colima/statusSubscription";
import { dockerEventSubscription } from "./docker/events";
import { AppRoutes } from "./routes";
import { detectHostOs } from "./shell/hostOs";
import { createQueryClient, refetchOnWindowFocus } from "./shell/queryClient";

/** Marks the end of the page's first commit, so that start-up can be timed from inside the page. */
function FirstRenderMark() {
  useLayoutEffect(() => {
    if (performance.getEntriesByName("vindle:first-render").length === 0) performance.mark("vindle:first-render");
  }, []);
  return null;
}

export function renderApp(root: HTMLElement, client: QueryClient): Root {
  const app = createRoot(root);
  app.render(
    <QueryClientProvider client={client}>
      <HashRouter>
        <AppRoutes />
      </HashRouter>
      <FirstRenderMark />
    </QueryClientProvider>,
  );
  return app;
}

/** The page's start-up, once per load; the first four steps run before anything is drawn. */
export function startPage(root: HTMLElement): { queryClient: QueryClient; app: Root } {
  const queryClient = createQueryClient();
  refetchOnWindowFocus();
  detectHostOs();
  dockerEventSubscription(queryClient);
  colimaStatusSubscription(queryClient);
  const app = renderApp(root, queryClient);
  return { queryClient, app };
}
