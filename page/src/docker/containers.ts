import { useMutation, useMutationState, useQuery, useQueryClient } from "@tanstack/react-query";
import { useMemo } from "react";
import { api } from "../shell/api";
import { compareNames } from "../shell/kit/format";
import type { ContainerSummary, PortMapping } from "../shell/records";
import { dockerQueries, withDiskUsage } from "./queries";

export const composeProjectLabel = "com.docker.compose.project";
/** A group with more containers than this starts collapsed. */
export const autoCollapseThreshold = 5;
export const logLineCap = 2000;

export interface ContainerGroup {
  project: string;
  containers: ContainerSummary[];
}

export interface GroupedContainers {
  groups: ContainerGroup[];
  ungrouped: ContainerSummary[];
  total: number;
  running: number;
}

const byName = (a: ContainerSummary, b: ContainerSummary) => compareNames(a.name, b.name);

export function groupContainers(list: ContainerSummary[]): GroupedContainers {
  const byProject = new Map<string, ContainerSummary[]>();
  const ungrouped: ContainerSummary[] = [];
  for (const c of list) {
    const project = c.labels?.[composeProjectLabel];
    if (typeof project === "string" && project !== "") {
      const members = byProject.get(project);
      if (members) members.push(c);
      else byProject.set(project, [c]);
    } else {
      ungrouped.push(c);
    }
  }
  // Array sort is stable, so equal names keep the engine's order.
  const groups = [...byProject]
    .map(([project, containers]) => ({ project, containers: containers.sort(byName) }))
    .sort((a, b) => compareNames(a.project, b.project));
  ungrouped.sort(byName);
  return { groups, ungrouped, total: list.length, running: list.filter((c) => c.state === "running").length };
}

const byPort = (a: PortMapping, b: PortMapping) =>
  (a.public ?? 0) - (b.public ?? 0) || a.private - b.private || compareNames(a.protocol, b.protocol);

/**
 * Published ports only, as host:container/protocol, by host port: the engine's own order changes
 * from one answer to the next.
 */
export function portsText(ports: PortMapping[]): string {
  const published = (ports ?? []).filter((p) => p.public !== null && p.public !== undefined);
  if (published.length === 0) return "\u2014";
  return published
    .sort(byPort)
    .map((p) => `${p.public}:${p.private}/${p.protocol}`)
    .join(", ");
}

// The engine refuses to remove a container in these states unless forced: such a container could
// never be removed from the page otherwise.
const forcedRemovalStates: ReadonlySet<string> = new Set(["running", "restarting", "paused"]);

/** Whether removing a container in this state kills it first. */
export function removesByForce(state: string): boolean {
  return forcedRemovalStates.has(state);
}

export function useContainers() {
  return useQuery(dockerQueries.containers());
}

export function useGroupedContainers() {
  const query = useContainers();
  const grouped = useMemo(() => groupContainers(query.data ?? []), [query.data]);
  // Only what is read here is tracked, so a poll's fetching flags alone redraw nothing, and an
  // unchanged answer (the same data, kept by the query's structural sharing) neither.
  const { data, isLoading, isError, error, refetch } = query;
  return { data, isLoading, isError, error, refetch, grouped };
}

export type ContainerAction = "start" | "stop" | "restart" | "remove";

/** The key its actions are filed under: one container's, or one action's of it. */
const containerActionKey = (id: string, action?: ContainerAction) => [
  ...dockerQueries.containers().queryKey,
  id,
  ...(action === undefined ? [] : [action]),
];

/**
 * A row's actions. Given the row's container, each call is filed under it (see
 * `usePendingActions`), and `onRemoveSettled` is kept with the removal itself, so both hold even
 * when the row has been scrolled out of the document (and unmounted) before the engine answered.
 */
export function useContainerActions(row?: { id: string; onRemoveSettled?: () => void }) {
  const client = useQueryClient();
  const onSuccess = () => {
    for (const queryKey of withDiskUsage(dockerQueries.containers().queryKey)) void client.invalidateQueries({ queryKey });
  };
  const key = (action: ContainerAction) => (row ? { mutationKey: containerActionKey(row.id, action) } : {});
  const start = useMutation({ ...key("start"), mutationFn: (id: string) => api.startContainer(id), onSuccess });
  // No time-out of our own: the backend then gives the container 10 seconds.
  const stop = useMutation({ ...key("stop"), mutationFn: (id: string) => api.stopContainer(id, null), onSuccess });
  const restart = useMutation({ ...key("restart"), mutationFn: (id: string) => api.restartContainer(id), onSuccess });
  const remove = useMutation({
    ...key("remove"),
    mutationFn: ({ id, force }: { id: string; force: boolean }) => api.removeContainer(id, force),
    onSuccess,
    onSettled: row?.onRemoveSettled,
  });
  return { start, stop, restart, remove };
}

/** The actions of one container still in flight, whichever drawing of its row started them. */
export function usePendingActions(id: string): ContainerAction[] {
  return useMutationState({
    filters: { mutationKey: containerActionKey(id), status: "pending" },
    select: (mutation) => mutation.options.mutationKey?.[2] as ContainerAction,
  });
}
