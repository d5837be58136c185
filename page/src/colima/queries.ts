import { queryOptions } from "@tanstack/react-query";
import { api } from "../shell/api";

/** The instance's queries and mutations: the one place their keys are spelled. */
export const colimaQueries = {
  /** Everything about the instance. */
  all: () => ["colima"] as const,
  status: () => queryOptions({ queryKey: ["colima", "status"], queryFn: api.colimaStatus, refetchInterval: 10_000 }),
  /** The configurations of every profile. */
  configs: () => ["colima", "config"] as const,
  // No profile: the backend reads the default one.
  config: () =>
    queryOptions({ queryKey: ["colima", "config", "default"], queryFn: () => api.colimaGetConfig(), staleTime: 300_000 }),
  /** Fetched once per page load; afterwards it changes only through a save. */
  settings: () =>
    queryOptions({ queryKey: ["settings"], queryFn: api.getSettings, staleTime: Infinity, refetchOnWindowFocus: false }),
  lifecycleMutation: () => ["colima", "mutation"] as const,
  cleanupMutation: () => ["colima", "cleanup"] as const,
};
