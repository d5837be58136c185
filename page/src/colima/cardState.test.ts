import { describe, expect, it } from "vitest";
import { cardState, type CardInput } from "./cardState";

const stored = { cpu: 2, memory_gib: 4, disk_gib: 60 };
const base: CardInput = {
  state: "stopped",
  checking: false,
  busy: false,
  error: null,
  hostOs: "linux",
  known: stored,
  sizes: { cpu: 2, memory: 4, disk: 60 },
};
const grown = { cpu: 2, memory: 4, disk: 80 };

describe("cardState", () => {
  it.each<[string, Partial<CardInput>, string, string]>([
    ["the first status not in yet beats everything", { checking: true, sizes: grown }, "checking", "Checking\u2026"],
    ["no colima on Linux points at the native engine", { state: "not_installed" }, "native-linux", "Not installed"],
    ["no colima elsewhere asks for its path", { state: "not_installed", hostOs: "macos" }, "not-installed", "Not installed"],
    ["an unknown state offers no command", { state: "unknown", sizes: grown }, "unknown", "Unknown"],
    ["a new disk size on a running instance asks for a reset", { state: "running", sizes: grown }, "reset", "Running"],
    ["a new disk size on a stopped one too", { sizes: grown }, "reset", "Stopped"],
    ["a running instance, a command under way", { state: "running", busy: true }, "running", "Working\u2026"],
    ["a stopped instance, a command under way", { busy: true }, "stopped", "Starting\u2026"],
  ])("%s", (_name, input, offer, label) => {
    const view = cardState({ ...base, ...input });
    expect([view.offer, view.label]).toEqual([offer, label]);
  });

  it.each<[string, Partial<CardInput>, boolean, boolean]>([
    ["stopped, nothing failed", {}, false, false],
    ["a failed command", { error: "refused" }, true, false],
    ["an unknown state", { state: "unknown" }, true, false],
    ["a command under way", { busy: true }, false, true],
    ["no colima", { state: "not_installed" }, false, true],
  ])("%s: clean-up offered %s, sliders held %s", (_name, input, cleanup, held) => {
    const view = cardState({ ...base, ...input });
    expect([view.showCleanup, view.slidersDisabled]).toEqual([cleanup, held]);
  });

  it.each<[string, CardInput["known"], CardInput["sizes"], boolean, boolean]>([
    ["no configuration yet", undefined, grown, false, false],
    ["the stored sizes", stored, { cpu: 2, memory: 4, disk: 60 }, false, false],
    ["more memory", stored, { cpu: 2, memory: 8, disk: 60 }, false, true],
    ["another disk", stored, grown, true, false],
  ])("%s: disk changed %s, sizes changed %s", (_name, known, sizes, disk, others) => {
    const view = cardState({ ...base, known, sizes });
    expect([view.diskChanged, view.sizesChanged]).toEqual([disk, others]);
  });
});
