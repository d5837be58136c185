import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { api } from "../shell/api";
import type { Settings } from "../shell/records";
import { colimaQueries } from "./queries";

export function useSettings() {
  return useQuery(colimaQueries.settings());
}

export function useUpdateSettings() {
  const client = useQueryClient();
  return useMutation({
    mutationFn: (settings: Settings) => api.updateSettings(settings),
    onSuccess: (saved) => {
      client.setQueryData(colimaQueries.settings().queryKey, saved);
      // The backend forgets where it found colima; the card asks for the status again now.
      void client.invalidateQueries({ queryKey: colimaQueries.status().queryKey });
    },
  });
}
