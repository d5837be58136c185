import type { QueryClient } from "@tanstack/react-query";
import { listen } from "../shell/bridge";
import { dockerQueries } from "../docker/queries";
import type { ColimaState, ColimaStatus } from "../shell/records";
import { colimaQueries } from "./queries";

const keysOnRunningChange = () => [
  dockerQueries.containers().queryKey,
  dockerQueries.images().queryKey,
  dockerQueries.volumes().queryKey,
  dockerQueries.systemDf().queryKey,
  colimaQueries.configs(),
];

/**
 * Made once at page load and kept for the page's lifetime. Every status goes into the cache;
 * when the instance starts or stops, the engine's lists and the sizes are refreshed as well.
 */
export function colimaStatusSubscription(client: QueryClient): void {
  // The state of the last event; only events move it, the status query's polling does not.
  let lastColimaState: ColimaState | undefined;

  const onStatus = (status: ColimaStatus | null) => {
    if (!status || typeof status.state !== "string") return;
    client.setQueryData(colimaQueries.status().queryKey, status);
    const previous = lastColimaState;
    if (previous !== undefined && previous !== status.state && (previous === "running" || status.state === "running")) {
      for (const queryKey of keysOnRunningChange()) void client.invalidateQueries({ queryKey });
    }
    lastColimaState = status.state;
  };

  void listen<ColimaStatus | null>("colima:status", onStatus).catch(() => undefined);
}
