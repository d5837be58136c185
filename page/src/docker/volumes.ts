import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { api } from "../shell/api";
import { sortedOnce } from "../shell/keyedSharing";
import { compareNames } from "../shell/kit/format";
import type { VolumeSummary } from "../shell/records";
import { dockerQueries, withDiskUsage } from "./queries";

/**
 * The engine answers its volumes in a different order almost every time; rows must hold still. An
 * answer of the same volumes is not sorted again.
 */
export const byVolumeName = sortedOnce((list: VolumeSummary[]) => [...list].sort((a, b) => compareNames(a.name, b.name)));

export function useVolumes() {
  return useQuery({ ...dockerQueries.volumes(), select: byVolumeName });
}

export function useVolumeActions() {
  const client = useQueryClient();
  const onSuccess = () => {
    for (const queryKey of withDiskUsage(dockerQueries.volumes().queryKey)) void client.invalidateQueries({ queryKey });
  };
  const remove = useMutation({
    mutationFn: ({ name, force }: { name: string; force: boolean }) => api.removeVolume(name, force),
    onSuccess,
  });
  const prune = useMutation({ mutationFn: () => api.pruneVolumes(), onSuccess });
  return { remove, prune };
}
