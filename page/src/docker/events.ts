import type { QueryClient, QueryKey } from "@tanstack/react-query";
import { listen } from "../shell/bridge";
import type { DockerEvent } from "../shell/records";
import { dockerQueries, withDiskUsage } from "./queries";

const listKeyByType: Record<string, QueryKey> = {
  container: dockerQueries.containers().queryKey,
  image: dockerQueries.images().queryKey,
  volume: dockerQueries.volumes().queryKey,
};

/** The shortest time between two refetches of one list that engine events start. */
export const eventRefetchGap = 1000;

/**
 * Marks a key out of date without letting a burst of events pile up requests: a mark refetches at
 * once when the key's last refetch started a second ago or more, and otherwise once when that
 * second is over; marks made while a refetch runs ask for one more after it. So at most one
 * request is in flight per key, and the last one starts after the last event.
 */
function throttledRefresh(client: QueryClient, queryKey: QueryKey): () => void {
  let running = false;
  // A mark that no refetch started after it has served yet.
  let wanted = false;
  let lastStart = -Infinity;
  let timer: ReturnType<typeof setTimeout> | undefined;

  const run = async () => {
    timer = undefined;
    running = true;
    wanted = false;
    lastStart = Date.now();
    try {
      // A fetch already under way was sent before this event, so it may miss its change:
      // let it finish rather than cancel it, then ask once more.
      if (client.isFetching({ queryKey }) > 0) wanted = true;
      await client.invalidateQueries({ queryKey }, { cancelRefetch: false });
    } finally {
      running = false;
      if (wanted) schedule();
    }
  };
  const schedule = () => {
    if (running || timer !== undefined) return;
    const wait = lastStart + eventRefetchGap - Date.now();
    if (wait <= 0) void run();
    else timer = setTimeout(() => void run(), wait);
  };
  return () => {
    wanted = true;
    schedule();
  };
}

const handlers = new WeakMap<QueryClient, (event: DockerEvent | null | undefined) => void>();

function handlerOf(client: QueryClient) {
  let handle = handlers.get(client);
  if (handle) return handle;
  const refresh = new Map<string, () => void>();
  const refresher = (key: QueryKey) => {
    const name = key.join("\0");
    let fn = refresh.get(name);
    if (!fn) refresh.set(name, (fn = throttledRefresh(client, key)));
    return fn;
  };
  // The engine tells of a container's change before its list shows it (a "die" comes while the
  // list still says running), so the lists are read once more a second after a burst's last
  // container event.
  let tail: ReturnType<typeof setTimeout> | undefined;
  const afterContainers = () => {
    tail = undefined;
    for (const key of withDiskUsage(listKeyByType.container)) refresher(key)();
  };
  handle = (event) => {
    const type = event?.Type;
    if (typeof type !== "string" || !Object.hasOwn(listKeyByType, type)) return;
    for (const key of withDiskUsage(listKeyByType[type])) refresher(key)();
    if (type === "container") {
      if (tail !== undefined) clearTimeout(tail);
      tail = setTimeout(afterContainers, eventRefetchGap);
    }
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
