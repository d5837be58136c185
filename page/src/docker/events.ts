import type { QueryClient, QueryKey } from "@tanstack/react-query";
import { listen } from "../shell/bridge";
import type { DockerEvent } from "../shell/records";

const listKeyByType: Record<string, string> = {
  container: "containers",
  image: "images",
  volume: "volumes",
};

/**
 * Marks a key out of date without letting a burst of events pile up requests: while a refetch of
 * the key runs, further marks only ask for one more refetch once it has settled. So at most one
 * request is in flight per key, and the last one starts after the last event.
 */
function coalescedRefresh(client: QueryClient, queryKey: QueryKey): () => void {
  let running = false;
  let again = false;
  const run = async () => {
    running = true;
    try {
      do {
        again = false;
        // A fetch already under way was sent before this event, so it may miss its change:
        // let it finish rather than cancel it, then ask once more.
        if (client.isFetching({ queryKey }) > 0) again = true;
        await client.invalidateQueries({ queryKey }, { cancelRefetch: false });
      } while (again);
    } finally {
      running = false;
    }
  };
  return () => {
    if (running) again = true;
    else void run();
  };
}

const handlers = new WeakMap<QueryClient, (event: DockerEvent | null | undefined) => void>();

function handlerOf(client: QueryClient) {
  let handle = handlers.get(client);
  if (handle) return handle;
  const refresh = new Map<string, () => void>();
  const refresher = (key: string[]) => {
    const name = key.join("\0");
    let fn = refresh.get(name);
    if (!fn) refresh.set(name, (fn = coalescedRefresh(client, key)));
    return fn;
  };
  handle = (event) => {
    const type = event?.Type;
    if (typeof type !== "string" || !Object.hasOwn(listKeyByType, type)) return;
    refresher([listKeyByType[type]])();
    refresher(["system", "df"])();
  };
  handlers.set(client, handle);
  return handle;
}

/** Marks the list an engine event touched, and the disk usage, as out of date. */
export function onDockerEvent(client: QueryClient, event: DockerEvent | null | undefined): void {
  handlerOf(client)(event);
}

/** Made once at page load and kept for the page's lifetime. */
export function dockerEventSubscription(client: QueryClient): void {
  void listen<DockerEvent | null>("docker:event", handlerOf(client)).catch(() => undefined);
}
