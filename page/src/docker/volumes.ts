import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { api } from "../shell/api";

export function useVolumes() {
  return useQuery({ queryKey: ["volumes"], queryFn: api.listVolumes, refetchInterval: 15_000 });
}

export function useVolumeActions() {
  const client = useQueryClient();
  const onSuccess = () => {
    void client.invalidateQueries({ queryKey: ["volumes"] });
    void client.invalidateQueries({ queryKey: ["system", "df"] });
  };
  const remove = useMutation({
    mutationFn: ({ name, force }: { name: string; force: boolean }) => api.removeVolume(name, force),
    onSuccess,
  });
  const prune = useMutation({ mutationFn: () => api.pruneVolumes(), onSuccess });
  return { remove, prune };
}
