import { queryOptions, type QueryKey } from "@tanstack/react-query";
import { api } from "../shell/api";
import { shareByKey } from "../shell/keyedSharing";
import type { ImageSummary, VolumeSummary } from "../shell/records";

/** The engine's queries: the one place their keys are spelled, for the hooks, events and refreshes. */
export const dockerQueries = {
  containers: () => queryOptions({ queryKey: ["containers"], queryFn: api.listContainers, refetchInterval: 10_000 }),
  // The engine answers these in an order of its own from one call to the next: a record that only
  // moved keeps its object, so that a poll that changed nothing copies nothing and draws nothing.
  images: () =>
    queryOptions({
      queryKey: ["images"],
      queryFn: api.listImages,
      refetchInterval: 15_000,
      structuralSharing: shareByKey((image: ImageSummary) => image.id),
    }),
  volumes: () =>
    queryOptions({
      queryKey: ["volumes"],
      queryFn: api.listVolumes,
      refetchInterval: 15_000,
      structuralSharing: shareByKey((volume: VolumeSummary) => volume.name),
    }),
  systemDf: () => queryOptions({ queryKey: ["system", "df"], queryFn: api.systemDf, refetchInterval: 20_000 }),
  /** The engine's version does not change under a running page: asked once, never retried. */
  version: () =>
    queryOptions({ queryKey: ["system", "version"], queryFn: api.version, staleTime: Infinity, retry: false }),
};

/** A list's key with that of the disk usage, which changes with every list. */
export const withDiskUsage = (list: QueryKey): QueryKey[] => [list, dockerQueries.systemDf().queryKey];
