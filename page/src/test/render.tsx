import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { render } from "@testing-library/react";
import type { ReactElement } from "react";
import { HashRouter } from "react-router";
import { AppRoutes } from "../routes";

export function testQueryClient(): QueryClient {
  return new QueryClient({ defaultOptions: { queries: { retry: false } } });
}

export function renderWithClient(ui: ReactElement, client = testQueryClient()) {
  return { client, ...render(<QueryClientProvider client={client}>{ui}</QueryClientProvider>) };
}

/** The whole page at a hash address, as the window shows it. */
export function renderAt(hash: string, client = testQueryClient()) {
  window.location.hash = hash;
  return renderWithClient(
    <HashRouter>
      <AppRoutes />
    </HashRouter>,
    client,
  );
}
