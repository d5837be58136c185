import { describe, expect, it, vi } from "vitest";
import { emit, live } from "../test/bridgeFake";
import { testQueryClient } from "../test/render";
import { dockerEventSubscription } from "./events";

vi.mock("../shell/bridge");

function subscribed() {
  const client = testQueryClient();
  const invalidate = vi.spyOn(client, "invalidateQueries");
  dockerEventSubscription(client);
  return { client, invalidated: () => invalidate.mock.calls.map(([filters]) => filters?.queryKey) };
}

describe("docker:event", () => {
  it("is listened to once, for the page's lifetime", () => {
    subscribed();
    expect(live("docker:event")).toHaveLength(1);
  });

  it.each([
    ["container", { Type: "container", Action: "start" }, [["containers"], ["system", "df"]]],
    ["image", { Type: "image", Action: "delete" }, [["images"], ["system", "df"]]],
    ["volume", { Type: "volume", Action: "destroy" }, [["volumes"], ["system", "df"]]],
    ["network", { Type: "network", Action: "create" }, []],
    ["an event without Type", { Action: "start" }, []],
    ["a Type in other letter case", { Type: "Container" }, []],
    ["a Type naming an object member", { Type: "constructor" }, []],
    ["no payload", null, []],
  ])("%s marks its keys out of date", async (_name, payload, keys) => {
    const { invalidated } = subscribed();
    await Promise.resolve();
    emit("docker:event", payload);
    expect(invalidated()).toEqual(keys);
  });

  it("handles every event of a burst at once", async () => {
    const { invalidated } = subscribed();
    await Promise.resolve();
    for (const Action of ["create", "start", "attach"]) emit("docker:event", { Type: "container", Action });
    expect(invalidated()).toHaveLength(6);
  });

  it("refetches the lists in use, keys matching by prefix", async () => {
    const { client } = subscribed();
    const df = vi.fn(() => Promise.resolve({}));
    await client.fetchQuery({ queryKey: ["system", "df"], queryFn: df });
    await Promise.resolve();
    emit("docker:event", { Type: "volume" });
    expect(client.getQueryState(["system", "df"])?.isInvalidated).toBe(true);
  });
});
