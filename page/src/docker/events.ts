import type { QueryClient } from "@tanstack/react-query";
import { listen } from "../shell/bridge";
import type { DockerEvent } from "../shell/records";

const listKeyByType: Record<string, string> = {
  container: "containers",
  image: "images",
  volume: "volumes",
};

/** Marks the list an engine event touched, and the disk usage, as out of date. */
export function onDockerEvent(client: QueryClient, event: DockerEvent | null | undefined): void {
  const type = event?.Type;
  if (typeof type !== "string" || !Object.hasOwn(listKeyByType, type)) return;
  void client.invalidateQueries({ queryKey: [listKeyByType[type]] });
  void client.invalidateQueries({ queryKey: ["system", "df"] });
}

/** Made once at page load and kept for the page's lifetime. */
export function dockerEventSubscription(client: QueryClient): void {
  void listen<DockerEvent | null>("docker:event", (event) => onDockerEvent(client, event)).catch(() => undefined);
}
