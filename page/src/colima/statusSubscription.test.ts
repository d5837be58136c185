import { describe, expect, it, vi } from "vitest";
import type { ColimaState, ColimaStatus } from "../shell/records";
import { emit, live } from "../test/bridgeFake";
import { testQueryClient } from "../test/render";
import { colimaStatusSubscription } from "./statusSubscription";

vi.mock("../shell/bridge");

const refreshed = [["containers"], ["images"], ["volumes"], ["system", "df"], ["colima", "config"]];

const status = (state: ColimaState): ColimaStatus => ({
  state,
  profile: "default",
  arch: state === "running" ? "aarch64" : null,
  runtime: state === "running" ? "docker" : null,
});

async function subscribed() {
  const client = testQueryClient();
  const invalidate = vi.spyOn(client, "invalidateQueries");
  colimaStatusSubscription(client);
  await Promise.resolve();
  return { client, invalidated: () => invalidate.mock.calls.map(([filters]) => filters?.queryKey) };
}

describe("colima:status", () => {
  it("is listened to once, for the page's lifetime", async () => {
    await subscribed();
    expect(live("colima:status")).toHaveLength(1);
  });

  it("puts every status into the status query", async () => {
    const { client } = await subscribed();
    emit("colima:status", status("stopped"));
    expect(client.getQueryData(["colima", "status"])).toEqual(status("stopped"));
    emit("colima:status", status("running"));
    expect(client.getQueryData(["colima", "status"])).toEqual(status("running"));
  });

  it.each<[string, ColimaState[], string[][]]>([
    ["the first event after load, running", ["running"], []],
    ["the first event after load, stopped", ["stopped"], []],
    ["stopped to running", ["stopped", "running"], refreshed],
    ["running to stopped", ["running", "stopped"], refreshed],
    ["running to unknown", ["running", "unknown"], refreshed],
    ["not installed to running", ["not_installed", "running"], refreshed],
    ["stopped to unknown", ["stopped", "unknown"], []],
    ["running to running", ["running", "running"], []],
    ["stopped, stopped, then running", ["stopped", "stopped", "running"], refreshed],
    ["stopped, running, running", ["stopped", "running", "running"], refreshed],
    ["running, stopped, running", ["running", "stopped", "running"], [...refreshed, ...refreshed]],
  ])("%s", async (_name, states, keys) => {
    const { invalidated } = await subscribed();
    for (const state of states) emit("colima:status", status(state));
    expect(invalidated()).toEqual(keys);
  });

  it("is moved by events only: the status query's own answers do not count", async () => {
    const { client, invalidated } = await subscribed();
    emit("colima:status", status("stopped"));
    await client.fetchQuery({ queryKey: ["colima", "status"], queryFn: () => status("running"), staleTime: 0 });
    emit("colima:status", status("stopped"));
    expect(invalidated()).toEqual([]);
  });
});
