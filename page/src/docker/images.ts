import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { api } from "../shell/api";
import type { ImageSummary } from "../shell/records";
import { dockerQueries, withDiskUsage } from "./queries";

/**
 * The engine's order (newest first), except that images it puts at the same `created` second,
 * which it answers in a different order on every call, are put in the order of their ids: so an
 * unchanged list is answered as the same list and no row is drawn again.
 */
export function steadyImageOrder(list: ImageSummary[]): ImageSummary[] {
  const out = list.slice();
  for (let start = 0; start < out.length; ) {
    let end = start + 1;
    while (end < out.length && out[end].created === out[start].created) end++;
    if (end - start > 1) {
      const run = out.slice(start, end).sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
      out.splice(start, run.length, ...run);
    }
    start = end;
  }
  return out;
}

export function useImages() {
  return useQuery({ ...dockerQueries.images(), select: steadyImageOrder });
}

export function useImageActions() {
  const client = useQueryClient();
  const onSuccess = () => {
    for (const queryKey of withDiskUsage(dockerQueries.images().queryKey)) void client.invalidateQueries({ queryKey });
  };
  const remove = useMutation({
    mutationFn: ({ id, force }: { id: string; force: boolean }) => api.removeImage(id, force),
    onSuccess,
  });
  const prune = useMutation({ mutationFn: (includeUnused: boolean) => api.pruneImages(includeUnused), onSuccess });
  return { remove, prune };
}
