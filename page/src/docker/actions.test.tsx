import { QueryClientProvider } from "@tanstack/react-query";
import { act, renderHook } from "@testing-library/react";
import type { ReactNode } from "react";
import { describe, expect, it, vi } from "vitest";
import { answer } from "../test/bridgeFake";
import { testQueryClient } from "../test/render";
import { useContainerActions } from "./containers";
import { useImageActions } from "./images";
import { useVolumeActions } from "./volumes";

vi.mock("../shell/bridge");

const containers = [["containers"], ["system", "df"]];
const images = [["images"], ["system", "df"]];
const volumes = [["volumes"], ["system", "df"]];

type Case = [string, () => unknown, (actions: unknown) => Promise<unknown>, string, unknown, unknown[][]];

// Each action: its hook, how it is run, the command it sends with that command's answer, and what
// a success marks out of date.
function action<T>(name: string, hook: () => T, run: (actions: T) => Promise<unknown>, ...rest: [string, unknown, unknown[][]]): Case {
  return [name, hook, (actions) => run(actions as T), ...rest];
}

const table: Case[] = [
  action("starting a container", useContainerActions, (a) => a.start.mutateAsync("c1"), "start_container", null, containers),
  action("stopping a container", useContainerActions, (a) => a.stop.mutateAsync("c1"), "stop_container", null, containers),
  action("restarting a container", useContainerActions, (a) => a.restart.mutateAsync("c1"), "restart_container", null, containers),
  action("removing a container", useContainerActions, (a) => a.remove.mutateAsync({ id: "c1", force: true }), "remove_container", null, containers),
  action("removing an image", useImageActions, (a) => a.remove.mutateAsync({ id: "sha256:1", force: false }), "remove_image", null, images),
  action("pruning images", useImageActions, (a) => a.prune.mutateAsync(true), "prune_images", 1024, images),
  action("removing a volume", useVolumeActions, (a) => a.remove.mutateAsync({ name: "data", force: false }), "remove_volume", null, volumes),
  action("pruning volumes", useVolumeActions, (a) => a.prune.mutateAsync(undefined), "prune_volumes", 0, volumes),
];

function mount(hook: () => unknown) {
  const client = testQueryClient();
  const wrapper = ({ children }: { children: ReactNode }) => (
    <QueryClientProvider client={client}>{children}</QueryClientProvider>
  );
  const invalidate = vi.spyOn(client, "invalidateQueries");
  const { result } = renderHook(hook, { wrapper });
  return { result, keys: () => invalidate.mock.calls.map(([f]) => f?.queryKey) };
}

describe("engine actions", () => {
  it.each(table)("%s marks its list, then the disk usage, out of date", async (_name, hook, run, cmd, reply, expected) => {
    answer(cmd, reply);
    const { result, keys } = mount(hook);
    await act(() => run(result.current));
    expect(keys()).toEqual(expected);
  });

  it.each(table)("%s that fails marks nothing out of date", async (_name, hook, run, cmd) => {
    answer(cmd, () => Promise.reject({ kind: "Docker", message: "Docker API error: refused" }));
    const { result, keys } = mount(hook);
    await act(() => run(result.current).catch(() => undefined));
    expect(keys()).toEqual([]);
  });
});
