import { useMutation, useQuery, useQueryClient, type QueryClient, type QueryKey } from "@tanstack/react-query";
import { dockerQueries } from "../docker/queries";
import { api } from "../shell/api";
import type { CleanupReport, ColimaState, RestartArgs, StartArgs } from "../shell/records";
import { colimaQueries } from "./queries";

export const resourceLimits = {
  cpu: { min: 1, max: 16, step: 1 },
  memory: { min: 1, max: 32, step: 1 },
  disk: { min: 20, max: 200, step: 10 },
} as const;

export function colimaStateLabel(state: ColimaState | string): string {
  switch (state) {
    case "running":
      return "Running";
    case "stopped":
      return "Stopped";
    case "not_installed":
      return "Not installed";
    default:
      return "Unknown";
  }
}

export function colimaStateDotClass(state: ColimaState | string): string {
  switch (state) {
    case "running":
      return "bg-vindle-ok";
    case "stopped":
      return "bg-vindle-muted";
    case "not_installed":
      return "bg-vindle-danger";
    default:
      return "bg-vindle-warn";
  }
}

export function useColimaStatus() {
  return useQuery(colimaQueries.status());
}

export function useColimaConfig() {
  return useQuery(colimaQueries.config());
}

// A lifecycle command can change everything the page shows about the instance and its engine.
const keysAfterLifecycle = () => [
  colimaQueries.status().queryKey,
  colimaQueries.configs(),
  dockerQueries.containers().queryKey,
  dockerQueries.images().queryKey,
  dockerQueries.volumes().queryKey,
  dockerQueries.systemDf().queryKey,
];

function invalidateAll(client: QueryClient, keys: readonly QueryKey[]) {
  for (const queryKey of keys) void client.invalidateQueries({ queryKey });
}

export function useColimaActions() {
  const client = useQueryClient();
  const mutationKey = colimaQueries.lifecycleMutation();
  const onSuccess = () => invalidateAll(client, keysAfterLifecycle());
  const start = useMutation({ mutationKey, mutationFn: (args: StartArgs) => api.colimaStart(args), onSuccess });
  const stop = useMutation({ mutationKey, mutationFn: () => api.colimaStop(), onSuccess });
  const restart = useMutation({ mutationKey, mutationFn: (args: RestartArgs) => api.colimaRestart(args), onSuccess });
  const deleteVm = useMutation({ mutationKey, mutationFn: () => api.colimaDelete(), onSuccess });
  return { start, stop, restart, deleteVm };
}

export function useColimaCleanup() {
  const client = useQueryClient();
  return useMutation({
    mutationKey: colimaQueries.cleanupMutation(),
    mutationFn: () => api.colimaCleanup(),
    onSuccess: () => invalidateAll(client, [colimaQueries.all()]),
  });
}

export function cleanupSummary(report: CleanupReport): string {
  const n = report.killed_pids.length;
  const killed = n === 0 ? "no processes killed" : `killed ${n} process${n === 1 ? "" : "es"}`;
  const state = report.state_cleared ? "state cleared" : "state not cleared";
  return `${killed}, ${state}. Try Start again.`;
}
