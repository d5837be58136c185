import { QueryObserver, type QueryClient } from "@tanstack/react-query";
import { waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { api } from "../shell/api";
import { answer, emit, invoke, live } from "../test/bridgeFake";
import { testQueryClient } from "../test/render";
import { dockerEventSubscription, eventRefetchGap } from "./events";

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

    it("at once: one request at once, one more when its second is over, and the last state shown", async () => {
      const docker = engine();
      const client = await watched();
      for (let i = 0; i < 200; i++) {
        docker.remove();
        emit("docker:event", { Type: "container", Action: "destroy" });
      }
      await new Promise((ok) => setTimeout(ok, 30));
      expect(calls("list_containers")).toBe(1);
      await new Promise((ok) => setTimeout(ok, eventRefetchGap + 200));
      await settled(client);
      // The burst's own refetch and the one a second after its last event may be one request.
      expect(calls("list_containers")).toBeGreaterThanOrEqual(2);
      expect(calls("list_containers")).toBeLessThanOrEqual(3);
      expect(calls("system_df")).toBeLessThanOrEqual(3);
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
      await new Promise((ok) => setTimeout(ok, eventRefetchGap + 200));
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
      await new Promise((ok) => setTimeout(ok, eventRefetchGap + 200));
      await settled(client);
      expect(calls("list_containers")).toBeGreaterThanOrEqual(2);
      expect(calls("list_containers")).toBeLessThanOrEqual(3);
      expect(client.getQueryData<unknown[]>(["containers"])).toHaveLength(199);
    });
  });

  describe("refetches at most once a second", () => {
    // Lists whose answers carry the moment they were asked, and which say a container exited only
    // a while after the engine told of its "die", as Debian's engine does.
    function timedEngine(exitShowsAfter = 300) {
      const asked: Record<string, number[]> = { list_containers: [], list_images: [], system_df: [] };
      let died = Infinity;
      const timed = (cmd: string, value: () => unknown) => () => {
        asked[cmd].push(Date.now());
        const snapshot = value();
        return new Promise((ok) => setTimeout(() => ok(snapshot), 5));
      };
      answer("list_containers", timed("list_containers", () => [
        { name: "web", state: Date.now() >= died + exitShowsAfter ? "exited" : "running" },
      ]));
      answer("list_images", timed("list_images", () => []));
      answer("system_df", timed("system_df", () => ({})));
      return { asked, die: () => (died = Date.now()) };
    }

    async function watching(keys: { queryKey: string[]; queryFn: () => Promise<unknown> }[]) {
      const { client } = subscribed();
      for (const options of keys) cleanups.push(new QueryObserver(client, options).subscribe(() => undefined));
      await waitFor(() => expect(client.isFetching()).toBe(0));
      return client;
    }
    const containersAndDf = [
      { queryKey: ["containers"], queryFn: api.listContainers },
      { queryKey: ["system", "df"], queryFn: api.systemDf },
    ];
    const sleep = (ms: number) => new Promise((ok) => setTimeout(ok, ms));
    const gaps = (times: number[]) => times.slice(1).map((t, i) => t - times[i]);

    it("an exit shows within two seconds, though the list the die starts still says running", async () => {
      const docker = timedEngine();
      const client = await watching(containersAndDf);
      const from = docker.asked.list_containers.length;
      const died = docker.die();
      emit("docker:event", { Type: "container", Action: "die" });
      // The first refetch goes at once, as the key was quiet.
      await sleep(30);
      expect(docker.asked.list_containers.length).toBe(from + 1);
      expect(docker.asked.list_containers[from] - died).toBeLessThan(30);
      await waitFor(
        () => expect(client.getQueryData<{ state: string }[]>(["containers"])?.[0].state).toBe("exited"),
        { timeout: 2000, interval: 20 },
      );
      expect(Date.now() - died).toBeLessThan(2000);
    });

    it("events a twentieth of a second apart for 3 s: about one request a second, never sooner", async () => {
      const docker = timedEngine();
      const client = await watching(containersAndDf);
      const from = docker.asked.list_containers.length;
      const started = Date.now();
      for (let i = 0; i < 60; i++) {
        emit("docker:event", { Type: "container", Action: "exec_start" });
        await sleep(50);
      }
      // A loaded machine stretches the 3 s: one request a second of it, the first, and the one after.
      const most = Math.ceil((Date.now() - started) / eventRefetchGap) + 2;
      await sleep(eventRefetchGap + 300);
      await waitFor(() => expect(client.isFetching()).toBe(0));
      for (const cmd of ["list_containers", "system_df"]) {
        const times = docker.asked[cmd].slice(from);
        expect(times.length).toBeGreaterThanOrEqual(3);
        expect(times.length).toBeLessThanOrEqual(most);
        // The gap is kept between refetches; on a loaded machine a request may leave a little after its refetch began.
        for (const gap of gaps(times)) expect(gap).toBeGreaterThanOrEqual(eventRefetchGap - 100);
      }
    });

    it("an event after a quiet second refetches at once; an image event is not read again after its burst", async () => {
      const docker = timedEngine();
      await watching([
        { queryKey: ["images"], queryFn: api.listImages },
        { queryKey: ["system", "df"], queryFn: api.systemDf },
      ]);
      await sleep(eventRefetchGap);
      const from = docker.asked.list_images.length;
      const sent = Date.now();
      emit("docker:event", { Type: "image", Action: "pull" });
      emit("docker:event", { Type: "image", Action: "tag" });
      await sleep(30);
      expect(docker.asked.list_images.length).toBe(from + 1);
      expect(docker.asked.list_images[from] - sent).toBeLessThan(50);
      await sleep(2 * eventRefetchGap + 200);
      // The second event came during the first's request: one more, a second later, and no more.
      expect(docker.asked.list_images.length).toBe(from + 2);
      expect(docker.asked.list_images[from + 1] - docker.asked.list_images[from]).toBeGreaterThanOrEqual(eventRefetchGap - 20);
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
