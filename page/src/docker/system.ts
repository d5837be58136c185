import { useQuery } from "@tanstack/react-query";
import { dockerQueries } from "./queries";

export function useSystemDf() {
  return useQuery(dockerQueries.systemDf());
}

export function useDockerVersion() {
  return useQuery(dockerQueries.version());
}
