import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { api } from "../shell/api";
import type { Settings } from "../shell/records";

/** Fetched once per page load; afterwards it changes only through a save. */
export function useSettings() {
  return useQuery({
    queryKey: ["settings"],
    queryFn: api.getSettings,
    staleTime: Infinity,
    refetchOnWindowFocus: false,
  });
}

export function useUpdateSettings() {
  const client = useQueryClient();
  return useMutation({
    mutationFn: (settings: Settings) => api.updateSettings(settings),
    onSuccess: (saved) => {
      client.setQueryData(["settings"], saved);
      // The backend forgets where it found colima; the card asks for the status again now.
      void client.invalidateQueries({ queryKey: ["colima", "status"] });
    },
  });
}
