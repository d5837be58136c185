import { useQuery } from "@tanstack/react-query";
import { api } from "../shell/api";

export function useSystemDf() {
  return useQuery({ queryKey: ["system", "df"], queryFn: api.systemDf, refetchInterval: 20_000 });
}

/** The engine's version does not change under a running page: asked once, never retried. */
export function useDockerVersion() {
  return useQuery({ queryKey: ["system", "version"], queryFn: api.version, staleTime: Infinity, retry: false });
}
