import { useMutation, useQuery, useQueryClient, type QueryClient } from "@tanstack/react-query";
import { api } from "../shell/api";
import type { CleanupReport, ColimaState, RestartArgs, StartArgs } from "../shell/records";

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
  return useQuery({ queryKey: ["colima", "status"], queryFn: api.colimaStatus, refetchInterval: 10_000 });
}

export function useColimaConfig() {
  // No profile: the backend reads the default one.
  return useQuery({
    queryKey: ["colima", "config", "default"],
    queryFn: () => api.colimaGetConfig(),
    staleTime: 300_000,
  });
}

// A lifecycle command can change everything the page shows about the instance and its engine.
const keysAfterLifecycle = [
  ["colima", "status"],
  ["colima", "config"],
  ["containers"],
  ["images"],
  ["volumes"],
  ["system", "df"],
];

function invalidateAll(client: QueryClient, keys: string[][]) {
  for (const queryKey of keys) void client.invalidateQueries({ queryKey });
}

export function useColimaActions() {
  const client = useQueryClient();
  const mutationKey = ["colima", "mutation"];
  const onSuccess = () => invalidateAll(client, keysAfterLifecycle);
  const start = useMutation({ mutationKey, mutationFn: (args: StartArgs) => api.colimaStart(args), onSuccess });
  const stop = useMutation({ mutationKey, mutationFn: () => api.colimaStop(), onSuccess });
  const restart = useMutation({ mutationKey, mutationFn: (args: RestartArgs) => api.colimaRestart(args), onSuccess });
  const deleteVm = useMutation({ mutationKey, mutationFn: () => api.colimaDelete(), onSuccess });
  return { start, stop, restart, deleteVm };
}

export function useColimaCleanup() {
  const client = useQueryClient();
  return useMutation({
    mutationKey: ["colima", "cleanup"],
    mutationFn: () => api.colimaCleanup(),
    onSuccess: () => invalidateAll(client, [["colima"]]),
  });
}

export function cleanupSummary(report: CleanupReport): string {
  const n = report.killed_pids.length;
  const killed = n === 0 ? "no processes killed" : `killed ${n} process${n === 1 ? "" : "es"}`;
  const state = report.state_cleared ? "state cleared" : "state not cleared";
  return `${killed}, ${state}. Try Start again.`;
}
