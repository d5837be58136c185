import { QueryObserver, type QueryClient } from "@tanstack/react-query";
import { waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { api } from "../shell/api";
import { answer, emit, invoke, live } from "../test/bridgeFake";
import { testQueryClient } from "../test/render";
import { dockerEventSubscription } from "./events";

vi.mock("../shell/bridge");

const cleanups: (() => void)[] = [];
afterEach(() => cleanups.splice(0).forEach((end) => end()));
const calls = (cmd: string) => invoke.mock.calls.filter(([c]) => c === cmd).length;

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

  describe("a burst of 200 container removals", () => {
    // An engine whose list answers a moment after it is asked, with the state of that moment.
    function engine() {
      let names = Array.from({ length: 200 }, (_, i) => `c${i}`);
      let inFlight = 0;
      let most = 0;
      const slow = (value: () => unknown) => () => {
        inFlight += 1;
        most = Math.max(most, inFlight);
        const snapshot = value();
        return new Promise((ok) => setTimeout(() => ((inFlight -= 1), ok(snapshot)), 5));
      };
      answer("list_containers", slow(() => names.map((name) => ({ name }))));
      answer("system_df", slow(() => ({ containers_total: names.length })));
      return {
        remove: () => (names = names.slice(1)),
        most: () => most,
      };
    }

    async function watched() {
      const { client } = subscribed();
      const observers = [
        new QueryObserver(client, { queryKey: ["containers"], queryFn: api.listContainers }),
        new QueryObserver(client, { queryKey: ["system", "df"], queryFn: api.systemDf }),
      ];
      for (const o of observers) cleanups.push(o.subscribe(() => undefined));
      await waitFor(() => expect(client.isFetching()).toBe(0));
      invoke.mockClear();
      return client;
    }

    const settled = (client: QueryClient) => waitFor(() => expect(client.isFetching()).toBe(0));

    it("at once: one request in flight per list, one more after the burst, and the last state shown", async () => {
      const docker = engine();
      const client = await watched();
      for (let i = 0; i < 200; i++) {
        docker.remove();
        emit("docker:event", { Type: "container", Action: "destroy" });
      }
      await settled(client);
      expect(calls("list_containers")).toBe(2);
      expect(calls("system_df")).toBe(2);
      expect(client.getQueryData(["containers"])).toEqual([]);
      expect(client.getQueryData(["system", "df"])).toEqual({ containers_total: 0 });
    });

    it("spread over many answers: never two requests of a list at a time, and the last state shown", async () => {
      const docker = engine();
      const client = await watched();
      for (let i = 0; i < 200; i++) {
        docker.remove();
        emit("docker:event", { Type: "container", Action: "destroy" });
        if (i % 10 === 0) await new Promise((ok) => setTimeout(ok, 2));
      }
      await settled(client);
      expect(docker.most()).toBeLessThanOrEqual(2); // the list and the disk usage, one each
      expect(calls("list_containers")).toBeLessThanOrEqual(25);
      expect(client.getQueryData(["containers"])).toEqual([]);
    });

    it("an event during a poll's request is not lost: that request finishes, then one more", async () => {
      const docker = engine();
      const client = await watched();
      const poll = client.refetchQueries({ queryKey: ["containers"] });
      docker.remove();
      emit("docker:event", { Type: "container", Action: "destroy" });
      await poll;
      await settled(client);
      expect(calls("list_containers")).toBe(2);
      expect(client.getQueryData<unknown[]>(["containers"])).toHaveLength(199);
    });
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
