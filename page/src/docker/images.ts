import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { api } from "../shell/api";

export function useImages() {
  return useQuery({ queryKey: ["images"], queryFn: api.listImages, refetchInterval: 15_000 });
}

export function useImageActions() {
  const client = useQueryClient();
  const onSuccess = () => {
    void client.invalidateQueries({ queryKey: ["images"] });
    void client.invalidateQueries({ queryKey: ["system", "df"] });
  };
  const remove = useMutation({
    mutationFn: ({ id, force }: { id: string; force: boolean }) => api.removeImage(id, force),
    onSuccess,
  });
  const prune = useMutation({ mutationFn: (includeUnused: boolean) => api.pruneImages(includeUnused), onSuccess });
  return { remove, prune };
}
